// What the player hands a path keeper, and what it draws itself.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/gdi/tests/gdi_test_util.h"

namespace {

using namespace gdi_test;

// Counts what it is handed; its stand-in is a square of 10 device pixels
// near the top left corner.
struct CountingKeeper : PathKeeper {
    uint64_t fewest = 1000;
    bool fails = false;
    int begun = 0, moves = 0, lines = 0, closes = 0, pieces = 0, paths = 0, outlines = 0;
    double last_x = 0, last_y = 0;
    bool keeps(uint64_t points) const override { return points >= fewest; }
    void begin() override { ++begun; }
    void move_to(double x, double y) override { ++moves, last_x = x, last_y = y; }
    void line_to(double x, double y) override { ++lines, last_x = x, last_y = y; }
    void close_path() override { ++closes; }
    void piece() override { ++pieces; }
    bool end() override { return !fails; }
    void stand_in(cairo_t* cr, bool outline) override {
        ++(outline ? outlines : paths);
        cairo_matrix_t saved;
        cairo_get_matrix(cr, &saved);
        cairo_identity_matrix(cr);
        cairo_rectangle(cr, 5, 5, 10, 10);
        cairo_set_matrix(cr, &saved);
    }
};

// A closed ring of `n` points around the middle of the page.
std::vector<PointL> ring(int n) {
    std::vector<PointL> pts;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * 3.14159265358979 * i / n;
        pts.push_back({static_cast<int32_t>(std::lround(100 + 80 * std::cos(a))),
                       static_cast<int32_t>(std::lround(100 + 80 * std::sin(a)))});
    }
    return pts;
}

TEST(PathKeeper, LongPolygonsGoToTheKeeperWithTheirOutlinesPieces) {
    struct Case {
        const char* name;
        std::vector<uint8_t> page;
        bool fails;  // the keeper cannot keep the path
        bool kept;   // the keeper's stand-in drawn, not the ring
        int pieces;  // of the outline
        int last_x;  // where the last point handed over lies (device pixels)
    };
    auto filled = [](const std::function<void(EmfWriter&)>& more) {
        return page([&](EmfWriter& w) {
            w.select_object(w.create_brush(BS_SOLID, RGB(0, 0, 0xFF)));
            more(w);
        });
    };
    const Case cases[] = {
        // 3,000 points cut into lines of 1,000 sharing a segment, closed past the start: 4 pieces.
        {"filled and outlined", filled([](EmfWriter& w) { w.polygon(ring(3000)); }), false, true, 4, 180},
        {"filled, no pen", filled([](EmfWriter& w) {
             w.select_object(EmfWriter::stock(NULL_PEN));
             w.polygon(ring(3000));
         }),
         false, true, 0, 180},
        {"square ends: outlined whole", filled([](EmfWriter& w) {
             w.select_object(w.ext_create_pen(PS_GEOMETRIC | PS_SOLID | PS_ENDCAP_SQUARE, 3, RGB(0, 0, 0)));
             w.polygon(ring(3000));
         }),
         false, true, 0, 180},
        {"fewer points than the keeper takes", filled([](EmfWriter& w) { w.polygon(ring(999)); }), false, false, 0, 0},
        {"dashed pen", filled([](EmfWriter& w) {
             w.select_object(w.create_pen(PS_DASH, 0, RGB(0, 0, 0)));
             w.polygon(ring(3000));
         }),
         false, false, 0, 0},
        {"in a path bracket", filled([](EmfWriter& w) {
             w.begin_path();
             w.polygon(ring(3000));
             w.end_path();
             w.stroke_and_fill_path();
         }),
         false, false, 0, 0},
        {"the keeper cannot keep it", filled([](EmfWriter& w) { w.polygon(ring(3000)); }), true, false, 4, 180},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CountingKeeper keeper;
        keeper.fails = c.fails;
        PlayOptions options;
        options.path_keeper = &keeper;
        options.max_stroke_points = 1000;
        const Drawn d = draw(c.page, options);
        EXPECT_FALSE(d.stats.stopped);
        EXPECT_EQ(d.at(100, 100), c.kept ? kWhite : kBlue);
        EXPECT_EQ(d.at(10, 10), c.kept ? kBlue : kWhite);
        EXPECT_EQ(keeper.paths, c.kept ? 1 : 0);
        EXPECT_EQ(keeper.outlines, c.kept && c.pieces ? 1 : 0);
        EXPECT_EQ(keeper.pieces, c.pieces);
        if (c.last_x) {
            // Handed over in device space (here the page's pixels), the
            // ring closed once: its outline's pieces are open lines.
            EXPECT_EQ(keeper.begun, 1);
            EXPECT_EQ(keeper.closes, 1);
            EXPECT_EQ(keeper.moves, 1 + c.pieces);
            EXPECT_EQ(keeper.last_x, c.last_x);
            EXPECT_EQ(keeper.last_y, 100);
        } else {
            EXPECT_EQ(keeper.begun, 0);
        }
    }
}

}  // namespace
