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

constexpr double kPi = 3.14159265358979323846;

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
// path of 2 million dashes, 700 clip paths with a drawing after each, 1,000
// stroked circles (each shape's curves counted once).
TEST(WorkLimits, PagesWithinThePageBudgetAreDrawn) {
    EmfWriter circles(21000, 29700, 600);
    circles.select_object(EmfWriter::stock(NULL_BRUSH));
    for (int i = 0; i < 1000; ++i) {
        const int32_t x = 300 + (i % 25) * 180, y = 300 + (i / 25) * 160;
        circles.ellipse({x, y, x + 400, y + 400});
    }
    for (const auto& [name, page] : {std::pair{"20000 dashed lines", dashed_lines_page(20'000)},
                                     {"30000 clip changes, each drawn", clip_and_draw_page()},
                                     {"2 million dashes on one path", dashed_zigzag_page()},
                                     {"700 clip paths, each drawn", rotated_clips_page()},
                                     {"1000 stroked circles", circles.finish()}}) {
        SCOPED_TRACE(name);
        const PlayStats st = play_on_pdf(page);
        EXPECT_FALSE(st.stopped) << shortfall(st);
        EXPECT_EQ(st.records, EmfFile::parse(page).records().size());
    }
}

// Drawings that each cross many long clip paths (so that a vector surface
// writes all of them with every one) stop the page once the clip work
// allowed is spent, saying why; the same paths under drawings that lie
// within them cost nothing more.
TEST(WorkLimits, DrawingsAcrossManyLongClipPathsAreStopped) {
    auto page = [](bool across) {
        EmfWriter w(21000, 29700, 600);
        const double cx = w.device_width() / 2.0, cy = w.device_height() / 2.0, r = std::min(cx, cy) * 0.9;
        for (int k = 0; k < 100; ++k) {
            std::vector<PointL> star;
            for (int i = 0; i < 3001; ++i) {
                const double a = 2 * kPi * i / 3001 + 0.0137 * k, f = i % 2 ? 1.0 : 0.8;
                star.push_back({static_cast<int32_t>(std::lround(cx + f * r * std::cos(a))),
                                static_cast<int32_t>(std::lround(cy + f * r * std::sin(a)))});
            }
            w.begin_path();
            w.polygon(star);
            w.end_path();
            w.select_clip_path(RGN_AND);
        }
        select_fill(w, RGB(255, 0, 0));
        const int32_t half = across ? 2000 : 150, x = static_cast<int32_t>(cx), y = static_cast<int32_t>(cy);
        for (int i = 0; i < 1000; ++i) w.rectangle({x - half - i % 50, y - half, x + half, y + half});
        return w.finish();
    };
    const PlayStats across = play_on_pdf(page(true)), within = play_on_pdf(page(false));
    EXPECT_TRUE(across.stopped);
    EXPECT_EQ(across.stopped_by, PlayLimit::ClipWork);
    EXPECT_NE(shortfall(across).find("the clip took too much work"), std::string::npos) << shortfall(across);
    EXPECT_FALSE(within.stopped) << shortfall(within);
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

// A drawing counts the clip paths it is clipped by, as a vector surface
// writes them with it: a drawing within a clip path does not count it, one
// across its outline counts the part within its reach (not the whole
// path), and one that covers all the clip lets through after another did
// counts nothing (its clip is the same).
TEST(ClipSetUp, DrawingsCountTheClipPathsTheyAreClippedBy) {
    // A clip path of 3,001 points near the page's edges, then `n` small
    // rectangles: within it, across its outline, or over the whole page.
    enum class Where { Within, Across, Over };
    auto page_of = [](Where where, int n) {
        if (where == Where::Within) return drawn_under_a_clip_page(3001, n);
        EmfWriter w(21000, 29700, 600);
        const double cx = w.device_width() / 2.0, cy = w.device_height() / 2.0;
        std::vector<PointL> ring;
        for (int i = 0; i < 3001; ++i) {
            const double a = 2 * kPi * i / 3001, r = 0.98 + 0.01 * (i % 2);
            ring.push_back({static_cast<int32_t>(cx + r * cx * std::cos(a)), static_cast<int32_t>(cy + r * cy * std::sin(a))});
        }
        w.begin_path();
        w.polygon(ring);
        w.end_path();
        w.select_clip_path(RGN_AND);
        select_fill(w, RGB(255, 0, 0));
        for (int i = 0; i < n; ++i) {
            const double a = 2 * kPi * 0.618034 * i;
            const auto x = static_cast<int32_t>(cx + 0.985 * cx * std::cos(a)), y = static_cast<int32_t>(cy + 0.985 * cy * std::sin(a));
            w.rectangle(where == Where::Across ? RectL{x - 30, y - 30, x + 30, y + 30}
                                               : RectL{-i % 7, -i % 5, w.device_width() + i % 3, w.device_height()});
        }
        return w.finish();
    };
    // The whole path written with a drawing, in work units (its 6,003 path
    // elements, two to a unit).
    const uint64_t whole = 3001;
    for (const auto& [name, where] : {std::pair{"within", Where::Within}, {"across", Where::Across}, {"over", Where::Over}}) {
        SCOPED_TRACE(name);
        const PlayStats some = play_on_pdf(page_of(where, 200));
        const PlayStats twice = play_on_pdf(page_of(where, 400));
        EXPECT_FALSE(twice.stopped) << shortfall(twice);
        const uint64_t more = twice.clip_work - some.clip_work;  // what 200 drawings more cost
        if (where == Where::Across) {
            EXPECT_GT(more, 200u * 2);
            EXPECT_LT(more, 200 * whole / 10);
        } else {
            EXPECT_LE(more, 200u);
        }
    }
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

// A brush that tiles (a hatch, a pattern bitmap) keeps its tiles' size and
// place under a clip path set up for the drawing: within the clip, the page
// drawn four times larger than its device shows what it shows without the
// clip.
TEST(ClipSetUp, ATiledBrushUnderAClipPathKeepsItsTiles) {
    const Dib checker = make_dib(2, 2, 1, {0, 1, 1, 0}, {0x000000, 0xFFFFFF});
    struct Case {
        const char* name;
        std::function<void(EmfWriter&)> brush;
    };
    const Case cases[] = {
        {"a hatch", [](EmfWriter& w) { w.select_object(w.create_brush(BS_HATCHED, RGB(0, 0, 255), HS_DIAGCROSS)); }},
        {"a pattern bitmap", [&](EmfWriter& w) { w.select_object(w.create_dib_pattern_brush(checker)); }},
    };
    const int scale = 4;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto filled = [&](bool clipped) {
            return render(page([&](EmfWriter& w) {
                              if (clipped) {
                                  // An ellipse across the rectangle drawn: set up cut to it.
                                  w.begin_path();
                                  w.ellipse({20, 20, 180, 180});
                                  w.end_path();
                                  w.select_clip_path(RGN_AND);
                              }
                              w.select_object(EmfWriter::stock(NULL_PEN));
                              c.brush(w);
                              w.rectangle({10, 60, 190, 140});
                          }),
                          nullptr, kPixels * scale);
        };
        const Image clipped = filled(true), whole = filled(false);
        int differ = 0;
        for (int y = 70 * scale; y < 130 * scale; ++y)
            for (int x = 50 * scale; x < 150 * scale; ++x) differ += rgb_at(clipped, x, y) != rgb_at(whole, x, y);
        EXPECT_EQ(differ, 0);
        EXPECT_EQ(rgb_at(clipped, 12 * scale, 100 * scale), kWhite);  // outside the ellipse
    }
}

// Grey levels (0 black, 255 white) of an A4 page at 100 dpi, as cairo
// draws it onto a white image: the page's metafile played, or (`draw`) the
// clip paths and drawings of a page handed to cairo (in the page's 600 dpi
// pixels).
struct Grey {
    int width = 0, height = 0;
    std::vector<int> px;
};
Grey drawn_grey(const std::vector<uint8_t>* emf, const std::function<void(cairo_t*)>& draw = {}) {
    const double w = 21000 / 2540.0 * 100, h = 29700 / 2540.0 * 100;
    Grey g{static_cast<int>(std::ceil(w)), static_cast<int>(std::ceil(h)), {}};
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, g.width, g.height);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    // Pixels drawn whole or not at all: a page that draws over the same
    // place again and again would otherwise darken every shade at an edge.
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_matrix_t device;
    cairo_matrix_init_scale(&device, 100.0 / 600, 100.0 / 600);
    if (emf) {
        play_emf(EmfFile::parse(*emf), cr, device);
    } else {
        cairo_set_matrix(cr, &device);
        draw(cr);
    }
    cairo_destroy(cr);
    cairo_surface_flush(s);
    for (int y = 0; y < g.height; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s));
        for (int x = 0; x < g.width; ++x) {
            const uint32_t p = row[x];
            g.px.push_back(static_cast<int>(0.299 * ((p >> 16) & 0xFF) + 0.587 * ((p >> 8) & 0xFF) + 0.114 * (p & 0xFF) + 0.5));
        }
    }
    cairo_surface_destroy(s);
    return g;
}

