// Raster operations on a PDF page: drawn as GDI draws them, also under a
// clip, and alike for a short path and a long one (kept apart from cairo).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gdi/emf.h"
#include "platform/gdi/emf_writer.h"
#include "platform/gdi/picture.h"
#include "platform/pdfdraw/pdfdraw.h"
#include "platform/pdfdraw/tests/pdf_inspect.h"
#include "platform/testing/machine_test.h"

namespace {

using namespace platform;
using gdi::EmfWriter;
using gdi::PointL;

class RasterOpTest : public platform::testing::MachineTest {
protected:
    // The page drawn into C:\page.pdf by the drawing library, 100 dpi.
    pdf_inspect::Colour drawn(const std::vector<uint8_t>& page) {
        pdfdraw::Document d;
        d.set_output_file("C:\\page.pdf");
        EXPECT_TRUE(d.begin_document());
        EXPECT_TRUE(d.play_emf(std::make_shared<gdi::EmfFile>(gdi::EmfFile::parse(page)), 0, 0, 0.12, 0.12));
        EXPECT_TRUE(d.end_document()) << d.last_error();
        return pdf_inspect::colour_page(host("C:\\page.pdf"), 1, 100);
    }
};

// An ellipse filled with yellow and outlined with a wide magenta pen under
// R2_XORPEN, over a page painted blue above its middle and white below: its
// inside shows the
// colours inverted where the fill lies (white over blue, blue over white),
// and its outline, also under a clip that is no rectangle (an ellipse; a
// rectangle across the shape), is XORed too: red over blue, green over
// white. So is a polygon of 12,000 points along the same outline (a long
// path, kept apart from cairo).
TEST_F(RasterOpTest, TheOutlineIsXoredUnderEveryClip) {
    const int32_t w = 4961, h = 7016, cx = w / 2, cy = h / 2, rx = 1500, ry = 2500;
    auto ellipse = [&](EmfWriter& p) { p.ellipse({cx - rx, cy - ry, cx + rx, cy + ry}); };
    auto polygon = [&](EmfWriter& p) {
        std::vector<PointL> pts;
        for (int i = 0; i < 12'000; ++i) {
            const double a = 2 * 3.14159265358979323846 * i / 12'000;
            pts.push_back({static_cast<int32_t>(std::lround(cx + rx * std::cos(a))),
                           static_cast<int32_t>(std::lround(cy + ry * std::sin(a)))});
        }
        p.polygon(pts);
    };
    auto no_clip = [](EmfWriter&) {};
    auto elliptic_clip = [&](EmfWriter& p) {
        p.begin_path();
        p.ellipse({cx - rx - 400, cy - ry - 200, cx + rx + 400, cy + ry + 200});
        p.end_path();
        p.select_clip_path(gdi::RGN_AND);
    };
    auto rectangle_across = [&](EmfWriter& p) { p.intersect_clip_rect({0, 0, cx + rx / 2, h}); };
    struct Shape {
        const char* name;
        std::function<void(EmfWriter&)> draw;
    };
    struct Clip {
        const char* name;
        std::function<void(EmfWriter&)> set;
    };
    for (const Shape& shape : {Shape{"an ellipse", ellipse}, Shape{"a polygon of 12,000 points", polygon}}) {
        for (const Clip& clip : {Clip{"no clip", no_clip}, Clip{"an elliptic clip", elliptic_clip},
                                 Clip{"a rectangle across it", rectangle_across}}) {
            SCOPED_TRACE(std::string(shape.name) + " under " + clip.name);
            EmfWriter p(21000, 29700, 600);
            p.select_object(EmfWriter::stock(gdi::NULL_PEN));
            p.select_object(p.create_brush(gdi::BS_SOLID, gdi::RGB(0xFF, 0xFF, 0xFF)));
            p.rectangle({0, 0, w, h});
            p.select_object(p.create_brush(gdi::BS_SOLID, gdi::RGB(0, 0, 0xFF)));
            p.rectangle({0, 0, w, cy});
            clip.set(p);
            p.set_rop2(gdi::R2_XORPEN);
            p.select_object(p.create_brush(gdi::BS_SOLID, gdi::RGB(0xFF, 0xFF, 0)));
            p.select_object(p.ext_create_pen(gdi::PS_GEOMETRIC | gdi::PS_SOLID, 120, gdi::RGB(0xFF, 0, 0xFF)));
            shape.draw(p);
            const pdf_inspect::Colour page = drawn(p.finish());
            ASSERT_FALSE(page.px.empty());
            // Page pixels at device pixels (x, y); the outer half of the
            // outline at height dy from the middle.
            auto at = [&](double x, double y) { return page.at(static_cast<int>(x / 6), static_cast<int>(y / 6)); };
            auto outline = [&](int32_t dy) { return at(cx - rx * std::sqrt(1 - double(dy) * dy / (double(ry) * ry)) - 30, cy + dy); };
            EXPECT_EQ(at(cx, cy - ry / 2), 0xFFFFFFu);  // the fill over blue
            EXPECT_EQ(at(cx, cy + ry / 2), 0x0000FFu);  // the fill over white
            EXPECT_EQ(outline(-600), 0xFF0000u);        // the outline over blue
            EXPECT_EQ(outline(600), 0x00FF00u);         // the outline over white
        }
    }
}

// What GDI draws where a raster operation combines colour `pen` with
// `below` (0xRRGGBB): bit by bit, from the operation's truth table (bit
// 2 * P + D of the code less one is the result for pen bit P over bit D).
uint32_t gdi_result(int32_t rop2, uint32_t pen, uint32_t below) {
    uint32_t out = 0;
    for (int bit = 0; bit < 24; ++bit) {
        const uint32_t p = (pen >> bit) & 1, d = (below >> bit) & 1;
        out |= uint32_t((rop2 - 1) >> (2 * p + d) & 1) << bit;
    }
    return out;
}

// Every binary raster operation, with a brush (a filled rectangle) and with
// a wide pen (a line), once and twice, on paper nothing has painted and
// over a painted area, as GDI draws it: paper is white where a raster
// operation reads what lies below. The red of the pen and brush over white
// and over blue meets every row of each truth table. The page is checked
// as poppler's and cairo's rasterisers draw it, and as its picture is
// drawn (an image on white, as the preview shows a page).
TEST_F(RasterOpTest, EveryRasterOperationActsOnPaperAndPaintAsOnWhitePaperAndPaint) {
    constexpr uint32_t kRed = 0xFF0000, kBlue = 0x0000FF;
    const int32_t kWidth = 4961, kHeight = 7016, kHalf = kWidth / 2;
    struct Row {
        int32_t rop2;
        int times;
    };
    std::vector<Row> rows;
    for (int32_t code = gdi::R2_BLACK; code <= gdi::R2_WHITE; ++code) rows.push_back({code, 1});
    rows.push_back({gdi::R2_XORPEN, 2});
    rows.push_back({gdi::R2_NOT, 2});
    rows.push_back({gdi::R2_NOTXORPEN, 2});
    auto top = [](size_t row) { return static_cast<int32_t>(150 + row * 360); };
    // Where each drawing lies: left of the middle over paper, right of it
    // over blue; a filled rectangle, then a line of a wide pen.
    const int32_t kFillX[2] = {300, kHalf + 300}, kLineX[2] = {1500, kHalf + 1500};

    EmfWriter p(21000, 29700, 600);
    p.select_object(EmfWriter::stock(gdi::NULL_PEN));
    p.select_object(p.create_brush(gdi::BS_SOLID, gdi::RGB(0, 0, 0xFF)));
    p.rectangle({kHalf, 0, kWidth, kHeight});
    const uint32_t brush = p.create_brush(gdi::BS_SOLID, gdi::RGB(0xFF, 0, 0));
    const uint32_t pen = p.ext_create_pen(gdi::PS_GEOMETRIC | gdi::PS_SOLID | gdi::PS_ENDCAP_FLAT, 200, gdi::RGB(0xFF, 0, 0));
    for (size_t r = 0; r < rows.size(); ++r) {
        p.set_rop2(rows[r].rop2);
        for (int side = 0; side < 2; ++side)
            for (int k = 0; k < rows[r].times; ++k) {
                p.select_object(EmfWriter::stock(gdi::NULL_PEN));
                p.select_object(brush);
                p.rectangle({kFillX[side], top(r), kFillX[side] + 900, top(r) + 300});
                p.select_object(pen);
                p.select_object(EmfWriter::stock(gdi::NULL_BRUSH));
                p.polyline({{kLineX[side], top(r) + 150}, {kLineX[side] + 900, top(r) + 150}});
            }
        p.set_rop2(gdi::R2_COPYPEN);
    }
    const std::vector<uint8_t> page = p.finish();

    pdfdraw::Document d;
    d.set_output_file("C:\\ops.pdf");
    ASSERT_TRUE(d.begin_document());
    ASSERT_TRUE(d.play_emf(std::make_shared<gdi::EmfFile>(gdi::EmfFile::parse(page)), 0, 0, 0.12, 0.12));
    ASSERT_TRUE(d.end_document()) << d.last_error();
    constexpr int kDpi = 30;  // 20 device pixels a pixel
    gdi::Picture picture;
    ASSERT_TRUE(picture.load_bytes(page));
    const auto image = picture.render(kWidth / 20, kHeight / 20);
    ASSERT_TRUE(image);
    struct Reader {
        const char* name;
        std::function<uint32_t(int, int)> at;  // 0xRRGGBB at a device pixel
    };
    const pdf_inspect::Colour poppler = pdf_inspect::colour_page(host("C:\\ops.pdf"), 1, kDpi),
                              cairo = pdf_inspect::cairo_colour_page(host("C:\\ops.pdf"), 1, kDpi);
    ASSERT_FALSE(poppler.px.empty());
    ASSERT_FALSE(cairo.px.empty());
    const Reader readers[] = {
        {"poppler", [&](int x, int y) { return poppler.at(x / 20, y / 20); }},
        {"cairo", [&](int x, int y) { return cairo.at(x / 20, y / 20); }},
        {"the page's picture", [&](int x, int y) { return image->pixel(x / 20, y / 20) & 0xFFFFFF; }},
    };
    auto near = [](uint32_t a, uint32_t b) {
        for (int shift : {0, 8, 16})
            if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 8) return false;
        return true;
    };
    for (const Reader& reader : readers) {
        for (size_t r = 0; r < rows.size(); ++r) {
            uint32_t expected[2] = {0xFFFFFF, kBlue};
            for (uint32_t& e : expected)
                for (int k = 0; k < rows[r].times; ++k) e = gdi_result(rows[r].rop2, kRed, e);
            for (int side = 0; side < 2; ++side) {
                const uint32_t filled = reader.at(kFillX[side] + 450, top(r) + 150);
                const uint32_t lined = reader.at(kLineX[side] + 450, top(r) + 150);
                char where[160];
                std::snprintf(where, sizeof where, "%s: ROP2 %d %s over %s: expected %06X, filled %06X, lined %06X",
                              reader.name, rows[r].rop2, rows[r].times == 2 ? "twice" : "once",
                              side ? "blue" : "paper", expected[side], filled, lined);
                EXPECT_TRUE(near(filled, expected[side]) && near(lined, expected[side])) << where;
            }
        }
    }
}

