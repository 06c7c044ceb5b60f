// Fonts for metafile text: a logical font matched through fontconfig to an
// installed outline font, with the metrics GDI text placement needs.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <cairo.h>

#include "platform/gdi/emf.h"

namespace platform::gdi {

class FontFace {
public:
    ~FontFace();
    FontFace(const FontFace&) = delete;
    FontFace& operator=(const FontFace&) = delete;

    cairo_font_face_t* cairo_face() const { return face_; }
    const std::string& family() const { return family_; }
    const std::string& file() const { return file_; }

    // Metrics in font units (units_per_em per em). ascent and descent are
    // the Windows cell (both positive); underline_position is negative
    // below the baseline, strikeout_position positive above it.
    double units_per_em = 1000;
    double ascent = 800, descent = 200;
    double underline_position = -100, underline_thickness = 50;
    double strikeout_position = 250, strikeout_size = 50;
    double average_width = 0;  // 0 when the font does not say
    bool symbol = false;       // a symbol-encoded font (characters at U+F0xx)
    // A font of signs at codes of its own, whatever its maps say: a symbol
    // map, a PostScript encoding of its own, or the symbol character set
    // among its code pages. Such a font's Unicode map may be its own codes
    // written as characters (× at U+00D7 is then its dot operator), so no
    // character is taken from it as a sign; only its glyphs named as the
    // Symbol code page names its signs are (symbol_page_glyphs).
    bool own_signs = false;
    uint32_t num_glyphs = 0;
    // The slant fontconfig gives a face that lacks the italic asked for (a
    // shear of its glyphs, in cairo's font space, y down); identity else.
    cairo_matrix_t synthetic{1, 0, 0, 1, 0, 0};

    // Glyph index per Unicode character, through the font's Unicode map
    // (0 = the font lacks it).
    void glyphs(std::span<const uint32_t> code_points, std::vector<uint32_t>& out) const;
    // The same for characters that must be drawn as themselves (the signs a
    // symbol font's codes stand for, a character another font lacks): none
    // from a font of signs of its own.
    void sign_glyphs(std::span<const uint32_t> code_points, std::vector<uint32_t>& out) const;
    // Glyph index per code of a symbol font's own encoding, for text in
    // that font: its code at U+F020..U+F0FF, or 0x20..0xFF.
    void symbol_glyphs(std::span<const uint32_t> codes, std::vector<uint32_t>& out) const;
    // Glyph index per code of the Symbol code page (0x20..0xFF, or the same
    // at U+F020..U+F0FF): the glyph the font names as that code page names
    // the code's sign ("multiply" for ×), else the one named after the
    // sign's character ("uni00D7"); 0 when it has none, and for every code
    // when the font names no glyphs.
    void symbol_page_glyphs(std::span<const uint32_t> codes, std::vector<uint32_t>& out) const;
    // Horizontal advance of each glyph, in font units.
    void advances(std::span<const uint32_t> glyphs, std::vector<double>& out) const;
    // The code point a glyph stands for (reverse of the character map; 0
    // when none does).
    uint32_t code_point_of(uint32_t glyph) const;

private:
    friend std::shared_ptr<const FontFace> make_font_face(void* pattern);
    FontFace() = default;

    cairo_font_face_t* face_ = nullptr;
    cairo_scaled_font_t* scaled_ = nullptr;  // for access to the FreeType face
    std::string family_, file_;
    mutable std::vector<std::pair<uint32_t, uint32_t>> reverse_;  // glyph -> code point, built on demand
    mutable bool reverse_built_ = false;
};

// The installed font that fontconfig picks for a logical font: face name
// (the metric-compatible aliases apply), weight, italic, pitch and family,
// charset (as a language). Never null; results are cached.
std::shared_ptr<const FontFace> match_font(const LogFont& lf);

// A font of the same weight and slant that really has the code point (its
// sign_glyphs), for characters the matched font lacks; null when none has it.
std::shared_ptr<const FontFace> fallback_font(const LogFont& lf, uint32_t code_point);

// Font options used for all metafile text (no hinting of metrics, so
// positions are exact).
const cairo_font_options_t* text_font_options();

// Decodes 8-bit text in the code page of a font charset, one entry per
// character with the number of bytes it took.
struct DecodedChar {
    uint32_t code_point;
    uint32_t bytes;
};
std::vector<DecodedChar> decode_ansi(std::span<const uint8_t> text, uint8_t charset);

// Fonts whose characters sit at codes 0x20..0xFF (or the same at
// U+F020..U+F0FF) in place of letters: the Symbol font's Greek letters and
// mathematical signs, and the dingbat fonts' pictographs.
enum class SymbolSet { None, Symbol, Wingdings, Wingdings2, Wingdings3, Webdings };
// The symbol font whose encoding text in `lf` is in, when that font is not
// installed (the face matched for it is another one, also another
// symbol-encoded one): a dingbat font named so ("Wingdings 2", any case), or
// Symbol for a face name holding "symbol" and for a symbol-set font with no
// name. None when the text's codes are drawn as they are (the font named is
// installed, or the name is no symbol font's).
SymbolSet symbol_set(const LogFont& lf, const FontFace& face);
// The standard Unicode character for a code of a symbol font's encoding;
// codes the font leaves empty give the empty box those fonts draw for them
// (kEmptyBox), characters outside both ranges come back unchanged. The
// tables live in symbol_sets.cpp.
constexpr uint32_t kEmptyBox = 0x25AF;
uint32_t symbol_set_to_unicode(SymbolSet set, uint32_t code);
// The same for the Symbol font (Greek letters, mathematical operators,
// arrows, ...).
uint32_t symbol_to_unicode(uint32_t code);
// The name a PostScript font gives the glyph of a code of the Symbol code
// page ("equal", "chi", "multiply"); null for codes it leaves empty and for
// anything but a code of it.
const char* symbol_glyph_name(uint32_t code);

}  // namespace platform::gdi
