// Clip combinations as GDI makes them: the clip (none, a region, a clip
// path) combined with a clip path filled by either rule or with a region,
// by each of the five modes; what a page filled red under the result shows
// is checked pixel by pixel against sets worked out here by point in
// polygon (even-odd or non-zero winding) and the mode's set operation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "platform/gdi/tests/gdi_test_util.h"

namespace {

using namespace gdi_test;

struct Pt {
    double x, y;
};

// A pentagram: five points joined every second one, so that its middle is
// wound twice (left out by ALTERNATE, filled by WINDING).
std::vector<PointL> pentagram(double cx, double cy, double r, double turn) {
    std::vector<PointL> p;
    for (int k = 0; k < 5; ++k) {
        const double a = turn + k * 4 * M_PI / 5;
        p.push_back({static_cast<int32_t>(std::lround(cx + r * std::sin(a))),
                     static_cast<int32_t>(std::lround(cy - r * std::cos(a)))});
    }
    return p;
}

// The winding number of a closed polygon around a point.
int winding(const std::vector<PointL>& poly, Pt p) {
    int w = 0;
    for (size_t i = 0; i < poly.size(); ++i) {
        const PointL& a = poly[i];
        const PointL& b = poly[(i + 1) % poly.size()];
        const double side = (b.x - a.x) * (p.y - a.y) - (p.x - a.x) * (b.y - a.y);
        if (a.y <= p.y && b.y > p.y && side > 0) ++w;
        if (a.y > p.y && b.y <= p.y && side < 0) --w;
    }
    return w;
}

double distance_to_segment(Pt p, Pt a, Pt b) {
    const double ex = b.x - a.x, ey = b.y - a.y, len2 = ex * ex + ey * ey;
    const double t = len2 > 0 ? std::clamp(((p.x - a.x) * ex + (p.y - a.y) * ey) / len2, 0.0, 1.0) : 0;
    return std::hypot(a.x + t * ex - p.x, a.y + t * ey - p.y);
}

// A shape of the clip: a polygon with its fill mode, or rectangles (a region).
struct Shape {
    std::vector<PointL> polygon;
    int32_t fill = ALTERNATE;
    std::vector<RectL> rects;

