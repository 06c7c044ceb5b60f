// Raster operations on a PDF page: drawn as GDI draws them, also under a
// clip, and alike for a short path and a long one (kept apart from cairo).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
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

}  // namespace
