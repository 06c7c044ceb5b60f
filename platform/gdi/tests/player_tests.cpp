/*
 * Builds small pages with EmfWriter, plays them through the shared helpers (render, draw,
 * pdf_text) or straight onto cairo surfaces with play_emf, and checks chosen pixel colours, the
 * box of ink, text read back from a PDF, or PlayStats counters. Most tests are tables of a name
 * and a drawing lambda run in a loop under SCOPED_TRACE, so a failing check names its case.
 * Together they cover mapping modes and world transforms, clipping and saved states, paths, pens,
 * brushes, bitmaps and raster operations, text placement and encoding, and the limits that keep
 * extreme or costly records from breaking cairo or taking unbounded time.
 */
#include <gtest/gtest.h>

#include <cairo-pdf.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <filesystem>
#include <string>

#include "platform/gdi/tests/gdi_test_util.h"

namespace {

using namespace gdi_test;
using namespace std::string_literals;

// A uniform scale s with the same translation t on both axes; scale_translate(2, 10) maps logical
// 20 to 2 × 20 + 10 = 50 and 70 to 150.
XForm scale_translate(float s, float t) { return XForm{s, 0, 0, s, t, t}; }

// The box of pixels that are not white.
struct Ink {
    // The far starting values let the first ink pixel set all four sides through min and max; an
    // image without ink keeps right at -1.
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
    // Testing right alone is enough because all four sides are set together on the first ink
    // pixel.
    bool any() const { return right >= 0; }
};
// Scans every pixel; pixels that near_color finds within 60 of white count as blank, so faint
// shading at edges does not widen the box.
Ink ink_of(const Image& img) {
    Ink k;
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x)
            if (!near_color(rgb_at(img, x, y), kWhite, 60)) {
                // Both axes grow independently, so the result is the bounding box and not the
                // ink's shape.
                k.left = std::min(k.left, x), k.right = std::max(k.right, x);
                k.top = std::min(k.top, y), k.bottom = std::max(k.bottom, y);
            }
    return k;
}

// At half size the device rectangle lands on image pixels 20..60 across and 30..80 down.
TEST(EmfPlayer, FilledRectangleLandsOnItsPixels) {
    // Device rectangle (40,60)-(120,160) on a 200-pixel page rendered at half size.
    const auto emf = page([](EmfWriter& w) {
        select_fill(w, RGB(255, 0, 0));
        w.rectangle({40, 60, 120, 160});
    });
    PlayStats st;
    // The third argument is the side of the rendered image, here half the 200-pixel page.
    const Image img = render(emf, &st, 100);
    EXPECT_EQ(st.unsupported + st.malformed, 0u);
    EXPECT_TRUE(st.complete);
    // One pixel inside each corner of (20,30)-(60,80), plus a point in the middle.
    for (auto [x, y] : {std::pair{21, 31}, {59, 31}, {21, 79}, {59, 79}, {40, 55}})
        EXPECT_EQ(rgb_at(img, x, y), kRed) << x << "," << y;
    // Two pixels outside each edge, and a point far away in the empty part of the page.
    for (auto [x, y] : {std::pair{18, 55}, {62, 55}, {40, 28}, {40, 82}, {90, 90}})
        EXPECT_EQ(rgb_at(img, x, y), kWhite) << x << "," << y;
}

