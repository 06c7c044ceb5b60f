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

}  // namespace