    bool holds(Pt p) const {
        if (!polygon.empty()) {
            const int w = winding(polygon, p);
            return fill == WINDING ? w != 0 : w % 2 != 0;
        }
        for (const RectL& r : rects)
            if (p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom) return true;
        return false;
    }
    // How near its outline a point lies.
    double edge_distance(Pt p) const {
        double d = INFINITY;
        auto seg = [&](Pt a, Pt b) { d = std::min(d, distance_to_segment(p, a, b)); };
        for (size_t i = 0; i < polygon.size(); ++i) {
            const PointL& a = polygon[i];
            const PointL& b = polygon[(i + 1) % polygon.size()];
            seg({double(a.x), double(a.y)}, {double(b.x), double(b.y)});
        }
        for (const RectL& r : rects) {
            const Pt c[4] = {{double(r.left), double(r.top)}, {double(r.right), double(r.top)},
                             {double(r.right), double(r.bottom)}, {double(r.left), double(r.bottom)}};
            for (int k = 0; k < 4; ++k) seg(c[k], c[(k + 1) % 4]);
        }
        return d;
    }
    // Selects it as the clip combined by `mode`: a path bracket and
    // SELECTCLIPPATH, or EXTSELECTCLIPRGN.
    void select(EmfWriter& w, int32_t mode) const {
        if (polygon.empty()) {
            w.select_clip_region(rects, mode);
            return;
        }
        w.set_poly_fill_mode(fill);
        w.begin_path();
        w.polygon(polygon);
        w.end_path();
        w.select_clip_path(mode);
    }
};

bool combined(int32_t mode, bool clip, bool operand) {
    switch (mode) {
        case RGN_AND: return clip && operand;
        case RGN_OR: return clip || operand;
        case RGN_XOR: return clip != operand;
        case RGN_DIFF: return clip && !operand;
        default: return operand;  // RGN_COPY
    }
}

const char* mode_name(int32_t mode) {
    switch (mode) {
        case RGN_AND: return "AND";
        case RGN_OR: return "OR";
        case RGN_XOR: return "XOR";
        case RGN_DIFF: return "DIFF";
        default: return "COPY";
    }
}

struct Clip {
    const char* name;
    std::vector<const Shape*> shapes;  // selected one after another, the first by COPY, the rest by AND
};

// The page: the clip, the operand combined by `mode`, the whole page
// filled red.
std::vector<uint8_t> combination_page(const Clip& clip, const Shape& operand, int32_t mode) {
    return page([&](EmfWriter& w) {
        for (size_t i = 0; i < clip.shapes.size(); ++i) clip.shapes[i]->select(w, i == 0 ? RGN_COPY : RGN_AND);
        operand.select(w, mode);
        select_fill(w, RGB(0xFF, 0, 0));
        w.rectangle({0, 0, kPixels, kPixels});
    });
}

// Pixels of `drawn` (200 x 200 at one pixel a device pixel, `red` telling
// what is red) that differ from what GDI's regions let through; pixels
// within 1.5 pixels of an outline are not looked at.
int wrong_pixels(const std::function<bool(int, int)>& red, const Clip& clip, const Shape& operand, int32_t mode,
                 std::string& first) {
    int wrong = 0;
    for (int y = 0; y < kPixels; ++y)
        for (int x = 0; x < kPixels; ++x) {
            const Pt p{x + 0.5, y + 0.5};
            bool near = operand.edge_distance(p) < 1.5, in = true;
            for (const Shape* s : clip.shapes) {
                near = near || s->edge_distance(p) < 1.5;
                in = in && s->holds(p);
            }
            if (near) continue;
            const bool want = combined(mode, in, operand.holds(p));
            if (red(x, y) != want && wrong++ == 0)
                first = std::to_string(x) + "," + std::to_string(y) + (want ? " should be red" : " should be white");
        }
    return wrong;
}

const int32_t kModes[] = {RGN_AND, RGN_OR, RGN_XOR, RGN_DIFF, RGN_COPY};

struct Table {
    Shape star_alternate{pentagram(100, 100, 85, 0), ALTERNATE, {}};
    Shape star_winding{pentagram(100, 100, 85, 0), WINDING, {}};
    Shape region{{}, ALTERNATE, {{60, 15, 185, 70}, {95, 120, 190, 185}}};
    // Convex: its fills by either rule are one.
    Shape octagon{{{70, 20}, {130, 20}, {175, 65}, {175, 125}, {130, 170}, {70, 170}, {25, 125}, {25, 65}}, WINDING, {}};
    // The clips combined with: none, a region, a clip path (a pentagram
    // upside down, WINDING), and a path narrowed by a region.
    Shape left{{}, ALTERNATE, {{25, 35, 125, 175}}};
    Shape turned{pentagram(110, 105, 80, M_PI), WINDING, {}};
    std::vector<Clip> clips{{"no clip", {}},
                            {"a region", {&left}},
                            {"a WINDING clip path", {&turned}},
                            {"a clip path and a region", {&turned, &left}}};
    std::vector<std::pair<const char*, const Shape*>> operands{{"an ALTERNATE pentagram", &star_alternate},
                                                               {"a WINDING pentagram", &star_winding},
                                                               {"a WINDING octagon", &octagon},
                                                               {"a region", &region}};
};

TEST(ClipCombinations, EveryModeWithPathsOfEitherRuleAndRegionsLetsThroughWhatGdisRegionsDo) {
    const Table t;
    for (const Clip& clip : t.clips)
        for (const auto& [operand_name, operand] : t.operands)
            for (const int32_t mode : kModes) {
                SCOPED_TRACE(std::string(clip.name) + ", " + mode_name(mode) + " " + operand_name);
                const Drawn d = draw(combination_page(clip, *operand, mode));
                EXPECT_FALSE(d.stats.stopped) << shortfall(d.stats);
                std::string first;
                EXPECT_EQ(wrong_pixels([&](int x, int y) { return d.at(x, y) == kRed; }, clip, *operand, mode, first), 0)
                    << first;
            }
}

// The same pages in a PDF, as a reader draws them: the combinations hold
// on a vector surface, whose device space is not the metafile's.
TEST(ClipCombinations, APdfReaderDrawsTheCombinationsAsGdisRegions) {
    const Table t;
    const auto dir = std::filesystem::temp_directory_path() / ("gdi_clips_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const Clip& clip = t.clips[3];  // a path and a region: every combination is worked out on a mask
    for (const auto& [operand_name, operand] : t.operands)
        for (const int32_t mode : {RGN_OR, RGN_XOR, RGN_DIFF}) {
            SCOPED_TRACE(std::string(mode_name(mode)) + " " + operand_name);
            const auto pdf = dir / "page.pdf";
            cairo_surface_t* s = cairo_pdf_surface_create(pdf.c_str(), 144, 144);
            cairo_t* cr = cairo_create(s);
            cairo_matrix_t m;
            cairo_matrix_init_scale(&m, 72.0 / kDpi, 72.0 / kDpi);
            const PlayStats st = play_emf(EmfFile::parse(combination_page(clip, *operand, mode)), cr, m);
            EXPECT_FALSE(st.stopped) << shortfall(st);
            cairo_destroy(cr);
            cairo_surface_destroy(s);
            // Grey pixels of pdftoppm's page at the metafile's 100 dpi: red is 76.
            run("pdftoppm -r 100 -gray -singlefile '" + pdf.string() + "' '" + (dir / "page").string() + "'");
            const std::string pgm = run("cat '" + (dir / "page.pgm").string() + "'");
            const size_t header = pgm.size() - size_t(kPixels) * kPixels;
            ASSERT_GT(pgm.size(), size_t(kPixels) * kPixels);
            std::string first;
            EXPECT_EQ(wrong_pixels([&](int x, int y) { return uint8_t(pgm[header + size_t(y) * kPixels + x]) < 160; },
                                   clip, *operand, mode, first),
                      0)
                << first;
        }
    std::filesystem::remove_all(dir);
}

// A combination's mask counts as clip work, for each of its pixels: 20
// pentagrams combined by XOR and OR over most of the page take more work
// than small ones in its middle. The page is drawn within the work it
// takes, and stopped with a unit less.
TEST(ClipCombinations, MasksCountAsClipWorkAndPlayingStopsBeyondIt) {
    const auto stars = [](double r) {
        return page([r](EmfWriter& w) {
            w.set_poly_fill_mode(WINDING);
            for (int i = 0; i < 20; ++i) {
                w.begin_path();
                w.polygon(pentagram(100, 100, r, i * 0.1));
                w.end_path();
                w.select_clip_path(i % 2 ? RGN_OR : RGN_XOR);
            }
            select_fill(w, RGB(0xFF, 0, 0));
            w.rectangle({0, 0, kPixels, kPixels});
        });
    };
    const Drawn small = draw(stars(20));
    PlayOptions o;
    const auto emf = stars(90);
    const Drawn whole = draw(emf, o);
    EXPECT_FALSE(whole.stats.stopped) << shortfall(whole.stats);
    EXPECT_GT(whole.stats.clip_work, 2 * small.stats.clip_work);
    o.max_clip_work = whole.stats.clip_work;
    const Drawn within = draw(emf, o);
    EXPECT_FALSE(within.stats.stopped) << shortfall(within.stats);
    EXPECT_EQ(within.px, whole.px);
    o.max_clip_work = whole.stats.clip_work - 1;
    const Drawn beyond = draw(emf, o);
    EXPECT_TRUE(beyond.stats.stopped);
    EXPECT_EQ(beyond.stats.stopped_by, PlayLimit::ClipWork);
}

}  // namespace
