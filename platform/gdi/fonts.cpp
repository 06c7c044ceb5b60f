/*
 * Finds fonts for GDI logical fonts through fontconfig, wraps each match as a cairo font face with
 * metrics read from its FreeType face, maps characters and symbol codes to glyphs, and decodes
 * ANSI text from a font's charset to code points through iconv. match_font looks a face up by
 * name, weight, slant, charset and pitch; fallback_font looks for a face that really has one
 * character. Each keeps a static cache of faces by key. One mutex guards both caches and each
 * face's lazily built reverse map. FreeType faces are only touched while cairo's face lock is
 * held.
 */
#include "platform/gdi/fonts.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>

#include <cairo-ft.h>
#include <fontconfig/fcfreetype.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_TRUETYPE_TABLES_H
#include <iconv.h>

namespace platform::gdi {

namespace {

// A function-local static, so it is built on first use; it serialises access to both font caches
// and to FontFace's reverse map.
std::mutex& font_mutex() {
    static std::mutex m;
    return m;
}

// Holds the FreeType face of a scaled font for the scope.
class LockedFace {
public:
    // With a null scaled font no face is locked, and the destructor unlocks only when a face was
    // obtained; callers must check get() for null.
    explicit LockedFace(cairo_scaled_font_t* s) : s_(s), f_(s ? cairo_ft_scaled_font_lock_face(s) : nullptr) {}
    ~LockedFace() {
        if (f_) cairo_ft_scaled_font_unlock_face(s_);
    }
    FT_Face get() const { return f_; }

private:
    cairo_scaled_font_t* s_;
    FT_Face f_;
};

// Gives a fontconfig language tag, so matching prefers fonts covering the charset's script; any
// other charset (ANSI, default, symbol, OEM) yields nullptr and adds no language.
const char* charset_language(uint8_t charset) {
    switch (charset) {
        case SHIFTJIS_CHARSET: return "ja";
        case HANGUL_CHARSET:
        case JOHAB_CHARSET: return "ko";
        case GB2312_CHARSET: return "zh-cn";
        case CHINESEBIG5_CHARSET: return "zh-tw";
        case GREEK_CHARSET: return "el";
        case TURKISH_CHARSET: return "tr";
        case VIETNAMESE_CHARSET: return "vi";
        case HEBREW_CHARSET: return "he";
        case ARABIC_CHARSET: return "ar";
        case BALTIC_CHARSET: return "lt";
        case RUSSIAN_CHARSET: return "ru";
        case THAI_CHARSET: return "th";
        case EASTEUROPE_CHARSET: return "pl";
        default: return nullptr;
    }
}

// Fixed pitch wins over the family: 0x11 (FF_ROMAN with FIXED_PITCH) gives "monospace", not
// "serif". FF_SWISS, FF_SCRIPT, FF_DECORATIVE and FF_DONTCARE all end up as sans-serif.
const char* generic_family(uint8_t pitch_and_family) {
    const uint8_t family = pitch_and_family & 0xF0, pitch = pitch_and_family & 0x03;
    if (pitch == FIXED_PITCH || family == FF_MODERN) return "monospace";
    if (family == FF_ROMAN) return "serif";
    return "sans-serif";
}

// A weight of 0 or less means the default, FW_NORMAL; values above 1000 are clamped. The OpenType
// scale is then converted to fontconfig's, so 400 becomes fontconfig's regular and 700 its bold.
int fc_weight(int32_t lf_weight) {
    int w = lf_weight <= 0 ? FW_NORMAL : std::min(lf_weight, 1000);
    return static_cast<int>(FcWeightFromOpenTypeDouble(w));
}

}  // namespace

// The pattern travels untyped; it must be an FcPattern, and the caller still owns it and destroys
// it afterwards.
std::shared_ptr<const FontFace> make_font_face(void* pattern);

std::shared_ptr<const FontFace> make_font_face(void* pattern_ptr) {
    auto* pattern = static_cast<FcPattern*>(pattern_ptr);
    std::shared_ptr<FontFace> f(new FontFace());
    f->face_ = cairo_ft_font_face_create_for_pattern(pattern);
    FcChar8* s = nullptr;
    if (FcPatternGetString(pattern, FC_FAMILY, 0, &s) == FcResultMatch && s)
        f->family_ = reinterpret_cast<const char*>(s);
    if (FcPatternGetString(pattern, FC_FILE, 0, &s) == FcResultMatch && s)
        f->file_ = reinterpret_cast<const char*>(s);

    // cairo applies fontconfig's emboldening but not its matrix; its y
    // axis runs down where fontconfig's runs up.
    FcMatrix* shape = nullptr;
    // FC_MATRIX is fontconfig's synthetic slant. Its off-diagonal terms change sign for cairo: a
    // fontconfig xy of 0.2 becomes a cairo xy of -0.2.
    if (FcPatternGetMatrix(pattern, FC_MATRIX, 0, &shape) == FcResultMatch && shape)
        cairo_matrix_init(&f->synthetic, shape->xx, -shape->yx, -shape->xy, shape->yy, 0, 0);
    cairo_matrix_t fm, ctm;
    cairo_matrix_init_scale(&fm, 1, 1);
    cairo_matrix_init_identity(&ctm);
    // A unit-size scaled font with an identity transform, used only to reach the FreeType face for
    // unscaled metrics and glyph lookups.
    f->scaled_ = cairo_scaled_font_create(f->face_, &fm, &ctm, text_font_options());
    LockedFace lock(f->scaled_);
    // Without a FreeType face, every metric keeps the value a new FontFace starts with.
    if (FT_Face ft = lock.get()) {
        if (ft->units_per_EM) f->units_per_em = ft->units_per_EM;
        f->num_glyphs = ft->num_glyphs > 0 ? static_cast<uint32_t>(ft->num_glyphs) : 0;
        auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(ft, FT_SFNT_OS2));
        // A version of 0xFFFF marks an OS/2 table FreeType did not really find. Windows ascent and
        // descent are preferred when they are present and not both zero.
        if (os2 && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0) {
            f->ascent = os2->usWinAscent;
            f->descent = os2->usWinDescent;
            if (os2->yStrikeoutSize > 0) {
                f->strikeout_position = os2->yStrikeoutPosition;
                f->strikeout_size = os2->yStrikeoutSize;
            } else {
                // Without an OS/2 strikeout, about 0.26 em up and 0.05 em thick are used: with
                // 2048 units per em, about 532 and 102.
                f->strikeout_position = f->units_per_em * 0.26;
                f->strikeout_size = f->units_per_em * 0.05;
            }
            // Zero, or a negative average width, is stored as 0.
            f->average_width = os2->xAvgCharWidth > 0 ? os2->xAvgCharWidth : 0;
        } else if (ft->ascender - ft->descender > 0) {
            f->ascent = ft->ascender;
            f->descent = -ft->descender;
            f->strikeout_position = f->units_per_em * 0.26;
            f->strikeout_size = f->units_per_em * 0.05;
        } else {
            // The last resort is an 80/20 split of the em; strikeout and average width are left as
            // they were.
            f->ascent = f->units_per_em * 0.8;
            f->descent = f->units_per_em * 0.2;
        }
        // FreeType's underline position is negative below the baseline. The fallback is 0.1 em
        // below it and 0.05 em thick.
        if (ft->underline_thickness > 0) {
            f->underline_position = ft->underline_position;
            f->underline_thickness = ft->underline_thickness;
        } else {
            f->underline_position = -f->units_per_em * 0.1;
            f->underline_thickness = f->units_per_em * 0.05;
        }
        for (int i = 0; i < ft->num_charmaps; ++i) {
            // Any MS symbol charmap marks a symbol font, whatever other maps the face has.
            if (ft->charmaps[i]->encoding == FT_ENCODING_MS_SYMBOL) f->symbol = true;
            // A PostScript font (CFF or Type 1) whose built-in encoding is
            // not the standard one: a symbol or dingbat font.
            if (ft->charmaps[i]->encoding == FT_ENCODING_ADOBE_CUSTOM) f->own_signs = true;
        }
        // Bit 31 of the first code page range is the symbol code page.
        constexpr FT_ULong kSymbolCodePage = 1ul << 31;
        if (os2 && os2->version != 0xFFFF && (os2->ulCodePageRange1 & kSymbolCodePage)) f->own_signs = true;
        // Every symbol font is also treated as having signs of its own, so sign_glyphs never uses
        // it for ordinary characters.
        if (f->symbol) f->own_signs = true;
    }
    return f;
}

