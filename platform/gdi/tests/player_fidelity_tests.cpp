// Pictures as real programs write them: coarse reference devices drawn
// enlarged, symbol fonts, masked icons.
#include <gtest/gtest.h>

#include <cairo-pdf.h>
#include <unistd.h>

#include <filesystem>
#include <cstdio>
#include <string>
#include <tuple>

#include "platform/core/utf8.h"
#include "platform/gdi/tests/gdi_test_util.h"

namespace {

using namespace gdi_test;

// How many pixels of ink a horizontal line leaves in column `x`: the
// darkness of each pixel, summed down the column.
double ink_rows(const Image& img, int x) {
    double sum = 0;
    for (int y = 0; y < img.height; ++y) sum += (255 - (rgb_at(img, x, y) & 0xFF)) / 255.0;
    return sum;
}

// A picture recorded for a 96 dpi screen, 192 x 24 pixels, whose logical
// units are a fiftieth of a pixel (as drawing programs write them); one
// horizontal black line across it, with the pen `make_pen` creates.
std::vector<uint8_t> screen_picture(const std::function<uint32_t(EmfWriter&)>& make_pen) {
    EmfWriter w(5080, 635, 96);
    w.set_map_mode(MM_ANISOTROPIC);
    w.set_window_ext(9600, 1200);
    w.set_viewport_ext(192, 24);
    w.select_object(make_pen(w));
    w.move_to(500, 600);
    w.line_to(9100, 600);
    return w.finish();
}

struct PenCase {
    const char* name;
    std::function<uint32_t(EmfWriter&)> pen;
    double at_400, at_4000;  // expected ink rows
};

// Thin pens are one pixel of the output, however far the picture is
// enlarged; wide geometric pens grow with it.
TEST(EmfPlayerFidelity, ThinPensStayOnePixelOfTheOutput) {
    const PenCase cases[] = {
        {"CreatePen width 1", [](EmfWriter& w) { return w.create_pen(PS_SOLID, 1, 0); }, 1, 1},
        // 6 units are 0.12 reference pixels: below a pixel at 400 wide, 2.5 pixels at 4,000.
        {"CreatePen width 6", [](EmfWriter& w) { return w.create_pen(PS_SOLID, 6, 0); }, 1, 2.5},
        {"cosmetic", [](EmfWriter& w) { return w.create_pen(PS_SOLID, 0, 0); }, 1, 1},
        {"geometric width 1",
         [](EmfWriter& w) { return w.ext_create_pen(PS_GEOMETRIC | PS_SOLID | PS_ENDCAP_FLAT, 1, 0); }, 1, 1},
        // 150 units are 3 reference pixels: 6.25 pixels at 400 wide, 62.5 at 4,000.
        {"geometric width 150",
         [](EmfWriter& w) { return w.ext_create_pen(PS_GEOMETRIC | PS_SOLID | PS_ENDCAP_FLAT, 150, 0); }, 6.25,
         62.5},
    };
    for (const PenCase& c : cases) {
        SCOPED_TRACE(c.name);
        Picture p;
        ASSERT_TRUE(p.load_bytes(screen_picture(c.pen)));
        for (auto [width, expected] : {std::pair{400, c.at_400}, {4000, c.at_4000}}) {
            const auto img = p.render(width, width / 8);
            ASSERT_TRUE(img.has_value());
            EXPECT_NEAR(ink_rows(*img, width / 2), expected, expected * 0.15 + 0.15) << "at " << width;
        }
    }
}

// The ink rows of the line as a PDF reader draws the picture, enlarged by
// `scale` onto a page of its size, at 72 dpi.
double pdf_ink_rows(const std::vector<uint8_t>& emf, double scale) {
    const auto dir = std::filesystem::temp_directory_path() / ("gdi_pens_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const auto pdf = dir / "pens.pdf";
    const double w = 192 * scale, h = 24 * scale;
    cairo_surface_t* s = cairo_pdf_surface_create(pdf.c_str(), w, h);
    cairo_t* cr = cairo_create(s);
    cairo_matrix_t m;
    cairo_matrix_init_scale(&m, scale, scale);
    play_emf(EmfFile::parse(emf), cr, m);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    // A binary grey map: "P5", width, height, maximum, one byte a pixel.
    const std::string pgm = run("pdftoppm -r 72 -gray '" + pdf.string() + "'");
    std::filesystem::remove_all(dir);
    int cols = 0, rows = 0, maxval = 0, used = 0;
    if (std::sscanf(pgm.c_str(), "P5 %d %d %d%n", &cols, &rows, &maxval, &used) != 3 || cols <= 0 ||
        pgm.size() < size_t(used) + 1 + size_t(cols) * rows)
        return -1;
    const auto* px = reinterpret_cast<const unsigned char*>(pgm.data() + used + 1);
    double sum = 0;
    for (int y = 0; y < rows; ++y) sum += (255 - px[y * cols + cols / 2]) / 255.0;
    return sum;
}

// A PDF reader draws a thin pen as its thinnest line, not as a reference
// pixel blown up; a wide pen keeps its width.
TEST(EmfPlayerFidelity, ThinPensAreHairlinesInAPdf) {
    const double enlarged = 72.0 / 96 * 10;  // the 96 dpi picture ten times its size, in points
    for (int32_t width : {0, 1}) {
        const double ink =
            pdf_ink_rows(screen_picture([&](EmfWriter& w) { return w.create_pen(PS_SOLID, width, 0); }), enlarged);
        EXPECT_GT(ink, 0.3);
        EXPECT_LT(ink, 1.6);
    }
    const double wide =
        pdf_ink_rows(screen_picture([](EmfWriter& w) { return w.ext_create_pen(PS_GEOMETRIC | PS_SOLID, 150, 0); }),
                     enlarged);
    EXPECT_NEAR(wide, 150 / 50.0 * enlarged, 1.0);
}

// Text in the Symbol font, which this machine lacks, reads as the Greek
// and mathematical characters it stands for, addressed either way; other
// fonts' text is left alone.
TEST(EmfPlayerFidelity, SymbolFontTextReadsAsItsCharacters) {
    LogFont symbol;
    symbol.height = -16;
    symbol.face_name = "Symbol";
    symbol.charset = SYMBOL_CHARSET;
    LogFont symbol_unicode = symbol;
    symbol_unicode.charset = DEFAULT_CHARSET;
    LogFont symbol_set = symbol;  // a symbol-set font with no name
    symbol_set.face_name = "";
    LogFont arial;
    arial.height = -16;
    arial.face_name = "Arial";
    std::string text = pdf_text(page([&](EmfWriter& w) {
        w.set_text_align(TA_BASELINE);
        w.select_object(w.create_font(symbol));
        w.text_out_ansi(10, 30, "c");
        w.select_object(w.create_font(arial));
        w.text_out(22, 30, "\u00B2 = 21,03");
        w.select_object(w.create_font(symbol));
        w.text_out_ansi(10, 60, "a \xB3 b \xB9 p");
        w.text_out(10, 80, "\uF053\uF0A5");  // the same font addressed at U+F0xx
        w.select_object(w.create_font(symbol_unicode));
        w.text_out(10, 100, "\uF0AE \uF0C6");
        w.select_object(w.create_font(symbol_set));
        w.text_out_ansi(10, 120, "D\xB6");
        w.select_object(w.create_font(arial));
        w.text_out(10, 140, "abc\uF041");
    }));
    // Word spacing is the reader's guess: compared without blanks.
    std::erase(text, ' ');
    for (const char* line : {"\u03C7\u00B2=21,03\n", "\u03B1\u2265\u03B2\u2260\u03C0\n", "\u03A3\u221E\n",
                             "\u2192\u2205\n", "\u0394\u2202\n", "abc\uF041\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << " in:\n" << text;
}

// Text in the dingbat fonts, which this machine lacks, reads as the symbols
// it stands for, addressed either way and whatever character set its logical
// font names; every symbol of the four fonts is drawn with a font that has
// it (no empty boxes).
TEST(EmfPlayerFidelity, DingbatFontTextReadsAsItsSymbols) {
    struct Case {
        const char* font;
        SymbolSet set;
        const char* codes;     // bytes of the font's encoding
        const char* expected;  // the characters they stand for
    };
    const Case cases[] = {
        {"Wingdings", SymbolSet::Wingdings, "\xFC\xA7\x76\xD8\x4A\x28", "\u2714\u25AA\u2756\u2B9A\u263A\U0001F57F"},
        {"Wingdings 2", SymbolSet::Wingdings2, "\x50\x52\x54\x6A\x98", "\U0001F5F8\u2611\u2612\u2780\u25CF"},
        {"Wingdings 3", SymbolSet::Wingdings3, "\x22\x75\x71\x86", "\u2B62\u25B6\u25BC\u2B9E"},
        {"Webdings", SymbolSet::Webdings, "\x61\x48\xFC\x4C", "\u2714\U0001F3E0\U0001F30D\U0001F50D"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.font);
        LogFont lf;
        lf.height = -16;
        lf.face_name = c.font;
        lf.charset = SYMBOL_CHARSET;
        const auto face = match_font(lf);
        if (symbol_set(lf, *face) == SymbolSet::None) GTEST_SKIP() << c.font << " is installed: its own glyphs draw";
        ASSERT_EQ(symbol_set(lf, *face), c.set);

        // The same codes as bytes, at U+F0xx, and in a font that names
        // another character set.
        std::string private_use;
        for (const char* p = c.codes; *p; ++p) platform::core::append_utf8(private_use, 0xF000 + uint8_t(*p));
        LogFont ansi = lf;
        ansi.charset = ANSI_CHARSET;
        std::string text = pdf_text(page([&](EmfWriter& w) {
            w.set_text_align(TA_BASELINE);
            w.select_object(w.create_font(lf));
            w.text_out_ansi(10, 30, c.codes);
            w.text_out(10, 60, private_use);
            w.select_object(w.create_font(ansi));
            w.text_out_ansi(10, 90, c.codes);
        }));
        std::erase(text, ' ');
        size_t found = 0;
        for (size_t at = text.find(c.expected); at != std::string::npos; at = text.find(c.expected, at + 1)) ++found;
        EXPECT_EQ(found, 3u) << "in:\n" << text;

        // Every code the font defines draws a glyph of some installed font.
        std::vector<uint32_t> glyph;
        for (uint32_t code = 0x21; code <= 0xFF; ++code) {
            const uint32_t cp = symbol_set_to_unicode(c.set, code);
            if (cp == code) continue;
            face->glyphs(std::span<const uint32_t>(&cp, 1), glyph);
            EXPECT_TRUE(glyph[0] != 0 || fallback_font(lf, cp))
                << std::hex << "code 0x" << code << " (U+" << cp << ") has no glyph in any installed font";
        }
    }
}

// Every code of the three Wingdings fonts reads in the PDF's text as a
// symbol, never as the Latin letter, digit or sign that shares its byte
// (the codes at the end of each font's table among them).
TEST(EmfPlayerFidelity, EveryWingdingsCodeReadsAsASymbol) {
    const std::pair<const char*, SymbolSet> fonts[] = {
        {"Wingdings", SymbolSet::Wingdings},
        {"Wingdings 2", SymbolSet::Wingdings2},
        {"Wingdings 3", SymbolSet::Wingdings3},
    };
    for (auto [name, set] : fonts) {
        SCOPED_TRACE(name);
        LogFont lf;
        lf.height = -8;
        lf.face_name = name;
        lf.charset = SYMBOL_CHARSET;
        if (symbol_set(lf, *match_font(lf)) == SymbolSet::None) GTEST_SKIP() << name << " is installed";
        // Sixteen codes a line, 0x21..0xFF.
        std::vector<std::string> lines;
        std::string expected;
        for (uint32_t code = 0x21; code <= 0xFF; ++code) {
            if (code % 16 == 0 || lines.empty()) lines.emplace_back();
            lines.back() += static_cast<char>(code);
            const uint32_t cp = symbol_set_to_unicode(set, code);
            // Not the byte itself, and no Latin letter or digit.
            const bool latin = (cp < 0x80 && std::isalnum(static_cast<int>(cp))) ||
                               (cp >= 0xC0 && cp < 0x250 && cp != 0xD7 && cp != 0xF7);
            EXPECT_TRUE(cp != code && !latin) << std::hex << "code 0x" << code << " gives U+" << cp;
            platform::core::append_utf8(expected, cp);
        }
        std::string text = pdf_text(page([&](EmfWriter& w) {
            w.set_text_align(TA_BASELINE);
            w.select_object(w.create_font(lf));
            for (size_t i = 0; i < lines.size(); ++i) w.text_out_ansi(4, 10 + 12 * static_cast<int>(i), lines[i]);
        }));
        std::erase_if(text, [](char c) { return c == ' ' || c == '\n' || c == '\f'; });
        EXPECT_EQ(text, expected);
    }
}

// An icon drawn the usual transparent way (the image XORed in, the mask
// ANDed, the image XORed again) over a coloured background: the icon's own
// pixels, and the background's exact colour all around it, at any size,
// also when the mask has another size than the image (both stretched onto
// the same rectangle).
TEST(EmfPlayerFidelity, MaskedIconLeavesTheBackgroundUntouched) {
    constexpr uint32_t kTeal = 0x3399CC;
    // The icon covers the middle half of its bitmaps, red on the left and
    // blue on the right; the image is black around it, as icons store it,
    // but for a dim corner that only the mask hides.
    auto inside = [](double u, double v) { return u >= 0.25 && u < 0.75 && v >= 0.25 && v < 0.75; };
    auto image_of = [&](int n) {
        std::vector<uint32_t> px(size_t(n) * n);
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const double u = (x + 0.5) / n, v = (y + 0.5) / n;
                px[size_t(y) * n + x] = inside(u, v) ? (u < 0.5 ? kRed : kBlue) : (u < 0.1 && v < 0.1 ? 0x202020 : 0);
            }
        return make_dib(n, n, 24, px);
    };
    auto mask_of = [&](int n) {
        std::vector<uint32_t> px(size_t(n) * n);
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) px[size_t(y) * n + x] = inside((x + 0.5) / n, (y + 0.5) / n) ? 0 : 1;
        return make_dib(n, n, 1, px, {0x000000, 0xFFFFFF});
    };
    struct Case {
        const char* name;
        int image, mask;  // bitmap sides
        int x, y, side;   // the rectangle, device pixels
        bool stretched;   // STRETCHDIBITS, else BITBLT at the image's size
    };
    const Case cases[] = {
        {"BITBLT", 16, 16, 60, 60, 16, false},
        {"STRETCHDIBITS, four times the size", 16, 16, 37, 41, 64, true},
        {"a 143 pixel image with a 32 pixel mask", 143, 32, 25, 30, 150, true},
        {"a 143 pixel image with a 118 pixel mask", 143, 118, 25, 30, 150, true},
        {"a 32 pixel image with a 118 pixel mask", 32, 118, 40, 20, 96, true},
    };
    for (const Case& c : cases) {
        const Dib xor_image = image_of(c.image), and_mask = mask_of(c.mask);
        const auto emf = page([&](EmfWriter& w) {
            w.select_object(w.create_brush(BS_SOLID, RGB(0x33, 0x99, 0xCC)));
            w.bit_blt(0, 0, 200, 200, nullptr, PATCOPY);
            for (uint32_t rop : {SRCINVERT, SRCAND, SRCINVERT}) {
                const Dib& dib = rop == SRCAND ? and_mask : xor_image;
                if (c.stretched)
                    w.stretch_dibits(c.x, c.y, c.side, c.side, dib, rop);
                else
                    w.bit_blt(c.x, c.y, c.side, c.side, &dib, rop);
            }
        });
        for (int size : {200, 150, 333}) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(size));
            PlayStats st;
            const Image img = render(emf, &st, size);
            EXPECT_EQ(st.malformed + st.unsupported, 0u);
            // Where the icon's opaque part lands, as a fraction of the
            // rectangle: a pixel of filtering allowed at its edges, and a
            // pixel of the coarser bitmap for where its edge falls.
            const double k = size / 200.0;
            const double margin = 1.5 / k / c.side + 1.0 / std::min(c.image, c.mask);
            int wrong = 0, icon_pixels = 0;
            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size; ++x) {
                    const double u = ((x + 0.5) / k - c.x) / c.side, v = ((y + 0.5) / k - c.y) / c.side;
                    const bool near_icon =
                        u > 0.25 - margin && u < 0.75 + margin && v > 0.25 - margin && v < 0.75 + margin;
                    const bool in_icon =
                        u > 0.25 + margin && u < 0.75 - margin && v > 0.25 + margin && v < 0.75 - margin;
                    const uint32_t px = rgb_at(img, x, y);
                    if (in_icon) {
                        ++icon_pixels;
                        if (std::abs(u - 0.5) > margin && !near_color(px, u < 0.5 ? kRed : kBlue, 8)) ++wrong;
                    } else if (!near_icon && px != kTeal) {
                        ++wrong;
                    }
                }
            EXPECT_GT(icon_pixels, 0);
            EXPECT_EQ(wrong, 0);
        }
    }
}

