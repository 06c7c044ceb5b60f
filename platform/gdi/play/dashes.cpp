// Dashed strokes: the dashes a pattern makes along the current path, and
// a path of many dashes stroked in pieces that draw what one stroke of it
// draws.
#include "platform/gdi/play/play.h"

namespace platform::gdi::play {

namespace {

using Point = std::pair<double, double>;

struct PathDeleter {
    void operator()(cairo_path_t* p) const { cairo_path_destroy(p); }
};
using CairoPath = std::unique_ptr<cairo_path_t, PathDeleter>;

// The figures of a cairo path: where each starts and ends in its data.
struct FigureRange {
    int begin = 0, end = 0;
};

std::vector<FigureRange> figure_ranges(const cairo_path_t& p) {
    std::vector<FigureRange> out;
    for (int i = 0; i < p.num_data; i += p.data[i].header.length) {
        if (p.data[i].header.type == CAIRO_PATH_MOVE_TO || out.empty()) out.push_back({i, i});
        out.back().end = i + p.data[i].header.length;
    }
    return out;
}

// The points of a flattened figure, its first again at the end when it is
// closed (its closing segment), and the distance of each from its start.
bool figure_points(const cairo_path_t& p, const FigureRange& f, std::vector<Point>& pts, std::vector<double>& at) {
    pts.clear();
    at.clear();
    bool closed = false;
    for (int i = f.begin; i < f.end; i += p.data[i].header.length) {
        const cairo_path_data_t* e = &p.data[i];
        switch (e->header.type) {
            case CAIRO_PATH_MOVE_TO:
            case CAIRO_PATH_LINE_TO: pts.push_back({e[1].point.x, e[1].point.y}); break;
            case CAIRO_PATH_CLOSE_PATH:
                if (!pts.empty()) pts.push_back(pts.front());
                closed = true;
                break;
            default: break;  // a flattened path has no curves
        }
    }
    double d = 0;
    for (size_t i = 0; i < pts.size(); ++i) {
        if (i) d += std::hypot(pts[i].first - pts[i - 1].first, pts[i].second - pts[i - 1].second);
        at.push_back(d);
    }
    return closed;
}

double figure_length(const cairo_path_t& p, const FigureRange& f) {
    double length = 0, x = 0, y = 0, sx = 0, sy = 0;
    for (int i = f.begin; i < f.end; i += p.data[i].header.length) {
        const cairo_path_data_t* e = &p.data[i];
        switch (e->header.type) {
            case CAIRO_PATH_MOVE_TO: x = sx = e[1].point.x, y = sy = e[1].point.y; break;
            case CAIRO_PATH_LINE_TO:
                length += std::hypot(e[1].point.x - x, e[1].point.y - y);
                x = e[1].point.x, y = e[1].point.y;
                break;
            case CAIRO_PATH_CLOSE_PATH:
                length += std::hypot(sx - x, sy - y);
                x = sx, y = sy;
                break;
            default: break;
        }
    }
    return length;
}

// A dash pattern as cairo repeats it: an odd one twice over, so that its
// dashes are at even places.
struct Pattern {
    std::vector<double> d, start;
    double period = 0;

