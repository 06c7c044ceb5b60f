// Pages of polygons and lines of many points: the drawing library draws
// them as cairo draws them when it is handed every point.
#include <gtest/gtest.h>

#include <cairo-pdf.h>
#include <cairo.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/core.h"
#include "platform/gdi/emf.h"
#include "platform/gdi/emf_writer.h"
#include "platform/gdi/player.h"
#include "platform/pdfdraw/pdfdraw.h"
#include "platform/pdfdraw/tests/pdf_inspect.h"
#include "platform/testing/machine_test.h"

namespace {

using namespace platform;
namespace fs = std::filesystem;
using gdi::EmfWriter;
using gdi::PointL;

constexpr double kScale = 72.0 / 600;  // 600 dpi pages onto points
constexpr int kPoints = 120'000;       // cut into three pieces where the outline is stroked in pieces

// A waved ring of `n` points around the middle of the page, `turns` times
// round, each turn inside the last (twice round, it covers its middle
// twice: the fill modes differ there). Its points lie a tenth of a device
// unit apart, so that many repeat and many go on in a line.
std::vector<PointL> ring(const EmfWriter& w, int n, double size = 0.9, int turns = 1) {
    // The ring is centred on the device area. Its radius is `size` times the nearer half-side, so
    // size 0.9 reaches nine tenths of the way to the nearer edge. The 5% wave then peaks at 0.9 ×
    // 1.05 = 0.945, which keeps every point on the page.
    const double cx = w.device_width() / 2.0, cy = w.device_height() / 2.0, r = std::min(cx, cy) * size;
    std::vector<PointL> pts;
    for (int i = 0; i < n; ++i) {
        // The angle makes `turns` full rounds over the `n` points, and `turn` counts the finished
        // rounds. With turns 2 and n 120,000, points 0 to 59,999 have turn 0 and points 60,000 to
        // 119,999 have turn 1.
        const double a = 2 * 3.14159265358979 * turns * i / n, turn = std::floor(double(turns) * i / n);
        // Each later round shrinks by 0.4 of the radius, so the second round lies at 0.6 and sits
        // inside the first. The sine adds 24 waves of ±5% per round.
        const double k = (1 - 0.4 * turn) * (1 + 0.05 * std::sin(24 * a));
        // lround snaps each point to whole device units. That snapping is what makes neighbouring
        // points repeat or run on in a straight line.
        pts.push_back({static_cast<int32_t>(std::lround(cx + k * r * std::cos(a))),
                       static_cast<int32_t>(std::lround(cy + k * r * std::sin(a)))});
    }
    return pts;
}

using Draw = std::function<void(EmfWriter&)>;

// Every page starts with a solid blue brush selected, so closed shapes are filled unless a case
// selects another brush. `draw` then adds its records, and finish hands back the page's bytes.
std::vector<uint8_t> page(const Draw& draw) {
    EmfWriter w(21000, 29700, 600);
    w.select_object(w.create_brush(gdi::BS_SOLID, gdi::RGB(0x40, 0x80, 0xE0)));
    draw(w);
    return w.finish();
}

// The pages drawn by cairo with every point handed to it, as the drawing
// library drew them before it kept long paths apart.
void draw_with_cairo(const std::vector<std::vector<uint8_t>>& pages, const fs::path& file) {
    // A page of 595 by 842 points. Each page's drawing is fitted onto it by the kScale matrix
    // below.
    cairo_surface_t* surface = cairo_pdf_surface_create(file.c_str(), 595, 842);
    cairo_t* cr = cairo_create(surface);
    for (const auto& bytes : pages) {
        const gdi::EmfFile emf = gdi::EmfFile::parse(bytes);
        // Saving and restoring around each page keeps the matrix, and any state the player leaves,
        // from carrying into the next page.
        cairo_save(cr);
        cairo_matrix_t m;
        cairo_matrix_init(&m, kScale, 0, 0, kScale, 0, 0);
        // The matrix maps device units onto points: a point at 600, 600 lands at 72, 72.
        gdi::play_emf(emf, cr, m);
        cairo_restore(cr);
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    // Finishing the surface writes the PDF out completely before it is read back.
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
}

class LongPathsTest : public platform::testing::MachineTest {
protected:
    // The pages drawn into C:\after.pdf by the drawing library; `begun`
    // runs once the document is begun. Why not, or "".
    std::string draw_with_library(const std::vector<std::vector<uint8_t>>& pages, bool compress,
                                  const std::function<void()>& begun = {}) {
        // Nothing is returned at the first failure past this point except the document's own last
        // error. A call returns "" only when every page played and end_document succeeded.
        pdfdraw::Document d;
        d.set_output_file("C:\\after.pdf");
        d.set_compression(compress ? 1 : 0);
        if (!d.begin_document()) return d.last_error();
        // `begun` runs after the document is begun and before any page is played, so the pages are
        // drawn under whatever it changed.
        if (begun) begun();
        for (size_t i = 0; i < pages.size(); ++i) {
            // The first page comes with the document; only later pages need new_page.
            if (i && !d.new_page()) return d.last_error();
            if (!d.play_emf(std::make_shared<gdi::EmfFile>(gdi::EmfFile::parse(pages[i])), 0, 0, kScale, kScale))
                return d.last_error();
        }
        return d.end_document() ? "" : d.last_error();
    }

    // The first `pages` pages of `after` paint what those of `before` do
    // (the numbers of their paths within `tolerance`), pixel for pixel.
    void expect_same_drawing(const fs::path& before, const fs::path& after, int pages, double tolerance) {
        // The written file must pass qpdf's structural check before its pages are compared.
        EXPECT_TRUE(pdf_inspect::qpdf_check(after));
        for (int p = 1; p <= pages; ++p) {
            const auto painted = pdf_inspect::painted_paths(pdf_inspect::page_content(after, p));
            // A page that paints nothing would compare equal to another empty page, so at least
            // one painted path is required.
            EXPECT_FALSE(painted.empty());
            // Path counts and operators must match exactly and numbers within `tolerance`. The
            // message is the first difference found, so a failure names the path and token.
            EXPECT_EQ(pdf_inspect::first_difference(pdf_inspect::painted_paths(pdf_inspect::page_content(before, p)),
                                                    painted, tolerance),
                      "")
                << "page " << p;
            // Both pages are rasterised in grey at 50 dpi. Each pixel must be the same, and the
            // number of differing pixels is reported.
            const pdf_inspect::Grey a = pdf_inspect::grey_page(before, p, 50), b = pdf_inspect::grey_page(after, p, 50);
            ASSERT_FALSE(a.px.empty());
            ASSERT_EQ(a.px.size(), b.px.size());
            size_t differ = 0;
            for (size_t i = 0; i < a.px.size(); ++i) differ += a.px[i] != b.px[i];
            EXPECT_EQ(differ, 0u) << "page " << p;
        }
    }
};

TEST_F(LongPathsTest, PagesOfLongPolygonsAndLinesAreDrawnAsCairoDrawsThem) {
    using namespace gdi;
    auto pen = [](EmfWriter& w, uint32_t style, uint32_t width, uint32_t color = RGB(0, 0, 0)) {
        w.select_object(w.ext_create_pen(style, width, color));
    };
    struct Case {
        const char* name;
        std::vector<Draw> pages;
        bool compress;
        double tolerance;  // for the numbers of the paths
    };
    // The cases vary fill, pen, fill mode, clip, transform and path bracket, and alternate
    // compression. Only the turned case lets path numbers differ, by at most 0.0011.
    const Case cases[] = {
        {"filled, no pen",
         {[](EmfWriter& w) {
             w.select_object(EmfWriter::stock(NULL_PEN));
             w.polygon(ring(w, kPoints));
         }},
         true,
         0},
        {"a line",
         {[](EmfWriter& w) {
             w.select_object(w.create_pen(PS_SOLID, 0, RGB(0xC0, 0, 0)));
             w.polyline(ring(w, kPoints));
         }},
         true,
         0},
        {"outlined, no brush",
         {[](EmfWriter& w) {
             w.select_object(EmfWriter::stock(NULL_BRUSH));
             w.polygon(ring(w, kPoints));
         }},
         false,
         0},
        {"filled and outlined, twice round, alternate",
         {[](EmfWriter& w) { w.polygon(ring(w, kPoints, 0.9, 2)); }},
         false,
         0},
        {"filled and outlined, twice round, winding",
         {[](EmfWriter& w) {
             w.set_poly_fill_mode(WINDING);
             w.polygon(ring(w, kPoints, 0.9, 2));
         }},
         true,
         0},
        {"wide pen, round ends and joins",
         {[&](EmfWriter& w) {
             pen(w, PS_GEOMETRIC | PS_SOLID | PS_ENDCAP_ROUND | PS_JOIN_ROUND, 60, RGB(0x20, 0x90, 0x20));
             w.polygon(ring(w, kPoints));
         }},
         true,
         0},
        {"wide pen, square ends, mitred joins, stroked whole",
         {[&](EmfWriter& w) {
             pen(w, PS_GEOMETRIC | PS_SOLID | PS_ENDCAP_SQUARE | PS_JOIN_MITER, 60, RGB(0x20, 0x90, 0x20));
             w.polyline(ring(w, kPoints));
         }},
         false,
         0},
        {"dashed pen",
         {[](EmfWriter& w) {
             w.select_object(w.create_pen(PS_DASH, 0, RGB(0, 0, 0)));
             // A quarter of the points, 30,000, are used for the dashed outline.
             w.polygon(ring(w, kPoints / 4));
         }},
         true,
         0},
        {"under a clip that crosses it",
         {[](EmfWriter& w) {
             w.intersect_clip_rect({1000, 2000, 4000, 5000});
             w.polygon(ring(w, kPoints));
         }},
         true,
         0},
        {"hatched brush",
         {[](EmfWriter& w) {
             w.select_object(w.create_brush(BS_HATCHED, RGB(0xA0, 0x20, 0x20), HS_DIAGCROSS));
             w.polygon(ring(w, kPoints));
         }},
         true,
         0},
        {"many figures",
         {[](EmfWriter& w) {
             std::vector<std::vector<PointL>> triangles;
             // 40,000 small triangles, 200 to a row, 22 units apart across and 33 down, fill 200
             // rows as one poly-polygon.
             for (int i = 0; i < kPoints / 3; ++i) {
                 const int32_t x = 300 + (i % 200) * 22, y = 300 + (i / 200) * 33;
                 triangles.push_back({{x, y}, {x + 20, y + 5}, {x + 7, y + 30}});
             }
             w.poly_polygon(triangles);
         }},
         false,
         0},
        {"turned, wide pen",
         {[&](EmfWriter& w) {
             // 0.8 and 0.6 satisfy 0.8² + 0.6² = 1, so this turns the page by about 36.87 degrees
             // and shifts it by 3000, −1000. The ring is halved so it stays mostly in view.
             w.set_world_transform({0.8f, 0.6f, -0.6f, 0.8f, 3000, -1000});
             pen(w, PS_GEOMETRIC | PS_SOLID | PS_ENDCAP_FLAT | PS_JOIN_BEVEL, 30);
             w.polygon(ring(w, kPoints, 0.5));
         }},
         true,
         0.0011},
        {"in a path bracket",
         {[](EmfWriter& w) {
             // The polygon only builds the path here. It is stroked and filled once the bracket
             // closes.
             w.begin_path();
             w.polygon(ring(w, kPoints));
             w.end_path();
             w.stroke_and_fill_path();
         }},
         true,
         0},
        {"two polygons over each other, then another page",
         {[](EmfWriter& w) {
              // A second, half-sized ring with a yellow brush is drawn over the first. A second
              // page then checks that the long paths of each page stay on that page.
              w.polygon(ring(w, kPoints));
              w.select_object(w.create_brush(BS_SOLID, RGB(0xF0, 0xC0, 0x10)));
              w.polygon(ring(w, kPoints / 2, 0.5));
          },
          [](EmfWriter& w) {
              w.select_object(EmfWriter::stock(NULL_PEN));
              w.polygon(ring(w, kPoints, 0.7));
          }},
         false,
         0},
    };
    // For each case the same EMF bytes are drawn by cairo into before.pdf and by the library into
    // after.pdf, and the two are then compared page by page.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<uint8_t>> pages;
        for (const Draw& draw : c.pages) pages.push_back(page(draw));
        draw_with_cairo(pages, host("C:\\before.pdf"));
        ASSERT_EQ(draw_with_library(pages, c.compress), "");
        expect_same_drawing(host("C:\\before.pdf"), host("C:\\after.pdf"), static_cast<int>(pages.size()),
                            c.tolerance);
    }
}

// Even without scratch space for long paths, the library must still succeed and draw the same
// page.
TEST_F(LongPathsTest, WhereNoScratchFileCanBeMadeCairoIsHandedThePath) {
    const std::vector<std::vector<uint8_t>> pages = {page([](EmfWriter& w) { w.polygon(ring(w, kPoints)); })};
    draw_with_cairo(pages, host("C:\\before.pdf"));
    // The temporary folder gives way to a file once the document is begun.
    ASSERT_EQ(draw_with_library(pages, true, [] {
                  fs::path temp = core::to_host_path(core::temp_path());
                  // A temporary path ending in a separator has no file name; its parent_path is
                  // the folder itself, so "/tmp/x/" becomes "/tmp/x".
                  if (!temp.has_filename()) temp = temp.parent_path();
                  // Replacing the folder with an ordinary file means nothing can be created inside
                  // it from here on.
                  fs::remove_all(temp);
                  std::ofstream(temp) << "not a folder";
              }),
              "");
    expect_same_drawing(host("C:\\before.pdf"), host("C:\\after.pdf"), 1, 0);
}

}  // namespace
