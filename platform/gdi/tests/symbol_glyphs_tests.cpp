// The glyphs drawn for text in the Symbol font, compared with the signs it
// stands for as text faces draw them, under several sets of fonts: the face
// a machine finds for Symbol varies, the signs drawn must not. Each set runs
// in a process of its own, as fontconfig's set-up and the player's font
// caches belong to the process.
#include <gtest/gtest.h>

#include <cairo-ft.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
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

// How far right the ink of the upper half of its rows lies of that of the
// lower half, in cells (0 for an upright bar).
double lean(const Cells& cells) {
    constexpr int kWide = kPixels / kCell;
    std::vector<std::pair<double, double>> rows;  // ink and its sum of x, per row with ink
    for (size_t at = 0; at < cells.size(); at += kWide) {
        double ink = 0, x = 0;
        for (int i = 0; i < kWide; ++i) ink += cells[at + i], x += double(i) * cells[at + i];
        if (ink > 0) rows.push_back({ink, x});
    }
    auto middle = [](auto first, auto last) {
        double ink = 0, x = 0;
        for (auto it = first; it != last; ++it) ink += it->first, x += it->second;
        return ink > 0 ? x / ink : 0;
    };
    const auto half = rows.begin() + static_cast<std::ptrdiff_t>(rows.size() / 2);
    return middle(rows.begin(), half) - middle(half, rows.end());
}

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

// A font file that draws signs for comparison, read with FreeType alone
// (none of the player's font code).
class Reference {
public:
    // Through the map `map`: characters of a Unicode map, the font's own
    // codes at U+F000 + code of a symbol map, or at the code itself in a
    // PostScript font's own encoding.
    Reference(const std::string& file, FT_Encoding map) : map_(map) {
        FT_Init_FreeType(&lib_);
        if (FT_New_Face(lib_, file.c_str(), 0, &face_) != 0) face_ = nullptr;
        if (face_ && FT_Select_Charmap(face_, map) != 0) face_ = nullptr;
    }
    ~Reference() {
        if (face_) FT_Done_Face(face_);
        FT_Done_FreeType(lib_);
    }
    Reference(const Reference&) = delete;
    Reference& operator=(const Reference&) = delete;

    bool usable() const { return face_ != nullptr; }

    // The character (or own code) as this font draws it at the player's
    // place and size; nothing when the font lacks it.
    std::optional<Cells> draw(uint32_t cp) {
        if (auto it = drawn_.find(cp); it != drawn_.end()) return it->second;
        std::optional<Cells> out;
        if (const FT_UInt g = face_ ? FT_Get_Char_Index(face_, map_ == FT_ENCODING_MS_SYMBOL ? 0xF000 + cp : cp) : 0) {
            cairo_surface_t* s = white_image();
            cairo_t* cr = cairo_create(s);
            cairo_font_face_t* ff = cairo_ft_font_face_create_for_ft_face(face_, 0);
            cairo_set_font_face(cr, ff);
            cairo_set_font_size(cr, kEm);
            cairo_set_font_options(cr, text_font_options());
            cairo_set_source_rgb(cr, 0, 0, 0);
            const cairo_glyph_t glyph{g, double(kX), double(kY)};
            cairo_show_glyphs(cr, &glyph, 1);
            cairo_destroy(cr);
            cairo_font_face_destroy(ff);
            out = ink_cells(s);
            cairo_surface_destroy(s);
        }
        return drawn_[cp] = out;
    }

private:
    FT_Library lib_ = nullptr;
    FT_Face face_ = nullptr;
    FT_Encoding map_;
    std::map<uint32_t, std::optional<Cells>> drawn_;
};

// The file of an installed font, as the machine's fontconfig lists it: the
// family in the given style or format; "" when there is none.
std::string installed_font(const char* family, const char* object, const char* value) {
    FcPattern* p = FcPatternCreate();
    FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    FcPatternAddString(p, object, reinterpret_cast<const FcChar8*>(value));
    FcObjectSet* os = FcObjectSetBuild(FC_FILE, nullptr);
    FcFontSet* fonts = FcFontList(nullptr, p, os);
    std::string file;
    for (int i = 0; fonts && i < fonts->nfont && file.empty(); ++i) {
        FcChar8* f = nullptr;
        if (FcPatternGetString(fonts->fonts[i], FC_FILE, 0, &f) == FcResultMatch) file = reinterpret_cast<char*>(f);
    }
    if (fonts) FcFontSetDestroy(fonts);
    FcObjectSetDestroy(os);
    FcPatternDestroy(p);
    return file;
}