FontFace::~FontFace() {
    if (scaled_) cairo_scaled_font_destroy(scaled_);
    if (face_) cairo_font_face_destroy(face_);
}

void FontFace::glyphs(std::span<const uint32_t> cps, std::vector<uint32_t>& out) const {
    // Zeroed first: if there is no face or no Unicode map, every glyph is 0.
    out.assign(cps.size(), 0);
    LockedFace lock(scaled_);
    FT_Face ft = lock.get();
    // Through the Unicode character map only: a symbol font's map puts its
    // own signs at U+F020..U+F0FF, and U+F000 + a character is some other
    // sign of it, not that character.
    if (!ft || FT_Select_Charmap(ft, FT_ENCODING_UNICODE) != 0) return;
    for (size_t i = 0; i < cps.size(); ++i) out[i] = FT_Get_Char_Index(ft, cps[i]);
}

void FontFace::sign_glyphs(std::span<const uint32_t> cps, std::vector<uint32_t>& out) const {
    // A font with signs of its own returns glyph 0 for everything. fallback_font's test relies on
    // this to pass over such fonts.
    if (own_signs) {
        out.assign(cps.size(), 0);
        return;
    }
    glyphs(cps, out);
}

void FontFace::symbol_glyphs(std::span<const uint32_t> codes, std::vector<uint32_t>& out) const {
    out.assign(codes.size(), 0);
    LockedFace lock(scaled_);
    FT_Face ft = lock.get();
    if (!ft) return;
    for (size_t i = 0; i < codes.size(); ++i) {
        uint32_t g = FcFreeTypeCharIndex(ft, codes[i]);
        // fontconfig's own lookup goes first. For a symbol font, codes 0x20..0xFF are retried in
        // the private-use page: 0x41 is looked up again as U+F041.
        if (!g && symbol && codes[i] >= 0x20 && codes[i] <= 0xFF) g = FcFreeTypeCharIndex(ft, 0xF000 + codes[i]);
        out[i] = g;
    }
}