// A polygon as cairo's current path.
void polygon_path(cairo_t* cr, const std::vector<std::pair<double, double>>& pts) {
    cairo_new_path(cr);
    for (const auto& [x, y] : pts) cairo_line_to(cr, x, y);
    cairo_close_path(cr);
}

// Clip-heavy pages as applications write them (many clip paths combined,
// a drawing after each; a long clip path narrowed over and over, a drawing
// after each narrowing; many small clip paths under many drawings) are
// drawn within the page's budget (on a PDF), as cairo draws them when it
// is handed every clip path whole (on an image): the same pixels drawn.
TEST(ClipSetUp, ClipHeavyPagesAreDrawnAsCairoDrawsTheirClips) {
    // The generators' A4 pages and their middle.
    const EmfWriter a4(21000, 29700, 600);
    const int width = a4.device_width(), height = a4.device_height();
    const double cx = width / 2.0, cy = height / 2.0;
    auto red = [](cairo_t* cr) { cairo_set_source_rgb(cr, 1, 0, 0); };
    auto star = [&](int points) {
        const double r = std::min(cx, cy) * 0.9;
        std::vector<std::pair<double, double>> pts;
        for (int i = 0; i < points; ++i) {
            const double a = 2 * kPi * i / points, k = i % 2 ? 1.0 : 0.8;
            pts.push_back({std::lround(cx + k * r * std::cos(a)), std::lround(cy + k * r * std::sin(a))});
        }
        return pts;
    };
    // The star of narrowed_star_page, narrowed `changes` times, a drawing after each.
    auto narrowed_star = [&](int points, int changes, bool small) {
        return [=, &star](cairo_t* cr) {
            polygon_path(cr, star(points));
            cairo_clip(cr);
            red(cr);
            for (int i = 0; i < changes; ++i) {
                const double in = std::min(i, std::min(width, height) / 3);
                cairo_rectangle(cr, in, in, width - 2 * in, height - 2 * in);
                cairo_clip(cr);
                if (small) {
                    const double a = 2 * kPi * 0.618034 * i, r = std::min(cx, cy) * 0.9;
                    const double x = std::lround(cx + 0.9 * r * std::cos(a)), y = std::lround(cy + 0.9 * r * std::sin(a));
                    cairo_rectangle(cr, x - 30, y - 20, 60, 40);
                } else {
                    cairo_rectangle(cr, 0, 0, width, height);
                }
                cairo_fill(cr);
            }
        };
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> page;
        std::function<void(cairo_t*)> cairo_page;
    };
    const Case cases[] = {
        {"640 elliptic clip paths combined, a small rectangle after each", anded_clips_page(640),
         [&](cairo_t* cr) {
             for (int i = 0; i < 640; ++i) {
                 const double x = width / 2 + (i % 7) * 3, y = height / 2 + (i % 5) * 3;
                 cairo_new_path(cr);
                 cairo_save(cr);
                 cairo_translate(cr, x, y);
                 cairo_scale(cr, 2000 - i / 2, 3000 - i / 2);
                 cairo_arc(cr, 0, 0, 1, 0, 2 * kPi);
                 cairo_restore(cr);
                 cairo_clip(cr);
                 const double left = width / 2 - 1500 + (i * 37) % 3000, top = height / 2 - 1500 + (i * 53) % 3000;
                 cairo_rectangle(cr, left, top, 60, 40);
                 red(cr);
                 cairo_fill_preserve(cr);
                 cairo_set_source_rgb(cr, 0, 0, 0xC0 / 255.0);
                 cairo_set_line_width(cr, 6);
                 cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
                 cairo_stroke(cr);
             }
         }},
        {"a star of 3,001 points narrowed 10,000 times, a small rectangle after each",
         narrowed_star_page(3001, 10'000, true), narrowed_star(3001, 10'000, true)},
        {"a star of 301 points narrowed 2,000 times, the page filled after each", narrowed_star_page(301, 2000),
         narrowed_star(301, 2000, false)},
        {"256 small clip paths combined, 30,000 small squares under them", small_clips_page(256, 30'000),
         [&](cairo_t* cr) {
             for (int i = 0; i < 256; ++i) {
                 std::vector<std::pair<double, double>> octagon;
                 for (int k = 0; k < 8; ++k) {
                     const double a = kPi / 8 + kPi / 4 * k, r = 300 + i / 2.0;
                     octagon.push_back({std::lround(cx + r * std::cos(a)), std::lround(cy + r * std::sin(a))});
                 }
                 polygon_path(cr, octagon);
                 cairo_clip(cr);
             }
             red(cr);
             for (int64_t i = 0; i < 30'000; ++i) {
                 cairo_rectangle(cr, int(cx - 700 + (i * 37) % 1400), int(cy - 700 + (i * 53) % 1400), 20, 20);
                 cairo_fill(cr);
             }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PlayStats st = play_on_pdf(c.page);
        EXPECT_FALSE(st.stopped) << shortfall(st);
        const Grey drawn = drawn_grey(&c.page), theirs = drawn_grey(nullptr, c.cairo_page);
        // Drawn where cairo left white, or the other way round (red is a
        // grey of 76), away from the edges of what cairo drew: there, where
        // a clip path's edge runs through a pixel's middle, either may take
        // the pixel.
        size_t shown = 0, differ = 0;
        for (int y = 1; y + 1 < drawn.height; ++y)
            for (int x = 1; x + 1 < drawn.width; ++x) {
                const int v = theirs.px[size_t(y) * theirs.width + x];
                shown += v < 128;
                if (std::abs(drawn.px[size_t(y) * drawn.width + x] - v) <= 96) continue;
                bool edge = false;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) edge = edge || theirs.px[size_t(y + dy) * theirs.width + x + dx] != v;
                differ += !edge;
            }
        EXPECT_GT(shown, 1000u);  // something of each page is drawn
        EXPECT_LE(differ, shown / 1000) << differ << " of " << shown << " pixels drawn differ";
    }
}

}  // namespace
