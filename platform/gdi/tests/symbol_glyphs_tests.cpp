// The glyphs drawn for text in the Symbol font, compared with the glyphs of
// the signs it stands for. A program of its own: it adds a font and an
// alias to the process's fontconfig set-up.
#include <gtest/gtest.h>

#include <cairo-ft.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/gdi/tests/gdi_test_util.h"
#include "platform/gdi/tests/symbol_font_fixture.h"

namespace {

using namespace gdi_test;

// The ink of an image, 4 x 4 pixels a cell (0..16 dark pixels each).
using Cells = std::vector<int>;
constexpr int kCell = 4;

Cells ink_cells(cairo_surface_t* s) {
    cairo_surface_flush(s);
    const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    Cells cells(size_t(w / kCell) * (h / kCell), 0);
    for (int y = 0; y < h / kCell * kCell; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s) +
                                                            y * cairo_image_surface_get_stride(s));
        for (int x = 0; x < w / kCell * kCell; ++x)
            if (((row[x] >> 8) & 0xFF) < 128) ++cells[size_t(y / kCell) * (w / kCell) + x / kCell];
    }
    return cells;
}

// The same shape: the cells differ by at most a fifth of the ink (a pixel's
// rounding or hinting along the edges), or both are empty.
bool same_shape(const Cells& a, const Cells& b) {
    long diff = 0, ink = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        diff += std::abs(a[i] - b[i]);
        ink += a[i] + b[i];
    }
    return diff * 10 <= ink;  // |a - b| <= 20% of the mean ink
}

constexpr int kEm = 40, kX = 60, kY = 130;  // the glyph's size and origin, in pixels

cairo_surface_t* white_image() {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kPixels, kPixels);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_destroy(cr);
    return s;
}

// What the player draws for the byte `code` in the logical font `lf`.
Cells drawn(const LogFont& lf, uint32_t code) {
    const auto emf = page([&](EmfWriter& w) {
        w.set_text_align(TA_BASELINE);
        w.set_bk_mode(TRANSPARENT);
        w.select_object(w.create_font(lf));
        w.text_out_ansi(kX, kY, std::string(1, static_cast<char>(code)));
    });
    cairo_surface_t* s = white_image();
    cairo_t* cr = cairo_create(s);
    play_emf_in_rect(EmfFile::parse(emf), cr, 0, 0, kPixels, kPixels);
    cairo_destroy(cr);
    Cells c = ink_cells(s);
    cairo_surface_destroy(s);
    return c;
}

// The installed fonts that have a character in their Unicode map, each
// drawing it at the player's place and size.
class Signs {
public:
    Signs() { FT_Init_FreeType(&lib_); }
    ~Signs() {
        for (auto& [key, face] : faces_) FT_Done_Face(face);
        FT_Done_FreeType(lib_);
    }

    // The character as each font that has it draws it.
    std::vector<Cells> as_drawn_by_fonts(uint32_t cp) {
        std::vector<Cells> out;
        FcPattern* p = FcPatternCreate();
        FcCharSet* cs = FcCharSetCreate();
        FcCharSetAddChar(cs, cp);
        FcPatternAddCharSet(p, FC_CHARSET, cs);
        FcObjectSet* os = FcObjectSetBuild(FC_FILE, FC_INDEX, nullptr);
        FcFontSet* fonts = FcFontList(nullptr, p, os);
        for (int i = 0; fonts && i < fonts->nfont; ++i) {
            FcChar8* file = nullptr;
            int index = 0;
            if (FcPatternGetString(fonts->fonts[i], FC_FILE, 0, &file) != FcResultMatch) continue;
            FcPatternGetInteger(fonts->fonts[i], FC_INDEX, 0, &index);
            FT_Face face = open(reinterpret_cast<const char*>(file), index);
            if (!face || FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0) continue;
            if (const FT_UInt g = FT_Get_Char_Index(face, cp)) out.push_back(draw_glyph(face, g));
        }
        if (fonts) FcFontSetDestroy(fonts);
        FcObjectSetDestroy(os);
        FcCharSetDestroy(cs);
        FcPatternDestroy(p);
        return out;
    }

private:
    FT_Face open(const std::string& file, int index) {
        const std::string key = file + "#" + std::to_string(index);
        if (auto it = faces_.find(key); it != faces_.end()) return it->second;
        FT_Face f = nullptr;
        if (FT_New_Face(lib_, file.c_str(), index, &f) != 0) f = nullptr;
        return faces_[key] = f;
    }
    static Cells draw_glyph(FT_Face face, FT_UInt glyph) {
        cairo_surface_t* s = white_image();
        cairo_t* cr = cairo_create(s);
        cairo_font_face_t* ff = cairo_ft_font_face_create_for_ft_face(face, 0);
        cairo_set_font_face(cr, ff);
        cairo_set_font_size(cr, kEm);
        cairo_set_font_options(cr, text_font_options());
        cairo_set_source_rgb(cr, 0, 0, 0);
        const cairo_glyph_t g{glyph, double(kX), double(kY)};
        cairo_show_glyphs(cr, &g, 1);
        cairo_destroy(cr);
        cairo_font_face_destroy(ff);
        Cells c = ink_cells(s);
        cairo_surface_destroy(s);
        return c;
    }

