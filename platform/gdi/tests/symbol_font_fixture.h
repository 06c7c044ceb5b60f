// A symbol-encoded TrueType font for tests: every code 0x20..0xFF is the
// same glyph, a solid block no character looks like. Its only character map
// is the symbol one, holding the codes at U+F020..U+F0FF, or a Unicode map
// holding them at U+0020..U+00FF beside the symbol character set among its
// code pages (a symbol font whose codes were written into a Unicode map).
// Fonts like it (a dingbat or symbol font of another maker) are what a
// machine may find for a symbol font it lacks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gdi_test {

enum class SymbolMap { Symbol, UnicodeWithSymbolCodePage };

inline std::vector<uint8_t> symbol_encoded_font(const std::string& family, SymbolMap map = SymbolMap::Symbol) {
    struct Out {
        std::vector<uint8_t> b;
        void u16(uint32_t v) { b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)}); }
        void u32(uint32_t v) { b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}); }
        void i16(int v) { u16(static_cast<uint16_t>(v)); }
        void zeros(size_t n) { b.insert(b.end(), n, 0); }
        void pad() {
            while (b.size() % 4) b.push_back(0);
        }
    };
    constexpr uint32_t kFirst = 0xF020, kLast = 0xF0FF;
    constexpr uint32_t kGlyphs = kLast - kFirst + 2;  // .notdef, then one per code

    // glyf and loca: .notdef empty, the rest the block (a simple glyph of
    // one contour, four points on the curve, coordinates as 16-bit deltas).
    Out glyf, loca;
    loca.u16(0);
    loca.u16(0);
    for (uint32_t g = 1; g < kGlyphs; ++g) {
        glyf.i16(1);                                            // one contour
        glyf.i16(100), glyf.i16(-100), glyf.i16(900), glyf.i16(700);  // bounds
        glyf.u16(3);                                            // last point
        glyf.u16(0);                                            // no instructions
        for (int i = 0; i < 4; ++i) glyf.b.push_back(0x01);    // on the curve
        for (int dx : {100, 0, 800, 0}) glyf.i16(dx);
        for (int dy : {-100, 800, 0, -800}) glyf.i16(dy);
        loca.u16(static_cast<uint32_t>(glyf.b.size() / 2));
    }

    Out head;
    head.u32(0x00010000), head.u32(0x00010000), head.u32(0), head.u32(0x5F0F3CF5);
    head.u16(0x000B), head.u16(1000);  // flags, units per em
    head.zeros(16);                    // created, modified
    head.i16(100), head.i16(-100), head.i16(900), head.i16(700);
    head.u16(0), head.u16(8), head.i16(2), head.i16(0), head.i16(0);  // style, smallest size, direction, short loca

    Out hhea;
    hhea.u32(0x00010000), hhea.i16(800), hhea.i16(-200), hhea.i16(0), hhea.u16(1000);
    hhea.i16(100), hhea.i16(100), hhea.i16(900), hhea.i16(1), hhea.i16(0), hhea.i16(0);
    hhea.zeros(8);
    hhea.i16(0), hhea.u16(kGlyphs);

    Out maxp;
    maxp.u32(0x00010000), maxp.u16(kGlyphs), maxp.u16(4), maxp.u16(1), maxp.u16(0), maxp.u16(0), maxp.u16(2);
    maxp.zeros(16);

    Out hmtx;
    for (uint32_t g = 0; g < kGlyphs; ++g) hmtx.u16(1000), hmtx.i16(100);

    // cmap: one format 4 table for platform 3, encoding 0 (symbol) or 1
    // (Unicode).
    const bool unicode = map == SymbolMap::UnicodeWithSymbolCodePage;
    const uint32_t first = unicode ? kFirst - 0xF000 : kFirst, last = unicode ? kLast - 0xF000 : kLast;
    Out cmap;
    cmap.u16(0), cmap.u16(1), cmap.u16(3), cmap.u16(unicode ? 1 : 0), cmap.u32(12);
    cmap.u16(4), cmap.u16(16 + 2 * 4 * 2), cmap.u16(0);  // format, length, language
    cmap.u16(4), cmap.u16(4), cmap.u16(1), cmap.u16(0);  // 2 segments
    cmap.u16(last), cmap.u16(0xFFFF), cmap.u16(0);       // ends, pad
    cmap.u16(first), cmap.u16(0xFFFF);                   // starts
    cmap.u16((1 - first) & 0xFFFF), cmap.u16(1);         // deltas: the first code is glyph 1
    cmap.u16(0), cmap.u16(0);                            // range offsets

    // OS/2 (version 1), with the Unicode map: the symbol character set
    // (bit 31) as its only code page.
    Out os2;
    os2.u16(1), os2.i16(1000), os2.u16(400), os2.u16(5), os2.u16(0);  // version, width, weight, width class, type
    os2.zeros(20);                                                   // sub- and superscripts, strikeout
    os2.i16(0), os2.zeros(10), os2.zeros(16);                        // family class, panose, Unicode ranges
    os2.b.insert(os2.b.end(), {'N', 'U', 'V', 'X'});
    os2.u16(0x40), os2.u16(first), os2.u16(last);                     // regular; first and last character
    os2.i16(800), os2.i16(-200), os2.i16(0), os2.u16(800), os2.u16(200);
    os2.u32(0x80000000u), os2.u32(0);                                 // code pages

    // name: family, style, full name, PostScript name (Windows, UTF-16).
    const std::pair<int, std::string> names[] = {{1, family}, {2, "Regular"}, {4, family}, {6, "NuvexaTestSymbols"}};
    Out strings, name;
    name.u16(0), name.u16(4), name.u16(6 + 12 * 4);
    for (const auto& [id, text] : names) {
        name.u16(3), name.u16(1), name.u16(0x409), name.u16(static_cast<uint32_t>(id));
        name.u16(static_cast<uint32_t>(text.size() * 2)), name.u16(static_cast<uint32_t>(strings.b.size()));
        for (char c : text) strings.u16(static_cast<uint8_t>(c));
    }
    name.b.insert(name.b.end(), strings.b.begin(), strings.b.end());

    Out post;
    post.u32(0x00030000), post.u32(0), post.i16(-100), post.i16(50), post.zeros(20);

    // The tables, sorted by tag, after the offset table.
    std::vector<std::pair<const char*, const Out*>> tables = {{"cmap", &cmap}, {"glyf", &glyf}, {"head", &head},
                                                              {"hhea", &hhea}, {"hmtx", &hmtx}, {"loca", &loca},
                                                              {"maxp", &maxp}, {"name", &name}, {"post", &post}};
    if (unicode) tables.insert(tables.begin(), {"OS/2", &os2});  // 'O' sorts before the lower-case tags
    const auto count = static_cast<uint32_t>(tables.size());
    Out font;
    font.u32(0x00010000), font.u16(count), font.u16(128), font.u16(3), font.u16(count * 16 - 128);
    uint32_t offset = 12 + 16 * count;
    for (const auto& [tag, t] : tables) {
        font.b.insert(font.b.end(), tag, tag + 4);
        font.u32(0), font.u32(offset), font.u32(static_cast<uint32_t>(t->b.size()));
        offset += static_cast<uint32_t>((t->b.size() + 3) / 4 * 4);
    }
    for (const auto& [tag, t] : tables) {
        font.b.insert(font.b.end(), t->b.begin(), t->b.end());
        font.pad();
    }
    return font.b;
}

}  // namespace gdi_test
