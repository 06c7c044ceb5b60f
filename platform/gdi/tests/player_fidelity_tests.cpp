// Pictures as real programs write them: coarse reference devices drawn
// enlarged, symbol fonts, masked icons.
#include <gtest/gtest.h>

#include <cairo-pdf.h>
#include <unistd.h>

#include <filesystem>
#include <cstdio>
#include <string>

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

// The text of a page drawn into a PDF, as a reader extracts it.
std::string pdf_text(const std::vector<uint8_t>& emf) {
    const auto dir = std::filesystem::temp_directory_path() / ("gdi_symbol_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const auto pdf = dir / "symbol.pdf";
    cairo_surface_t* s = cairo_pdf_surface_create(pdf.c_str(), 144, 144);
    cairo_t* cr = cairo_create(s);
    cairo_matrix_t m;
    cairo_matrix_init_scale(&m, 72.0 / kDpi, 72.0 / kDpi);
    play_emf(EmfFile::parse(emf), cr, m);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    const std::string text = run("pdftotext -enc UTF-8 '" + pdf.string() + "' -");
    std::filesystem::remove_all(dir);
    return text;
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

// An icon drawn the usual transparent way (the image XORed in, the mask
// ANDed, the image XORed again) over a coloured background: the icon's own
// pixels, and the background's exact colour all around it, at any size.
TEST(EmfPlayerFidelity, MaskedIconLeavesTheBackgroundUntouched) {
    constexpr uint32_t kTeal = 0x3399CC;
    constexpr int kIcon = 16;
    std::vector<uint32_t> image(kIcon * kIcon), mask(kIcon * kIcon);
    auto inside = [](int x, int y) { return x >= 4 && x < 12 && y >= 4 && y < 12; };
    for (int y = 0; y < kIcon; ++y)
        for (int x = 0; x < kIcon; ++x) {
            // The image is black outside the icon, as icons store it, but for
            // a dim corner that only the mask hides.
            image[y * kIcon + x] = inside(x, y) ? (x < 8 ? kRed : kBlue) : (x < 2 && y < 2 ? 0x202020 : 0);
            mask[y * kIcon + x] = inside(x, y) ? 0 : 1;
        }
    const Dib xor_image = make_dib(kIcon, kIcon, 24, image);
    const Dib and_mask = make_dib(kIcon, kIcon, 1, mask, {0x000000, 0xFFFFFF});
    struct Case {
        const char* name;
        std::function<void(EmfWriter&, uint32_t)> blit;  // one step, with its raster operation
    };
    const Case cases[] = {
        {"BITBLT",
         [&](EmfWriter& w, uint32_t rop) { w.bit_blt(60, 60, kIcon, kIcon, rop == SRCAND ? &and_mask : &xor_image, rop); }},
        {"STRETCHDIBITS, four times the size",
         [&](EmfWriter& w, uint32_t rop) { w.stretch_dibits(37, 41, 64, 64, rop == SRCAND ? and_mask : xor_image, rop); }},
    };
    for (const Case& c : cases) {
        const auto emf = page([&](EmfWriter& w) {
            w.select_object(w.create_brush(BS_SOLID, RGB(0x33, 0x99, 0xCC)));
            w.bit_blt(0, 0, 200, 200, nullptr, PATCOPY);
            c.blit(w, SRCINVERT);
            c.blit(w, SRCAND);
            c.blit(w, SRCINVERT);
        });
        for (int size : {200, 150, 333}) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(size));
            PlayStats st;
            const Image img = render(emf, &st, size);
            EXPECT_EQ(st.malformed + st.unsupported, 0u);
            // Where the icon's opaque part lands, in image pixels (a pixel of
            // filtering allowed at its edges), and the blit's whole rectangle.
            const double k = size / 200.0;
            const bool big = c.name[0] == 'S';
            const double ox = big ? 37 : 60, oy = big ? 41 : 60, unit = big ? 4 : 1;
            int wrong = 0, icon_pixels = 0;
            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size; ++x) {
                    const double ix = (x + 0.5) / k, iy = (y + 0.5) / k;  // in device pixels
                    const double u = (ix - ox) / unit, v = (iy - oy) / unit;
                    const double margin = 1.5 / k / unit;
                    const bool near_icon = u > 4 - margin && u < 12 + margin && v > 4 - margin && v < 12 + margin;
                    const bool in_icon = u > 4 + margin && u < 12 - margin && v > 4 + margin && v < 12 - margin;
                    const uint32_t px = rgb_at(img, x, y);
                    if (in_icon) {
                        ++icon_pixels;
                        if (!near_color(px, u < 8 ? kRed : kBlue, 8)) ++wrong;
                    } else if (!near_icon && px != kTeal) {
                        ++wrong;
                    }
                }
            EXPECT_GT(icon_pixels, 0);
            EXPECT_EQ(wrong, 0);
        }
    }
}

TEST(EmfPlayerFidelity, SymbolEncodingTableEnds) {
    const std::pair<uint32_t, uint32_t> codes[] = {
        {0x20, 0x20}, {0x41, 0x0391}, {0x7E, 0x223C}, {0x7F, 0x7F}, {0x80, 0x80}, {0xA0, 0x20AC},
        {0xD6, 0x221A}, {0xF0, 0xF0}, {0xF2, 0x222B}, {0xFE, 0x23AD}, {0xFF, 0xFF}, {0xF0FE, 0x23AD},
        {0xF01F, 0xF01F}, {0x1F, 0x1F}, {0x100, 0x100}, {0xF100, 0xF100},
    };
    for (auto [code, unicode] : codes) EXPECT_EQ(symbol_to_unicode(code), unicode) << std::hex << code;
}

}  // namespace