    FT_Library lib_ = nullptr;
    std::map<std::string, FT_Face> faces_;
};

// A symbol-encoded font of this test's own, found for a font name that
// holds "symbol" as another machine finds such a font for Symbol.
constexpr const char* kFixtureFamily = "Nuvexa Test Symbols";
constexpr const char* kAliasName = "Nuvexa Alias Symbol";

void install_fixture_font() {
    // The font's folder, removed when the program ends (fontconfig and
    // FreeType read the file until then).
    static const struct Folder {
        std::filesystem::path path =
            std::filesystem::temp_directory_path() / ("gdi_symbols_" + std::to_string(getpid()));
        ~Folder() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    } folder;
    static bool done = false;
    if (done) return;
    done = true;
    const auto& dir = folder.path;
    std::filesystem::create_directories(dir);
    const auto file = dir / "symbols.ttf";
    const std::vector<uint8_t> font = symbol_encoded_font(kFixtureFamily);
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(font.data()), std::streamsize(font.size()));
    ASSERT_TRUE(FcConfigAppFontAddFile(FcConfigGetCurrent(), reinterpret_cast<const FcChar8*>(file.c_str())));
    const std::string alias = std::string("<?xml version=\"1.0\"?><!DOCTYPE fontconfig SYSTEM \"fonts.dtd\"><fontconfig>") +
                              "<alias binding=\"strong\"><family>" + kAliasName + "</family><prefer><family>" +
                              kFixtureFamily + "</family></prefer></alias></fontconfig>";
    ASSERT_TRUE(FcConfigParseAndLoadFromMemory(FcConfigGetCurrent(), reinterpret_cast<const FcChar8*>(alias.c_str()),
                                               FcTrue));
}

// Every code 0x20..0xFF of the Symbol font is drawn as the sign its text
// names: the glyph drawn is that sign as an installed font draws it, and a
// code the font leaves empty is the empty box (or, where no installed font
// has a sign, the empty box too). Never another sign of a symbol-encoded
// font: neither of the one this machine finds for Symbol, nor of another
// symbol-encoded font found in its place.
TEST(SymbolGlyphs, EveryCodeOfTheSymbolFontIsDrawnAsItsSign) {
    install_fixture_font();
    LogFont alias;
    alias.face_name = kAliasName;
    alias.charset = SYMBOL_CHARSET;
    const auto fixture = match_font(alias);
    ASSERT_TRUE(fixture->symbol && fixture->family() == kFixtureFamily) << fixture->family();
    ASSERT_EQ(symbol_set(alias, *fixture), SymbolSet::Symbol);

    Signs signs;
    const std::vector<Cells> box = signs.as_drawn_by_fonts(kEmptyBox);
    ASSERT_FALSE(box.empty()) << "no installed font has the empty box";
    for (const char* name : {"Symbol", kAliasName}) {
        SCOPED_TRACE(name);
        LogFont lf;
        lf.height = -kEm;
        lf.face_name = name;
        lf.charset = SYMBOL_CHARSET;
        for (uint32_t code = 0x20; code <= 0xFF; ++code) {
            // The codes the Symbol font leaves empty.
            const bool empty = code == 0x7F || (code >= 0x80 && code <= 0x9F) || code == 0xF0 || code == 0xFF;
            const uint32_t sign = empty ? kEmptyBox : symbol_to_unicode(code);
            std::vector<Cells> wanted = signs.as_drawn_by_fonts(sign);
            if (wanted.empty()) wanted = box;
            const Cells got = drawn(lf, code);
            bool found = false;
            for (const Cells& w : wanted) found = found || same_shape(got, w);
            EXPECT_TRUE(found) << std::hex << "code 0x" << code << " (U+" << sign << ")";
        }
    }
}

}  // namespace