    explicit Pattern(const std::vector<double>& lengths) : d(lengths) {
        if (d.size() % 2) d.insert(d.end(), lengths.begin(), lengths.end());
        for (double v : d) start.push_back(period), period += v;
    }
    // Where the dash drawn at distance x along a figure began, and which of
    // the pattern's it is; false when x lies in a gap.
    bool dash_at(double x, double& begin, size_t& index) const {
        const double phase = x - std::floor(x / period) * period;
        for (size_t i = 0; i < d.size(); i += 2)
            if (phase >= start[i] && phase < start[i] + d[i]) {
                begin = x - (phase - start[i]), index = i;
                return true;
            }
        return false;
    }
    // The middle of the first gap past distance x.
    double gap_after(double x) const {
        double base = (std::floor(x / period) - 1) * period;
        for (int k = 0; k < 4; ++k, base += period)
            for (size_t i = 1; i < d.size(); i += 2)
                if (const double mid = base + start[i] + d[i] / 2; mid > x) return mid;
        return x + period;
    }
    // The middle of the last gap at or before distance x.
    double gap_at_or_before(double x) const {
        double base = (std::floor(x / period) + 1) * period;
        for (int k = 0; k < 4; ++k, base -= period)
            for (size_t i = d.size() - 1; i < d.size(); i -= 2)
                if (const double mid = base + start[i] + d[i] / 2; mid <= x) return mid;
        return x - period;
    }
    // The middle of the gap before dash `index`, which begins at x.
    double gap_before(double x, size_t index) const { return x - d[index == 0 ? d.size() - 1 : index - 1] / 2; }
};

// The point at distance x along a figure.
Point point_at(const std::vector<Point>& pts, const std::vector<double>& at, double x) {
    const size_t after = static_cast<size_t>(std::upper_bound(at.begin(), at.end(), x) - at.begin());
    const size_t k = std::clamp<size_t>(after, 1, pts.size() - 1) - 1;
    const double len = at[k + 1] - at[k];
    const double t = len > 0 ? std::clamp((x - at[k]) / len, 0.0, 1.0) : 0.0;
    return {pts[k].first + t * (pts[k + 1].first - pts[k].first), pts[k].second + t * (pts[k + 1].second - pts[k].second)};
}

// Whether the segment from a to b reaches into the box (x0, y0)-(x1, y1),
// and where it enters and leaves it (as fractions of the segment).
bool crosses(const Point& a, const Point& b, double x0, double y0, double x1, double y1, double& t0, double& t1) {
    t0 = 0, t1 = 1;
    const double dx = b.first - a.first, dy = b.second - a.second;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {a.first - x0, x1 - a.first, a.second - y0, y1 - a.second};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            if (q[i] < 0) return false;
            continue;
        }
        const double r = q[i] / p[i];
        if (p[i] < 0) {
            if (r > t1) return false;
            t0 = std::max(t0, r);
        } else {
            if (r < t0) return false;
            t1 = std::min(t1, r);
        }
    }
    return true;
}

// The part of a figure from distance `from` to `to`, as a line of points
// added to `out`.
void figure_part(const std::vector<Point>& pts, const std::vector<double>& at, double from, double to,
                 std::vector<Point>& out) {
    out.push_back(point_at(pts, at, from));
    for (auto i = static_cast<size_t>(std::upper_bound(at.begin(), at.end(), from) - at.begin());
         i < pts.size() && at[i] < to; ++i)
        out.push_back(pts[i]);
    out.push_back(point_at(pts, at, to));
}

}  // namespace

// How many dashes a pattern makes along the current path (its length
// measured in the user space the dashes are given in); 0 for a pattern
// cairo would not take.
double Player::dash_count(const std::vector<double>& d) {
    double period = 0;
    for (double v : d) {
        if (!finite(v) || v < 0) return 0;
        period += v;
    }
    if (period <= 1e-9) return 0;
    const CairoPath flat(cairo_copy_path_flat(cr_));
    double length = 0;
    if (flat->status == CAIRO_STATUS_SUCCESS)
        for (const FigureRange& f : figure_ranges(*flat)) length += figure_length(*flat, f);
    const double n = length / period * std::max<size_t>(1, d.size() / 2);
    return finite(n) ? std::max(n, 1.0) : 1e300;
}

