// Pages that cost far more to draw than their size suggests, drawn whole
// within the budget of a page: long strokes in pieces, bitmaps at the step
// the page's pixel budget allows, clips set up only where something is
// drawn.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/gdi/tests/gdi_test_util.h"

namespace {

using namespace gdi_test;

// A page drawn onto a white 200 x 200 image with `options`.
struct Drawn {
    std::vector<uint32_t> px;  // 0x00RRGGBB, row by row
    PlayStats stats;
    uint32_t at(int x, int y) const { return px[size_t(y) * kPixels + x]; }
};
Drawn draw(const std::vector<uint8_t>& emf, const PlayOptions& options = {}) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kPixels, kPixels);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    Drawn d;
    d.stats = play_emf_in_rect(EmfFile::parse(emf), cr, 0, 0, kPixels, kPixels, options);
    cairo_destroy(cr);
    cairo_surface_flush(s);
    d.px.resize(size_t(kPixels) * kPixels);
    for (int y = 0; y < kPixels; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s) +
                                                            y * cairo_image_surface_get_stride(s));
        for (int x = 0; x < kPixels; ++x) d.px[size_t(y) * kPixels + x] = row[x] & 0xFFFFFF;
    }
    cairo_surface_destroy(s);
    return d;
}

// Pixels of `a` and `b` that differ by more than a shade of edge smoothing.
int differing(const Drawn& a, const Drawn& b) {
    int n = 0;
    for (size_t i = 0; i < a.px.size(); ++i)
        if (!near_color(a.px[i], b.px[i], 100)) ++n;
    return n;
}
int inked(const Drawn& d) {
    int n = 0;
    for (uint32_t p : d.px) n += !near_color(p, kWhite, 100);
    return n;
}

// A star of nine sharp corners around the middle of the page.
std::vector<PointL> star() {
    std::vector<PointL> pts;
    for (int i = 0; i < 18; ++i) {
        const double a = 2 * 3.14159265358979 * i / 18, r = i % 2 ? 35 : 85;
        pts.push_back({static_cast<int32_t>(100 + r * std::cos(a)), static_cast<int32_t>(100 + r * std::sin(a))});
    }
    return pts;
}

// A polygon or line record stroked in pieces of a few points draws what
// one stroke of it draws: every join where two pieces meet, the closing
// segment and its join, the figures of one record outlined as one. Pens
// that would draw differently in pieces (square ends, a pen that inverts
// what it crosses twice) are stroked whole.
TEST(PageBudget, LongStrokesInPiecesDrawWhatOneStrokeDraws) {
    struct Case {
        const char* name;
        std::function<void(EmfWriter&)> draw;
    };
    auto pen = [](EmfWriter& w, uint32_t style, uint32_t color = 0) {
        w.select_object(w.ext_create_pen(PS_GEOMETRIC | style, 9, color));
    };
    const Case cases[] = {
        {"a star, flat ends and mitred joins",
         [&](EmfWriter& w) {
             pen(w, PS_ENDCAP_FLAT | PS_JOIN_MITER);
             w.select_object(w.create_brush(BS_SOLID, RGB(0xFF, 0xC0, 0xC0)));
             w.polygon(star());
         }},
        {"a star, round ends and joins",
         [&](EmfWriter& w) {
             pen(w, PS_ENDCAP_ROUND | PS_JOIN_ROUND);
             w.polygon(star(), true);
         }},
        {"a star, the thinnest pen", [](EmfWriter& w) { w.polygon(star()); }},
        {"an open line, flat ends and bevelled joins",
         [&](EmfWriter& w) {
             pen(w, PS_ENDCAP_FLAT | PS_JOIN_BEVEL);
             w.polyline(star());
         }},
        {"triangles of one record",
         [&](EmfWriter& w) {
             pen(w, PS_ENDCAP_FLAT | PS_JOIN_MITER);
             std::vector<std::vector<PointL>> tri;
             for (int i = 0; i < 7; ++i) tri.push_back({{20 + 22 * i, 150}, {31 + 22 * i, 40 + 10 * i}, {42 + 22 * i, 150}});
             w.poly_polygon(tri);
         }},
        {"square ends", [&](EmfWriter& w) {
             pen(w, PS_ENDCAP_SQUARE | PS_JOIN_BEVEL);
             w.polyline(star());
         }},
        {"an inverting pen", [&](EmfWriter& w) {
             w.select_object(EmfWriter::stock(BLACK_BRUSH));
             w.rectangle({0, 0, 100, 200});
             pen(w, PS_ENDCAP_FLAT | PS_JOIN_MITER, RGB(0xFF, 0xFF, 0xFF));
             w.set_rop2(R2_XORPEN);
             w.polygon(star());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto emf = page(c.draw);
        PlayOptions pieces;
        pieces.max_stroke_points = 4;
        const Drawn whole = draw(emf), cut = draw(emf, pieces);
        EXPECT_GT(inked(whole), 1000);
        EXPECT_EQ(differing(whole, cut), 0);
    }
}

}  // namespace