void FontFace::symbol_page_glyphs(std::span<const uint32_t> codes, std::vector<uint32_t>& out) const {
    // By name, not through a map: a Type 1 font's encoding is itself a list
    // of glyph names, FreeType reads no encoding from an OpenType font's
    // CFF outlines, and a Unicode map may hold the font's codes or real
    // characters. A glyph's name says which sign it is.
    out.assign(codes.size(), 0);
    LockedFace lock(scaled_);
    FT_Face ft = lock.get();
    if (!ft || !FT_HAS_GLYPH_NAMES(ft)) return;
    for (size_t i = 0; i < codes.size(); ++i) {
        const char* name = symbol_glyph_name(codes[i]);
        // A code with no sign name keeps glyph 0.
        if (!name) continue;
        uint32_t g = FT_Get_Name_Index(ft, name);
        if (!g) {
            char uni[16];
            // Second try by the conventional uniXXXX name of the code's Unicode equivalent; a
            // value of 0x3B1 gives "uni03B1".
            std::snprintf(uni, sizeof uni, "uni%04X", static_cast<unsigned>(symbol_to_unicode(codes[i])));
            g = FT_Get_Name_Index(ft, uni);
        }
        // An index the face does not count is taken as missing.
        out[i] = g < num_glyphs ? g : 0;
    }
}