// The text faces the signs are compared with, from the packages the set-up
// installs: DejaVu Sans has all but four signs of the Symbol font
// (U+2329, U+232A, U+23AF, U+23D0), Symbola has those too.
struct TextFaces {
    std::string dejavu = installed_font("DejaVu Sans", FC_STYLE, "Book");
    std::string symbola = installed_font("Symbola", FC_STYLE, "Regular");
};

// What a face found for Symbol draws of its codes.
enum class Drawn {
    TextFaces,   // nothing: every sign comes from a text face
    OwnCodes,    // the font named is installed: its own glyph at each code
    SymbolPage,  // a face made to stand for Symbol: its glyph for each code
                 // of the Symbol code page (a text face's empty box where
                 // that code page leaves the code empty)
};

// A font found for Symbol, and what it must draw.
struct FoundForSymbol {
    const char* what = "";
    std::string file{};                    // a font file of the machine, or "" for none
    SymbolMap fixture_map{};               // else the test's own font, with this map...
    const char* fixture_family = nullptr;  // ...and this family
    const char* face_wanted = "";          // fontconfig's answer for Symbol, by family
    bool aliased = false;                  // given by a rule of the test's (else by the machine's rules)
    Drawn drawn = Drawn::TextFaces;
    // SymbolPage: the face as a Type 1 font, whose own encoding places its
    // glyphs at the Symbol code page's codes; OwnCodes: "" (the face's symbol map).
    std::string encoded_file{};
    // The font pdffonts names for Symbol text the face has a glyph for
    // (χ and =, as in a chart's "χ²Crit = 21,03"); null: text faces only.
    const char* pdf_font = nullptr;
};

// The machine's fontconfig configuration (its rules for Symbol included),
// its fonts limited to `files`, with the test's own font `added` (when not
// "") and `rules`; made the process's own.
bool use_fonts(const std::vector<std::string>& files, const std::string& added, const std::string& rules) {
    const FcChar8* system = FcConfigGetFilename(nullptr, nullptr);
    std::string xml = "<?xml version=\"1.0\"?><!DOCTYPE fontconfig SYSTEM \"fonts.dtd\"><fontconfig>";
    if (system) xml += std::string("<include>") + reinterpret_cast<const char*>(system) + "</include>";
    // Every font refused (an empty pattern matches all), but those of the
    // files named.
    auto file = [](const std::string& f) {
        return "<pattern><patelt name=\"file\"><string>" + f + "</string></patelt></pattern>";
    };
    xml += "<selectfont><rejectfont><pattern/></rejectfont><acceptfont>";
    for (const auto& f : files) xml += file(f);
    if (!added.empty()) xml += file(added);
    xml += "</acceptfont></selectfont>" + rules + "</fontconfig>";
    FcConfig* config = FcConfigCreate();
    if (!FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(xml.c_str()), FcTrue)) return false;
    if (!added.empty() && !FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(added.c_str())))
        return false;
    return FcConfigBuildFonts(config) && FcConfigSetCurrent(config);
}

// The codes the Symbol font leaves empty.
bool left_empty(uint32_t code) {
    return code == 0x7F || (code >= 0x80 && code <= 0x9F) || code == 0xF0 || code == 0xFF;
}

// The Symbol font as documents ask for it: by name, in the symbol
// character set, of variable pitch and roman as the font describes itself,
// or with no family given (a font of its own kind is found for what the
// face lacks: serif, or sans-serif).
LogFont symbol_font(bool roman) {
    LogFont lf;
    lf.height = -kEm;
    lf.face_name = "Symbol";
    lf.charset = SYMBOL_CHARSET;
    if (roman) lf.pitch_and_family = VARIABLE_PITCH | FF_ROMAN;
    return lf;
}

