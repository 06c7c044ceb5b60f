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

// A page that saves its state and narrows its clip 30,000 times under a
// clip path of 3,001 points before it draws is drawn whole: the clip is set
// up where something is drawn, not at every change.
TEST(PageBudget, AClipChangedOverAndOverIsSetUpWhereSomethingIsDrawn) {
    const auto emf = clip_changes_page();
    const Drawn d = draw(emf);
    EXPECT_FALSE(d.stats.stopped);
    EXPECT_EQ(d.stats.records, EmfFile::parse(emf).records().size());
    EXPECT_EQ(d.at(100, 100), kRed);    // inside the last clip rectangle
    EXPECT_EQ(d.at(20, 20), kWhite);    // outside it
    EXPECT_EQ(d.at(100, 20), kWhite);
}

// Bitmaps whose data is all there are drawn whatever their size, reduced
// to what the page's budget allows and drawn over the same place: a page
// scanned at 600 dpi (A3, 70 million pixels at 1 bit), a JPEG image beyond
// an eighth of its size, a pattern brush (its tile reduced and drawn at its
// size all the same).
TEST(PageBudget, BitmapsWhoseDataIsThereAreReducedToTheBudgetAndDrawn) {
    struct Case {
        const char* name;
        std::vector<uint8_t> page;
        PlayOptions options;
        std::function<void(const Drawn&)> check;
    };
    PlayOptions small;
    small.max_image_pixels = small.max_page_image_pixels = 120;
    const auto halves = [](int side) {  // red left half, blue right half
        std::vector<uint32_t> px(size_t(side) * side);
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) px[size_t(y) * side + x] = x < side / 2 ? kRed : kBlue;
        return px;
    };
    const Case cases[] = {
        {"a scanned A3 page, 7016 x 9921 pixels at 1 bit", scanned_page(), {},
         [](const Drawn& d) {
             // Bands of 600 rows of the page's 9921, black from the top.
             for (int band = 0; band < 16; ++band) {
                 const int y = static_cast<int>((band * 600 + 300) * double(kPixels) / 9921);
                 EXPECT_EQ(d.at(100, y), band % 2 ? kWhite : kBlack) << "band " << band;
             }
         }},
        {"a JPEG image at every tenth pixel of its eighth", page([&](EmfWriter& w) {
             w.stretch_dibits(0, 0, 200, 200, make_jpeg_dib(400, 400, halves(400), 95));
         }),
         small,
         [](const Drawn& d) {
             EXPECT_TRUE(near_color(d.at(50, 100), kRed, 40)) << std::hex << d.at(50, 100);
             EXPECT_TRUE(near_color(d.at(150, 100), kBlue, 40)) << std::hex << d.at(150, 100);
         }},
        {"a pattern brush tiled at its size", page([&](EmfWriter& w) {
             w.select_object(w.create_dib_pattern_brush(make_dib(100, 100, 24, halves(100))));
             w.select_object(EmfWriter::stock(NULL_PEN));
             w.rectangle({0, 0, 201, 201});
         }),
         small,
         [](const Drawn& d) {
             for (int x : {25, 125}) EXPECT_TRUE(near_color(d.at(x, 100), kRed, 40)) << x;
             for (int x : {75, 175}) EXPECT_TRUE(near_color(d.at(x, 100), kBlue, 40)) << x;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Drawn d = draw(c.page, c.options);
        EXPECT_EQ(d.stats.images_reduced, 1u);
        EXPECT_EQ(d.stats.images_left_out, 0u);
        EXPECT_EQ(d.stats.malformed, 0u);
        c.check(d);
    }
}

// A reduced bitmap keeps every step-th row counted from its top, whichever
// way its rows are stored: rows alternately red and blue from the top,
// reduced to every second, are all red.
TEST(PageBudget, AReducedBitmapKeepsItsRowsFromTheTop) {
    const int side = 100;
    std::vector<uint32_t> px(size_t(side) * side);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) px[size_t(y) * side + x] = y % 2 ? 2 : 1;
    const Dib bottom_up = make_dib(side, side, 8, px, {kWhite, kRed, kBlue});
    const Dib top_down = make_dib(side, side, 8, px, {kWhite, kRed, kBlue}, true);
    Dib rle = bottom_up;
    rle.info[16] = BI_RLE8;
    rle.bits.clear();
    for (int y = side - 1; y >= 0; --y)  // stored bottom row first
        rle.bits.insert(rle.bits.end(), {uint8_t(side), uint8_t(y % 2 ? 2 : 1), 0, 0});
    rle.bits.insert(rle.bits.end(), {0, 1});
    PlayOptions half;
    half.max_image_pixels = half.max_page_image_pixels = side * side / 4;
    for (const auto& [name, dib] : {std::pair{"bottom-up", &bottom_up}, {"top-down", &top_down}, {"run-length", &rle}}) {
        SCOPED_TRACE(name);
        const Drawn d = draw(page([&](EmfWriter& w) { w.stretch_dibits(0, 0, 200, 200, *dib); }), half);
        EXPECT_EQ(d.stats.images_reduced, 1u);
        for (int y : {1, 60, 101, 198}) EXPECT_EQ(d.at(100, y), kRed) << y;
    }
}

// A bitmap whose bits are cut short is malformed, and left out as such, at
// any size; only the budget's own shortfall counts as left out for it.
TEST(PageBudget, ACutShortBitmapIsMalformedAtAnySize) {
    const int side = 100;
    Dib cut = make_dib(side, side, 8, std::vector<uint32_t>(size_t(side) * side, 1), {kWhite, kRed});
    cut.bits.resize(cut.bits.size() / 2);
    PlayOptions small;
    small.max_image_pixels = small.max_page_image_pixels = 1000;
    for (const auto& [name, options] : {std::pair{"within the budget", PlayOptions{}}, {"beyond the budget", small}}) {
        SCOPED_TRACE(name);
        const Drawn d = draw(page([&](EmfWriter& w) { w.stretch_dibits(0, 0, 200, 200, cut); }), options);
        EXPECT_EQ(d.stats.malformed, 1u);
        EXPECT_EQ(d.stats.images_left_out, 0u);
        EXPECT_EQ(d.stats.images_reduced, 0u);
        EXPECT_EQ(shortfall(d.stats), "");
    }
}

}  // namespace
