// Long paths of a document's pages kept apart from cairo while the pages
// are drawn, and written as PDF path operators where their stand-ins stand
// when the document is finished.
//
// A kept path is held as cairo would hold it, in a nameless scratch file:
// each point rounded to cairo's fixed point (1/256 of a device unit), a
// point that goes on in a line's direction or repeats the last one left
// out, a closed figure followed by a move to its start; an outline stroked
// in pieces is kept as a path of its own, its pieces one after another. It
// is written as cairo writes a path: its points mapped into the space the
// stand-in was written in, three decimals, a lone point of a figure written
// only where it draws (a fill, or round ends).
//
// The stand-in is a closed figure of twelve points, far beyond any page on
// every side (so that no clip is left out and no drawing skipped for it),
// whose last points carry the kept path's number and a number drawn for the
// document: a path of the metafile cannot be taken for it. cairo writes
// every operation the player draws on a PDF page itself; were it to draw an
// image of part of a page in place of its operations, that image would show
// the stand-in.
#pragma once

#include <cairo.h>

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <qpdf/Pipeline.hh>

#include "platform/gdi/player.h"

namespace platform::pdfdraw::detail {

class KeptPaths final : public gdi::PathKeeper {
public:
    // Paths of fewer points are left to cairo.
    static constexpr uint64_t kMinPoints = 10'000;
    explicit KeptPaths(uint64_t min_points = kMinPoints);
    ~KeptPaths() override;
    KeptPaths(const KeptPaths&) = delete;
    KeptPaths& operator=(const KeptPaths&) = delete;

    // The page (from 1) that the paths taken from now on are drawn on.
    void set_page(int32_t page) { page_ = page; }
    // The pages that paths were taken on.
    const std::set<int32_t>& pages() const { return pages_; }
    bool empty() const { return paths_.empty(); }

    bool keeps(uint64_t points) const override;
    void begin() override;
    void move_to(double x, double y) override;
    void line_to(double x, double y) override;
    void close_path() override;
    void piece() override;
    bool end() override;
    void stand_in(cairo_t* cr, bool outline) override;

    // The points of a stand-in as cairo writes them, its move to its start
    // after it left out.
    static constexpr int kStandInPoints = 12;
    using Written = std::array<std::array<double, 2>, kStandInPoints>;
    struct Match {
        uint32_t path = 0;
        cairo_matrix_t map{};  // from cairo's device space to where the stand-in was written
    };
    // Which of the document's kept paths a figure written as `points` stands
    // for; nullopt when it stands for none.
    std::optional<Match> recognise(const Written& points) const;
    // Writes kept path `path` into `to` as PDF path operators painted by
    // `paint` (f, f*, S, B or B*), its points mapped by `map`, as cairo
    // writes a path (an outline's pieces each painted on its own);
    // `round_caps` for the line cap in force (where a line's ends are not
    // round, a figure of one point is left out of a stroke).
    void write(uint32_t path, const cairo_matrix_t& map, std::string_view paint, bool round_caps, Pipeline& to) const;

private:
    struct Fixed {
        int32_t x = 0, y = 0;
        bool operator==(const Fixed&) const = default;
    };
    enum class Op : char { None = 0, Move = 'm', Line = 'l', Close = 'h', Piece = 'p' };
    // Where a kept path's records lie in the file: a path's, or those of
    // an outline's pieces (each after a Piece record).
    struct Path {
        uint64_t offset = 0, bytes = 0;
        bool pieces = false;
    };

    void move_to_fixed(Fixed p);
    void line_to_fixed(Fixed p);
    void new_sub_path();
    void move_to_apply();
    void add(Op op, Fixed p);
    void drop_line();
    void put(Op op, Fixed p);
    void end_part();
    bool write_out();
    // Writes the records at [from, to) of the file as path operators into
    // `to`, each piece but the last ended by `stroke` (none: no pieces).
    void write_records(uint64_t from, uint64_t to, const cairo_matrix_t& map, bool round_ends, const char* stroke,
                       Pipeline& out) const;

    uint64_t min_points_;
    uint32_t nonce_;
    int fd_ = -1;
    bool failed_ = false;
    int32_t page_ = 0;
    std::set<int32_t> pages_;
    std::vector<Path> paths_;
    std::string pending_;   // records not yet in the file
    uint64_t written_ = 0;  // bytes in the file
    uint64_t start_ = 0;    // where the path being built starts
    bool pieces_ = false;   // its outline's pieces have begun
    uint64_t whole_ = 0;    // where they begin
    uint32_t last_ = 0;     // the number of the path ended last

    // The path being built, as cairo's path builds it: its last operation
    // (a line held until the next one, as cairo may drop it) and the one
    // before.
    bool has_current_ = false, needs_move_to_ = true;
    bool held_ = false;  // the last operation is a line not yet in the file
    Fixed current_, last_move_;
    Op last_op_ = Op::None, prev_op_ = Op::None;
    Fixed last_pt_, prev_pt_;
};

// `v` as cairo writes a path's coordinate: printf's "%.3f" without trailing
// zeros or a trailing point (0.0625 "0.062", 2.5 "2.5", -0.0001 "-0"), at
// most 1e20 from zero; the characters are put at `out` (room for 32), their
// count returned.
size_t format_coordinate(double v, char* out);

}  // namespace platform::pdfdraw::detail