// In a process of its own: every code 0x20..0xFF of the Symbol font asked
// for as `lf`, with `found` as the face for Symbol. One line for each fault;
// empty when there is none.
std::string check_symbol_codes(const FoundForSymbol& found, const LogFont& lf, const TextFaces& text,
                               const std::string& folder) {
    std::ostringstream faults;
    std::string face_file = found.file;
    if (found.fixture_family) {
        face_file = folder + "/fixture.ttf";
        const std::vector<uint8_t> font = symbol_encoded_font(found.fixture_family, found.fixture_map);
        std::ofstream(face_file, std::ios::binary)
            .write(reinterpret_cast<const char*>(font.data()), std::streamsize(font.size()));
    }
    std::vector<std::string> files = {text.dejavu, text.symbola};
    if (!found.file.empty()) files.push_back(found.file);
    std::string rules;
    if (found.aliased)
        rules = std::string("<alias binding=\"same\"><family>Symbol</family><prefer><family>") + found.face_wanted +
                "</family></prefer></alias>";
    if (!use_fonts(files, found.fixture_family ? face_file : "", rules)) return "the fonts could not be set up\n";

    const auto face = match_font(lf);
    if (face->family() != found.face_wanted || (!face_file.empty() && face->file() != face_file))
        return "Symbol is answered by " + face->family() + " (" + face->file() + ")\n";

    Reference dejavu(text.dejavu, FT_ENCODING_UNICODE), symbola(text.symbola, FT_ENCODING_UNICODE);
    std::optional<Reference> own;
    if (found.drawn == Drawn::OwnCodes) own.emplace(face_file, FT_ENCODING_MS_SYMBOL);
    if (found.drawn == Drawn::SymbolPage) own.emplace(found.encoded_file, FT_ENCODING_ADOBE_CUSTOM);
    std::ostringstream wrong;  // code and sign of each code drawn as another sign
    for (uint32_t code = 0x20; code <= 0xFF; ++code) {
        const uint32_t sign = left_empty(code) ? kEmptyBox : symbol_to_unicode(code);
        std::vector<Cells> wanted;
        for (Reference* r : {&dejavu, &symbola})
            if (auto c = r->draw(sign)) wanted.push_back(*c);
        if (own && !(found.drawn == Drawn::SymbolPage && left_empty(code))) {
            wanted.clear();
            if (auto c = own->draw(code)) wanted.push_back(*c);
        }
        const Cells got = drawn(lf, code);
        bool same = false;
        for (const Cells& w : wanted) same = same || same_shape(got, w);
        if (wanted.empty()) faults << "no text face has U+" << std::hex << sign << "\n";
        else if (!same) wrong << std::hex << " 0x" << code << ":U+" << sign;
    }
    if (!wrong.str().empty()) faults << "drawn as another sign:" << wrong.str() << "\n";

    // Italic text leans, whatever face draws it: none of them has an
    // italic, fontconfig slants it (the bar, code 0x7C).
    LogFont italic = lf;
    italic.italic = 1;
    const double upright = lean(drawn(lf, 0x7C)), slanted = lean(drawn(italic, 0x7C));
    if (!(std::fabs(upright) < 0.25 && slanted > 0.5))
        faults << "the bar leans " << upright << " cells upright, " << slanted << " in italic\n";

    // The text layer names the signs drawn: times, divide, copyright,
    // registered, not.
    if (found.drawn != Drawn::OwnCodes) {
        std::string layer = pdf_text(page([&](EmfWriter& w) {
            w.set_text_align(TA_BASELINE);
            w.select_object(w.create_font(lf));
            w.text_out_ansi(10, 60, "\xB4\xB8\xD3\xD2\xD8");
        }));
        std::erase(layer, ' ');
        if (layer.find("\u00D7\u00F7\u00A9\u00AE\u00AC") == std::string::npos)
            faults << "text layer: " << layer << "\n";
    }

    // The fonts of the PDF: the face found for Symbol where it draws the
    // signs, else text faces only.
    std::istringstream fonts(pdf_told(page([&](EmfWriter& w) {
                                          w.set_text_align(TA_BASELINE);
                                          w.select_object(w.create_font(lf));
                                          w.text_out_ansi(10, 60, "c=");
                                      }),
                                      "pdffonts", ""));
    std::string line, named;
    for (int i = 0; std::getline(fonts, line); ++i) {
        if (i < 2 || line.empty()) continue;  // the heading and its rule
        std::string font = line.substr(0, line.find(' '));
        font.erase(0, font.find('+') + 1);  // the subset's tag
        named += " " + font;
        const bool right = found.pdf_font ? font == found.pdf_font
                                          : font.rfind("DejaVuSans", 0) == 0 || font.rfind("Symbola", 0) == 0;
        if (!right) faults << "Symbol text in the font " << font << "\n";
    }
    if (named.empty()) faults << "no font in the PDF\n";
    return faults.str();
}