// Strokes the current path with the dash pattern `d` (as stroke() set the
// pen up: width, caps, joins, colour and the user space of the pattern) in
// pieces of about `per_stroke` dashes, each a stroke of its own: cairo holds
// the outline of a whole stroke while it draws it. A figure is cut in the
// middle of gaps, so that each dash is drawn whole by one piece, with its
// caps and joins, as one stroke of the path draws it; a closed figure whose
// first and last dashes meet at its start has them drawn as one dash,
// joined there. Figures of few dashes are stroked as they are, several in
// one piece. Where a line drawn twice does not draw the same (a raster
// operation that inverts or multiplies), the pieces are drawn together
// first and put down with that operation at once. Only the parts of a long
// figure that reach into the clip are stroked (and of the others, those
// that do), and only the dashes stroked
// count, `work` each, against the page's budget: when they go beyond it,
// nothing is drawn. The path is kept. False when the path could not be
// read: nothing is drawn.
bool Player::stroke_dashes(const std::vector<double>& d, double per_stroke, double work, cairo_operator_t op) {
    const Pattern pat(d);
    cairo_matrix_t user;
    cairo_get_matrix(cr_, &user);
    const CairoPath path(cairo_copy_path(cr_));
    const CairoPath flat(cairo_copy_path_flat(cr_));
    if (path->status != CAIRO_STATUS_SUCCESS || flat->status != CAIRO_STATUS_SUCCESS) return false;
    const std::vector<FigureRange> figures = figure_ranges(*path), flat_figures = figure_ranges(*flat);
    if (figures.size() != flat_figures.size()) return false;

    // What the clip lets through, in the pattern's user space, wide enough
    // for a dash's caps and joins.
    double x0, y0, x1, y1;
    cairo_clip_extents(cr_, &x0, &y0, &x1, &y1);
    const double margin = cairo_get_line_width(cr_) / 2 * std::max(cairo_get_miter_limit(cr_), 1.5) + 1;
    x0 -= margin, y0 -= margin, x1 += margin, y1 += margin;

    const double pairs = static_cast<double>(pat.d.size() / 2);
    const double piece_length = std::max(1.0, std::floor(per_stroke / pairs)) * pat.period;
    const uint64_t most_points = std::max<uint64_t>(opt_.max_stroke_points, 3);

    // How a figure is drawn: whole, with the pattern from its start, or
    // (a long one) as the dash that meets at a closed figure's start and
    // the stretches of it that reach into the clip, each widened to the
    // middles of the gaps around it.
    struct Plan {
        bool whole = true;
        bool outside = false;  // wholly outside the clip: nothing to draw
        double dashes = 0;
        double last = -1;  // where the last dash of a closed figure begins, when it runs on into the first
        size_t last_index = 0;
        std::vector<std::pair<double, double>> stretches;
    };
    std::vector<Point> pts, part;
    std::vector<double> at;
    auto plan = [&](size_t f, bool& closed) {
        Plan p;
        const double length = figure_length(*flat, flat_figures[f]);
        p.dashes = length / pat.period * pairs;
        const auto points = static_cast<uint64_t>(flat_figures[f].end - flat_figures[f].begin);
        if (p.dashes <= per_stroke && points <= most_points) {
            double lx = INFINITY, ly = INFINITY, hx = -INFINITY, hy = -INFINITY;
            for (int i = flat_figures[f].begin; i < flat_figures[f].end; i += flat->data[i].header.length) {
                if (flat->data[i].header.type == CAIRO_PATH_CLOSE_PATH) continue;
                const cairo_path_data_t& q = flat->data[i + 1];
                lx = std::min(lx, q.point.x), hx = std::max(hx, q.point.x);
                ly = std::min(ly, q.point.y), hy = std::max(hy, q.point.y);
            }
            p.outside = hx < x0 || lx > x1 || hy < y0 || ly > y1;
            if (p.outside) p.dashes = 0;
            return p;
        }
        p.whole = false;
        p.dashes = 0;
        closed = figure_points(*flat, flat_figures[f], pts, at);
        if (pts.size() < 2) return p;
        const double end = at.back();
        double from = 0, to = end;
        if (closed && pat.d[0] > 0 && pat.dash_at(end, p.last, p.last_index)) {
            p.dashes += 1;
            from = pat.gap_after(pat.d[0] - 1e-9 * pat.period);
            to = pat.gap_before(p.last, p.last_index);
        } else {
            p.last = -1;
        }
        std::vector<std::pair<double, double>> seen;
        for (size_t k = 0; k + 1 < pts.size(); ++k) {
            double t0, t1;
            if (!crosses(pts[k], pts[k + 1], x0, y0, x1, y1, t0, t1)) continue;
            const double len = at[k + 1] - at[k], a = at[k] + t0 * len, b = at[k] + t1 * len;
            if (!seen.empty() && a <= seen.back().second + 2 * pat.period)
                seen.back().second = std::max(seen.back().second, b);
            else
                seen.push_back({a, b});
        }
        double done = from;
        for (const auto& [a, b] : seen) {
            const double start = std::max({from, done, pat.gap_at_or_before(a)});
            const double stop = std::min(to, pat.gap_after(b));
            if (start < stop) {
                p.stretches.push_back({start, stop});
                p.dashes += (stop - start) / pat.period * pairs;
            }
            done = std::max(done, stop);
        }
        return p;
    };

    // What is drawn counts first: nothing is drawn beyond the budget.
    double total = 0;
    for (size_t f = 0; f < figures.size(); ++f) {
        bool closed = false;
        total += plan(f, closed).dashes;
    }
    charge(total * work);
    if (over_budget()) return true;

    const bool together = op != CAIRO_OPERATOR_OVER && op != CAIRO_OPERATOR_LIGHTEN;
    if (together) {
        cairo_push_group(cr_);
        cairo_set_operator(cr_, CAIRO_OPERATOR_OVER);
    }
    auto stroke_line = [&](const std::vector<Point>& line, const double* offset) {
        if (line.size() < 2) return;
        cairo_new_path(cr_);
        cairo_move_to(cr_, line[0].first, line[0].second);
        for (size_t i = 1; i < line.size(); ++i) cairo_line_to(cr_, line[i].first, line[i].second);
        if (offset)
            cairo_set_dash(cr_, pat.d.data(), static_cast<int>(pat.d.size()), *offset);
        else
            cairo_set_dash(cr_, nullptr, 0, 0);
        cairo_stroke(cr_);
        drew();
    };
    // Figures stroked whole, several together.
    double batch_dashes = 0;
    uint64_t batch_points = 0;
    auto flush = [&] {
        if (batch_points) {
            cairo_set_dash(cr_, pat.d.data(), static_cast<int>(pat.d.size()), 0);
            cairo_stroke(cr_);
            drew();
        }
        cairo_new_path(cr_);
        batch_dashes = 0, batch_points = 0;
    };
    cairo_new_path(cr_);

    for (size_t f = 0; f < figures.size(); ++f) {
        bool closed = false;
        const Plan p = plan(f, closed);
        if (p.outside) continue;
        if (p.whole) {
            const auto points = static_cast<uint64_t>(flat_figures[f].end - flat_figures[f].begin);
            if (batch_dashes + p.dashes > per_stroke || batch_points + points > most_points) flush();
            cairo_path_t one{CAIRO_STATUS_SUCCESS, path->data + figures[f].begin, figures[f].end - figures[f].begin};
            cairo_append_path(cr_, &one);
            batch_dashes += p.dashes, batch_points += points;
            continue;
        }
        flush();
        if (p.last >= 0) {
            // A closed figure's last dash runs on into its first, at its start.
            part.clear();
            figure_part(pts, at, p.last, at.back(), part);
            std::vector<Point> first;
            figure_part(pts, at, 0, pat.d[0], first);
            part.insert(part.end(), first.begin() + 1, first.end());
            stroke_line(part, nullptr);
        }
        // Pieces of about piece_length (and most_points points), each cut
        // in the middle of a gap.
        for (auto [start, stop] : p.stretches) {
            while (start < stop) {
                double cut = std::min(pat.gap_after(start + piece_length), stop);
                part.clear();
                figure_part(pts, at, start, cut, part);
                if (part.size() > most_points && cut < stop) {
                    // Fewer points: cut at the first gap past the last point kept.
                    const auto next = static_cast<size_t>(std::upper_bound(at.begin(), at.end(), start) - at.begin());
                    const size_t i = std::min<size_t>(next + most_points, at.size() - 1);
                    cut = std::min(cut, pat.gap_after(std::max(at[i], start)));
                    part.clear();
                    figure_part(pts, at, start, cut, part);
                }
                stroke_line(part, &start);
                start = cut;
            }
        }
    }
    flush();

    if (together) {
        cairo_pop_group_to_source(cr_);
        cairo_set_operator(cr_, op);
        cairo_identity_matrix(cr_);
        cairo_paint(cr_);
        drew();
    }
    cairo_set_dash(cr_, nullptr, 0, 0);
    cairo_new_path(cr_);
    cairo_set_matrix(cr_, &user);
    cairo_append_path(cr_, path.get());
    return true;
}

}  // namespace platform::gdi::play
