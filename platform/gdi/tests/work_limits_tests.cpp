// The player's work limits: each holds at its edge (the work a page costs
// is allowed, one unit less stops it), pages within a page's budget are
// drawn, and clips are set up as cheaply as what they let through allows.
#include <gtest/gtest.h>

#include <cairo-pdf.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "platform/gdi/tests/gdi_test_util.h"

namespace {

using namespace gdi_test;

// Plays a page onto a PDF surface (whose output is dropped) of the page's
// own size in points, as the drawing library does.
PlayStats play_on_pdf(const std::vector<uint8_t>& emf, const PlayOptions& options = {}) {
    const EmfFile f = EmfFile::parse(emf);
    const double w = f.header().frame.right / 2540.0 * 72, h = f.header().frame.bottom / 2540.0 * 72;
    cairo_surface_t* s = cairo_pdf_surface_create_for_stream(nullptr, nullptr, w, h);
    cairo_t* cr = cairo_create(s);
    const PlayStats st = play_emf_in_rect(f, cr, 0, 0, w, h, options);
    EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    return st;
}

// A page of big ellipses outlined with a cosmetic pen (`outlined`) or only
// filled.
std::vector<uint8_t> ellipses_page(int count, bool outlined) {
    EmfWriter w(21000, 29700, 600);
    w.select_object(w.create_brush(BS_SOLID, RGB(0x80, 0x80, 0xFF)));
    if (!outlined) w.select_object(EmfWriter::stock(NULL_PEN));
    for (int i = 0; i < count; ++i) w.ellipse({i, i, 4900 - i, 7000 - i});
    return w.finish();
}

// Each limit allows exactly the work a page costs: with the limit at that
// work the page is drawn whole, one unit below it playing stops, says why,
// and the page is not drawn whole.
TEST(WorkLimits, EachLimitHoldsAtItsEdge) {
    struct Case {
        const char* name;
        std::vector<uint8_t> page;
        PlayLimit limit;
    };
    const Case cases[] = {
        {"dashed lines", dashed_lines_page(300), PlayLimit::SubdividedWork},
        {"outlined ellipses", ellipses_page(40, true), PlayLimit::SubdividedWork},
        {"a clip narrowed across its clip path, drawn after each narrowing", clip_and_draw_page(301, 200),
         PlayLimit::ClipWork},
        {"300 clip paths under saved states, drawn after each", rotated_clips_page(300), PlayLimit::ClipWork},
        {"small drawings under a clip path", drawn_under_a_clip_page(301, 200), PlayLimit::ClipWork},
        {"a dashed line stroked in pieces", dashed_zigzag_page(200'000), PlayLimit::SubdividedWork},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PlayStats whole = play_on_pdf(c.page);
        ASSERT_FALSE(whole.stopped);
        const uint64_t work = c.limit == PlayLimit::ClipWork ? whole.clip_work : whole.subdivided_work;
        ASSERT_GT(work, 1000u);
        for (const uint64_t limit : {work, work - 1}) {
            PlayOptions o;
            (c.limit == PlayLimit::ClipWork ? o.max_clip_work : o.max_subdivided_work) = limit;
            const PlayStats st = play_on_pdf(c.page, o);
            const bool within = limit == work;
            EXPECT_EQ(st.stopped, !within) << limit;
            EXPECT_EQ(st.stopped_by, within ? PlayLimit::None : c.limit);
            if (within) {
                EXPECT_EQ(st.records, whole.records);
            }
            EXPECT_EQ(shortfall(st).empty(), within) << shortfall(st);
        }
    }
}

// Pages that cost what a page's budget allows are drawn with the default
// limits: 20,000 dashed lines across an A4 page (cosmetic pen, 720 KB), a
// clip of 3,001 points narrowed 30,000 times with a drawing after each, one
// path of 2 million dashes, 700 clip paths with a drawing after each.
TEST(WorkLimits, PagesWithinThePageBudgetAreDrawn) {
    for (const auto& [name, page] : {std::pair{"20000 dashed lines", dashed_lines_page(20'000)},
                                     {"30000 clip changes, each drawn", clip_and_draw_page()},
                                     {"2 million dashes on one path", dashed_zigzag_page()},
                                     {"700 clip paths, each drawn", rotated_clips_page()}}) {
        SCOPED_TRACE(name);
        const PlayStats st = play_on_pdf(page);
        EXPECT_FALSE(st.stopped) << shortfall(st);
        EXPECT_EQ(st.records, EmfFile::parse(page).records().size());
    }
}

// Curves count when they are cut into pieces: when stroked, and when
// filled on an image. A vector surface writes a filled curve as it is.
TEST(WorkLimits, CurvesCountWhereTheyAreCutIntoPieces) {
    const PlayStats filled = play_on_pdf(ellipses_page(40, false));
    const PlayStats outlined = play_on_pdf(ellipses_page(40, true));
    EXPECT_EQ(filled.subdivided_work, 0u);
    EXPECT_GT(outlined.subdivided_work, 40u * 100);
    PlayStats on_image;
    render(ellipses_page(40, false), &on_image);
    EXPECT_GT(on_image.subdivided_work, 0u);
}

// A clip path and a clip region: the path is left out where it holds the
// whole region, nothing is drawn where the region lies outside it (or
// inside a path that excludes), and the clip is set up whole where the
// region crosses its outline. Each page fills the whole page red under
// its clip.
TEST(ClipSetUp, PathsThatHoldTheRegionOrLieOutsideItDrawAsTheWholeClip) {
    // An ellipse filling the page but its corners, a clip path.
    const auto ellipse_clip = [](EmfWriter& w, int32_t mode) {
        w.begin_path();
        w.ellipse({0, 0, 200, 200});
        w.end_path();
        w.select_clip_path(mode);
    };
    // Two squares, the second inside the first, drawn the same way round.
    const auto ring_clip = [](EmfWriter& w, int32_t fill_mode) {
        w.set_poly_fill_mode(fill_mode);
        w.begin_path();
        w.polygon({{20, 20}, {180, 20}, {180, 180}, {20, 180}});
        w.polygon({{60, 60}, {140, 60}, {140, 140}, {60, 140}});
        w.end_path();
        w.select_clip_path(RGN_AND);
    };
    struct Case {
        const char* name;
        std::function<void(EmfWriter&)> clip;
        std::vector<std::pair<int, int>> red, white;
    };
    const Case cases[] = {
        {"a rectangle within the clip path",
         [&](EmfWriter& w) {
             ellipse_clip(w, RGN_AND);
             w.intersect_clip_rect({70, 70, 130, 130});
         },
         {{72, 72}, {127, 127}},
         {{65, 100}, {135, 100}, {10, 10}}},
        {"a rectangle across its outline",
         [&](EmfWriter& w) {
             ellipse_clip(w, RGN_AND);
             w.intersect_clip_rect({0, 0, 100, 100});
         },
         {{50, 50}, {95, 20}},
         {{5, 5}, {150, 150}}},
        {"a rectangle outside it", [&](EmfWriter& w) {
             ellipse_clip(w, RGN_AND);
             w.intersect_clip_rect({0, 0, 20, 20});
         },
         {},
         {{5, 5}, {15, 15}, {100, 100}}},
        {"a rectangle within a path that excludes", [&](EmfWriter& w) {
             ellipse_clip(w, RGN_DIFF);
             w.intersect_clip_rect({70, 70, 130, 130});
         },
         {},
         {{100, 100}, {5, 5}}},
        {"a rectangle outside a path that excludes", [&](EmfWriter& w) {
             ellipse_clip(w, RGN_DIFF);
             w.intersect_clip_rect({0, 0, 20, 20});
         },
         {{3, 3}, {17, 17}},
         {{100, 100}, {30, 3}}},
        {"a rectangle in a ring's hole, filled alternately", [&](EmfWriter& w) {
             ring_clip(w, ALTERNATE);
             w.intersect_clip_rect({80, 80, 120, 120});
         },
         {},
         {{100, 100}, {40, 40}}},
        {"a rectangle in a ring's hole, filled by winding", [&](EmfWriter& w) {
             ring_clip(w, WINDING);
             w.intersect_clip_rect({80, 80, 120, 120});
         },
         {{82, 82}, {117, 117}},
         {{75, 100}, {40, 40}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlayStats st;
        const Image img = render(page([&](EmfWriter& w) {
                                     c.clip(w);
                                     select_fill(w, RGB(255, 0, 0));
                                     w.rectangle({0, 0, 200, 200});
                                 }),
                                 &st);
        EXPECT_FALSE(st.stopped);
        for (const auto& [x, y] : c.red) EXPECT_EQ(rgb_at(img, x, y), kRed) << x << "," << y;
        for (const auto& [x, y] : c.white) EXPECT_EQ(rgb_at(img, x, y), kWhite) << x << "," << y;
    }
}

// Every drawing under a clip path counts it again (a vector surface writes
// the clip anew for each drawing, an image intersects it): twice the
// drawings under the same clip cost nearly twice the work.
TEST(ClipSetUp, EveryDrawingUnderAClipPathCountsIt) {
    const PlayStats some = play_on_pdf(drawn_under_a_clip_page(3001, 200));
    const PlayStats twice = play_on_pdf(drawn_under_a_clip_page(3001, 400));
    EXPECT_FALSE(twice.stopped) << shortfall(twice);
    EXPECT_GT(some.clip_work, 200u * 1000);
    EXPECT_GT(twice.clip_work, some.clip_work * 19 / 10);
}

// A clip path narrowed 30,000 times by rectangles, drawn after each: what
// shows is the clip path's inside, the page's corners stay white.
TEST(ClipSetUp, AClipNarrowedAndDrawnOverAndOverShowsItsPath) {
    PlayStats st;
    const Image img = render(clip_and_draw_page(), &st);
    EXPECT_FALSE(st.stopped) << shortfall(st);
    EXPECT_EQ(rgb_at(img, 100, 100), kRed);
    for (const auto& [x, y] : {std::pair{2, 2}, {197, 2}, {2, 197}, {197, 197}})
        EXPECT_EQ(rgb_at(img, x, y), kWhite) << x << "," << y;
}

}  // namespace
