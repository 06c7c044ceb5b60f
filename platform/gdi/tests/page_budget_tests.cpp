// Pages that cost far more to draw than their size suggests, drawn whole
// within the budget of a page: long strokes and long dashed strokes in
// pieces, bitmaps at the step the page's pixel budget allows, clips set up
// only where something is drawn, every clip path and saved state a page
// sets (or, restoring a state it could not keep, stopped).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/gdi/tests/damaged_emf.h"
#include "platform/gdi/tests/gdi_test_util.h"

namespace {

using namespace gdi_test;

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

// A red left half and a blue right half.
std::vector<uint32_t> halves(int side) {
    std::vector<uint32_t> px(size_t(side) * side);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) px[size_t(y) * side + x] = x < side / 2 ? kRed : kBlue;
    return px;
}

// A colour of its own for nearly every pixel, to see which pixel of a
// bitmap a reduced one shows.
uint32_t pattern(int x, int y) {
    return (uint32_t((x * 37 + y * 101) & 0xFF) << 16) | (uint32_t((x * 13) & 0xFF) << 8) | uint32_t((y * 7) & 0xFF);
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

// A dashed path of more dashes than one stroke takes is stroked in pieces,
// each cut in the middle of a gap, and draws what one stroke of it draws:
// the caps and joins of its dashes, the dash that runs on past a closed
// figure's start round its first corner, curves, figures of a few dashes
// stroked together, a pen that inverts what it crosses, over a line that
// crosses itself.
TEST(PageBudget, LongDashedStrokesInPiecesDrawWhatOneStrokeDraws) {
    struct Case {
        const char* name;
        std::function<void(EmfWriter&)> draw;
    };
    auto pen = [](EmfWriter& w, uint32_t style, uint32_t width = 5, uint32_t color = 0) {
        w.select_object(w.ext_create_pen(PS_GEOMETRIC | style, width, color));
    };
    const Case cases[] = {
        {"a star, the thinnest dashed pen",
         [](EmfWriter& w) {
             w.select_object(w.create_pen(PS_DASH, 0, 0));
             w.polygon(star());
         }},
        {"a star, flat ends and mitred joins",
         [&](EmfWriter& w) {
             pen(w, PS_DASH | PS_ENDCAP_FLAT | PS_JOIN_MITER);
             w.polygon(star());
         }},
        {"an open line, round dots and mitred joins",
         [&](EmfWriter& w) {
             pen(w, PS_DOT | PS_ENDCAP_ROUND | PS_JOIN_MITER);
             w.polyline(star());
         }},
        {"an open line, square ends and bevelled joins",
         [&](EmfWriter& w) {
             pen(w, PS_DASHDOT | PS_ENDCAP_SQUARE | PS_JOIN_BEVEL);
             w.polyline(star());
         }},
        {"a square whose last dash runs on round its first corner",
         [&](EmfWriter& w) {
             pen(w, PS_DASH | PS_ENDCAP_FLAT | PS_JOIN_MITER, 6);  // 488 units round, 8 into a dash of 18
             w.polygon({{39, 39}, {161, 39}, {161, 161}, {39, 161}});
         }},
        {"ellipses",
         [&](EmfWriter& w) {
             pen(w, PS_DASH | PS_ENDCAP_FLAT | PS_JOIN_ROUND, 3);
             w.ellipse({10, 20, 190, 180});
             w.ellipse({60, 70, 140, 130});
         }},
        {"short lines of one record",
         [&](EmfWriter& w) {
             pen(w, PS_DASH | PS_ENDCAP_FLAT, 3);
             std::vector<std::vector<PointL>> lines;
             for (int i = 0; i < 40; ++i) lines.push_back({{20, 10 + 4 * i}, {60 + 3 * i, 12 + 4 * i}});
             w.poly_polyline(lines);
         }},
        {"an inverting pen, over a line drawn twice",
         [&](EmfWriter& w) {
             w.select_object(EmfWriter::stock(BLACK_BRUSH));
             w.rectangle({0, 0, 100, 200});
             pen(w, PS_DASH | PS_ENDCAP_FLAT | PS_JOIN_MITER, 5, RGB(0xFF, 0xFF, 0xFF));
             w.set_rop2(R2_XORPEN);
             std::vector<PointL> twice = star();
             twice.insert(twice.end(), twice.begin(), twice.end());
             w.polyline(twice);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto emf = page(c.draw);
        PlayOptions whole_stroke, pieces;
        whole_stroke.max_dash_pieces = UINT64_MAX;
        pieces.max_dash_pieces = 40;
        const Drawn whole = draw(emf, whole_stroke), cut = draw(emf, pieces);
        EXPECT_GT(inked(whole), 500);
        EXPECT_EQ(differing(whole, cut), 0);
    }
}

// A path of more than 2 million dashes is drawn dashed, as one of fewer is:
// a line far past the page in a pen of one-pixel dashes shows them on the
// page, and counts the dashes drawn there.
TEST(PageBudget, APathOfMillionsOfDashesIsDrawnDashed) {
    for (const int32_t dashes : {1'999'999, 2'000'001}) {
        SCOPED_TRACE(dashes);
        const Drawn d = draw(page([&](EmfWriter& w) {
            w.select_object(w.ext_create_pen(PS_COSMETIC | PS_ALTERNATE, 1, 0));
            w.move_to(0, 100);
            w.line_to(2 * dashes, 100);
        }));
        EXPECT_FALSE(d.stats.stopped) << shortfall(d.stats);
        EXPECT_LT(d.stats.subdivided_work, 10'000u);
        for (int x = 40; x < 44; ++x) {
            // A dash on every second pixel.
            EXPECT_NE(d.at(x, 100), kWhite) << x;
            EXPECT_EQ(d.at(x + 1, 100), kWhite) << x + 1;
            x += 1;
        }
    }
}

// A page keeps every clip path it sets, however many: the 257th and the
// 1,000th cut what follows, set as paths or as rectangles under a
// rotation, each with the state saved before it; restoring the state
// brings back the clip it had.
TEST(PageBudget, EveryClipPathCutsWhatFollows) {
    // Rotated a quarter turn about the page's corner: (a, b) in the page's
    // units lands at ((a - b) / sqrt 2, (a + b) / sqrt 2).
    const float h = 0.70710678f;
    for (const int paths : {256, 257, 1000})
        for (const bool rotated : {false, true}) {
            SCOPED_TRACE(std::to_string(paths) + (rotated ? " rotated rectangles" : " paths"));
            const Drawn d = draw(page([&](EmfWriter& w) {
                if (rotated) w.set_world_transform({h, h, -h, h, 0, 0});
                const auto clip = [&](const RectL& r) {
                    w.save_dc();
                    if (rotated) {
                        w.intersect_clip_rect(r);
                        return;
                    }
                    w.begin_path();
                    w.rectangle(r);
                    w.end_path();
                    w.select_clip_path(RGN_AND);
                };
                // The page, then the middle (a diamond about the middle, rotated).
                for (int i = 1; i < paths; ++i) clip(rotated ? RectL{-300, -300, 300, 300} : RectL{0, 0, 200, 200});
                clip(rotated ? RectL{111, -30, 171, 30} : RectL{70, 70, 130, 130});
                select_fill(w, RGB(0xFF, 0, 0));
                w.rectangle({-300, -300, 300, 300});
                w.restore_dc(-1);
                select_fill(w, RGB(0, 0, 0xFF));
                w.rectangle(rotated ? RectL{18, -10, 38, 10} : RectL{10, 10, 30, 30});
            }));
            EXPECT_FALSE(d.stats.stopped) << shortfall(d.stats);
            EXPECT_EQ(d.at(100, 100), kRed);     // within the last clip path
            EXPECT_EQ(d.at(160, 160), kWhite);   // outside it, within the others
            EXPECT_EQ(d.at(20, 20), kBlue);      // the clip restored
        }
}

// States saved beyond the 100,000 a play keeps are counted, not kept: the
// page is drawn as it asks while none of them is restored; restoring one
// stops playing and says why, where another state would have been
// restored in its place.
TEST(PageBudget, AStateSavedBeyondThoseKeptIsNeverRestoredInItsPlace) {
    struct Case {
        const char* name;
        int saves;
        int32_t restore;
        uint32_t middle;  // the colour drawn in the middle
        bool stops;
    };
    const Case cases[] = {
        {"100,000 saved, the last restored", 100'000, -1, kBlue, false},
        {"100,001 saved, the last restored", 100'001, -1, kWhite, true},
        {"100,001 saved, the one before it restored", 100'001, -2, kBlue, false},
        {"100,001 saved, the first restored", 100'001, 1, kRed, false},
        {"100,001 saved, none restored", 100'001, 0, kGreen, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Drawn d = draw(platform::gdi::testing::saved_states_page(c.saves, c.restore));
        EXPECT_EQ(d.stats.stopped, c.stops);
        EXPECT_EQ(d.stats.stopped_by, c.stops ? PlayLimit::SavedStates : PlayLimit::None);
        EXPECT_EQ(shortfall(d.stats).find("records: more than 100000 saved states") != std::string::npos, c.stops)
            << shortfall(d.stats);
        EXPECT_EQ(d.at(100, 100), c.middle);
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

// A bitmap takes from the page's budget only what it is drawn at, and a
// bitmap left out takes nothing: a photo beside a valid bitmap too tall for
// one image (drawn reduced), or beside a header that claims far more pixels
// than its data holds (left out as malformed), is drawn at its full size;
// two bitmaps that just fit the page's budget together are drawn whole, one
// pixel more than the budget and the larger is reduced, the smaller not.
TEST(PageBudget, AnOddBitmapBesideAGoodOneTakesNothingFromIt) {
    const Dib photo = make_jpeg_dib(2000, 2000, halves(2000), 95);
    const Dib tall = make_mono_dib(32, 1'300'000, RGB(0, 0xFF, 0));
    const Dib bogus = platform::gdi::testing::claiming(2'000'000, 100);
    const Dib small = make_dib(90, 90, 24, halves(90)), larger = make_dib(100, 100, 24, halves(100));
    const Dib green = make_dib(40, 40, 24, std::vector<uint32_t>(40 * 40, kGreen));
    const Dib green60 = make_dib(60, 60, 24, std::vector<uint32_t>(60 * 60, kGreen));
    auto budget = [](uint64_t pixels) {
        PlayOptions o;
        o.max_image_pixels = o.max_page_image_pixels = pixels;
        return o;
    };
    struct Case {
        const char* name;
        const Dib *left, *right;
        PlayOptions options;
        uint32_t reduced, malformed;
        uint32_t right_color;  // in the middle of the right half
    };
    const Case cases[] = {
        {"a 2000 x 2000 photo beside a 1-bit bitmap of 32 x 1,300,000", &photo, &tall, {}, 1, 0, kGreen},
        {"a 2000 x 2000 photo beside a header claiming 2,000,000 x 100", &photo, &bogus, {}, 0, 1, kWhite},
        {"90 x 90 beside 40 x 40 in a budget of both (9,700 pixels)", &small, &green, budget(9'700), 0, 0, kGreen},
        {"90 x 90 beside 40 x 40 in a budget of 9,699 pixels", &small, &green, budget(9'699), 1, 0, kGreen},
        {"100 x 100 at every second pixel beside 60 x 60 in a budget of 12,000 pixels", &larger, &green60,
         budget(12'000), 1, 0, kGreen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Drawn d = draw(page([&](EmfWriter& w) {
                                 w.stretch_dibits(0, 0, 100, 200, *c.left);
                                 w.stretch_dibits(100, 0, 100, 200, *c.right);
                             }),
                             c.options);
        EXPECT_EQ(d.stats.images_reduced, c.reduced);
        EXPECT_EQ(d.stats.malformed, c.malformed);
        EXPECT_EQ(d.stats.images_left_out, 0u);
        EXPECT_TRUE(near_color(d.at(25, 100), kRed, 40)) << std::hex << d.at(25, 100);
        EXPECT_TRUE(near_color(d.at(75, 100), kBlue, 40)) << std::hex << d.at(75, 100);
        EXPECT_TRUE(near_color(d.at(150, 100), c.right_color, 40)) << std::hex << d.at(150, 100);
    }
}

// A bitmap is taken from the budget once, and only where it is drawn: three
// blits that look like an icon but whose mask is grey (drawn one by one
// after all), a blit or a STRETCHDIBITS whose raster operation takes no
// source beside a bitmap that is drawn. Each page's budget is just what it
// draws.
TEST(PageBudget, ABitmapTakesFromTheBudgetOnceAndOnlyWhereItIsDrawn) {
    const Dib red = make_dib(100, 100, 24, std::vector<uint32_t>(100 * 100, kRed));
    const Dib grey = make_dib(100, 100, 24, std::vector<uint32_t>(100 * 100, 0x808080));
    struct Case {
        const char* name;
        std::function<void(EmfWriter&)> draw;
        uint64_t budget;
    };
    const Case cases[] = {
        {"an icon's three blits with a grey mask",
         [&](EmfWriter& w) {
             w.bit_blt(50, 50, 100, 100, &red, SRCINVERT);
             w.bit_blt(50, 50, 100, 100, &grey, SRCAND);
             w.bit_blt(50, 50, 100, 100, &red, SRCINVERT);
         },
         30'000},
        {"a brush blit carrying a bitmap, then a bitmap",
         [&](EmfWriter& w) {
             w.bit_blt(0, 0, 200, 200, &grey, PATCOPY);
             w.stretch_dibits(50, 50, 100, 100, red);
         },
         10'000},
        {"a STRETCHDIBITS that fills with the brush, then a bitmap",
         [&](EmfWriter& w) {
             w.stretch_dibits(0, 0, 200, 200, grey, PATCOPY);
             w.stretch_dibits(50, 50, 100, 100, red);
         },
         10'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlayOptions o;
        o.max_page_image_pixels = c.budget;
        const Drawn d = draw(page(c.draw), o);
        EXPECT_EQ(d.stats.images_left_out, 0u) << shortfall(d.stats);
        EXPECT_EQ(d.stats.images_reduced, 0u);
        EXPECT_EQ(d.stats.malformed, 0u);
    }
}

// However large a bitmap and whatever its kind, it is decoded within its
// cap and within the sides of one image, at the step it reports, showing
// the bitmap's pixel at every step-th column and row from its top left: a
// 1-bit bitmap far taller than one image, a JPEG image that needs more than
// an eighth of its size (every second pixel of its eighth), PNG images read
// row by row (interlaced too, with transparency too).
TEST(PageBudget, ABitmapIsDecodedWithinItsCapWhateverItsKindAndSides) {
    auto png = [](int w, int h, bool alpha, bool interlaced) {
        return make_png_dib(w, h, [alpha](int x, int y) { return (alpha ? uint32_t((x * 5) & 0xFF) << 24 : 0) | pattern(x, y); },
                            alpha, interlaced);
    };
    struct Case {
        const char* name;
        Dib dib;
        int64_t width, height;
        uint64_t max_pixels;
        uint32_t step;
        bool exact;  // each pixel is the bitmap's own (not a lossy image)
        bool alpha = false;
    };
    const Case cases[] = {
        {"1 bit, 32 x 1,300,000", make_mono_dib(32, 1'300'000, kGreen), 32, 1'300'000, 0, 40, false},
        {"JPEG 400 x 400 within 1,200 pixels", make_jpeg_dib(400, 400, std::vector<uint32_t>(400 * 400, kBlue)), 400,
         400, 1'200, 16, false},
        {"JPEG 400 x 400 within 2,500 pixels", make_jpeg_dib(400, 400, std::vector<uint32_t>(400 * 400, kBlue)), 400,
         400, 2'500, 8, false},
        {"PNG 700 x 700 within 120,000 pixels", png(700, 700, false, false), 700, 700, 120'000, 3, true},
        {"PNG 700 x 700 within 490,000 pixels", png(700, 700, false, false), 700, 700, 490'000, 1, true},
        {"interlaced PNG 99 x 61 within 700 pixels", png(99, 61, false, true), 99, 61, 700, 3, true},
        {"interlaced PNG 5 x 3 within 1 pixel", png(5, 3, false, true), 5, 3, 1, 5, true},
        {"PNG with transparency 50 x 50 within 700 pixels", png(50, 50, true, false), 50, 50, 700, 2, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DibOptions o;
        o.max_pixels = c.max_pixels;
        std::string why;
        uint32_t step = 0;
        const SurfacePtr s = decode_dib(c.dib.info, c.dib.bits, o, &why, &step);
        ASSERT_TRUE(s) << why;
        EXPECT_EQ(step, c.step);
        const int w = cairo_image_surface_get_width(s.get()), h = cairo_image_surface_get_height(s.get());
        EXPECT_EQ(w, (c.width + step - 1) / step);
        EXPECT_EQ(h, (c.height + step - 1) / step);
        EXPECT_LE(uint64_t(w) * uint64_t(h), c.max_pixels ? c.max_pixels : kMaxBitmapPixels);
        EXPECT_LE(std::max(w, h), kMaxBitmapSide);
        EXPECT_EQ(cairo_image_surface_get_format(s.get()), c.alpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24);
        int64_t sw = 0, sh = 0;
        EXPECT_TRUE(dib_source_size(c.dib.info, c.dib.bits, 0, sw, sh));
        EXPECT_EQ(sw, c.width);
        EXPECT_EQ(sh, c.height);
        if (!c.exact) continue;
        cairo_surface_flush(s.get());
        int wrong = 0;
        for (int y = 0; y < h; ++y) {
            const auto* row = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s.get()) +
                                                                y * cairo_image_surface_get_stride(s.get()));
            for (int x = 0; x < w; ++x) {
                const int bx = x * int(step), by = y * int(step);
                uint32_t want = 0xFF000000u | pattern(bx, by);
                if (c.alpha) {  // premultiplied
                    const uint32_t a = uint32_t(bx * 5) & 0xFF;
                    auto times = [a](uint32_t v) { return (v * a + 127) / 255; };
                    want = a << 24 | times((want >> 16) & 0xFF) << 16 | times((want >> 8) & 0xFF) << 8 | times(want & 0xFF);
                }
                wrong += row[x] != want;
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

// A PNG image is decoded only where its data holds its rows: one cut short,
// or one whose header claims far more rows than its data can hold, is left
// out as malformed; one wider than the rows libpng can hold is left out
// for the budget, and its page says so; one just as wide is drawn.
TEST(PageBudget, APngImageIsDrawnWhereItsDataHoldsItsRows) {
    const Dib good = make_png_dib(300, 300, [](int, int) { return kBlue; });
    Dib cut = good;
    cut.bits.resize(cut.bits.size() - 20);  // its end chunk and part of its data gone
    const Dib claims = platform::gdi::testing::claiming_png(good, 0x7FFFFFFF, 300);
    auto line = [](int width) { return make_png_dib(width, 1, [](int, int) { return kBlue; }); };
    struct Case {
        const char* name;
        Dib dib;
        uint32_t malformed, left_out;
    };
    const Case cases[] = {
        {"whole", good, 0, 0},
        {"cut short", cut, 1, 0},
        {"claiming 2,147,483,647 columns", claims, 1, 0},
        {"as wide as can be read", line(int(kMaxPngWidth)), 0, 0},
        {"one pixel wider", line(int(kMaxPngWidth) + 1), 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Drawn d = draw(page([&](EmfWriter& w) { w.stretch_dibits(0, 0, 200, 200, c.dib); }));
        EXPECT_EQ(d.stats.malformed, c.malformed);
        EXPECT_EQ(d.stats.images_left_out, c.left_out);
        EXPECT_EQ(shortfall(d.stats).empty(), c.left_out == 0) << shortfall(d.stats);
        EXPECT_EQ(d.at(100, 100), c.malformed || c.left_out ? kWhite : kBlue);
    }
}

// Whatever a record draws is clipped by a clip changed just before it: the
// clip is set up for every record that draws, bitmaps and the icon drawn
// from three of them as much as shapes and text.
TEST(PageBudget, WhateverARecordDrawsIsClippedByTheClipChangedJustBeforeIt) {
    const Dib red = make_dib(200, 200, 24, std::vector<uint32_t>(200 * 200, kRed));
    const Dib black_mask = make_dib(200, 200, 24, std::vector<uint32_t>(200 * 200, kBlack));
    struct Case {
        const char* name;
        std::function<void(EmfWriter&)> draw;
    };
    const Case cases[] = {
        {"RECTANGLE", [](EmfWriter& w) { w.rectangle({0, 0, 200, 200}); }},
        {"STRETCHDIBITS", [&](EmfWriter& w) { w.stretch_dibits(0, 0, 200, 200, red); }},
        {"BITBLT", [&](EmfWriter& w) { w.bit_blt(0, 0, 200, 200, &red, SRCCOPY); }},
        {"BITBLT with the brush", [](EmfWriter& w) { w.bit_blt(0, 0, 200, 200, nullptr, PATCOPY); }},
        {"SETDIBITSTODEVICE", [&](EmfWriter& w) { w.set_dibits_to_device(0, 0, red); }},
        {"an icon of three blits", [&](EmfWriter& w) {
             w.bit_blt(0, 0, 200, 200, &red, SRCINVERT);
             w.bit_blt(0, 0, 200, 200, &black_mask, SRCAND);
             w.bit_blt(0, 0, 200, 200, &red, SRCINVERT);
         }},
        {"opaque text", [](EmfWriter& w) {
             w.set_bk_color(RGB(0xFF, 0, 0));
             const RectL box{0, 0, 200, 200};
             w.text_out(10, 10, " ", ETO_OPAQUE, nullptr, &box);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Drawn d = draw(page([&](EmfWriter& w) {
            w.select_object(w.create_brush(BS_SOLID, RGB(0xFF, 0, 0)));
            w.select_object(EmfWriter::stock(NULL_PEN));
            w.intersect_clip_rect({50, 50, 150, 150});
            c.draw(w);
        }));
        EXPECT_EQ(d.stats.malformed + d.stats.unsupported, 0u);
        EXPECT_EQ(d.at(100, 100), kRed);
        for (auto [x, y] : {std::pair{20, 20}, {180, 180}, {100, 30}, {30, 100}})
            EXPECT_EQ(d.at(x, y), kWhite) << x << "," << y;
    }
}

}  // namespace