// Papers laid behind and in front of a page (a layer played into it, a
// watermark placed as a template) draw their raster operations onto what
// lies below them on the page, as GDI plays them onto the page: a paper
// that XORs a red rectangle over a page painted blue on its right shows
// cyan over the paper and magenta over the blue, in front of the page or
// behind a page that does it; a watermark drawn so shows alike on every
// page that places it; what the papers paint elsewhere still shows.
TEST_F(RasterOpTest, PapersBehindAndInFrontReadWhatLiesBelowThemOnThePage) {
    auto page_of = [](const std::function<void(EmfWriter&)>& draw) {
        EmfWriter p(21000, 29700, 600);
        draw(p);
        return std::make_shared<gdi::EmfFile>(gdi::EmfFile::parse(p.finish()));
    };
    const auto blue_right = page_of([](EmfWriter& p) {
        p.select_object(EmfWriter::stock(gdi::NULL_PEN));
        p.select_object(p.create_brush(gdi::BS_SOLID, gdi::RGB(0, 0, 0xFF)));
        p.rectangle({2500, 0, 4961, 3000});
    });
    const auto xor_red = page_of([](EmfWriter& p) {
        p.set_rop2(gdi::R2_XORPEN);
        p.select_object(EmfWriter::stock(gdi::NULL_PEN));
        p.select_object(p.create_brush(gdi::BS_SOLID, gdi::RGB(0xFF, 0, 0)));
        p.rectangle({1000, 1000, 4000, 2000});
    });
    using Steps = std::function<void(pdfdraw::Document&)>;
    auto play = [](const std::shared_ptr<gdi::EmfFile>& emf) {
        return [emf](pdfdraw::Document& d) { ASSERT_TRUE(d.play_emf(emf, 0, 0, 0.12, 0.12)); };
    };
    // A template of `emf`, placed on the page (its number is 1).
    auto watermark = [](const std::shared_ptr<gdi::EmfFile>& emf) {
        return [emf](pdfdraw::Document& d) {
            if (d.next_template_number() == 1) {
                ASSERT_TRUE(d.set_template_drawing(true));
                ASSERT_TRUE(d.play_emf(emf, 0, 0, 0.12, 0.12));
                ASSERT_TRUE(d.set_template_drawing(false));
            }
            ASSERT_TRUE(d.place_template(1));
        };
    };
    struct Case {
        const char* name;
        std::vector<Steps> page;
    };
    const Case cases[] = {
        {"a layer in front of the page (or the page in front of a layer)", {play(blue_right), play(xor_red)}},
        {"a watermark in front of the page", {play(blue_right), watermark(xor_red)}},
        {"the page in front of a watermark", {watermark(blue_right), play(xor_red)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pdfdraw::Document d;
        d.set_output_file("C:\\papers.pdf");
        ASSERT_TRUE(d.begin_document());
        for (int page = 0; page < 2; ++page) {
            if (page) {
                ASSERT_TRUE(d.new_page());
            }
            for (const Steps& step : c.page) step(d);
        }
        ASSERT_TRUE(d.end_document()) << d.last_error();
        for (int page = 1; page <= 2; ++page) {
            for (const bool by_cairo : {false, true}) {
                SCOPED_TRACE(std::string(by_cairo ? "cairo" : "poppler") + ", page " + std::to_string(page));
                const pdf_inspect::Colour shown = by_cairo ? pdf_inspect::cairo_colour_page(host("C:\\papers.pdf"), page, 30)
                                                           : pdf_inspect::colour_page(host("C:\\papers.pdf"), page, 30);
                ASSERT_FALSE(shown.px.empty());
                auto at = [&](int x, int y) { return shown.at(x / 20, y / 20); };
                EXPECT_EQ(at(1500, 1500), 0x00FFFFu);  // red XORed onto white paper
                EXPECT_EQ(at(3500, 1500), 0xFF00FFu);  // onto blue
                EXPECT_EQ(at(3500, 2500), 0x0000FFu);  // the blue beside it
                EXPECT_EQ(at(500, 2500), 0xFFFFFFu);   // paper
            }
        }
    }
}

}  // namespace