void FontFace::advances(std::span<const uint32_t> gl, std::vector<double>& out) const {
    // Every advance starts at half an em, in font units; with 2048 units per em that is 1024. It
    // stays so for glyphs out of range or when FreeType fails. FT_LOAD_NO_SCALE keeps the results
    // in font units, so callers scale them by units_per_em.
    out.assign(gl.size(), units_per_em / 2);
    LockedFace lock(scaled_);
    FT_Face ft = lock.get();
    if (!ft) return;
    for (size_t i = 0; i < gl.size(); ++i) {
        FT_Fixed adv = 0;
        if (gl[i] < static_cast<uint32_t>(ft->num_glyphs) && FT_Get_Advance(ft, gl[i], FT_LOAD_NO_SCALE, &adv) == 0)
            out[i] = static_cast<double>(adv);
    }
}

uint32_t FontFace::code_point_of(uint32_t glyph) const {
    // Held for the whole call, because reverse_ and reverse_built_ are shared by every thread
    // using this face. The face lock is taken inside it, always in that order.
    std::lock_guard<std::mutex> l(font_mutex());
    if (!reverse_built_) {
        // Set before building, so a face with no usable map is never searched again: its list
        // stays empty and every glyph gives 0.
        reverse_built_ = true;
        LockedFace lock(scaled_);
        FT_Face ft = lock.get();
        // The characters a glyph stands for: its Unicode map, else a symbol font's own.
        if (ft && FT_Select_Charmap(ft, FT_ENCODING_UNICODE) != 0 && FT_Select_Charmap(ft, FT_ENCODING_MS_SYMBOL) != 0)
            ft = nullptr;
        if (ft) {
            FT_UInt g = 0;
            FT_ULong c = FT_Get_First_Char(ft, &g);
            // FT_Get_First_Char and FT_Get_Next_Char report glyph 0 when the map is exhausted.
            while (g != 0) {
                uint32_t cp = static_cast<uint32_t>(c);
                // Folds a symbol font's private-use codes back to its byte codes: U+F041 becomes
                // 0x41.
                if (symbol && cp >= 0xF020 && cp <= 0xF0FF) cp -= 0xF000;
                reverse_.push_back({g, cp});
                c = FT_Get_Next_Char(ft, c, &g);
            }
            // Lowest code point first for each glyph.
            std::sort(reverse_.begin(), reverse_.end());
        }
    }
    // The pairs are sorted by glyph, then by code point, so searching for (glyph, 0) lands on the
    // glyph's lowest code point; a glyph with no character gives 0.
    auto it = std::lower_bound(reverse_.begin(), reverse_.end(), std::make_pair(glyph, uint32_t(0)));
    return it != reverse_.end() && it->first == glyph ? it->second : 0;
}

