// Clipping: regions in device pixels and paths in cairo's device space,
// set up again on the context whenever the clip changes.
#include "platform/gdi/play/play.h"

namespace platform::gdi::play {

namespace {

RegionPtr everything() {
    cairo_rectangle_int_t r{-kHuge, -kHuge, 2 * kHuge, 2 * kHuge};
    return own_region(cairo_region_create_rectangle(&r));
}

}  // namespace

// The clip changed: it is set up on the context before the next drawing,
// for what that drawing covers. A page may change its clip over and over
// (saving its state and narrowing the clip each time) and draw only at the
// end; setting a long clip path up for every change would cost its length
// each time.
void Player::apply_clip() { clip_changed_ = true; }

namespace {

// Whether the segment from a to b meets the closed box.
bool meets(double ax, double ay, double bx, double by, const cairo_rectangle_t& box) {
    const double x0 = box.x, y0 = box.y, x1 = box.x + box.width, y1 = box.y + box.height;
    if ((ax < x0 && bx < x0) || (ax > x1 && bx > x1) || (ay < y0 && by < y0) || (ay > y1 && by > y1)) return false;
    if ((ax >= x0 && ax <= x1 && ay >= y0 && ay <= y1) || (bx >= x0 && bx <= x1 && by >= y0 && by <= y1)) return true;
    // The corners on both sides of the segment's line: it crosses the box.
    int below = 0, above = 0;
    for (const auto& [cx, cy] : {std::pair{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}) {
        const double side = (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
        below += side <= 0, above += side >= 0;
    }
    return below && above;
}

// Where `box` (cairo device space) lies against the inside of `path` moved
// by (dx, dy), filled with `rule`: wholly inside, wholly outside, or
// across its outline (also when the path's numbers are not usable).
// `points` receives the points looked at.
Cover cover(const PathData& path, double dx, double dy, cairo_fill_rule_t rule, const cairo_rectangle_t& box,
            uint64_t& points) {
    const double px = box.x + box.width / 2, py = box.y + box.height / 2;
    long winding = 0;
    double sx = 0, sy = 0, x = 0, y = 0;
    bool open = false;
    // Adds the segment to (bx, by); false when it meets the box.
    auto edge = [&](double bx, double by) {
        if (meets(x, y, bx, by, box)) return false;
        const double side = (bx - x) * (py - y) - (by - y) * (px - x);
        if (y <= py && by > py && side > 0) ++winding;
        if (y > py && by <= py && side < 0) --winding;
        x = bx, y = by;
        return true;
    };
    const auto& d = path.data;
    for (size_t i = 0; i < d.size(); i += d[i].header.length) {
        if (d[i].header.length < 1 || i + d[i].header.length > d.size()) return Cover::Across;
        ++points;
        const cairo_path_data_t* e = &d[i];
        const double ex = e->header.length > 1 ? e[1].point.x + dx : 0, ey = e->header.length > 1 ? e[1].point.y + dy : 0;
        if (!std::isfinite(ex) || !std::isfinite(ey)) return Cover::Across;
        switch (e->header.type) {
            case CAIRO_PATH_MOVE_TO:
                // A figure is filled as if closed.
                if (open && !edge(sx, sy)) return Cover::Across;
                sx = x = ex, sy = y = ey;
                open = true;
                break;
            case CAIRO_PATH_LINE_TO:
                if (!edge(ex, ey)) return Cover::Across;
                break;
            case CAIRO_PATH_CLOSE_PATH:
                if (open && !edge(sx, sy)) return Cover::Across;
                open = false;
                break;
            default: return Cover::Across;  // a curve: only flattened paths are looked at
        }
    }
    if (open && !edge(sx, sy)) return Cover::Across;
    const bool inside = rule == CAIRO_FILL_RULE_EVEN_ODD ? winding % 2 != 0 : winding != 0;
    return inside ? Cover::Inside : Cover::Outside;
}

// The part of `path` (moved by dx, dy; lines only) within `box`: each
// figure cut at the box's four sides in turn. Within the box it has the
// inside the path has, by either fill rule (what a cut takes away lies
// outside the box), so clipping with it and the box clips as the path and
// the box do. Null for a path that is not all lines.
PathPtr cut_to(const PathData& path, double dx, double dy, const cairo_rectangle_t& box) {
    // Kept from cut to cut: a page may cut long paths for every drawing.
    thread_local std::vector<std::pair<double, double>> figure, next;
    thread_local std::vector<cairo_path_data_t> made;
    figure.clear();
    made.clear();
    auto flush = [&] {
        // Sides: x >= left, x <= right, y >= top, y <= bottom.
        const double lim[4] = {box.x, box.x + box.width, box.y, box.y + box.height};
        for (int side = 0; side < 4 && !figure.empty(); ++side) {
            const bool along_x = side < 2, below = side % 2 == 0;
            auto in = [&](const std::pair<double, double>& p) {
                const double v = along_x ? p.first : p.second;
                return below ? v >= lim[side] : v <= lim[side];
            };
            next.clear();
            for (size_t i = 0; i < figure.size(); ++i) {
                const auto& a = figure[i];
                const auto& b = figure[(i + 1) % figure.size()];
                if (in(a)) next.push_back(a);
                if (in(a) != in(b)) {
                    const double av = along_x ? a.first : a.second, bv = along_x ? b.first : b.second;
                    const double t = (lim[side] - av) / (bv - av);
                    next.push_back({a.first + t * (b.first - a.first), a.second + t * (b.second - a.second)});
                }
            }
            figure.swap(next);
        }
        if (figure.size() >= 3) {
            for (size_t i = 0; i < figure.size(); ++i) {
                cairo_path_data_t h, pt;
                h.header.type = i == 0 ? CAIRO_PATH_MOVE_TO : CAIRO_PATH_LINE_TO;
                h.header.length = 2;
                pt.point.x = figure[i].first, pt.point.y = figure[i].second;
                made.push_back(h);
                made.push_back(pt);
            }
            cairo_path_data_t close;
            close.header.type = CAIRO_PATH_CLOSE_PATH;
            close.header.length = 1;
            made.push_back(close);
        }
        figure.clear();
    };
    const auto& d = path.data;
    for (size_t i = 0; i < d.size(); i += d[i].header.length) {
        if (d[i].header.length < 1 || i + d[i].header.length > d.size()) return nullptr;
        switch (d[i].header.type) {
            case CAIRO_PATH_MOVE_TO:
                flush();
                [[fallthrough]];
            case CAIRO_PATH_LINE_TO:
                if (d[i].header.length < 2) return nullptr;
                figure.push_back({d[i + 1].point.x + dx, d[i + 1].point.y + dy});
                break;
            case CAIRO_PATH_CLOSE_PATH: {
                // A figure that goes on after its close starts at its first point.
                const auto first = figure.empty() ? std::pair{0.0, 0.0} : figure.front();
                const bool had = !figure.empty();
                flush();
                if (had) figure.push_back(first);
                break;
            }
            default: return nullptr;
        }
    }
    // A figure of its first point alone (left by a close) draws nothing.
    if (figure.size() == 1) figure.clear();
    flush();
    auto out = std::make_shared<PathData>();
    out->data.assign(made.begin(), made.end());
    return out;
}

// Calls `edge` with each edge of a path of lines, the closing edge of every
// figure included (a figure is filled as if closed); false for a path with
// curves or whose data does not hold up.
template <typename F>
bool for_each_edge(const PathData& path, F edge) {
    double sx = 0, sy = 0, x = 0, y = 0;
    bool open = false;
    const auto& d = path.data;
    for (size_t i = 0; i < d.size(); i += d[i].header.length) {
        if (d[i].header.length < 1 || i + d[i].header.length > d.size()) return false;
        switch (d[i].header.type) {
            case CAIRO_PATH_MOVE_TO:
                if (d[i].header.length < 2) return false;
                if (open) edge(x, y, sx, sy);
                sx = x = d[i + 1].point.x, sy = y = d[i + 1].point.y;
                open = true;
                break;
            case CAIRO_PATH_LINE_TO:
                if (d[i].header.length < 2) return false;
                edge(x, y, d[i + 1].point.x, d[i + 1].point.y);
                x = d[i + 1].point.x, y = d[i + 1].point.y;
                break;
            case CAIRO_PATH_CLOSE_PATH:
                if (open) edge(x, y, sx, sy);
                x = sx, y = sy;
                open = false;
                break;
            default: return false;
        }
    }
    if (open) edge(x, y, sx, sy);
    return true;
}

// The box around a clip path, and the disc around its middle that no edge
// enters, with the path's winding number there (see ClipPath). A curved
// path is looked at flattened: the curves lie within kTolerance of it.
void measure(ClipPath& c) {
    const PathData& lines = c.flat ? *c.flat : *c.path;
    const double slack = c.flat ? kTolerance : 0;
    Box b{INFINITY, INFINITY, -INFINITY, -INFINITY};
    const bool plain = for_each_edge(lines, [&](double ax, double ay, double, double) {
        b.x0 = std::min(b.x0, ax), b.y0 = std::min(b.y0, ay), b.x1 = std::max(b.x1, ax), b.y1 = std::max(b.y1, ay);
    });
    if (!plain || !std::isfinite(b.x0 + b.y0 + b.x1 + b.y1)) {
        // Nothing is known of it: every drawing is set up with it whole.
        c.bounds = plain && b.x0 == INFINITY ? Box{1, 1, 0, 0} : Box::everything();
        return;
    }
    c.bounds = b.wider(slack);
    c.cx = (b.x0 + b.x1) / 2, c.cy = (b.y0 + b.y1) / 2;
    // The inner box has the bounds' proportions: edges are measured in
    // their half sides (hx, hy), the box grown until one meets it.
    const double hx = (b.x1 - b.x0) / 2, hy = (b.y1 - b.y0) / 2;
    double nearest = INFINITY, scaled = hx > 0 && hy > 0 ? INFINITY : 0;
    long winding = 0;
    for_each_edge(lines, [&](double ax, double ay, double bx, double by) {
        const double ex = bx - ax, ey = by - ay, len2 = ex * ex + ey * ey;
        const double t = len2 > 0 ? std::clamp(((c.cx - ax) * ex + (c.cy - ay) * ey) / len2, 0.0, 1.0) : 0;
        nearest = std::min(nearest, std::hypot(ax + t * ex - c.cx, ay + t * ey - c.cy));
        if (scaled > 0) {
            // The edge's least distance in half sides (the larger of the
            // two), found where a distance is 0, where both are equal, or
            // at an end.
            const double u = (ax - c.cx) / hx, du = ex / hx, v = (ay - c.cy) / hy, dv = ey / hy;
            auto at = [&](double s) {
                if (s >= 0 && s <= 1) scaled = std::min(scaled, std::max(std::fabs(u + s * du), std::fabs(v + s * dv)));
            };
            at(0), at(1);
            if (du != 0) at(-u / du);
            if (dv != 0) at(-v / dv);
            if (du != dv) at((v - u) / (du - dv));
            if (du != -dv) at(-(v + u) / (du + dv));
        }
        const double side = ex * (c.cy - ay) - ey * (c.cx - ax);
        if (ay <= c.cy && by > c.cy && side > 0) ++winding;
        if (ay > c.cy && by <= c.cy && side < 0) --winding;
    });
    c.winding = winding;
    c.reach = std::max(0.0, (nearest - slack) * (1 - 1e-9));
    const double k = scaled * (1 - 1e-9);
    if (k > 0 && std::isfinite(k) && hx * k > slack && hy * k > slack)
        c.inner = Box{c.cx - hx * k, c.cy - hy * k, c.cx + hx * k, c.cy + hy * k}.wider(-slack);
}

}  // namespace

// A clip path in cairo device space, flattened beside it when it has
// curves. Keeping it counts as clip work: its points, and what a path
// costs beyond them.
ClipPath Player::clip_path(PathPtr path) {
    ClipPath c;
    c.path = std::move(path);
    const bool curved = std::any_of(c.path->data.begin(), c.path->data.end(), [](const cairo_path_data_t& e) {
        return e.header.type == CAIRO_PATH_CURVE_TO;
    });
    if (curved) {
        PathPtr keep;
        if (in_path_) keep = copy_path(cr_);
        cairo_identity_matrix(cr_);
        cairo_new_path(cr_);
        append_path(cr_, *c.path);
        c.flat = copy_path(cr_, true);
        cairo_new_path(cr_);
        if (keep) append_path(cr_, *keep);
    }
    measure(c);
    clip_work_ += kClipPathWork + c.path->data.size() + (c.flat ? c.flat->data.size() : 0);
    return c;
}

// Where `box` lies against the inside of clip path `c` of the device
// context's list; `looked` receives the points looked at.
Cover Player::where(const ClipPath& c, const Box& box, uint64_t& looked) const {
    const double dx = dc_.clip_paths.dx(c), dy = dc_.clip_paths.dy(c);
    if (!c.bounds.moved(dx, dy).meets(box)) return Cover::Outside;
    // An excluding path lets through what lies outside it: what its
    // even-odd fill leaves out (a path is excluded so only where that is
    // its own fill, see excludes_as_path).
    const cairo_fill_rule_t rule = c.exclude ? CAIRO_FILL_RULE_EVEN_ODD : c.rule;
    const double px = c.cx + dx, py = c.cy + dy;
    const double fx = std::max(std::fabs(box.x0 - px), std::fabs(box.x1 - px));
    const double fy = std::max(std::fabs(box.y0 - py), std::fabs(box.y1 - py));
    if ((c.reach > 0 && fx * fx + fy * fy < c.reach * c.reach) || (!c.inner.empty() && c.inner.moved(dx, dy).holds(box))) {
        const bool in = rule == CAIRO_FILL_RULE_EVEN_ODD ? c.winding % 2 != 0 : c.winding != 0;
        return in ? Cover::Inside : Cover::Outside;
    }
    return cover(c.flat ? *c.flat : *c.path, dx, dy, rule, {box.x0, box.y0, box.x1 - box.x0, box.y1 - box.y0},
                 looked);
}

// The extents of the clip region in cairo's device space.
Box Player::region_box() const {
    cairo_rectangle_int_t e;
    cairo_region_get_extents(dc_.clip_region.get(), &e);
    Box b{INFINITY, INFINITY, -INFINITY, -INFINITY};
    for (const auto& [x, y] : {std::pair{double(e.x), double(e.y)},
                               {double(e.x) + e.width, double(e.y)},
                               {double(e.x), double(e.y) + e.height},
                               {double(e.x) + e.width, double(e.y) + e.height}}) {
        double cx = x, cy = y;
        cairo_matrix_transform_point(&d2c_, &cx, &cy);
        b.x0 = std::min(b.x0, cx), b.y0 = std::min(b.y0, cy), b.x1 = std::max(b.x1, cx), b.y1 = std::max(b.y1, cy);
    }
    return b;
}

namespace {

// The context's drawing state and current path, held while the clip is
// set up again beneath them: restoring a frame drops them. Held in the
// user space in effect when it is taken, in which the source was set.
class Held {
public:
    explicit Held(cairo_t* cr) : cr_(cr) {
        cairo_get_matrix(cr, &matrix_);
        source_ = cairo_pattern_reference(cairo_get_source(cr));
        op_ = cairo_get_operator(cr);
        rule_ = cairo_get_fill_rule(cr);
        width_ = cairo_get_line_width(cr);
        cap_ = cairo_get_line_cap(cr);
        join_ = cairo_get_line_join(cr);
        miter_ = cairo_get_miter_limit(cr);
        tolerance_ = cairo_get_tolerance(cr);
        antialias_ = cairo_get_antialias(cr);
        dash_.resize(static_cast<size_t>(std::max(0, cairo_get_dash_count(cr))));
        cairo_get_dash(cr, dash_.data(), &offset_);
        path_ = copy_path(cr);
        cairo_set_matrix(cr, &matrix_);
    }
    ~Held() {
        // A source is tied to the user space it is set in: the drawing's,
        // not the device space the clip was set up in.
        cairo_set_matrix(cr_, &matrix_);
        cairo_set_source(cr_, source_);
        cairo_pattern_destroy(source_);
        cairo_set_operator(cr_, op_);
        cairo_set_fill_rule(cr_, rule_);
        cairo_set_line_width(cr_, width_);
        cairo_set_line_cap(cr_, cap_);
        cairo_set_line_join(cr_, join_);
        cairo_set_miter_limit(cr_, miter_);
        cairo_set_tolerance(cr_, tolerance_);
        cairo_set_antialias(cr_, antialias_);
        cairo_set_dash(cr_, dash_.data(), static_cast<int>(dash_.size()), offset_);
        cairo_new_path(cr_);
        cairo_identity_matrix(cr_);
        append_path(cr_, *path_);
        cairo_set_matrix(cr_, &matrix_);
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

private:
    cairo_t* cr_;
    cairo_matrix_t matrix_;
    cairo_pattern_t* source_;
    cairo_operator_t op_;
    cairo_fill_rule_t rule_;
    double width_, miter_, tolerance_, offset_ = 0;
    cairo_line_cap_t cap_;
    cairo_line_join_t join_;
    cairo_antialias_t antialias_;
    std::vector<double> dash_;
    PathPtr path_;
};

}  // namespace

// Sets the device context's clip up on the context for a drawing that
// reaches no further than `drawing` (cairo's device space; null: anywhere),
// in two frames: the region, and above it the clip paths that cross what
// the drawing can show (where it reaches within the region's box). A path
// that holds that box whole is left out, one that reaches beyond it is cut
// to it, and one the box lies wholly outside of lets nothing through: a
// vector surface writes a drawing's clip paths with it, and a page that
// draws many small things under many clip paths, or under one long one,
// would otherwise have every path written again for each. A clip set up
// stands for the drawings within the box it was set up for until the clip
// changes (where it holds paths, for that box alone: another may need
// fewer of them). False when nothing of the drawing can show: it need not
// be drawn.
bool Player::clip_for(const Reach* drawing) {
    stroke_joined();  // drawn before anything else, under the clip they were set up for
    Box want = Box::everything();
    if (drawing) {
        const Box& c = drawing->core;
        if (c.empty()) return false;
        if (dc_.clip_paths.size() > 0 && std::isfinite(c.x0 + c.y0 + c.x1 + c.y1 + drawing->widen))
            want = want.meet(c.wider(drawing->widen + 1));
    }
    const RegionPtr& region = dc_.clip_region;
    const bool same_region =
        set_region_ == region || (set_region_ && region && cairo_region_equal(set_region_.get(), region.get()));
    const bool same_paths = set_paths_.same_as(dc_.clip_paths);
    clip_changed_ = false;
    if (!(same_region && same_paths && set_box_.holds(want) &&
          (set_nothing_ || set_parts_.empty() ||
           (want.x0 == set_box_.x0 && want.y0 == set_box_.y0 && want.x1 == set_box_.x1 && want.y1 == set_box_.y1))))
        set_up(want, same_region);
    // cairo writes the clip again unless the drawing covers all it lets
    // through, as the last one did.
    covers_ = drawing && drawing->core.holds(set_extents_);
    return !set_nothing_;
}

// Sets the clip up for drawings within `want` (see clip_for).
void Player::set_up(const Box& want, bool same_region) {
    const RegionPtr& region = dc_.clip_region;
    Box box = want;
    bool nothing = region && cairo_region_is_empty(region.get());
    if (region && !nothing) box = box.meet(region_box());
    nothing = nothing || box.empty();
    std::vector<SetPath> parts;
    uint64_t looked = 0;
    if (!nothing) {
        // Cut a little outside the box, so that where both clip a drawing
        // the region's own edge does.
        const Box edge = box.wider(1);
        for (const ClipPath& c : dc_.clip_paths) {
            const Cover w = where(c, box, looked);
            if (w != Cover::Across) {
                if ((w == Cover::Inside) == c.exclude) {
                    nothing = true;
                    break;
                }
                continue;
            }
            SetPath part{c.path, dc_.clip_paths.dx(c), dc_.clip_paths.dy(c), c.exclude, c.rule};
            if (!edge.holds(c.bounds.moved(part.dx, part.dy))) {
                const PathData& lines = c.flat ? *c.flat : *c.path;
                looked += lines.data.size();
                const cairo_rectangle_t cut_box{edge.x0, edge.y0, edge.x1 - edge.x0, edge.y1 - edge.y0};
                // Whole where the cut would be no shorter (a curved path
                // is cut flattened).
                PathPtr cut = cut_to(lines, part.dx, part.dy, cut_box);
                if (cut && cut->data.size() < c.path->data.size()) {
                    part.path = std::move(cut);
                    part.dx = part.dy = 0;
                }
            }
            parts.push_back(std::move(part));
        }
    }
    if (nothing) parts.clear();
    looked_ += looked;
    clip_work_ += looked_ / kClipLookPerUnit;
    looked_ %= kClipLookPerUnit;

    if (!same_region || !(parts == set_parts_) || nothing != set_nothing_) {
        Held held(cr_);
        cairo_restore(cr_);  // the paths' frame
        if (!same_region) {
            cairo_restore(cr_);  // the region's frame
            cairo_save(cr_);
            if (region) {
                // Corners taken to cairo's device space by hand, so that the
                // "everything" rectangle stays within cairo's coordinate range.
                cairo_new_path(cr_);
                cairo_identity_matrix(cr_);
                const int n = cairo_region_num_rectangles(region.get());
                clip_work_ += static_cast<uint64_t>(n);
                for (int i = 0; i < n; ++i) {
                    cairo_rectangle_int_t r;
                    cairo_region_get_rectangle(region.get(), i, &r);
                    const double xs[4] = {double(r.x), double(r.x) + r.width, double(r.x) + r.width, double(r.x)};
                    const double ys[4] = {double(r.y), double(r.y), double(r.y) + r.height, double(r.y) + r.height};
                    for (int k = 0; k < 4; ++k) {
                        double x = xs[k], y = ys[k];
                        cairo_matrix_transform_point(&d2c_, &x, &y);
                        x = std::clamp(x, -kFar, kFar), y = std::clamp(y, -kFar, kFar);
                        k == 0 ? cairo_move_to(cr_, x, y) : cairo_line_to(cr_, x, y);
                    }
                    cairo_close_path(cr_);
                }
                cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
                cairo_clip(cr_);
            }
        }
        cairo_save(cr_);
        set_parts(parts, nothing);
        cairo_identity_matrix(cr_);
        cairo_clip_extents(cr_, &set_extents_.x0, &set_extents_.y0, &set_extents_.x1, &set_extents_.y1);
        clean_ = false;
    }
    write_ = 0;
    for (const SetPath& p : parts) write_ += p.path->data.size() + kClipWritePerPath;
    write_ = (write_ + kClipWritePerUnit - 1) / kClipWritePerUnit;
    set_region_ = region;
    set_paths_ = dc_.clip_paths;
    set_parts_ = std::move(parts);
    set_box_ = want;
    set_nothing_ = nothing;
}

// Clips the paths' frame, just set up, with `parts` (or to nothing).
// Each path counts: cairo copies it, and keeps it with the drawings made
// under it.
void Player::set_parts(const std::vector<SetPath>& parts, bool nothing) {
    cairo_new_path(cr_);
    cairo_identity_matrix(cr_);
    if (nothing) {
        cairo_clip(cr_);  // an empty path: nothing is drawn
        return;
    }
    for (const SetPath& p : parts) {
        cairo_identity_matrix(cr_);
        cairo_new_path(cr_);
        if (p.exclude) {
            cairo_rectangle(cr_, -kFar, -kFar, 2 * kFar, 2 * kFar);
            cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_EVEN_ODD);
        } else {
            cairo_set_fill_rule(cr_, p.rule);
        }
        if (p.dx != 0 || p.dy != 0) cairo_translate(cr_, p.dx, p.dy);
        append_path(cr_, *p.path);
        cairo_clip(cr_);
        clip_work_ += kClipPathWork + (p.path->data.size() + kClipSetUpPerUnit - 1) / kClipSetUpPerUnit;
    }
}

// Where a drawing of the current path reaches: its extents in cairo's
// device space (empty for a path without points), and `widen` beyond.
Reach Player::path_reach(double widen) {
    Reach r{{1, 1, 0, 0}, widen};
    if (!cairo_has_current_point(cr_)) return r;
    cairo_matrix_t m;
    cairo_get_matrix(cr_, &m);
    cairo_identity_matrix(cr_);
    cairo_path_extents(cr_, &r.core.x0, &r.core.y0, &r.core.x1, &r.core.y1);
    cairo_set_matrix(cr_, &m);
    return r;
}

// Gets a drawing ready: the clip set up for where it reaches, and (on a
// vector surface) its operator written after that clip. cairo's vector
// surfaces keep the blend mode they last wrote, also across the clip they
// write anew for a drawing, which drops the graphics state the mode was set
// in: a drawing with another operator than OVER is preceded there by one
// with another blend mode still, that changes nothing (a speck of 1/256
// device unit in white, multiplied, or darkening what lies below, where the
// drawing itself does not draw), so that its own operator is written
// again. False when nothing of it can show.
bool Player::ready(const Reach& reach, cairo_operator_t op) {
    if (!clip_for(&reach)) return false;
    if (op == CAIRO_OPERATOR_OVER || image_target_) return true;
    cairo_matrix_t m;
    cairo_get_matrix(cr_, &m);
    PathPtr keep = copy_path(cr_);  // under the identity matrix
    Box shown;
    cairo_clip_extents(cr_, &shown.x0, &shown.y0, &shown.x1, &shown.y1);
    shown = shown.meet(reach.core.wider(reach.widen + 1));
    if (!shown.empty()) {
        cairo_save(cr_);
        cairo_new_path(cr_);
        // In a corner of where the drawing reaches, which it does not draw:
        // there the speck leaves an untouched page white.
        const double x = std::min(std::ceil(shown.x0 * 256) / 256, shown.x1 - 1.0 / 256);
        const double y = std::min(std::ceil(shown.y0 * 256) / 256, shown.y1 - 1.0 / 256);
        cairo_rectangle(cr_, x, y, 1.0 / 256, 1.0 / 256);
        cairo_set_source_rgb(cr_, 1, 1, 1);
        cairo_set_operator(cr_, op == CAIRO_OPERATOR_MULTIPLY ? CAIRO_OPERATOR_DARKEN : CAIRO_OPERATOR_MULTIPLY);
        cairo_fill(cr_);
        cairo_restore(cr_);
        const bool covers = covers_;
        covers_ = false;
        drew();
        covers_ = covers;
    }
    cairo_identity_matrix(cr_);
    cairo_new_path(cr_);
    append_path(cr_, *keep);
    cairo_set_matrix(cr_, &m);
    return true;
}

void Player::region_op(const RegionPtr& rgn, int32_t mode) {
    // Joined to a clip that holds paths, or combined with it by exclusive
    // or, the region and the paths become one region.
    if ((mode == RGN_OR || mode == RGN_XOR) && dc_.clip_paths.size() > 0) {
        combine_clip(nullptr, rgn, mode);
        return;
    }
    RegionPtr cur = dc_.clip_region;
    RegionPtr out;
    switch (mode) {
        case RGN_COPY:
            dc_.clip_region = rgn;
            dc_.clip_paths.clear();
            apply_clip();
            return;
        case RGN_AND:
            out = own_region(cairo_region_copy(rgn.get()));
            if (cur) cairo_region_intersect(out.get(), cur.get());
            break;
        case RGN_OR:
            if (!cur) return;  // already everything
            out = own_region(cairo_region_copy(cur.get()));
            cairo_region_union(out.get(), rgn.get());
            break;
        case RGN_XOR:
            out = own_region(cairo_region_copy(cur ? cur.get() : everything().get()));
            cairo_region_xor(out.get(), rgn.get());
            break;
        case RGN_DIFF:
            out = own_region(cairo_region_copy(cur ? cur.get() : everything().get()));
            cairo_region_subtract(out.get(), rgn.get());
            break;
        default: return;
    }
    dc_.clip_region = out;
    apply_clip();
}

// A logical rectangle as a clip operation (intersect or exclude).
void Player::clip_rect(const RectL& r, bool exclude) {
    const cairo_matrix_t m = l2d();
    if (!usable(m)) return;
    if (m.xy == 0 && m.yx == 0) {
        double x1 = r.left, y1 = r.top, x2 = r.right, y2 = r.bottom;
        cairo_matrix_transform_point(&m, &x1, &y1);
        cairo_matrix_transform_point(&m, &x2, &y2);
        auto clampi = [](double v) {
            return static_cast<int>(std::clamp(std::lround(v), -long(kHuge), long(kHuge)));
        };
        const int l = clampi(std::min(x1, x2)), t = clampi(std::min(y1, y2));
        const int rr = clampi(std::max(x1, x2)), b = clampi(std::max(y1, y2));
        cairo_rectangle_int_t ri{l, t, rr - l, b - t};
        region_op(own_region(cairo_region_create_rectangle(&ri)), exclude ? RGN_DIFF : RGN_AND);
        return;
    }
    // Rotated or sheared: keep it as a path.
    PathPtr keep;
    if (in_path_) keep = copy_path(cr_);
    if (!use_logical()) return;
    cairo_new_path(cr_);
    cairo_rectangle(cr_, r.left, r.top, double(r.right) - r.left, double(r.bottom) - r.top);
    ClipPath c = clip_path(copy_path(cr_));
    c.exclude = exclude;
    cairo_new_path(cr_);
    if (keep) append_path(cr_, *keep);
    dc_.clip_paths.push_back(c);
    apply_clip();
}

// RGNDATA at `off` (its size `cb`) as a region in device pixels.
RegionPtr Player::read_region(const RecordView& r, uint64_t off, uint64_t cb) {
    if (cb < 32 || !r.has(off, cb)) return nullptr;
    const uint32_t count = r.u32(off + 8);
    if (uint64_t(count) * 16 > cb - 32) return nullptr;
    std::vector<cairo_rectangle_int_t> rects;
    rects.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const RectL x = r.rect(off + 32 + 16 * uint64_t(i));
        const int64_t l = std::clamp<int64_t>(x.left, -kHuge, kHuge), t = std::clamp<int64_t>(x.top, -kHuge, kHuge);
        const int64_t rr = std::clamp<int64_t>(x.right, -kHuge, kHuge), b = std::clamp<int64_t>(x.bottom, -kHuge, kHuge);
        if (rr > l && b > t)
            rects.push_back({static_cast<int>(l), static_cast<int>(t), static_cast<int>(rr - l), static_cast<int>(b - t)});
    }
    return own_region(cairo_region_create_rectangles(rects.data(), static_cast<int>(rects.size())));
}

// EXTSELECTCLIPRGN: a region combined with the clip (none with RGN_COPY resets it).
Outcome Player::select_clip_region(const RecordView& r) {
    const uint32_t cb = r.u32(8);
    const int32_t mode = r.i32(12);
    if (mode < RGN_AND || mode > RGN_COPY) return Outcome::Malformed;
    if (cb == 0) {
        if (mode != RGN_COPY) return Outcome::Malformed;
        dc_.clip_region.reset();
        dc_.clip_paths.clear();
        apply_clip();
        return Outcome::Played;
    }
    RegionPtr rgn = read_region(r, 16, cb);
    if (!rgn) return Outcome::Malformed;
    region_op(rgn, mode);
    return Outcome::Played;
}

// OFFSETCLIPRGN: the clip moved by a logical offset.
Outcome Player::offset_clip(const RecordView& r) {
    const cairo_matrix_t m = page_matrix();
    double ox = r.i32(8), oy = r.i32(12);
    cairo_matrix_transform_distance(&m, &ox, &oy);
    if (dc_.clip_region) {
        RegionPtr c = own_region(cairo_region_copy(dc_.clip_region.get()));
        cairo_region_translate(c.get(), static_cast<int>(std::clamp(std::lround(ox), -long(kHuge), long(kHuge))),
                               static_cast<int>(std::clamp(std::lround(oy), -long(kHuge), long(kHuge))));
        dc_.clip_region = c;
    }
    double cx = ox, cy = oy;
    cairo_matrix_transform_distance(&d2c_, &cx, &cy);
    dc_.clip_paths.offset(cx, cy);
    apply_clip();
    return Outcome::Played;
}

}  // namespace platform::gdi::play
