// Long paths kept apart from cairo: written back as cairo writes them.
#include <gtest/gtest.h>

#include <cairo-pdf.h>
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/Pl_Buffer.hh>

#include "platform/pdfdraw/content_splice.h"
#include "platform/pdfdraw/finishing.h"
#include "platform/pdfdraw/kept_paths.h"
#include "platform/pdfdraw/tests/pdf_inspect.h"
#include "platform/testing/machine_test.h"

namespace {

namespace fs = std::filesystem;
using platform::pdfdraw::detail::ContentSplice;
using platform::pdfdraw::detail::format_coordinate;
using platform::pdfdraw::detail::KeptPaths;
using platform::testing::MachineTest;

// A figure in cairo's device space.
struct Figure {
    std::vector<std::array<double, 2>> points;
    bool closed = false;
};

cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// What `draw` draws on a page of 300 x 300 points, as cairo writes it,
// finished by the drawing library with `kept`'s paths written in: the
// content of the page.
std::string finished_content(const fs::path& target, const std::function<void(cairo_t*)>& draw, const KeptPaths* kept,
                             bool compress = false) {
    std::string drawn;
    cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(append, &drawn, 300, 300);
    cairo_t* cr = cairo_create(surface);
    draw(cr);
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
    auto source = std::make_shared<BufferInputSource>(
        "drawn", new Buffer(reinterpret_cast<unsigned char*>(drawn.data()), drawn.size()), true);
    const fs::path part = platform::pdfdraw::detail::write_finished(
        source, target, [](QPDFObjectHandle&) {}, compress, kept);
    fs::rename(part, target);
    EXPECT_TRUE(pdf_inspect::qpdf_check(target));
    return pdf_inspect::page_content(target, 1);
}

void add_figures(cairo_t* cr, const std::vector<Figure>& figures) {
    for (const Figure& f : figures) {
        cairo_new_sub_path(cr);
        for (size_t i = 0; i < f.points.size(); ++i) {
            if (i == 0)
                cairo_move_to(cr, f.points[i][0], f.points[i][1]);
            else
                cairo_line_to(cr, f.points[i][0], f.points[i][1]);
        }
        if (f.closed) cairo_close_path(cr);
    }
}

void keep_figures(KeptPaths& kept, const std::vector<Figure>& figures) {
    for (const Figure& f : figures) {
        for (size_t i = 0; i < f.points.size(); ++i) {
            if (i == 0)
                kept.move_to(f.points[i][0], f.points[i][1]);
            else
                kept.line_to(f.points[i][0], f.points[i][1]);
        }
        if (f.closed) kept.close_path();
    }
}

// How a path is painted: filled (with a fill rule), stroked (with a line
// cap and the matrix the pen is in), or both.
struct Paint {
    const char* name;
    bool fill, stroke;
    cairo_fill_rule_t rule;
    cairo_line_cap_t cap;
    cairo_matrix_t pen;
};

void paint(cairo_t* cr, const Paint& p) {
    if (p.fill) {
        cairo_set_source_rgb(cr, 0.2, 0.4, 0.8);
        cairo_set_fill_rule(cr, p.rule);
        cairo_fill_preserve(cr);
    }
    if (p.stroke) {
        cairo_set_matrix(cr, &p.pen);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_set_line_cap(cr, p.cap);
        cairo_set_line_width(cr, 1.5);
        cairo_stroke_preserve(cr);
        cairo_identity_matrix(cr);
    }
    cairo_new_path(cr);
}

// Figures that cairo's path leaves points out of: a line of no length at a
// figure's start, points that go on in a line's direction, a line back
// along the last, lone points open and closed, a figure that returns to
// its start before it is closed, a closing line in the last one's
// direction; coordinates between cairo's fixed points and at halves of the
// third decimal.
std::vector<Figure> odd_figures() {
    return {
        {{{10, 10}, {10, 10}, {20, 10}, {30, 10}, {30.3, 20.7}}, true},
        {{{40, 40}, {60, 40}, {50, 40}, {70, 40}, {70, 45.0625}}, false},
        {{{80, 80}}, true},
        {{{90, 90}}, false},
        {{{100, 100}, {100, 100}}, false},
        {{{110, 110}, {110, 110}}, true},
        {{{0, 50}, {10, 60}, {0, 70}, {0, 50}}, true},
        {{{120, 120}, {140, 120}, {130, 120}}, true},
        {{{200, 200}, {210, 200}, {210, 210}, {200, 210}, {200, 205}}, true},
        {{{150.001953125, 150.998046875}, {160.0625, 150.4375}, {155.12345, 170.98765}}, true},
        {{{-5.5, 250}, {305.25, 260.75}, {-0.0001, 270}}, false},
    };
}

// Figures on a coarse grid drawn from a fixed seed: many points repeat or
// go on in a line.
std::vector<Figure> random_figures() {
    std::mt19937 rng(51);
    std::uniform_int_distribution<int> grid(0, 12), count(1, 40), coin(0, 1);
    std::vector<Figure> figures;
    for (int k = 0; k < 60; ++k) {
        Figure f;
        f.closed = coin(rng);
        const int n = count(rng);
        for (int i = 0; i < n; ++i) f.points.push_back({grid(rng) * 20.0 + k % 3 / 512.0, grid(rng) * 20.0});
        figures.push_back(std::move(f));
    }
    return figures;
}

class KeptPathsTest : public MachineTest {};

TEST_F(KeptPathsTest, CoordinatesAreWrittenAsCairoWritesThem) {
    // printf's rounding (to even at an exact half), then trailing zeros and
    // the point dropped, a negative zero written as zero.
    const std::pair<double, const char*> table[] = {
        {0, "0"},
        {-0.0, "0"},
        {-0.0001, "-0"},
        {0.0625, "0.062"},
        {0.1875, "0.188"},
        {2.5, "2.5"},
        {-2.0005, "-2.001"},
        {1048576, "1048576"},
        {-1048575.99609375, "-1048575.996"},
        {557.4765625, "557.477"},
        {0.0005, "0.001"},
        {123456789.0625, "123456789.062"},
        {1e17, "100000000000000000"},
    };
    char out[32];
    for (const auto& [v, want] : table) EXPECT_EQ(std::string(out, format_coordinate(v, out)), want) << v;
    // Against printf itself: every fixed point of cairo's in a stretch, and
    // values of every size drawn from a fixed seed.
    auto printf_form = [](double v) {
        if (v == 0) v = 0;
        char b[400];
        std::snprintf(b, sizeof b, "%.3f", v);
        std::string s = b;
        s.erase(s.find_last_not_of('0') + 1);
        if (s.back() == '.') s.pop_back();
        return s;
    };
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> unit(-1, 1);
    std::uniform_int_distribution<int> power(-12, 20);
    for (int i = -300000; i < 300000; ++i) {
        const double fixed = i / 256.0, any = unit(rng) * std::pow(10.0, power(rng));
        for (const double v : {fixed, any, fixed * 0.12, fixed / 0.12}) {
            const std::string got(out, format_coordinate(v, out));
            if (got != printf_form(v)) FAIL() << v << ": " << got << " against " << printf_form(v);
        }
    }
}

TEST_F(KeptPathsTest, PathsAreWrittenAsCairoWritesThem) {
    cairo_matrix_t identity, turned, flipped;
    cairo_matrix_init_identity(&identity);
    cairo_matrix_init(&turned, 0.3, 0.05, -0.02, 0.2, 0, 0);  // a pen in a space of its own
    cairo_matrix_init(&flipped, 1, 0, 0, -1, 0, 0);
    const Paint paints[] = {
        {"filled, winding", true, false, CAIRO_FILL_RULE_WINDING, CAIRO_LINE_CAP_BUTT, identity},
        {"filled, even-odd", true, false, CAIRO_FILL_RULE_EVEN_ODD, CAIRO_LINE_CAP_BUTT, identity},
        {"outlined, flat ends", false, true, CAIRO_FILL_RULE_WINDING, CAIRO_LINE_CAP_BUTT, identity},
        {"outlined, round ends", false, true, CAIRO_FILL_RULE_WINDING, CAIRO_LINE_CAP_ROUND, identity},
        {"outlined, square ends", false, true, CAIRO_FILL_RULE_WINDING, CAIRO_LINE_CAP_SQUARE, identity},
        {"filled and outlined", true, true, CAIRO_FILL_RULE_EVEN_ODD, CAIRO_LINE_CAP_BUTT, identity},
        {"filled and outlined, round ends", true, true, CAIRO_FILL_RULE_WINDING, CAIRO_LINE_CAP_ROUND, identity},
        {"outlined, pen flipped", false, true, CAIRO_FILL_RULE_WINDING, CAIRO_LINE_CAP_BUTT, flipped},
        {"filled and outlined, pen turned", true, true, CAIRO_FILL_RULE_WINDING, CAIRO_LINE_CAP_ROUND, turned},
    };
    const std::pair<const char*, std::vector<Figure>> sets[] = {{"odd figures", odd_figures()},
                                                                {"random figures", random_figures()}};
    for (const auto& [set_name, figures] : sets) {
        for (const Paint& p : paints) {
            SCOPED_TRACE(std::string(set_name) + ", " + p.name);
            const std::string cairo_own = finished_content(
                host("C:\\own.pdf"),
                [&](cairo_t* cr) {
                    add_figures(cr, figures);
                    paint(cr, p);
                },
                nullptr);
            KeptPaths kept(1);
            kept.set_page(1);
            const std::string written = finished_content(
                host("C:\\kept.pdf"),
                [&](cairo_t* cr) {
                    kept.begin();
                    keep_figures(kept, figures);
                    ASSERT_TRUE(kept.end());
                    kept.stand_in(cr, false);
                    paint(cr, p);
                },
                &kept);
            // In a turned pen's space the map is worked out from three
            // decimals: the last may differ.
            EXPECT_EQ(pdf_inspect::first_difference(pdf_inspect::painted_paths(cairo_own),
                                                    pdf_inspect::painted_paths(written), p.pen.xy != 0 ? 0.0011 : 0),
                      "");
        }
    }
}

TEST_F(KeptPathsTest, AnOutlineKeptInPiecesIsStrokedPieceByPiece) {
    // As the player strokes a long outline: the path filled whole, then
    // each piece stroked on its own; and a piece drawn alone.
    const std::vector<Figure> whole = random_figures();
    const std::vector<std::vector<Figure>> pieces = {{whole.begin(), whole.begin() + 20},
                                                     {whole.begin() + 20, whole.begin() + 21},
                                                     {whole.begin() + 21, whole.end()}};
    for (const bool fill : {true, false}) {
        SCOPED_TRACE(fill ? "filled and outlined" : "outlined");
        auto draw = [&](cairo_t* cr) {
            cairo_set_line_width(cr, 2);
            if (fill) {
                add_figures(cr, whole);
                cairo_set_source_rgb(cr, 0.2, 0.4, 0.8);
                cairo_fill(cr);
            }
            cairo_set_source_rgb(cr, 0, 0, 0);
            for (const auto& piece : pieces) {
                add_figures(cr, piece);
                cairo_stroke(cr);
            }
        };
        const std::string cairo_own = finished_content(host("C:\\own.pdf"), draw, nullptr);
        KeptPaths kept(1);
        kept.set_page(1);
        const std::string written = finished_content(
            host("C:\\kept.pdf"),
            [&](cairo_t* cr) {
                kept.begin();
                keep_figures(kept, whole);
                for (const auto& piece : pieces) {
                    kept.piece();
                    keep_figures(kept, piece);
                }
                ASSERT_TRUE(kept.end());
                cairo_set_line_width(cr, 2);
                if (fill) {
                    kept.stand_in(cr, false);
                    cairo_set_source_rgb(cr, 0.2, 0.4, 0.8);
                    cairo_fill(cr);
                }
                kept.stand_in(cr, true);
                cairo_set_source_rgb(cr, 0, 0, 0);
                cairo_stroke(cr);
            },
            &kept);
        EXPECT_EQ(pdf_inspect::first_difference(pdf_inspect::painted_paths(cairo_own),
                                                pdf_inspect::painted_paths(written), 0),
                  "");
        EXPECT_EQ(pdf_inspect::painted_paths(written).size(), fill ? 4u : 3u);
    }
}

TEST_F(KeptPathsTest, OnlyTheDocumentsOwnStandInsAreReplaced) {
    // Two kept paths painted over each other, each in place of its own
    // stand-in (compressed); a stand-in of another document's keeper, and
    // one of this document's with a corner moved by a unit, are no
    // stand-ins and stay as they are.
    const std::vector<Figure> first = {{{{10, 10}, {100, 10}, {100, 100}}, true}};
    const std::vector<Figure> second = {{{{20, 20}, {200, 20}, {20, 200}}, true}};
    KeptPaths kept(1), other(1);
    kept.set_page(1);
    other.set_page(1);
    const std::string written = finished_content(
        host("C:\\two.pdf"),
        [&](cairo_t* cr) {
            for (const auto* figures : {&first, &second}) {
                kept.begin();
                keep_figures(kept, *figures);
                ASSERT_TRUE(kept.end());
                kept.stand_in(cr, false);
                paint(cr, {"", true, true, CAIRO_FILL_RULE_WINDING, CAIRO_LINE_CAP_BUTT, {1, 0, 0, 1, 0, 0}});
            }
            other.begin();
            keep_figures(other, first);
            ASSERT_TRUE(other.end());
            other.stand_in(cr, false);
            cairo_fill(cr);
            kept.begin();
            keep_figures(kept, first);
            ASSERT_TRUE(kept.end());
            kept.stand_in(cr, false);
            cairo_path_t* path = cairo_copy_path(cr);
            cairo_new_path(cr);
            ASSERT_GT(path->num_data, 23);
            path->data[23].point.x += 1;  // the twelfth point
            cairo_append_path(cr, path);
            cairo_path_destroy(path);
            cairo_fill(cr);
        },
        &kept, true);
    const std::vector<std::string> paths = pdf_inspect::painted_paths(written);
    ASSERT_EQ(paths.size(), 4u);
    EXPECT_EQ(paths[0], "10 10 m 100 10 l 100 100 l h 10 10 m B");
    EXPECT_EQ(paths[1], "20 20 m 200 20 l 20 200 l h 20 20 m B");
    for (const size_t i : {2, 3})
        EXPECT_EQ(paths[i].rfind("-1048576 -1048576 m 1048576 -1048576 l ", 0), 0u) << paths[i];
    EXPECT_NE(paths[3].find(" -1048575 1048576 l h"), std::string::npos) << paths[3];
}

TEST_F(KeptPathsTest, StandInsAreFoundHoweverTheContentComesInPieces) {
    // A stroked stand-in as cairo writes it, among content that holds what
    // looks like paths inside strings, an inline image's data and a
    // comment, after round ends were set and a saved state restored. The
    // lone point of the path is closed where the ends are round.
    KeptPaths kept(1);
    kept.set_page(1);
    const std::string content = finished_content(
        host("C:\\one.pdf"),
        [&](cairo_t* cr) {
            kept.begin();
            keep_figures(kept, {{{{10, 10}, {100, 10}, {100, 100}}, true}, {{{50, 50}}, true}});
            ASSERT_TRUE(kept.end());
            kept.stand_in(cr, false);
            cairo_stroke(cr);
        },
        nullptr);
    const size_t from = content.find("-1048576 -1048576 m"), to = content.find(" S", from);
    ASSERT_NE(to, std::string::npos) << content;
    const std::string stand_in = content.substr(from, to + 2 - from);
    const std::string before =
        "1 J q 0 J BT /f-0-0 1 Tf (1 2 m \\) 3 4 l \\\\) Tj <3120> Tj ET % 5 6 m 7 8 l h f\n"
        "BI /W 2 /H 1 /BPC 8 /CS /G ID \x01 1 2 m EI\n Q ";
    const std::string after = "\n10 20 m 30 40 l S\n";
    const std::string path = "10 10 m 100 10 l 100 100 l h\n50 50 m h\n50 50 m S\n";
    auto spliced = [&](const std::string& input, size_t piece) {
        Pl_Buffer out("out");
        ContentSplice splice(kept, &out);
        for (size_t at = 0; at < input.size(); at += piece)
            splice.write(reinterpret_cast<const unsigned char*>(input.data() + at), std::min(piece, input.size() - at));
        splice.finish();
        EXPECT_EQ(splice.replaced(), 1u);
        auto buf = out.getBufferSharedPointer();
        return std::string(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
    };
    const std::string input = before + stand_in + after;
    for (const size_t piece : {size_t(1), size_t(2), size_t(7), input.size()}) {
        SCOPED_TRACE(piece);
        EXPECT_EQ(spliced(input, piece), before + path + after);
    }
    // Pieces as qpdf's decoding passes them on (64 KiB), after a page of
    // ordinary drawing, one ending at each byte of the stand-in.
    constexpr size_t kPiece = 65536;
    std::string drawing;
    while (drawing.size() < kPiece - 1000) drawing += "q 0.5 0 0 0.5 10 10 cm 1 2 m 3 4 l S Q\n";
    for (size_t cut = 0; cut <= stand_in.size(); ++cut) {
        SCOPED_TRACE("a piece ends " + std::to_string(cut) + " bytes into the stand-in");
        const std::string filler = drawing + std::string(kPiece - cut - drawing.size() - before.size(), '\n');
        const std::string out = spliced(before + filler + stand_in + after, kPiece);
        if (out != before + filler + path + after) {
            ADD_FAILURE() << out.substr(std::min(out.size(), before.size() + filler.size()));
            break;
        }
    }
}

}  // namespace
