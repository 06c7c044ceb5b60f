// Lines of one pen drawn one after another on a PDF page are stroked
// together (a vector surface keeps about a kilobyte for every stroke until
// it writes the page), and draw what each stroked alone draws.
#include <gtest/gtest.h>

#include <cairo-pdf.h>
#include <cairo.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gdi/emf.h"
#include "platform/gdi/emf_writer.h"
#include "platform/pdfdraw/pdfdraw.h"
#include "platform/pdfdraw/tests/pdf_inspect.h"
#include "platform/testing/machine_test.h"

namespace {

using namespace platform;
using gdi::EmfWriter;
using gdi::PointL;

constexpr double kScale = 72.0 / 600;  // 600 dpi pages onto points

// A pen of a page and how cairo strokes with it on a PDF page.
struct Pen {
    uint32_t style;  // PS_* (cosmetic: width 0)
    uint32_t width;  // device pixels (geometric pens)
    uint32_t color;  // COLORREF
    int32_t rop2 = gdi::R2_COPYPEN;
};
struct Line {
    PointL from, to;
    size_t pen;
};

class LinesTest : public platform::testing::MachineTest {
protected:
    // The lines drawn by the drawing library into C:\lines.pdf.
    void draw_with_library(const std::vector<Pen>& pens, const std::vector<Line>& lines,
                           const std::function<void(EmfWriter&)>& before) {
        EmfWriter w(21000, 29700, 600);
        if (before) before(w);
        size_t selected = pens.size();
        for (const Line& l : lines) {
            if (l.pen != selected) {
                const Pen& p = pens[l.pen];
                selected = l.pen;
                w.set_rop2(p.rop2);
                if (p.style & gdi::PS_GEOMETRIC)
                    w.select_object(w.ext_create_pen(p.style, p.width, p.color));
                else
                    w.select_object(w.create_pen(p.style, 0, p.color));
            }
            w.polyline({l.from, l.to}, true);
        }
        pdfdraw::Document d;
        d.set_output_file("C:\\lines.pdf");
        ASSERT_TRUE(d.begin_document());
        ASSERT_TRUE(d.play_emf(std::make_shared<gdi::EmfFile>(gdi::EmfFile::parse(w.finish())), 0, 0, kScale, kScale));
        ASSERT_TRUE(d.end_document()) << d.last_error();
    }
};

// cairo's own drawing of each line alone, as the player sets cairo up for
// each pen, into `file`.
void draw_with_cairo(const std::vector<Pen>& pens, const std::vector<Line>& lines,
                     const std::function<void(cairo_t*)>& before, const std::string& file) {
    cairo_surface_t* s = cairo_pdf_surface_create(file.c_str(), 595, 842);
    cairo_t* cr = cairo_create(s);
    if (before) before(cr);
    for (const Line& l : lines) {
        const Pen& p = pens[l.pen];
        cairo_save(cr);
        cairo_scale(cr, kScale, kScale);
        cairo_move_to(cr, l.from.x, l.from.y);
        cairo_line_to(cr, l.to.x, l.to.y);
        if (p.style & gdi::PS_GEOMETRIC) {
            cairo_set_line_width(cr, p.width);
            cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
            cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        } else {
            // A hairline of 0.03 points; dashes measured in device pixels.
            cairo_set_line_width(cr, 0.03 / kScale);
            if ((p.style & gdi::PS_STYLE_MASK) == gdi::PS_DASH) {
                const double dashes[] = {18, 6};
                cairo_set_dash(cr, dashes, 2, 0);
            }
        }
        cairo_set_source_rgb(cr, (p.color & 0xFF) / 255.0, ((p.color >> 8) & 0xFF) / 255.0,
                             ((p.color >> 16) & 0xFF) / 255.0);
        if (p.rop2 == gdi::R2_XORPEN) cairo_set_operator(cr, CAIRO_OPERATOR_DIFFERENCE);
        cairo_stroke(cr);
        cairo_restore(cr);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(s);
}

// Pages of many lines: drawn pixel for pixel as cairo draws each line
// alone (without smoothing, where a line drawn twice shades otherwise than
// one drawn once), and, where one pen draws one line after another, in far
// fewer strokes than lines. A line of another pen, a raster operation that
// inverts where lines cross and a shape between lines keep each line in
// its place.
TEST_F(LinesTest, LinesOfOnePenAreStrokedTogetherAsCairoStrokesEachAlone) {
    const std::vector<Pen> pens = {
        {gdi::PS_DASH, 0, gdi::RGB(0, 0, 0)},
        {gdi::PS_SOLID, 0, gdi::RGB(0, 0, 0xC0)},
        {gdi::PS_GEOMETRIC | gdi::PS_SOLID, 40, gdi::RGB(0xC0, 0, 0)},
        {gdi::PS_GEOMETRIC | gdi::PS_SOLID, 40, gdi::RGB(0, 0xA0, 0)},
        {gdi::PS_GEOMETRIC | gdi::PS_SOLID, 40, gdi::RGB(0xFF, 0, 0xFF), gdi::R2_XORPEN},
    };
    // `n` short lines of `pen` in rows down the page.
    auto rows = [](int n, size_t pen) {
        std::vector<Line> lines;
        for (int i = 0; i < n; ++i) {
            const int32_t x = 100 + (i % 18) * 260, y = 100 + (i / 18) * 13;
            lines.push_back({{x, y}, {x + 240, y}, pen});
        }
        return lines;
    };
    // Lines crossing each other, their pens taking turns.
    auto crossing = [](size_t a, size_t b) {
        std::vector<Line> lines;
        for (int i = 0; i < 40; ++i) {
            const int32_t x = 400 + i * 100;
            lines.push_back({{x, 400}, {x + 600, 4000}, i % 2 ? a : b});
            lines.push_back({{x + 600, 400}, {x, 4000}, i % 2 ? b : a});
        }
        return lines;
    };
    struct Case {
        const char* name;
        std::vector<Line> lines;
        size_t most_strokes;
        std::function<void(EmfWriter&)> before = {};
        std::function<void(cairo_t*)> cairo_before = {};
    };
    const Case cases[] = {
        {"4,000 short dashed lines", rows(4000, 0), 2},
        {"4,000 short hairlines", rows(4000, 1), 2},
        {"wide lines of two pens crossing, taking turns", crossing(2, 3), 80},
        {"wide lines inverting what they cross, over a painted page", crossing(4, 4), 80,
         [](EmfWriter& w) {
             w.select_object(w.create_brush(gdi::BS_SOLID, gdi::RGB(0xFF, 0xFF, 0xFF)));
             w.select_object(EmfWriter::stock(gdi::NULL_PEN));
             w.rectangle({0, 0, w.device_width(), w.device_height()});
         },
         [](cairo_t* cr) {
             cairo_set_source_rgb(cr, 1, 1, 1);
             cairo_paint(cr);
         }},
        {"dashed lines, then a shape over some of them, then dashed lines again", rows(2000, 0), 4,
         [](EmfWriter& w) {
             // Lines of the pen selected later are drawn after the shape.
             w.select_object(w.create_pen(gdi::PS_DASH, 0, gdi::RGB(0, 0, 0)));
             for (int i = 0; i < 1000; ++i) w.polyline({{100 + i % 18 * 260, 2000 + i / 18 * 13}, {340 + i % 18 * 260, 2000 + i / 18 * 13}}, true);
             w.select_object(w.create_brush(gdi::BS_SOLID, gdi::RGB(0xC0, 0xC0, 0)));
             w.select_object(EmfWriter::stock(gdi::NULL_PEN));
             w.rectangle({1000, 1000, 3000, 2500});
         },
         [&](cairo_t* cr) {
             for (int i = 0; i < 1000; ++i) {
                 cairo_save(cr);
                 cairo_scale(cr, kScale, kScale);
                 cairo_move_to(cr, 100 + i % 18 * 260, 2000 + i / 18 * 13);
                 cairo_line_to(cr, 340 + i % 18 * 260, 2000 + i / 18 * 13);
                 const double dashes[] = {18, 6};
                 cairo_set_dash(cr, dashes, 2, 0);
                 cairo_set_line_width(cr, 0.03 / kScale);
                 cairo_set_source_rgb(cr, 0, 0, 0);
                 cairo_stroke(cr);
                 cairo_restore(cr);
             }
             cairo_set_source_rgb(cr, 0xC0 / 255.0, 0xC0 / 255.0, 0);
             cairo_rectangle(cr, 1000 * kScale, 1000 * kScale, 2000 * kScale, 1500 * kScale);
             cairo_fill(cr);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        draw_with_library(pens, c.lines, c.before);
        draw_with_cairo(pens, c.lines, c.cairo_before, host("C:\\cairo.pdf").string());
        const auto ours = host("C:\\lines.pdf"), theirs = host("C:\\cairo.pdf");
        const auto content = pdf_inspect::tokens(pdf_inspect::page_content(ours, 1));
        EXPECT_LE(static_cast<size_t>(std::count(content.begin(), content.end(), "S")), c.most_strokes);
        const std::string args = "pdftoppm -r 100 -gray -aa no -aaVector no '";
        const std::string a = pdf_inspect::run(args + ours.string() + "'"), b = pdf_inspect::run(args + theirs.string() + "'");
        ASSERT_GT(a.size(), 100'000u);
        EXPECT_TRUE(a == b) << "the pages differ";
    }
}

// Lines of one pen drawn one after another keep to the clip each was drawn
// under: a clip narrowed or restored between two lines, a clip path under
// which a line within it comes before one across its edge, or one across
// its edge before one within it elsewhere. Each probe is a point of the
// page that a line covers (inked) or that the clip keeps blank.
TEST_F(LinesTest, LinesOfOnePenKeepToTheClipEachWasDrawnUnder) {
    const int32_t half = 2480;
    auto pen = [](EmfWriter& w) {
        w.select_object(w.ext_create_pen(gdi::PS_GEOMETRIC | gdi::PS_SOLID, 30, gdi::RGB(0, 0, 0)));
    };
    auto line = [](EmfWriter& w, int32_t x0, int32_t x1, int32_t y) { w.polyline({{x0, y}, {x1, y}}); };
    // The left half of the page as a clip path.
    auto left_half_path = [&](EmfWriter& w) {
        w.begin_path();
        w.polygon({{0, 0}, {half, 0}, {half, 7016}, {0, 7016}});
        w.end_path();
        w.select_clip_path(gdi::RGN_AND);
    };
    struct Probe {
        int32_t x, y;
        bool inked;
    };
    struct Case {
        const char* name;
        std::function<void(EmfWriter&)> draw;
        std::vector<Probe> probes;
    };
    const Case cases[] = {
        {"a clip narrowed between two lines",
         [&](EmfWriter& w) {
             pen(w);
             line(w, 400, 4500, 1000);
             w.intersect_clip_rect({0, 0, half, 7016});
             line(w, 400, 4500, 2000);
         },
         {{1000, 1000, true}, {4000, 1000, true}, {1000, 2000, true}, {4000, 2000, false}}},
        {"a clip restored between two lines",
         [&](EmfWriter& w) {
             pen(w);
             w.save_dc();
             w.intersect_clip_rect({0, 0, half, 7016});
             line(w, 400, 4500, 1000);
             w.restore_dc();
             line(w, 400, 4500, 2000);
         },
         {{1000, 1000, true}, {4000, 1000, false}, {1000, 2000, true}, {4000, 2000, true}}},
        {"under a clip path, a line within it, then one across its edge",
         [&](EmfWriter& w) {
             pen(w);
             left_half_path(w);
             line(w, 400, 2000, 1000);
             line(w, 400, 4500, 2000);
         },
         {{1000, 1000, true}, {1000, 2000, true}, {4000, 2000, false}}},
        {"under a clip path, a line across its edge, then one within it elsewhere",
         [&](EmfWriter& w) {
             pen(w);
             left_half_path(w);
             line(w, 400, 4500, 1000);
             line(w, 400, 2000, 5000);
         },
         {{1000, 1000, true}, {4000, 1000, false}, {1000, 5000, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EmfWriter w(21000, 29700, 600);
        c.draw(w);
        pdfdraw::Document d;
        d.set_output_file("C:\\clip.pdf");
        ASSERT_TRUE(d.begin_document());
        ASSERT_TRUE(d.play_emf(std::make_shared<gdi::EmfFile>(gdi::EmfFile::parse(w.finish())), 0, 0, kScale, kScale));
        ASSERT_TRUE(d.end_document()) << d.last_error();
        const pdf_inspect::Grey page = pdf_inspect::grey_page(host("C:\\clip.pdf"), 1, 60);
        ASSERT_FALSE(page.px.empty());
        for (const Probe& p : c.probes)
            EXPECT_EQ(page.at(p.x / 10, p.y / 10) < 128, p.inked) << "at " << p.x << ", " << p.y;
    }
}

// A chart of thin lines of one pen, a grid line across the page and a
// slanted line of the data after it, over and over: a reader draws a thin
// horizontal or vertical line fitted to whole pixels, dark, but only where
// every segment of its stroke lies along the axes, else as a faint
// hairline. The grid lines are as dark in poppler's rasteriser (pdftoppm,
// which fits them) as in cairo's (pdftocairo, which draws every thin line
// a pixel wide), for solid and dotted hairlines and a thin wide pen, at
// screen and print resolutions. The lines of the pen still take a stroke
// or two, not one each.
TEST_F(LinesTest, ThinGridLinesBetweenSlantedLinesOfTheirPenAreAsDarkInEveryReader) {
    const std::vector<Pen> pens = {
        {gdi::PS_SOLID, 0, gdi::RGB(0, 0, 0)},
        {gdi::PS_DOT, 0, gdi::RGB(0, 0, 0)},
        {gdi::PS_GEOMETRIC | gdi::PS_SOLID | gdi::PS_ENDCAP_FLAT, 2, gdi::RGB(0, 0, 0)},
    };
    const int kRows = 12;
    auto grid_y = [](int k) { return 800 + k * 437; };
    for (size_t pen = 0; pen < pens.size(); ++pen) {
        SCOPED_TRACE("pen " + std::to_string(pen));
        std::vector<Line> lines;
        for (int k = 0; k < kRows; ++k) {
            lines.push_back({{600, grid_y(k)}, {4300, grid_y(k)}, pen});
            lines.push_back({{600 + k * 120, grid_y(k) + 40}, {800 + k * 120, grid_y(k) + 400}, pen});
            lines.push_back({{4500, grid_y(k)}, {4500, grid_y(k) + 300}, pen});
        }
        draw_with_library(pens, lines, {});
        const auto ours = host("C:\\lines.pdf");
        const auto content = pdf_inspect::tokens(pdf_inspect::page_content(ours, 1));
        EXPECT_LE(std::count(content.begin(), content.end(), "S"), 2);
        for (const int dpi : {72, 100, 300}) {
            SCOPED_TRACE(std::to_string(dpi) + " dpi");
            const pdf_inspect::Grey poppler = pdf_inspect::grey_page(ours, 1, dpi),
                                    cairo = pdf_inspect::cairo_grey_page(ours, 1, dpi);
            ASSERT_FALSE(poppler.px.empty());
            ASSERT_FALSE(cairo.px.empty());
            // The darkest pixel of grid line k, right of where the data lines reach.
            auto darkest = [&](const pdf_inspect::Grey& g, int k) {
                int least = 255;
                const int y = grid_y(k) * dpi / 600;
                for (int x = 2800 * dpi / 600; x < 4200 * dpi / 600; ++x)
                    for (int dy = -2; dy <= 2; ++dy) least = std::min(least, g.at(x, y + dy));
                return least;
            };
            for (int k = 0; k < kRows; ++k) {
                EXPECT_LE(darkest(poppler, k), darkest(cairo, k) + 32) << "grid line " << k;
            }
        }
    }
}

}  // namespace