// Created once and never freed. Hinting of metrics and outlines is off, so advances scale linearly
// with the size.
const cairo_font_options_t* text_font_options() {
    static cairo_font_options_t* o = [] {
        cairo_font_options_t* opt = cairo_font_options_create();
        cairo_font_options_set_hint_metrics(opt, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_hint_style(opt, CAIRO_HINT_STYLE_NONE);
        return opt;
    }();
    return o;
}

namespace {

using FontCache = std::map<std::string, std::shared_ptr<const FontFace>>;

// Callers hold font_mutex.
std::shared_ptr<const FontFace> cached(FontCache& cache, const std::string& key) {
    auto it = cache.find(key);
    return it == cache.end() ? nullptr : it->second;
}

void store(FontCache& cache, const std::string& key, std::shared_ptr<const FontFace> f) {
    // Not least-recently-used: at 512 entries the whole cache is dropped at once.
    if (cache.size() >= 512) cache.clear();  // faces in use stay alive through their owners
    cache[key] = std::move(f);
}

// Config and default substitution must run before FcFontMatch. The match result is destroyed once
// the face is built from it; null means nothing matched.
std::shared_ptr<const FontFace> match_pattern(FcPattern* p) {
    FcConfigSubstitute(nullptr, p, FcMatchPattern);
    FcDefaultSubstitute(p);
    FcResult res = FcResultNoMatch;
    FcPattern* m = FcFontMatch(nullptr, p, &res);
    if (!m) return nullptr;
    auto f = make_font_face(m);
    FcPatternDestroy(m);
    return f;
}

}  // namespace

std::shared_ptr<const FontFace> match_font(const LogFont& lf) {
    std::string face = lf.face_name;
    if (!face.empty() && face[0] == '@') face.erase(0, 1);  // vertical-writing variant of the face
    std::string key = face;
    for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The key is the lowercased face name without '@', then fontconfig weight, italic, charset and
    // pitch-and-family, so "@Abc" and "ABC" share an entry. The lock is released while matching,
    // so two threads may match the same key; both store, and the later store replaces the earlier.
    key += "|" + std::to_string(fc_weight(lf.weight)) + "|" + std::to_string(lf.italic ? 1 : 0) + "|" +
           std::to_string(lf.charset) + "|" + std::to_string(lf.pitch_and_family);

    static FontCache cache;
    {
        std::lock_guard<std::mutex> l(font_mutex());
        if (auto f = cached(cache, key)) return f;
    }
    FcPattern* p = FcPatternCreate();
    if (!face.empty()) FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(face.c_str()));
    // The generic family is added as a second family, behind the named face, so fontconfig falls
    // back to it when the face is missing.
    FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(generic_family(lf.pitch_and_family)));
    FcPatternAddInteger(p, FC_WEIGHT, fc_weight(lf.weight));
    FcPatternAddInteger(p, FC_SLANT, lf.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    if (const char* lang = charset_language(lf.charset))
        FcPatternAddString(p, FC_LANG, reinterpret_cast<const FcChar8*>(lang));
    FcPatternAddBool(p, FC_SCALABLE, FcTrue);
    auto f = match_pattern(p);
    FcPatternDestroy(p);
    if (!f) {
        // No configuration at all: cairo's own default face.
        FcPattern* empty = FcPatternCreate();
        // The empty pattern skips substitution and goes straight to cairo.
        std::shared_ptr<const FontFace> d = make_font_face(empty);
        FcPatternDestroy(empty);
        f = d;
    }
    std::lock_guard<std::mutex> l(font_mutex());
    store(cache, key, f);
    return f;
}