// Each case draws a red square that must cover device pixels 50..150.
TEST(EmfPlayer, MappingModesAndTransformsPlaceShapesAlike) {
    // Each case draws with its own mapping; the loop checks the same device square, so every
    // mapping must come out at 50..150.
    struct Case {
        const char* name;
        std::function<void(EmfWriter&)> draw;
    };
    // The metric and English values are each half an inch (12.7 mm, 0.5 inch, 720 twips) and land
    // 50 pixels in, so the page has 100 device pixels an inch; their y values are negative because
    // those modes' y axis points up.
    const std::vector<Case> cases = {
        {"MM_TEXT", [](EmfWriter& w) { w.rectangle({50, 50, 150, 150}); }},
        {"MM_LOMETRIC", [](EmfWriter& w) { w.set_map_mode(MM_LOMETRIC), w.rectangle({127, -127, 381, -381}); }},
        {"MM_HIMETRIC", [](EmfWriter& w) { w.set_map_mode(MM_HIMETRIC), w.rectangle({1270, -1270, 3810, -3810}); }},
        {"MM_LOENGLISH", [](EmfWriter& w) { w.set_map_mode(MM_LOENGLISH), w.rectangle({50, -50, 150, -150}); }},
        {"MM_HIENGLISH", [](EmfWriter& w) { w.set_map_mode(MM_HIENGLISH), w.rectangle({500, -500, 1500, -1500}); }},
        {"MM_TWIPS", [](EmfWriter& w) { w.set_map_mode(MM_TWIPS), w.rectangle({720, -720, 2160, -2160}); }},
        {"MM_ANISOTROPIC",
         [](EmfWriter& w) {
             // Window 1000 x 500 onto viewport 200 x 200 scales x by 0.2 and y by 0.4: x 250..750
             // and y 125..375 both become 50..150.
             w.set_map_mode(MM_ANISOTROPIC);
             w.set_window_ext(1000, 500);
             w.set_viewport_ext(200, 200);
             w.rectangle({250, 125, 750, 375});
         }},
        {"MM_ISOTROPIC keeps the aspect",
         [](EmfWriter& w) {
             // The same extents but the aspect is kept, so both axes take the smaller scale of
             // 0.2: 250..750 becomes 50..150 on both axes.
             w.set_map_mode(MM_ISOTROPIC);
             w.set_window_ext(1000, 500);
             w.set_viewport_ext(200, 200);
             w.rectangle({250, 250, 750, 750});
         }},
        {"window origin", [](EmfWriter& w) { w.set_window_org(10, -20), w.rectangle({60, 30, 160, 130}); }},
        {"viewport origin", [](EmfWriter& w) { w.set_viewport_org(50, 50), w.rectangle({0, 0, 100, 100}); }},
        {"SETWORLDTRANSFORM", [](EmfWriter& w) { w.set_world_transform(scale_translate(2, 10)), w.rectangle({20, 20, 70, 70}); }},
        {"MODIFYWORLDTRANSFORM left multiply",
         [](EmfWriter& w) {
             // Left multiplying applies the new scale before the old translation: 0..50 doubled to
             // 0..100, then moved by 50 to 50..150.
             w.set_world_transform(scale_translate(1, 50));
             w.modify_world_transform(scale_translate(2, 0), MWT_LEFTMULTIPLY);
             w.rectangle({0, 0, 50, 50});
         }},
        {"MODIFYWORLDTRANSFORM right multiply",
         [](EmfWriter& w) {
             // Right multiplying applies the old scale first and the new translation after, which
             // gives the same 50..150.
             w.set_world_transform(scale_translate(2, 0));
             w.modify_world_transform(scale_translate(1, 50), MWT_RIGHTMULTIPLY);
             w.rectangle({0, 0, 50, 50});
         }},
        {"SAVEDC and RESTOREDC",
         [](EmfWriter& w) {
             // The translation by 50 is saved; the scale by 7 and the metric mapping after it must
             // vanish with the restore.
             w.set_world_transform(scale_translate(1, 50));
             w.save_dc();
             w.set_world_transform(scale_translate(7, 3));
             w.set_map_mode(MM_LOMETRIC);
             // Relative restore: -1 returns to the most recent saved state, leaving only the
             // translation, so 0..100 lands on 50..150.
             w.restore_dc(-1);
             w.rectangle({0, 0, 100, 100});
         }},
        {"MWT_IDENTITY after a transform",
         [](EmfWriter& w) {
             // Without the reset, the scale of 3 would put the square at 159..459.
             w.set_world_transform(scale_translate(3, 9));
             w.modify_world_transform({}, MWT_IDENTITY);
             w.rectangle({50, 50, 150, 150});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Image img = render(page([&](EmfWriter& w) {
            select_fill(w, RGB(255, 0, 0));
            c.draw(w);
        }));
        // Points two pixels inside each corner of the square.
        for (auto [x, y] : {std::pair{52, 52}, {148, 52}, {52, 148}, {148, 148}})
            EXPECT_EQ(rgb_at(img, x, y), kRed) << x << "," << y;
        for (auto [x, y] : {std::pair{47, 100}, {153, 100}, {100, 47}, {100, 153}})
            EXPECT_EQ(rgb_at(img, x, y), kWhite) << x << "," << y;
    }
}

// The whole page is filled red after each case's clip, so red marks where the clip lets drawing
// through and white where it keeps it out.
TEST(EmfPlayer, ClippingLimitsWhatIsDrawn) {
    struct Case {
        const char* name;
        std::function<void(EmfWriter&)> clip;
        std::vector<std::pair<int, int>> red, white;
    };
    // Each case lists points that must be red and points that must be white.
    const std::vector<Case> cases = {
        {"INTERSECTCLIPRECT", [](EmfWriter& w) { w.intersect_clip_rect({60, 60, 100, 100}); }, {{80, 80}}, {{40, 40}, {150, 150}}},
        {"EXCLUDECLIPRECT", [](EmfWriter& w) { w.exclude_clip_rect({60, 60, 100, 100}); }, {{40, 40}, {150, 150}}, {{80, 80}}},
        {"EXTSELECTCLIPRGN copy of two rectangles",
         [](EmfWriter& w) { w.select_clip_region({{0, 0, 50, 50}, {150, 150, 200, 200}}, RGN_COPY); },
         {{25, 25}, {175, 175}},
         {{100, 100}, {25, 175}}},
        {"region then an empty copy resets",
         [](EmfWriter& w) {
             // RGN_COPY with no rectangles removes the clip, so the whole page is filled.
             w.select_clip_region({{0, 0, 50, 50}}, RGN_COPY);
             w.select_clip_region({}, RGN_COPY);
         },
         {{25, 25}, {175, 175}},
         {}},
        {"region difference",
         [](EmfWriter& w) {
             // The difference leaves x 100..200 of the top half: (150,50) is inside it, (50,50)
             // was cut away and (150,150) was never in it.
             w.select_clip_region({{0, 0, 200, 100}}, RGN_COPY);
             w.select_clip_region({{0, 0, 100, 200}}, RGN_DIFF);
         },
         {{150, 50}},
         {{50, 50}, {150, 150}}},
        {"SELECTCLIPPATH with an ellipse",
         [](EmfWriter& w) {
             w.begin_path();
             w.ellipse({50, 50, 150, 150});
             w.end_path();
             w.select_clip_path(RGN_AND);
         },
         {{100, 100}, {100, 55}},
         {{55, 55}, {145, 145}, {20, 20}}},
        {"clip under a rotated world transform",
         [](EmfWriter& w) {
             // A 45 degree rotation; the clip rectangle becomes a diamond with corners near
             // (100,29), (171,100), (29,100) and (100,171).
             const float c = std::cos(0.785398f), s = std::sin(0.785398f);
             // With eM12 = s and eM21 = -s, world (100,0) goes to device (170.7,100) and (100,100)
             // to (100,170.7).
             w.set_world_transform(XForm{c, s, -s, c, 100, 100 - 70.71f});
             w.intersect_clip_rect({0, 0, 100, 100});
             w.modify_world_transform({}, MWT_IDENTITY);
         },
         {{100, 100}},
         {{60, 40}, {140, 40}, {60, 170}}},
        {"RESTOREDC brings the earlier clip back",
         [](EmfWriter& w) {
             // The clip to the top left 10 pixels is set inside the saved state and undone by the
             // restore.
             w.save_dc();
             w.intersect_clip_rect({0, 0, 10, 10});
             w.restore_dc(-1);
         },
         {{100, 100}, {5, 5}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The clip comes first and the filled rectangle after it, so the fill is drawn under the
        // case's clip.
        const Image img = render(page([&](EmfWriter& w) {
            c.clip(w);
            select_fill(w, RGB(255, 0, 0));
            w.rectangle({0, 0, 200, 200});
        }));
        for (auto [x, y] : c.red) EXPECT_EQ(rgb_at(img, x, y), kRed) << x << "," << y;
        for (auto [x, y] : c.white) EXPECT_EQ(rgb_at(img, x, y), kWhite) << x << "," << y;
    }
}

// Each case fills in red; the points listed must be red or white.
TEST(EmfPlayer, PathsArcsAndFillModes) {
    struct Case {
        const char* name;
        std::function<void(EmfWriter&)> draw;
        std::vector<std::pair<int, int>> red, white;
    };
    const std::vector<Case> cases = {
        {"BEGINPATH to FILLPATH",
         [](EmfWriter& w) {
             // A triangle recorded as a path and filled, not stroked; the points above its sloping
             // sides stay white.
             w.begin_path();
             w.move_to(20, 180);
             w.polyline_to({{100, 20}, {180, 180}});
             w.close_figure();
             w.end_path();
             w.fill_path();
         },
         {{100, 120}},
         {{30, 40}, {170, 40}}},
        {"pie counter-clockwise from 3 to 12 o'clock",
         [](EmfWriter& w) { w.pie({20, 20, 180, 180}, {180, 100}, {100, 20}); },
         {{130, 70}},
         {{70, 70}, {70, 130}, {130, 130}}},
        {"pie clockwise covers the rest",
         [](EmfWriter& w) {
             // The default direction is counter-clockwise; clockwise from 3 to 12 o'clock sweeps
             // the other three quarters of the circle.
             w.set_arc_direction(AD_CLOCKWISE);
             w.pie({20, 20, 180, 180}, {180, 100}, {100, 20});
         },
         {{70, 70}, {70, 130}, {130, 130}},
         {{130, 70}}},
        {"chord",
         [](EmfWriter& w) { w.chord({20, 20, 180, 180}, {180, 100}, {20, 100}); },
         {{100, 60}},
         {{100, 140}}},
        {"alternate fill leaves the overlap empty",
         [](EmfWriter& w) { w.poly_polygon({{{20, 20}, {140, 20}, {140, 140}, {20, 140}}, {{60, 60}, {180, 60}, {180, 180}, {60, 180}}}); },
         {{40, 40}, {160, 160}},
         {{100, 100}}},
        {"winding fill covers the overlap",
         [](EmfWriter& w) {
             // Both squares run the same way, so their overlap has a winding number of 2 and is
             // filled, while the alternate mode above leaves it empty after two crossings.
             w.set_poly_fill_mode(WINDING);
             w.poly_polygon({{{20, 20}, {140, 20}, {140, 140}, {20, 140}}, {{60, 60}, {180, 60}, {180, 180}, {60, 180}}});
         },
         {{40, 40}, {160, 160}, {100, 100}},
         {}},
        {"16-bit polygon", [](EmfWriter& w) { w.polygon({{20, 20}, {180, 20}, {180, 180}}, true); }, {{150, 60}}, {{50, 150}}},
        {"round rectangle corners stay empty",
         [](EmfWriter& w) { w.round_rect({20, 20, 180, 180}, {100, 100}); },
         {{100, 100}, {100, 25}},
         {{24, 24}, {176, 176}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Image img = render(page([&](EmfWriter& w) {
            select_fill(w, RGB(255, 0, 0));
            c.draw(w);
        }));
        for (auto [x, y] : c.red) EXPECT_EQ(rgb_at(img, x, y), kRed) << x << "," << y;
        for (auto [x, y] : c.white) EXPECT_EQ(rgb_at(img, x, y), kWhite) << x << "," << y;
    }
}

// One render holds three drawings, each checked in its own band of the page.
TEST(EmfPlayer, PensDrawTheirWidthAndStyle) {
    // A geometric pen 10 pixels wide, a null pen, a dashed cosmetic pen.
    const Image img = render(page([](EmfWriter& w) {
        // Ten pixels wide centred on y 40: rows 35..45 are blue, so 37 and 44 are blue and 47 is
        // white.
        w.select_object(w.ext_create_pen(PS_GEOMETRIC | PS_SOLID | PS_ENDCAP_FLAT, 10, RGB(0, 0, 255)));
        w.move_to(20, 40);
        w.line_to(180, 40);
        // A null pen with a null brush draws nothing; that rectangle is checked on a page of its
        // own below.
        w.select_object(EmfWriter::stock(NULL_PEN));
        w.select_object(EmfWriter::stock(NULL_BRUSH));
        w.rectangle({20, 80, 180, 120});
        w.select_object(w.create_pen(PS_DASH, 0, RGB(0, 0, 0)));
        w.move_to(0, 160);
        w.line_to(200, 160);
    }));
    EXPECT_EQ(rgb_at(img, 100, 37), kBlue);
    EXPECT_EQ(rgb_at(img, 100, 44), kBlue);
    EXPECT_EQ(rgb_at(img, 100, 47), kWhite);
    EXPECT_EQ(rgb_at(img, 15, 40), kWhite);  // flat caps end at the points
    // The same null rectangle alone must leave no ink at all.
    EXPECT_EQ(ink_of(render(page([](EmfWriter& w) {
                  w.select_object(EmfWriter::stock(NULL_PEN));
                  w.select_object(EmfWriter::stock(NULL_BRUSH));
                  w.rectangle({20, 80, 180, 120});
              }))).any(),
              false);
    // A dashed line across the page: more than half but not all of its 200 columns dark, which
    // excludes both a solid line and none.
    int dark = 0;
    for (int x = 0; x < 200; ++x) dark += !near_color(rgb_at(img, x, 160), kWhite, 60);
    EXPECT_GT(dark, 100);
    EXPECT_LT(dark, 190);
}

// Sizes given in logical units count as large as they are on the device:
// under a world transform of a millionth, a pen of 20 million units draws
// 20 pixels wide, a font of 20 million units 20 pixels high.
TEST(EmfPlayer, SizesInLogicalUnitsCountAsLargeAsTheyAreOnTheDevice) {
    // A world transform of a millionth maps 20 million units to 20 device pixels.
    const Image img = render(page([](EmfWriter& w) {
        // The line lies at y 150 million, device 150, and its 20-pixel pen covers rows 140..160.
        w.set_world_transform({1e-6f, 0, 0, 1e-6f, 0, 0});
        w.select_object(w.ext_create_pen(PS_GEOMETRIC | PS_SOLID | PS_ENDCAP_FLAT, 20'000'000, RGB(0, 0, 0)));
        w.move_to(20'000'000, 150'000'000);
        w.line_to(180'000'000, 150'000'000);
        LogFont lf;
        lf.height = -20'000'000;
        lf.face_name = "DejaVu Sans";
        w.select_object(w.create_font(lf));
        w.text_out(20'000'000, 40'000'000, "HHHH");
    }));
    // Rows 142 and 158 lie within the pen's half width of 10; row 162 lies outside it.
    EXPECT_EQ(rgb_at(img, 100, 158), kBlack);  // within 10 pixels of the line
    EXPECT_EQ(rgb_at(img, 100, 142), kBlack);
    EXPECT_EQ(rgb_at(img, 100, 162), kWhite);
    // The 20-pixel HHHH starts at device (20,40); counting its dark pixels inside 20..80 x 40..70
    // shows it was drawn at that size.
    int ink = 0;
    for (int y = 40; y < 70; ++y)
        for (int x = 20; x < 80; ++x) ink += !near_color(rgb_at(img, x, y), kWhite, 100);
    EXPECT_GT(ink, 100);
}

// CreatePen widths are logical units, whatever the mapping; width 0 is one
// device pixel; no pen draws thinner than a pixel of the output; the miter limit
// record carries a float.
TEST(EmfPlayer, PenWidthsFollowTheMappingAndTheMiterLimit) {
    // An anisotropic mapping with equal extents: `viewport` device pixels per `window` logical
    // units on both axes.
    auto scaled = [](EmfWriter& w, int32_t window, int32_t viewport) {
        w.set_map_mode(MM_ANISOTROPIC);
        w.set_window_ext(window, window);
        w.set_viewport_ext(viewport, viewport);
    };
    // One logical unit is 10 device pixels: a pen of width 1 draws 10 pixels, width 0 one.
    const Image wide = render(page([&](EmfWriter& w) {
        // One logical unit is ten device pixels; the line at y 5 lies at device 50 and its pen
        // spans rows 45..55.
        scaled(w, 1, 10);
        w.select_object(w.create_pen(PS_SOLID, 1, RGB(0, 0, 255)));
        w.move_to(2, 5);
        w.line_to(18, 5);
        // The cosmetic pen's line at y 15 lies at device 150.
        w.select_object(w.create_pen(PS_SOLID, 0, RGB(0, 0, 255)));
        w.move_to(2, 15);
        w.line_to(18, 15);
    }));
    // Rows 46 and 54 are inside the ten-pixel pen, row 57 outside it.
    EXPECT_EQ(rgb_at(wide, 100, 46), kBlue);
    EXPECT_EQ(rgb_at(wide, 100, 54), kBlue);
    EXPECT_EQ(rgb_at(wide, 100, 57), kWhite);
    EXPECT_EQ(rgb_at(wide, 100, 147), kWhite);  // the cosmetic pen stays one pixel
    EXPECT_FALSE(near_color(rgb_at(wide, 100, 150), kWhite, 30));
    // A tenth of a device pixel still draws a whole pixel of the image (not
    // a device pixel, which is two image pixels at double size).
    const Image thin = render(page([&](EmfWriter& w) {
                                  // Ten logical units a device pixel: the pen of width 1 is a
                                  // tenth of a pixel, and y 1000 is device 100, image row 200 at
                                  // double size.
                                  scaled(w, 10, 1);
                                  w.select_object(w.ext_create_pen(PS_GEOMETRIC | PS_SOLID, 1, RGB(0, 0, 0)));
                                  w.move_to(200, 1000);
                                  w.line_to(1800, 1000);
                              }),
                              nullptr, 400);
    // Adds each pixel's darkness from its blue channel over rows 190..209 of column 200; a total
    // near 1 means one image pixel of ink, not the two of a device pixel.
    double ink = 0;
    for (int y = 190; y < 210; ++y) ink += (255 - (rgb_at(thin, 200, y) & 0xFF)) / 255.0;
    EXPECT_NEAR(ink, 1.0, 0.15);
    // CREATEPEN knows no PS_ALTERNATE or PS_USERSTYLE: such a pen draws solid lines.
    const Image alternate = render(page([](EmfWriter& w) {
        // PS_ALTERNATE must draw solid, so every one of the 180 columns checked is dark.
        w.select_object(w.create_pen(PS_ALTERNATE, 0, RGB(0, 0, 0)));
        w.move_to(0, 100);
        w.line_to(200, 100);
    }));
    int dark = 0;
    for (int x = 10; x < 190; ++x) dark += !near_color(rgb_at(alternate, x, 100), kWhite, 60);
    EXPECT_EQ(dark, 180);
    // A sharp corner with a miter join: the limit decides whether the tip is cut off.
    auto corner = [](std::optional<std::vector<uint8_t>> limit) {
        // A raw SETMITERLIMIT record goes first when a limit is given, before the wide
        // miter-joined polyline.
        return render(page([&](EmfWriter& w) {
            if (limit) w.record(EMR_SETMITERLIMIT, *limit);
            w.select_object(w.ext_create_pen(PS_GEOMETRIC | PS_SOLID | PS_JOIN_MITER, 20, RGB(0, 0, 0)));
            // Legs from the apex (100,40) lean about 23 degrees from the vertical, so a miter
            // reaches about 1/sin(23°) ≈ 2.5 half widths, 25 pixels, to y ≈ 15; a cut corner stops
            // near y 36.
            w.polyline({{40, 180}, {100, 40}, {160, 180}});
        }));
    };
    // The record's four bytes as the float 1.0 and as the integer 1; both must cut the tip off at
    // y 22.
    const float one = 1.0f;
    std::vector<uint8_t> as_float(4), as_integer = {1, 0, 0, 0};
    std::memcpy(as_float.data(), &one, 4);
    EXPECT_EQ(rgb_at(corner(std::nullopt), 100, 22), kBlack);  // the default limit of 10 keeps the tip
    EXPECT_EQ(rgb_at(corner(as_float), 100, 22), kWhite);
    EXPECT_EQ(rgb_at(corner(as_integer), 100, 22), kWhite);
}

// A 2 x 2 checker pattern on the left half and a blue cross hatch on the right half; TRANSPARENT
// keeps the hatch's gaps white.
TEST(EmfPlayer, PatternAndHatchBrushesTileFromTheDeviceOrigin) {
    // Palette index 0 is black and index 1 white; the diagonal entries are both 0, so the checker
    // reads the same whichever row order the bitmap uses.
    const Dib checker = make_dib(2, 2, 1, {0, 1, 1, 0}, {0x000000, 0xFFFFFF});
    const Image img = render(page([&](EmfWriter& w) {
        w.select_object(EmfWriter::stock(NULL_PEN));
        w.select_object(w.create_dib_pattern_brush(checker));
        w.rectangle({0, 0, 100, 200});
        w.set_bk_mode(TRANSPARENT);
        w.select_object(w.create_brush(BS_HATCHED, RGB(0, 0, 255), HS_CROSS));
        w.rectangle({100, 0, 200, 200});
    }));
    // Tiled from the device origin: (10,10) and (11,11) hit the black diagonal, (11,10) a white
    // entry.
    EXPECT_EQ(rgb_at(img, 10, 10), kBlack);
    EXPECT_EQ(rgb_at(img, 11, 10), kWhite);
    EXPECT_EQ(rgb_at(img, 11, 11), kBlack);
    EXPECT_EQ(rgb_at(img, 124, 121), kBlue);  // x = 4 (mod 8): the vertical line
    EXPECT_EQ(rgb_at(img, 122, 124), kBlue);  // y = 4 (mod 8): the horizontal line
    EXPECT_EQ(rgb_at(img, 122, 122), kWhite);
}

// An n x n pixel list in four colour blocks, rows first; with an odd n the right and bottom blocks
// get the extra column and row.
std::vector<uint32_t> quadrants(int n, uint32_t tl, uint32_t tr, uint32_t bl, uint32_t br) {
    std::vector<uint32_t> px(n * n);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) px[y * n + x] = y < n / 2 ? (x < n / 2 ? tl : tr) : (x < n / 2 ? bl : br);
    return px;
}

// Each bitmap is stretched over the whole 200-pixel page and sampled at the centre of each
// quadrant.
TEST(EmfPlayer, BitmapsOfEveryDepthAndPayload) {
    const std::vector<uint32_t> pal = {kRed, kGreen, kBlue, kWhite};
    struct Case {
        const char* name;
        Dib dib;
        std::array<uint32_t, 4> expect;  // top-left, top-right, bottom-left, bottom-right
        // Allowed difference from the expected colour per near_color; lossy or reduced formats get
        // more.
        int tolerance = 2;
    };
    // Five bits a channel turn white into 31 << 3 = 0xF8 per channel, hence 0xF8F8F8; the JPEG
    // case allows 48 for its lossy compression.
    const std::vector<Case> cases = {
        {"1 bit", make_dib(2, 2, 1, {0, 1, 1, 0}, {kRed, kBlue}), {kRed, kBlue, kBlue, kRed}},
        {"4 bit", make_dib(2, 2, 4, {0, 1, 2, 3}, pal), {kRed, kGreen, kBlue, kWhite}},
        {"8 bit", make_dib(2, 2, 8, {0, 1, 2, 3}, pal), {kRed, kGreen, kBlue, kWhite}},
        {"16 bit x-5-5-5", make_dib(2, 2, 16, {kRed, kGreen, kBlue, kWhite}), {kRed, kGreen, kBlue, 0xF8F8F8}, 8},
        {"16 bit bit fields 5-6-5", make_bitfields_dib(2, 2, 16, {kRed, kGreen, kBlue, kWhite}), {kRed, kGreen, kBlue, kWhite}, 8},
        {"24 bit", make_dib(2, 2, 24, {kRed, kGreen, kBlue, kWhite}), {kRed, kGreen, kBlue, kWhite}},
        {"24 bit top-down", make_dib(2, 2, 24, {kRed, kGreen, kBlue, kWhite}, {}, true), {kRed, kGreen, kBlue, kWhite}},
        {"32 bit", make_dib(2, 2, 32, {kRed, kGreen, kBlue, kWhite}), {kRed, kGreen, kBlue, kWhite}},
        {"32 bit bit fields", make_bitfields_dib(2, 2, 32, {kRed, kGreen, kBlue, kWhite}), {kRed, kGreen, kBlue, kWhite}},
        {"JPEG", make_jpeg_dib(32, 32, quadrants(32, kRed, kGreen, kBlue, kWhite), 95), {kRed, kGreen, kBlue, kWhite}, 48},
        {"PNG", make_png_dib(2, 2, {kRed, kGreen, kBlue, kWhite}), {kRed, kGreen, kBlue, kWhite}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlayStats st;
        // The bitmap's 2 x 2 or 32 x 32 pixels stretched onto the page from (0,0) to (200,200).
        const Image img = render(page([&](EmfWriter& w) { w.stretch_dibits(0, 0, 200, 200, c.dib); }), &st);
        EXPECT_EQ(st.malformed + st.unsupported, 0u);
        const std::pair<int, int> at[4] = {{50, 50}, {150, 50}, {50, 150}, {150, 150}};
        for (int i = 0; i < 4; ++i)
            EXPECT_TRUE(near_color(rgb_at(img, at[i].first, at[i].second), c.expect[i], c.tolerance))
                << i << ": " << std::hex << rgb_at(img, at[i].first, at[i].second);
    }
}

// Each case is sampled at the centre and at the corner (10,190), which is white unless the case
// painted the whole page first.
TEST(EmfPlayer, BlitsAndRasterOperations) {
    const Dib quad = make_dib(100, 100, 24, quadrants(100, kRed, kGreen, kBlue, kWhite));
    const Dib red = make_dib(2, 2, 24, {kRed, kRed, kRed, kRed});
    struct Case {
        const char* name;
        std::function<void(EmfWriter&)> draw;
        uint32_t center;  // colour at (100, 100)
    };
    // BITBLT puts the quadrants on 50..150, so the centre falls on the white lower right one;
    // SETDIBITSTODEVICE at 25 puts it on 25..125, where 100 again lies in the lower right
    // quadrant.
    const std::vector<Case> cases = {
        {"BITBLT SRCCOPY", [&](EmfWriter& w) { w.bit_blt(50, 50, 100, 100, &quad, SRCCOPY); }, kWhite},
        {"SETDIBITSTODEVICE", [&](EmfWriter& w) { w.set_dibits_to_device(25, 25, quad); }, kWhite},
        {"BLACKNESS", [](EmfWriter& w) { w.bit_blt(50, 50, 100, 100, nullptr, BLACKNESS); }, kBlack},
        {"PATCOPY with the brush",
         [](EmfWriter& w) {
             w.select_object(w.create_brush(BS_SOLID, RGB(0, 255, 0)));
             w.bit_blt(50, 50, 100, 100, nullptr, PATCOPY);
         },
         kGreen},
        {"DSTINVERT over white", [](EmfWriter& w) { w.bit_blt(50, 50, 100, 100, nullptr, DSTINVERT); }, kBlack},
        {"NOTSRCCOPY", [&](EmfWriter& w) { w.stretch_dibits(50, 50, 100, 100, red, NOTSRCCOPY); }, 0x00FFFF},
        {"SRCAND over green",
         [&](EmfWriter& w) {
             w.select_object(w.create_brush(BS_SOLID, RGB(0, 255, 0)));
             w.bit_blt(0, 0, 200, 200, nullptr, PATCOPY);
             w.stretch_dibits(50, 50, 100, 100, red, SRCAND);
         },
         kBlack},
        {"SRCPAINT over blue",
         [&](EmfWriter& w) {
             w.select_object(w.create_brush(BS_SOLID, RGB(0, 0, 255)));
             w.bit_blt(0, 0, 200, 200, nullptr, PATCOPY);
             w.stretch_dibits(50, 50, 100, 100, red, SRCPAINT);
         },
         0xFF00FF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlayStats st;
        const Image img = render(page(c.draw), &st);
        EXPECT_EQ(st.malformed + st.unsupported, 0u);
        EXPECT_TRUE(near_color(rgb_at(img, 100, 100), c.center)) << std::hex << rgb_at(img, 100, 100);
        // Only the two cases that paint the whole page first leave their background colour in the
        // corner.
        EXPECT_EQ(rgb_at(img, 10, 190), c.name == std::string("SRCAND over green")   ? kGreen
                                        : c.name == std::string("SRCPAINT over blue") ? kBlue
                                                                                      : kWhite);
    }
    // The quadrants of the 1:1 blit keep their places.
    const Image img = render(page([&](EmfWriter& w) { w.bit_blt(50, 50, 100, 100, &quad, SRCCOPY); }));
    EXPECT_EQ(rgb_at(img, 60, 60), kRed);
    EXPECT_EQ(rgb_at(img, 140, 60), kGreen);
    EXPECT_EQ(rgb_at(img, 60, 140), kBlue);
}

// SETDIBITSTODEVICE puts the bitmap's pixels one to one on the device,
// at the device point of its logical origin.
TEST(EmfPlayer, SetDibitsToDeviceIgnoresTheMappingScale) {
    // The lower right quadrant is black this time, so it stands out from the white page around it.
    const Dib quad = make_dib(100, 100, 24, quadrants(100, kRed, kGreen, kBlue, kBlack));
    const Image img = render(page([&](EmfWriter& w) {
        // Window 100 onto viewport 200 doubles every logical unit on the device.
        w.set_map_mode(MM_ANISOTROPIC);
        w.set_window_ext(100, 100);
        w.set_viewport_ext(200, 200);
        // The logical origin (25,25) becomes device (50,50), and the 100-pixel bitmap is placed
        // one to one on 50..150, not doubled to 250.
        w.set_dibits_to_device(25, 25, quad);
    }));
    EXPECT_EQ(rgb_at(img, 60, 60), kRed);
    EXPECT_EQ(rgb_at(img, 140, 60), kGreen);
    EXPECT_EQ(rgb_at(img, 60, 140), kBlue);
    EXPECT_EQ(rgb_at(img, 140, 140), kBlack);
    // Just past the bitmap's lower right corner at 150: white, where a doubled bitmap would still
    // draw.
    EXPECT_EQ(rgb_at(img, 160, 160), kWhite);
}

TEST(EmfPlayer, TextIsPlacedByItsAlignment) {
    // Renders HHH in 30-pixel Arial at (100,100) with the given alignment and escapement in tenths
    // of a degree, and returns its box of ink.
    auto text_ink = [](uint32_t align, uint32_t escapement = 0) {
        return ink_of(render(page([&](EmfWriter& w) {
            LogFont lf;
            lf.height = -30;
            lf.face_name = "Arial";
            lf.escapement = static_cast<int32_t>(escapement);
            w.select_object(w.create_font(lf));
            w.set_bk_mode(TRANSPARENT);
            w.set_text_align(align);
            w.text_out(100, 100, "HHH");
        })));
    };
    const Ink top = text_ink(TA_TOP | TA_LEFT), base = text_ink(TA_BASELINE), bottom = text_ink(TA_BOTTOM);
    ASSERT_TRUE(top.any());
    // Top aligned: the letters hang below y 100 and start at or right of x 100, allowing a pixel.
    EXPECT_GE(top.top, 100);
    EXPECT_GE(top.left, 99);
    EXPECT_NEAR(base.bottom, 99, 1.5);  // capital letters sit on the baseline
    EXPECT_LE(bottom.bottom, 100);
    // Bottom alignment leaves room for the descent under the baseline, so the capitals end higher
    // than when the reference point is the baseline.
    EXPECT_LT(bottom.bottom, base.bottom);
    const Ink right = text_ink(TA_RIGHT | TA_TOP), center = text_ink(TA_CENTER | TA_TOP);
    // Right aligned ink ends at x 100, allowing a pixel; centred ink has its middle at x 100
    // within two.
    EXPECT_LE(right.right, 101);
    EXPECT_NEAR((center.left + center.right) / 2.0, 100, 2);
    // A mapping mode whose y axis points up keeps the letters upright.
    const Ink lometric = ink_of(render(page([](EmfWriter& w) {
        // 254 tenths of a millimetre are an inch, 100 device pixels, so the text sits at (100,100)
        // and 76 units are about 30 pixels.
        w.set_map_mode(MM_LOMETRIC);
        LogFont lf;
        lf.height = -76;
        lf.face_name = "Arial";
        w.select_object(w.create_font(lf));
        w.set_bk_mode(TRANSPARENT);
        w.set_text_align(TA_BASELINE);
        w.text_out(254, -254, "HHH");
    })));
    ASSERT_TRUE(lometric.any());
    // Upright letters sit on the baseline at row 99 and rise above row 85; flipped letters would
    // hang below it.
    EXPECT_NEAR(lometric.bottom, 99, 1.5);
    EXPECT_LT(lometric.top, 85);
    EXPECT_GE(lometric.left, 99);
    // Text turned 90 degrees: its box is taller than wide and ends at the reference point, within
    // a pixel.
    const Ink up = text_ink(TA_BASELINE, 900);  // escapement 90 degrees: the text runs upwards
    EXPECT_GT(up.bottom - up.top, up.right - up.left);
    EXPECT_LE(up.bottom, 101);
}

// The spacing array places each character, and right alignment measures
// the text by it.
TEST(EmfPlayer, SpacingArraysPlaceEachCharacter) {
    // Renders two I's with advances 120 and 10 at the given x and alignment, on the baseline y
    // 100.
    auto ink = [](uint32_t align, int32_t x) {
        return ink_of(render(page([&](EmfWriter& w) {
            LogFont lf;
            lf.height = -30;
            lf.face_name = "Arial";
            w.select_object(w.create_font(lf));
            w.set_bk_mode(TRANSPARENT);
            w.set_text_align(align | TA_BASELINE);
            const std::vector<int32_t> dx = {120, 10};
            w.text_out(x, 100, "II", 0, &dx);
        })));
    };
    // Both runs must have the same ink width, so right alignment uses the spacing array and not
    // the font's own advances.
    const Ink left = ink(TA_LEFT, 20), right = ink(TA_RIGHT, 180);
    ASSERT_TRUE(left.any());
    EXPECT_NEAR(left.left, 22, 3);
    EXPECT_NEAR(left.right, 146, 3);  // the second I starts 120 units after the first
    EXPECT_NEAR(right.left, 52, 3);   // 130 units of spacing end at x = 180
    EXPECT_NEAR(right.right - right.left, left.right - left.left, 1);
}

// ExtTextOut with ETO_OPAQUE and no characters fills its rectangle (the way
// many programs fill rectangles), whatever the selected font.
TEST(EmfPlayer, OpaqueRectangleOfAnEmptyTextIsFilled) {
    // An ordinary height and one of millions of pixels; the empty string must fill its rectangle
    // green either way.
    for (int32_t height : {-20, -8517899}) {
        SCOPED_TRACE(height);
        const Image img = render(page([&](EmfWriter& w) {
            LogFont lf;
            lf.height = height;
            lf.face_name = "Arial";
            w.select_object(w.create_font(lf));
            w.set_bk_color(RGB(0, 255, 0));
            const RectL rect{20, 20, 80, 80};
            // No characters, only ETO_OPAQUE and the rectangle (20,20)-(80,80) filled with the
            // background colour.
            w.text_out(20, 20, "", ETO_OPAQUE, nullptr, &rect);
        }));
        EXPECT_EQ(rgb_at(img, 50, 50), kGreen);
        EXPECT_EQ(rgb_at(img, 90, 50), kWhite);
    }
}

TEST(EmfPlayer, OpaqueBackgroundAndUnderline) {
    const Image img = render(page([](EmfWriter& w) {
        LogFont lf;
        lf.height = -40;
        lf.underline = 1;
        lf.face_name = "Arial";
        w.select_object(w.create_font(lf));
        w.set_bk_mode(OPAQUE);
        w.set_bk_color(RGB(0, 255, 0));
        w.set_text_align(TA_BASELINE);
        // Baseline at y 100; the underline is sought in rows 101..109 of column 30.
        w.text_out(20, 100, "Il");
    }));
    EXPECT_EQ(rgb_at(img, 21, 72), kGreen);  // the cell above the letters
    // The underline: a dark row a little under the baseline.
    int dark_rows = 0;
    // Counts rows near black with a tolerance of 80; one is enough.
    for (int y = 101; y < 110; ++y) dark_rows += near_color(rgb_at(img, 30, y), kBlack, 80);
    EXPECT_GE(dark_rows, 1);
}

// Text drawn four ways must read back from the PDF as the same Unicode characters.
TEST(EmfPlayer, TextStaysTextInAPdf) {
    LogFont lf;
    lf.height = -24;
    lf.face_name = "Times New Roman";
    // The installed face that the player's font matching picks for Times New Roman, used to turn
    // "Glyphs" into glyph indices.
    auto face = match_font(lf);
    const std::string glyph_word = "Glyphs";
    std::vector<uint32_t> cps(glyph_word.begin(), glyph_word.end()), glyphs;
    face->glyphs(cps, glyphs);
    std::string glyph_bytes;
    for (uint32_t g : glyphs) glyph_bytes += char(g & 0xFF), glyph_bytes += char(g >> 8);

    const auto emf = page([&](EmfWriter& w) {
        w.select_object(w.create_font(lf));
        w.set_text_align(TA_BASELINE);
        w.text_out(10, 30, "Grüße 2026 €");
        w.text_out_ansi(10, 60, "Caf\xE9 \x80 5");
        std::vector<double> adv;
        // Glyph advances in font units, turned into pixels of the 24-pixel font for the spacing
        // array.
        face->advances(glyphs, adv);
        std::vector<int32_t> dx;
        // An advance of 1,000 units in an em of 2,048 at 24 pixels is 11.7, rounded to 12.
        for (double a : adv) dx.push_back(static_cast<int32_t>(std::lround(a * 24 / face->units_per_em)));
        // Glyph indices: EXTTEXTOUTW with ETO_GLYPH_INDEX and the raw indices as its characters.
        std::u16string units;
        for (uint32_t g : glyphs) units += static_cast<char16_t>(g);
        // Each glyph index is passed as one UTF-16 unit and converted to UTF-8 one at a time, so
        // text_out writes the indices as they are.
        std::string as_utf8;
        for (char16_t u : units) {
            const char16_t one[1] = {u};
            as_utf8 += utf16_to_utf8(one, 1);
        }
        w.text_out(10, 90, as_utf8, ETO_GLYPH_INDEX, &dx);
        LogFont cyr = lf;
        cyr.charset = RUSSIAN_CHARSET;
        w.select_object(w.create_font(cyr));
        // With RUSSIAN_CHARSET the bytes are read in code page 1251; the first text_out_ansi reads
        // 0xE9 and 0x80 in code page 1252 as é and the euro sign.
        w.text_out_ansi(10, 120, "\xCF\xF0\xE8\xE2\xE5\xF2");  // "Привет" in code page 1251
    });
    PlayStats st;
    // All four lines must be found in the PDF's extracted text and no record counted as malformed
    // or unsupported.
    const std::string text = pdf_text(emf, &st);
    EXPECT_EQ(st.malformed + st.unsupported, 0u);
    EXPECT_NE(text.find("Grüße 2026 €"), std::string::npos) << text;
    EXPECT_NE(text.find("Café € 5"), std::string::npos) << text;
    EXPECT_NE(text.find("Glyphs"), std::string::npos) << text;
    EXPECT_NE(text.find("Привет"), std::string::npos) << text;
}

// An arc whose circle is far larger than any page: cairo would cut it into
// more curves the larger it is (seconds of work for one record); the
// player draws a short polygon instead, so the PDF stays small.
TEST(EmfPlayer, ArcFarPastThePageStaysAShortPath) {
    // A world scale of a billion over a quarter arc of radius two billion units puts the circle
    // far beyond the 144-point page.
    const EmfFile emf = EmfFile::parse(page([](EmfWriter& w) {
        w.set_world_transform(XForm{1e9f, 0, 0, 1e9f, 0, 0});
        w.arc({-2000000000, -2000000000, 2000000000, 2000000000}, {2000000000, 0}, {0, -2000000000});
    }));
    size_t bytes = 0;
    // Counts the bytes cairo writes to the PDF stream instead of keeping them.
    auto count = [](void* closure, const unsigned char*, unsigned int n) {
        *static_cast<size_t*>(closure) += n;
        return CAIRO_STATUS_SUCCESS;
    };
    cairo_surface_t* s = cairo_pdf_surface_create_for_stream(count, &bytes, 144, 144);
    cairo_t* cr = cairo_create(s);
    cairo_matrix_t m;
    // Device pixels at kDpi become points at 72 an inch.
    cairo_matrix_init_scale(&m, 72.0 / kDpi, 72.0 / kDpi);
    const PlayStats st = play_emf(emf, cr, m);
    EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS);
    cairo_destroy(cr);
    cairo_surface_finish(s);
    cairo_surface_destroy(s);
    // Every record played, and the PDF stays under 4,000 bytes.
    EXPECT_EQ(st.played, st.records);
    EXPECT_LT(bytes, 4000u);  // some 14 KB of curves otherwise
}

// Well-formed records with extreme values: each is followed by a red square
// that must still be drawn (a broken cairo context would draw nothing more).
TEST(EmfPlayer, ExtremeValuesLeaveTheContextWorking) {
    // Each case ends with the page's mapping back as it was, so the red square below lands on
    // 150..190 and tests only that cairo still draws.
    struct Case {
        const char* name;
        std::function<void(EmfWriter&)> draw;
    };
    // Selects Courier New of the given height and width, turned 45 degrees by an escapement of
    // 450.
    auto font = [](EmfWriter& w, int32_t height, int32_t width) {
        LogFont lf;
        lf.height = height;
        lf.width = width;
        lf.escapement = 450;
        lf.face_name = "Courier New";
        w.select_object(w.create_font(lf));
    };
    const std::vector<Case> cases = {
        {"font of millions of units", [&](EmfWriter& w) { font(w, -8517899, 0), w.text_out(5, 5, "Text"); }},
        {"font stretched a hundredfold", [&](EmfWriter& w) { font(w, -20, 1000000), w.text_out(5, 5, "Text"); }},
        {"font below a pixel", [&](EmfWriter& w) { font(w, -1, 0), w.text_out(5, 5, "Text"); }},
        {"huge world transform and text",
         [&](EmfWriter& w) {
             font(w, -20, 0);
             w.set_world_transform(XForm{1e9f, 0, 0, 1e9f, 0, 0});
             w.text_out(5, 5, "Text");
             // Resetting the world transform keeps the scale of a billion from placing the red
             // square off the page.
             w.modify_world_transform({}, MWT_IDENTITY);
         }},
        {"text stretched two hundredfold and turned",
         [&](EmfWriter& w) {
             w.set_map_mode(MM_ANISOTROPIC);
             w.set_window_ext(100, 100);
             w.set_viewport_ext(12261, 64);
             w.set_viewport_org(100, 100);
             font(w, -12, 0);
             w.set_text_align(TA_CENTER | TA_BASELINE);
             w.text_out(0, 0, "Caf\u00e9");
             // Back to MM_TEXT and the origin, so the red square is not stretched two hundredfold.
             w.set_map_mode(MM_TEXT);
             w.set_viewport_org(0, 0);
         }},
        {"glyph indices past the font", [&](EmfWriter& w) { font(w, -20, 0), w.text_out(5, 5, "\uFFFD\uFFFF", ETO_GLYPH_INDEX); }},
        {"dashed line across the whole coordinate range",
         [](EmfWriter& w) {
             w.select_object(w.create_pen(PS_DOT, 0, 0));
             w.move_to(-2147483647, -2147483647);
             w.line_to(2147483647, 2147483647);
         }},
        {"ellipse of the whole coordinate range", [](EmfWriter& w) { w.ellipse({-2147483647, -2147483647, 2147483647, 2147483647}); }},
        {"bitmap source far beyond the bitmap",
         [](EmfWriter& w) {
             const Dib d = make_dib(4, 4, 24, std::vector<uint32_t>(16, kBlue));
             // Source heights of 33,554,436 rows from a 4-row bitmap, then negative widths and a
             // source origin five million rows above it.
             w.stretch_dibits(0, 0, 4, 33554436, 0, 0, 4, 33554436, d);
             w.stretch_dibits(0, 0, -100, 100, 0, -5000000, -7, 10000000, d);
         }},
        {"bitmap placed far past the page",
         [](EmfWriter& w) { w.stretch_dibits(838860800, 0, 10, 10, make_dib(4, 4, 24, std::vector<uint32_t>(16, kBlue))); }},
        {"arc with equal start and end", [](EmfWriter& w) { w.arc({10, 10, 10, 10}, {10, 10}, {10, 10}); }},
        {"exclusion under a mapping of big units",
         [](EmfWriter& w) {
             w.set_map_mode(MM_ANISOTROPIC);
             w.set_window_ext(1, 1);
             w.set_viewport_ext(100000, 100000);
             // One logical unit is 100,000 device pixels, so the excluded rectangle covers far
             // more than the page; the empty RGN_COPY after the reset removes the clip again.
             w.exclude_clip_rect({0, 0, 1, 1});
             w.set_map_mode(MM_TEXT);
             w.select_clip_region({}, RGN_COPY);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's records first, then the red square whose centre is checked.
        const Image img = render(page([&](EmfWriter& w) {
            c.draw(w);
            select_fill(w, RGB(255, 0, 0));
            w.rectangle({150, 150, 190, 190});
        }));
        EXPECT_EQ(rgb_at(img, 170, 170), kRed);
    }
    // A reference device of 200 million pixels a side: its hatch tiles are
    // far below a pixel of the image and show as their average colour.
    EmfWriter w(kSide, kSide, 100'000'000);
    // The frame is the usual page's, but at 100 million pixels an inch each hatch cell is far
    // smaller than an image pixel.
    w.select_object(EmfWriter::stock(NULL_PEN));
    w.select_object(w.create_brush(BS_HATCHED, RGB(0, 0, 0), HS_CROSS));
    // The upper left half of the page is hatched; (20,20) lies in it.
    w.polygon({{0, 0}, {200'000'000, 0}, {0, 200'000'000}});
    select_fill(w, RGB(255, 0, 0));
    w.rectangle({150'000'000, 150'000'000, 190'000'000, 190'000'000});
    const Image img = render(w.finish());
    EXPECT_EQ(rgb_at(img, 170, 170), kRed);
    // With one-pixel lines in cells of eight, a cross hatch inks 15 of 64 pixels, so white
    // averages to about 255 × 49/64 ≈ 195, 0xC3.
    EXPECT_TRUE(near_color(rgb_at(img, 20, 20), 0xC4C4C4, 30)) << std::hex << rgb_at(img, 20, 20);
}

// A changed clip is set up again before the next drawing under it; a
// metafile that changes a clip and draws across its clip path, over and
// over, stops once the work allowed is spent.
TEST(EmfPlayer, ClipWorkIsBounded) {
    // Under an ellipse clip path, 1,000 rounds of save, narrowing the clip, drawing and restoring
    // make the clip change before every drawing.
    const EmfFile emf = EmfFile::parse(page([](EmfWriter& w) {
        w.begin_path();
        w.ellipse({0, 0, 200, 200});
        w.end_path();
        w.select_clip_path(RGN_AND);
        // Four records a round, so a play that stops early counts fewer than 4,000.
        for (int i = 0; i < 1000; ++i) {
            w.save_dc();
            w.intersect_clip_rect({i % 50, 0, 200, 200});
            w.rectangle({20, 20, 40, 40});
            w.restore_dc(-1);
        }
        select_fill(w, RGB(255, 0, 0));
        w.rectangle({50, 50, 150, 150});
    }));
    // A small limit of 5,000 must stop the play; the default limit must draw the whole page, red
    // square included.
    for (uint64_t limit : {uint64_t(5000), PlayOptions{}.max_clip_work}) {
        SCOPED_TRACE(limit);
        // A new image surface is cleared to transparent, so a pixel left untouched reads 0.
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kPixels, kPixels);
        cairo_t* cr = cairo_create(s);
        PlayOptions o;
        o.max_clip_work = limit;
        const PlayStats st = play_emf_in_rect(emf, cr, 0, 0, kPixels, kPixels, o);
        cairo_destroy(cr);
        cairo_surface_flush(s);
        uint32_t center;
        // Row 100, column 100: ARGB32 has four bytes a pixel, so x 100 is 400 bytes into the row.
        std::memcpy(&center, cairo_image_surface_get_data(s) + 100 * cairo_image_surface_get_stride(s) + 400, 4);
        cairo_surface_destroy(s);
        const bool small = limit == 5000;
        EXPECT_EQ(st.stopped, small);
        EXPECT_EQ(st.stopped_by, small ? PlayLimit::ClipWork : PlayLimit::None);
        EXPECT_EQ(st.records < 4000, small);
        // Read as a native 32-bit ARGB value, opaque red is 0xFFFF0000.
        EXPECT_EQ(center, small ? 0u : 0xFFFF0000u) << std::hex << center;  // nothing, or the red square
    }
}

// Drawing that cairo cuts into pieces (dashes of long lines, huge curves)
// is bounded per page, not per stroke: a small page of such records would
// take minutes. Playing stops, says why, and the PDF is still written.
// Dashes count where they are drawn: lines that run far past the page cost
// the dashes on it.
TEST(EmfPlayer, SubdividedWorkIsBoundedPerPage) {
    // Each case is played into a PDF of 144 points a side; `stops` says whether the subdivided
    // work limit must end the play.
    struct Case {
        const char* name;
        std::function<void(EmfWriter&)> draw;
        bool stops;
        // For a case that must not stop, the most subdivided work it may report; by default the
        // player's own limit.
        uint64_t most_work = PlayOptions{}.max_subdivided_work;
    };
    const Case cases[] = {
        {"50 dashed lines far past the page",
         [](EmfWriter& w) {
             // A dashed pen 100 units wide over lines that run some 400 million pixels past the
             // page; only the dashes on the page may count, about a million at most.
             w.select_object(w.ext_create_pen(PS_GEOMETRIC | PS_DASH, 100, RGB(0, 0, 0)));
             for (int i = 0; i < 50; ++i) {
                 w.move_to(i, 0);
                 w.line_to(400'000'000, 400'000'000 - i);
             }
         },
         false, 1'000'000},
        {"50 lines of more dashes on the page than its work allows",
         [](EmfWriter& w) {
             // A world scale of a thousandth makes each zigzag segment 200 pixels wide, and the
             // pen of 1 unit a thousandth of a pixel, so the dashes are packed densely on the
             // page.
             w.set_world_transform({0.001f, 0, 0, 0.001f, 0, 0});
             // 600 dashed segments a line, 50 lines: the page's work allowance must run out within
             // the first 50 records.
             w.select_object(w.ext_create_pen(PS_GEOMETRIC | PS_DASH | PS_ENDCAP_FLAT, 1, RGB(0, 0, 0)));
             for (int i = 0; i < 50; ++i) {
                 std::vector<PointL> zigzag;
                 for (int k = 0; k <= 600; ++k) zigzag.push_back({k % 2 ? 200'000 : 0, 1000 * i + 100 * k});
                 w.polyline(zigzag);
             }
         },
         true},
        {"300 curves a thousand times the page",
         [](EmfWriter& w) {
             // The transform is written as a raw record, so it reaches the player exactly as these
             // bytes.
             const XForm x{1000, 0, 0, 1000, 0, 0};
             std::vector<uint8_t> xf(sizeof x);
             std::memcpy(xf.data(), &x, sizeof x);
             w.record(EMR_SETWORLDTRANSFORM, xf);
             std::vector<PointL> pts{{0, 0}};
             // Control points 30,000 units out, a thousandfold: each curve spans some 30 million
             // pixels.
             for (int i = 0; i < 300; ++i) pts.insert(pts.end(), {{30000, -30000}, {-30000, 30000}, {i % 2 * 100, 100}});
             w.polybezier(pts, true);
         },
         true},
        {"dashed and curved shapes of a real page", [](EmfWriter& w) {
             // An ordinary page of dashed lines and dotted ellipses must draw whole within the
             // default limit.
             w.select_object(w.create_pen(PS_DASH, 0, RGB(0, 0, 0)));
             for (int i = 0; i < 200; ++i) w.polyline({{0, i}, {200, i}, {0, i + 1}});
             w.select_object(w.ext_create_pen(PS_GEOMETRIC | PS_DOT, 3, RGB(0, 0, 0)));
             for (int i = 0; i < 100; ++i) w.ellipse({i, i, 200 - i, 200 - i});
         },
         false},
    };
    // One directory per process, so test runs at the same time do not share the PDF.
    const auto dir = std::filesystem::temp_directory_path() / ("gdi_work_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const EmfFile emf = EmfFile::parse(page(c.draw));
        const auto pdf = dir / "work.pdf";
        // The PDF is written to a file so qpdf can check it after playing.
        cairo_surface_t* s = cairo_pdf_surface_create(pdf.c_str(), 144, 144);
        cairo_t* cr = cairo_create(s);
        cairo_matrix_t m;
        cairo_matrix_init_scale(&m, 72.0 / kDpi, 72.0 / kDpi);
        const PlayStats st = play_emf(emf, cr, m);
        EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS);
        cairo_destroy(cr);
        cairo_surface_destroy(s);
        EXPECT_EQ(st.stopped, c.stops);
        EXPECT_EQ(st.stopped_by, c.stops ? PlayLimit::SubdividedWork : PlayLimit::None);
        // A stopped play ends within its first 50 records; a full one reports its work within the
        // case's bound.
        if (c.stops) {
            EXPECT_LT(st.records, 50u);
        } else {
            EXPECT_LE(st.subdivided_work, c.most_work);
        }
        // Whether it stopped or not, the PDF written must pass qpdf's check.
        EXPECT_NE(run("qpdf --check '" + pdf.string() + "' 2>&1").find("No syntax or stream encoding errors"),
                  std::string::npos);
    }
    std::filesystem::remove_all(dir);
}

TEST(EmfPlayer, UnsupportedRecordsAreCountedAndSkipped) {
    // The EMF+ comment's bytes as they are written; the EMF records after it still draw.
    const std::vector<uint8_t> emf_plus = {'E', 'M', 'F', '+', 1, 0x40, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0};
    PlayStats st;
    const Image img = render(page([&](EmfWriter& w) {
                                 // The comment is not counted; the three records after it are the
                                 // unsupported ones.
                                 w.comment(emf_plus);  // dual EMF+ data: the EMF records below draw
                                 w.record(EMR_MASKBLT, {0, 0, 1, 1});
                                 w.record(200, {1, 2, 3});
                                 w.record(EMR_WIDENPATH, {});
                                 select_fill(w, RGB(255, 0, 0));
                                 w.rectangle({50, 50, 150, 150});
                             }),
                             &st);
    // Three unsupported records, each counted by type, none malformed, and the red square still
    // drawn.
    EXPECT_EQ(st.unsupported, 3u);
    EXPECT_EQ(st.unsupported_by_type.at(EMR_MASKBLT), 1u);
    EXPECT_EQ(st.unsupported_by_type.at(200), 1u);
    EXPECT_EQ(st.malformed, 0u);
    EXPECT_EQ(rgb_at(img, 100, 100), kRed);
}


// Bitmaps beyond the pixel budget of a play: decoded at a reduced size and
// drawn over the same place (plain and run-length bitmaps alike); several
// that together go beyond it are all reduced so that they fit, none left out.
TEST(EmfPlayer, BitmapsBeyondThePixelBudgetAreReducedNotLeftOut) {
    // 200 x 100: red on the left half, blue on the right.
    std::vector<uint32_t> px(200 * 100);
    // Pixel values are palette indices: 1 for red on the left, 2 for blue on the right; index 0,
    // white, is not used.
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x) px[size_t(y) * 200 + x] = x < 100 ? 1 : 2;
    // 200 x 100 is 20,000 pixels, four times the budget of 5,000 a bitmap set below.
    const Dib plain = make_dib(200, 100, 8, px, {0xFFFFFF, kRed, kBlue});
    Dib rle = plain;
    // Byte 16 of the BITMAPINFOHEADER is its compression field.
    rle.info[16] = BI_RLE8;  // compression
    rle.bits.clear();
    for (int y = 0; y < 100; ++y) rle.bits.insert(rle.bits.end(), {100, 1, 100, 2, 0, 0});  // two runs, end of line
    rle.bits.insert(rle.bits.end(), {0, 1});                                                 // end of bitmap
    struct Case {
        const char* name;
        const Dib* dib;
        int records;
        uint32_t reduced, left_out;
    };
    // All cases must reduce every bitmap and leave none out.
    const Case cases[] = {
        {"plain, within the budget once reduced", &plain, 1, 1, 0},
        {"run-length, within the budget once reduced", &rle, 1, 1, 0},
        {"plain, three on a page: each at every fourth pixel", &plain, 3, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto emf = page([&](EmfWriter& w) {
            // Every copy goes to the same place, y 50..150 across the whole width.
            for (int i = 0; i < c.records; ++i) w.stretch_dibits(0, 50, 200, 100, *c.dib);
        });
        PlayOptions opt;
        // Every second pixel gives 100 x 50 = 5,000; three bitmaps at that size would need 15,000
        // of the page's 6,000.
        opt.max_image_pixels = 5'000;       // 200 x 100 fits at every second pixel
        opt.max_page_image_pixels = 6'000;  // three at every fourth pixel: 3 x 1,250
        const Drawn d = draw(emf, opt);
        const PlayStats& st = d.stats;
        auto at = [&](int x, int y) { return d.at(x, y); };
        // The counters must show reduction only, and the samples must match the bitmap at full
        // size.
        EXPECT_EQ(st.images_reduced, c.reduced);
        EXPECT_EQ(st.images_left_out, c.left_out);
        EXPECT_EQ(st.malformed, 0u);
        // The same place as at full size: red left, blue right, white around.
        EXPECT_TRUE(near_color(at(50, 100), kRed, 16)) << std::hex << at(50, 100);
        EXPECT_TRUE(near_color(at(150, 100), kBlue, 16)) << std::hex << at(150, 100);
        EXPECT_EQ(at(100, 20), 0xFFFFFFu);
        EXPECT_EQ(at(100, 180), 0xFFFFFFu);
    }
}

// Saved states share the clip they do not change: a clip path added after
// SaveDC is gone after RestoreDC, the one before it stays.
TEST(EmfPlayer, RestoringAStateBringsBackItsClipPaths) {
    // Clip to the left half, save, clip to its top half as well, save again, then go back two
    // states.
    const auto img = render(page([](EmfWriter& w) {
        w.begin_path();
        w.rectangle({0, 0, 100, 200});
        w.end_path();
        // The first clip path, set before any save, must survive every restore.
        w.select_clip_path(RGN_AND);
        w.save_dc();
        w.begin_path();
        w.rectangle({0, 0, 100, 100});
        w.end_path();
        w.select_clip_path(RGN_AND);
        w.save_dc();
        // -2 goes back past both saves to the state that holds only the left-half clip.
        w.restore_dc(-2);
        select_fill(w, RGB(255, 0, 0));
        // The null pen is selected through a raw record so the filled rectangle has no outline.
        w.record(EMR_SELECTOBJECT, {int32_t(EmfWriter::stock(NULL_PEN))});
        w.rectangle({0, 0, 200, 200});
    }));
    EXPECT_EQ(rgb_at(img, 50, 150), kRed);    // inside the first clip only
    EXPECT_EQ(rgb_at(img, 150, 50), 0xFFFFFFu);  // outside both
}

// A moved clip moves every path of it; a path added after the move stays
// where it was recorded; a restored state has the clip where it was saved.
TEST(EmfPlayer, AMovedClipComesBackWhereItWasWithItsState) {
    // Fills the whole page in the given colour without an outline, so only the clip decides where
    // it shows.
    const auto fill = [](EmfWriter& w, uint32_t color) {
        select_fill(w, color);
        w.record(EMR_SELECTOBJECT, {int32_t(EmfWriter::stock(NULL_PEN))});
        w.rectangle({0, 0, 200, 200});
    };
    // Red shows the moved clip, green the moved clip narrowed by the new path, blue the restored
    // clip.
    const auto img = render(page([&](EmfWriter& w) {
        w.begin_path();
        w.rectangle({0, 0, 50, 50});
        w.end_path();
        w.select_clip_path(RGN_AND);
        w.save_dc();
        // Moves the clip 50 pixels right: the square 0..50 becomes 50..100, where the red fill
        // lands.
        w.record(EMR_OFFSETCLIPRGN, {50, 0});
        fill(w, RGB(255, 0, 0));
        w.begin_path();
        // A path recorded at 75..150 stays there and intersects the moved clip, leaving 75..100
        // for the green fill.
        w.rectangle({75, 0, 150, 50});
        w.end_path();
        w.select_clip_path(RGN_AND);
        fill(w, RGB(0, 255, 0));
        // The restore brings back the clip square at 0..50, without the added path.
        w.restore_dc(-1);
        fill(w, RGB(0, 0, 255));
    }));
    EXPECT_EQ(rgb_at(img, 25, 25), kBlue);        // the saved clip
    EXPECT_EQ(rgb_at(img, 60, 25), kRed);        // the moved clip only
    EXPECT_EQ(rgb_at(img, 90, 25), kGreen);     // both the moved and the added path
    EXPECT_EQ(rgb_at(img, 125, 25), kWhite);      // the added path only
    EXPECT_EQ(rgb_at(img, 25, 75), kWhite);      // outside every clip
}

}  // namespace