// Runs `check` in a child process: what it returns, or how it ended. The
// child gets a folder of its own for its files, removed after it.
std::string in_own_process(const std::function<std::string(const std::string& folder)>& check) {
    char folder_name[] = "/tmp/gdi_symbols_XXXXXX";  // private to the run (mode 0700)
    if (!mkdtemp(folder_name)) return "no folder for the test's font\n";
    const std::string folder = folder_name;
    int pipefd[2];
    if (pipe(pipefd) != 0) return "no pipe\n";
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipefd[0]);
        const std::string faults = check(folder);
        size_t done = 0;
        while (done < faults.size()) {
            const ssize_t n = write(pipefd[1], faults.data() + done, faults.size() - done);
            if (n <= 0) break;
            done += size_t(n);
        }
        _exit(0);
    }
    close(pipefd[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    close(pipefd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        out += "the check ended with status " + std::to_string(status) + "\n";
    return out;
}

// Every code 0x20..0xFF of the Symbol font is drawn as the sign its text
// names, or as the empty box where the font leaves the code empty, whatever
// face the machine finds for Symbol: the face of fonts-urw-base35 draws its
// own glyphs, as its Type 1 encoding places them (the OpenType face's
// Unicode map sends U+00A0..U+00FF to its own signs: × would be its dot
// operator, © a heart); with no face for Symbol, or a symbol font of
// another maker that names no glyphs, text faces draw them. Where the
// Symbol font itself is installed its own glyphs draw.
TEST(SymbolGlyphs, EveryCodeIsDrawnAsItsSignWhateverFaceIsFoundForSymbol) {
    const TextFaces text;
    ASSERT_FALSE(text.dejavu.empty()) << "DejaVu Sans is not installed (scripts/setup.sh)";
    ASSERT_FALSE(text.symbola.empty()) << "Symbola is not installed (scripts/setup.sh)";
    const std::string urw_otf = installed_font("Standard Symbols PS", FC_FONTFORMAT, "CFF");
    const std::string urw_t1 = installed_font("Standard Symbols PS", FC_FONTFORMAT, "Type 1");
    const std::string dingbats = installed_font("D050000L", FC_FONTFORMAT, "Type 1");
    ASSERT_FALSE(urw_otf.empty() || urw_t1.empty() || dingbats.empty())
        << "fonts-urw-base35 is not installed (scripts/setup.sh)";

    const FoundForSymbol cases[] = {
        {.what = "fonts-urw-base35, OpenType",
         .file = urw_otf,
         .face_wanted = "Standard Symbols PS",
         .drawn = Drawn::SymbolPage,
         .encoded_file = urw_t1,
         .pdf_font = "StandardSymbolsPS"},
        {.what = "fonts-urw-base35, Type 1",
         .file = urw_t1,
         .face_wanted = "Standard Symbols PS",
         .drawn = Drawn::SymbolPage,
         .encoded_file = urw_t1,
         .pdf_font = "StandardSymbolsPS"},
        {.what = "no face for Symbol", .face_wanted = "DejaVu Sans"},
        {.what = "a symbol font with a symbol map",
         .fixture_map = SymbolMap::Symbol,
         .fixture_family = "Nuvexa Test Symbols",
         .face_wanted = "Nuvexa Test Symbols",
         .aliased = true},
        {.what = "a symbol font with its codes in a Unicode map",
         .fixture_map = SymbolMap::UnicodeWithSymbolCodePage,
         .fixture_family = "Nuvexa Test Symbols",
         .face_wanted = "Nuvexa Test Symbols",
         .aliased = true},
        // Glyph names of its own at the same codes: none is taken.
        {.what = "a dingbat font of PostScript names", .file = dingbats, .face_wanted = "D050000L", .aliased = true},
        {.what = "the Symbol font itself",
         .fixture_map = SymbolMap::Symbol,
         .fixture_family = "Symbol",
         .face_wanted = "Symbol",
         .drawn = Drawn::OwnCodes,
         .pdf_font = "NuvexaTestSymbols"},
    };
    for (const FoundForSymbol& c : cases)
        for (bool roman : {false, true})
            EXPECT_EQ(in_own_process([&](const std::string& folder) {
                          return check_symbol_codes(c, symbol_font(roman), text, folder);
                      }),
                      "")
                << c.what << (roman ? ", roman" : ", no family");
}

}  // namespace