std::shared_ptr<const FontFace> fallback_font(const LogFont& lf, uint32_t cp) {
    const int weight = fc_weight(lf.weight);
    // Two keys, one per code point and one per block of 128 code points. With weight 0 (fontconfig
    // 80), upright, and U+4E2D (20013), they are "80|0|b156" and "80|0|c20013".
    const std::string block_key =
        std::to_string(weight) + "|" + std::to_string(lf.italic ? 1 : 0) + "|b" + std::to_string(cp >> 7);
    const std::string cp_key = std::to_string(weight) + "|" + std::to_string(lf.italic ? 1 : 0) + "|c" +
                               std::to_string(cp);
    static FontCache cache;
    // The test uses sign_glyphs, so a font with signs of its own never counts as having the
    // character.
    auto has = [cp](const std::shared_ptr<const FontFace>& f) {
        if (!f) return false;
        std::vector<uint32_t> g;
        uint32_t c = cp;
        f->sign_glyphs(std::span<const uint32_t>(&c, 1), g);
        return g[0] != 0;
    };
    {
        std::lock_guard<std::mutex> l(font_mutex());
        // A character no font has is remembered as such (null), not looked for again.
        if (auto it = cache.find(cp_key); it != cache.end()) return it->second;
        // The font found for the character's block, if it has this one too.
        auto b = cached(cache, block_key);
        // A block's font is reused only after checking that it has this character as well.
        if (b && has(b)) return b;
    }
    FcPattern* p = FcPatternCreate();
    FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(generic_family(lf.pitch_and_family)));
    FcPatternAddInteger(p, FC_WEIGHT, weight);
    FcPatternAddInteger(p, FC_SLANT, lf.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(p, FC_SCALABLE, FcTrue);
    FcCharSet* cs = FcCharSetCreate();
    FcCharSetAddChar(cs, cp);
    FcPatternAddCharSet(p, FC_CHARSET, cs);
    FcCharSetDestroy(cs);
    FcConfigSubstitute(nullptr, p, FcMatchPattern);
    FcDefaultSubstitute(p);
    // The fonts in fontconfig's order of preference, the first that really
    // has the character: fontconfig counts a symbol font's signs at
    // U+F020..U+F0FF as U+0020..U+00FF too, and a font of signs of its own
    // may carry its codes in its Unicode map (and be preferred for serif).
    std::shared_ptr<const FontFace> f;
    FcResult res = FcResultNoMatch;
    if (FcFontSet* sorted = FcFontSort(nullptr, p, FcTrue, nullptr, &res)) {
        // Fonts whose charset lacks the character are skipped without counting. At most 16
        // candidates that claim it are built and checked, and the first that really has it wins.
        for (int i = 0, tried = 0; i < sorted->nfont && tried < 16 && !f; ++i) {
            FcCharSet* has_cs = nullptr;
            if (FcPatternGetCharSet(sorted->fonts[i], FC_CHARSET, 0, &has_cs) == FcResultMatch &&
                !FcCharSetHasChar(has_cs, cp))
                continue;
            ++tried;
            // Merges the request into the candidate, as fontconfig does for a matched font, before
            // the face is built.
            FcPattern* m = FcFontRenderPrepare(nullptr, p, sorted->fonts[i]);
            if (!m) continue;
            auto candidate = make_font_face(m);
            FcPatternDestroy(m);
            if (has(candidate)) f = candidate;
        }
        FcFontSetDestroy(sorted);
    }
    FcPatternDestroy(p);
    std::lock_guard<std::mutex> l(font_mutex());
    // The code point key is stored even when no font was found. The block key is set only by the
    // first font found for its block; later finds do not replace it.
    store(cache, cp_key, f);
    if (f && !cached(cache, block_key)) store(cache, block_key, f);
    return f;
}

// ------------------------------------------------------------ ANSI text

namespace {

// iconv names of GDI charsets' code pages: OEM reads as CP437; ANSI, default and every other
// charset read as CP1252.
const char* code_page(uint8_t charset) {
    switch (charset) {
        case SHIFTJIS_CHARSET: return "CP932";
        case HANGUL_CHARSET: return "CP949";
        case JOHAB_CHARSET: return "JOHAB";
        case GB2312_CHARSET: return "CP936";
        case CHINESEBIG5_CHARSET: return "CP950";
        case GREEK_CHARSET: return "CP1253";
        case TURKISH_CHARSET: return "CP1254";
        case VIETNAMESE_CHARSET: return "CP1258";
        case HEBREW_CHARSET: return "CP1255";
        case ARABIC_CHARSET: return "CP1256";
        case BALTIC_CHARSET: return "CP1257";
        case RUSSIAN_CHARSET: return "CP1251";
        case THAI_CHARSET: return "CP874";
        case EASTEUROPE_CHARSET: return "CP1250";
        case OEM_CHARSET: return "CP437";
        default: return "CP1252";
    }
}

// Only these five charsets go through the lead-byte path of decode_ansi; all others use a
// 256-entry table.
bool double_byte(uint8_t charset) {
    return charset == SHIFTJIS_CHARSET || charset == HANGUL_CHARSET || charset == JOHAB_CHARSET ||
           charset == GB2312_CHARSET || charset == CHINESEBIG5_CHARSET;
}

// Converts `n` bytes to one code point; -1 when the bytes are an
// incomplete character, 0 when they are invalid.
int convert_one(iconv_t cd, const uint8_t* in, size_t n, uint32_t& cp) {
    // Callers pass n of 1 or 2, so four bytes of input are enough.
    char inbuf[4];
    std::memcpy(inbuf, in, n);
    char outbuf[16];
    char* ip = inbuf;
    char* op = outbuf;
    size_t il = n, ol = sizeof outbuf;
    // Resets the converter so no shift state carries over from the previous character.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    // EINVAL means the input ended mid-character, a lead byte without its trail. Any other failure
    // counts as invalid.
    if (r == static_cast<size_t>(-1)) return errno == EINVAL ? -1 : 0;
    // Fewer than four output bytes means no complete UTF-32 unit was produced.
    if (op - outbuf < 4) return 0;
    // Only the first UTF-32LE unit is taken, assembled low byte first.
    cp = uint32_t(uint8_t(outbuf[0])) | (uint32_t(uint8_t(outbuf[1])) << 8) |
         (uint32_t(uint8_t(outbuf[2])) << 16) | (uint32_t(uint8_t(outbuf[3])) << 24);
    return 1;
}

}  // namespace