// The Symbol font's codes, addressed either way: codes it leaves empty are
// the empty box, codes outside the font stay as they are.
TEST(EmfPlayerFidelity, SymbolEncodingTableEnds) {
    const std::pair<uint32_t, uint32_t> codes[] = {
        {0x20, 0x20}, {0x41, 0x0391}, {0x7E, 0x223C}, {0x7F, 0x25AF}, {0x80, 0x25AF}, {0x9F, 0x25AF},
        {0xA0, 0x20AC}, {0xD6, 0x221A}, {0xF0, 0x25AF}, {0xF2, 0x222B}, {0xFE, 0x23AD}, {0xFF, 0x25AF},
        {0xF0FE, 0x23AD}, {0xF0FF, 0x25AF}, {0xF01F, 0xF01F}, {0x1F, 0x1F}, {0x100, 0x100}, {0xF100, 0xF100},
    };
    for (auto [code, unicode] : codes) EXPECT_EQ(symbol_to_unicode(code), unicode) << std::hex << code;
    // The dingbat fonts: the first and last codes, addressed either way;
    // codes the Wingdings fonts leave empty are the empty box, codes outside
    // the fonts stay as they are.
    const std::tuple<SymbolSet, uint32_t, uint32_t> dingbats[] = {
        {SymbolSet::Wingdings, 0x21, 0x1F589}, {SymbolSet::Wingdings, 0xF0FE, 0x1F5F9},
        {SymbolSet::Wingdings, 0xFF, 0x229E},  {SymbolSet::Wingdings2, 0xF021, 0x1F58A},
        {SymbolSet::Wingdings2, 0xEC, 0x25AF}, {SymbolSet::Wingdings3, 0xF1, 0x25AF},
        {SymbolSet::Wingdings3, 0x7F, 0x25AF}, {SymbolSet::Webdings, 0xFF, 0x1F54A},
        {SymbolSet::Webdings, 0x1F, 0x1F},     {SymbolSet::Webdings, 0xF100, 0xF100},
        {SymbolSet::None, 0x41, 0x41},         {SymbolSet::Symbol, 0xF041, 0x0391},
    };
    for (auto [set, code, unicode] : dingbats)
        EXPECT_EQ(symbol_set_to_unicode(set, code), unicode) << int(set) << std::hex << " " << code;
}

}  // namespace