// Yields one DecodedChar per character, with the number of bytes it used. Symbol-charset bytes
// pass through as codes, one byte each.
std::vector<DecodedChar> decode_ansi(std::span<const uint8_t> text, uint8_t charset) {
    std::vector<DecodedChar> out;
    out.reserve(text.size());
    if (charset == SYMBOL_CHARSET) {
        for (uint8_t b : text) out.push_back({b, 1});
        return out;
    }
    if (!double_byte(charset)) {
        // One table of 256 code points per code page.
        static std::mutex m;
        static std::map<std::string, std::vector<uint32_t>> tables;
        std::lock_guard<std::mutex> l(m);
        // Keyed by code page name, so charsets sharing one (CP1252 for ANSI, default and unknown
        // charsets) share a table. It is built once under its own mutex, not font_mutex.
        auto& table = tables[code_page(charset)];
        if (table.empty()) {
            table.resize(256);
            iconv_t cd = iconv_open("UTF-32LE", code_page(charset));
            for (int b = 0; b < 256; ++b) {
                uint32_t cp = static_cast<uint32_t>(b);
                uint8_t byte = static_cast<uint8_t>(b);
                // Bytes below 0x80 stay themselves. A high byte the code page does not define, or
                // every high byte when iconv has no converter, also keeps its own value.
                if (b >= 0x80 && cd != reinterpret_cast<iconv_t>(-1) && convert_one(cd, &byte, 1, cp) != 1)
                    cp = static_cast<uint32_t>(b);
                table[b] = cp;
            }
            if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
        }
        for (uint8_t b : text) out.push_back({table[b], 1});
        return out;
    }
    // A converter is opened for each call of the double-byte path; "BIG5" is tried when "CP950" is
    // not available.
    iconv_t cd = iconv_open("UTF-32LE", code_page(charset));
    if (cd == reinterpret_cast<iconv_t>(-1) && charset == CHINESEBIG5_CHARSET) cd = iconv_open("UTF-32LE", "BIG5");
    for (size_t i = 0; i < text.size();) {
        uint32_t cp = 0xFFFD;
        uint32_t used = 1;
        // ASCII passes through. Without a converter, every high byte becomes U+FFFD.
        if (text[i] < 0x80 || cd == reinterpret_cast<iconv_t>(-1)) {
            cp = text[i] < 0x80 ? text[i] : 0xFFFD;
        } else {
            int r = convert_one(cd, &text[i], 1, cp);
            // An incomplete single byte is a lead byte, so the pair is tried and consumes 2 bytes
            // when it converts. A lead byte at the end, or an invalid pair, gives U+FFFD and
            // consumes only one byte, so the next byte is decoded on its own.
            if (r == -1 && i + 1 < text.size()) {
                r = convert_one(cd, &text[i], 2, cp);
                if (r == 1) used = 2;
            }
            if (r != 1) cp = 0xFFFD;
        }
        out.push_back({cp, used});
        i += used;
    }
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    return out;
}

}  // namespace platform::gdi
