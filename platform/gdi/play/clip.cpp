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

// The clip changed: it is set up on the context before the next record
// that may draw. A page may change its clip over and over (saving its state
// and narrowing the clip each time) and draw only at the end; setting a
// long clip path up for every change would cost its length each time.
void Player::apply_clip() { clip_changed_ = true; }

namespace {

// Where a region's rectangle lies against a clip path's inside.
enum class Cover { Inside, Outside, Across };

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
    auto out = std::make_shared<PathData>();
    std::vector<std::pair<double, double>> figure, next;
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
                out->data.push_back(h);
                out->data.push_back(pt);
            }
            cairo_path_data_t close;
            close.header.type = CAIRO_PATH_CLOSE_PATH;
            close.header.length = 1;
            out->data.push_back(close);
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
    return out;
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
    clip_work_ += kClipPathWork + c.path->data.size() + (c.flat ? c.flat->data.size() : 0);
    return c;
}

// Sets the device context's clip up on the context, in two frames: the
// clip paths, and within them the region. A path that holds the whole
// region is left out (a page that narrows its clip within a long clip path
// and draws each time would have the path set up again for every drawing),
// and one the region lies wholly outside of lets nothing through. Changing
// the region alone keeps the paths' frame.
void Player::set_up_clip() {
    clip_changed_ = false;
    const RegionPtr& region = dc_.clip_region;
    const bool same_region =
        set_region_ == region || (set_region_ && region && cairo_region_equal(set_region_.get(), region.get()));
    if (same_region && set_paths_.same_as(dc_.clip_paths)) return;

    std::vector<bool> framed(dc_.clip_paths.size(), true);
    // Paths the region crosses, cut to what lies within it (null: set up whole).
    std::vector<PathPtr> cut(dc_.clip_paths.size());
    bool nothing = region && cairo_region_is_empty(region.get());
    if (region && !nothing && dc_.clip_paths.size() > 0 && d2c_.xy == 0 && d2c_.yx == 0) {
        // The region's extents in cairo device space.
        cairo_rectangle_int_t e;
        cairo_region_get_extents(region.get(), &e);
        double x0 = e.x, y0 = e.y, x1 = double(e.x) + e.width, y1 = double(e.y) + e.height;
        cairo_matrix_transform_point(&d2c_, &x0, &y0);
        cairo_matrix_transform_point(&d2c_, &x1, &y1);
        const cairo_rectangle_t box{std::min(x0, x1), std::min(y0, y1), std::fabs(x1 - x0), std::fabs(y1 - y0)};
        uint64_t looked_at = 0;
        size_t i = 0;
        for (const ClipPath& c : dc_.clip_paths) {
            // An excluding path lets through what lies outside it, whatever its rule.
            const Cover where = cover(c.flat ? *c.flat : *c.path, dc_.clip_paths.dx(c), dc_.clip_paths.dy(c),
                                      c.exclude ? CAIRO_FILL_RULE_EVEN_ODD : c.rule, box, looked_at);
            if (where != Cover::Across) {
                framed[i] = false;
                nothing = nothing || (where == Cover::Inside) == c.exclude;
            } else {
                // Cut a little outside the region, so that where both clip it
                // the region's own edge does.
                const cairo_rectangle_t wider{box.x - 1, box.y - 1, box.width + 2, box.height + 2};
                cut[i] = cut_to(c.flat ? *c.flat : *c.path, dc_.clip_paths.dx(c), dc_.clip_paths.dy(c), wider);
                looked_at += c.path->data.size();
            }
            ++i;
        }
        clip_work_ += looked_at / kClipLookPerSetUp;
    }

    PathPtr keep;
    if (in_path_) keep = copy_path(cr_);
    cairo_restore(cr_);  // the region's frame
    const bool any_cut = std::any_of(cut.begin(), cut.end(), [](const PathPtr& p) { return p != nullptr; });
    if (!framed_paths_.same_as(dc_.clip_paths) || framed != framed_ || any_cut || framed_cut_) {
        cairo_restore(cr_);  // the paths' frame
        cairo_save(cr_);
        size_t i = 0;
        for (const ClipPath& c : dc_.clip_paths) {
            const PathPtr& part = cut[i];
            if (!framed[i++]) continue;
            cairo_identity_matrix(cr_);
            cairo_new_path(cr_);
            if (c.exclude) {
                cairo_rectangle(cr_, -kFar, -kFar, 2 * kFar, 2 * kFar);
                cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_EVEN_ODD);
            } else {
                cairo_set_fill_rule(cr_, c.rule);
            }
            const double dx = dc_.clip_paths.dx(c), dy = dc_.clip_paths.dy(c);
            if (part) {
                append_path(cr_, *part);
            } else {
                if (dx != 0 || dy != 0) cairo_translate(cr_, dx, dy);
                append_path(cr_, *c.path);
            }
            cairo_clip(cr_);
        }
        framed_paths_ = dc_.clip_paths;
        framed_ = std::move(framed);
        framed_cut_ = any_cut;
    }
    cairo_save(cr_);
    cairo_new_path(cr_);
    cairo_identity_matrix(cr_);
    if (nothing) {
        cairo_clip(cr_);  // an empty path: nothing is drawn
    } else if (region) {
        // Corners taken to cairo's device space by hand, so that the
        // "everything" rectangle stays within cairo's coordinate range.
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
    // A drawing under the clip sets its paths up again when the region
    // changed (a vector surface writes the whole clip anew), and every
    // drawing after it writes them again.
    rewrite_ = 0;
    if (!nothing) {
        size_t i = 0;
        for (const ClipPath& c : dc_.clip_paths) {
            if (framed_[i]) {
                const uint64_t points = cut[i] ? cut[i]->data.size() : c.path->data.size();
                clip_work_ += kClipPathWork + points;
                rewrite_ += points + kClipRewritePerPath;
            }
            ++i;
        }
    }
    first_drawing_ = true;
    set_region_ = region;
    set_paths_ = dc_.clip_paths;
    cairo_new_path(cr_);
    if (keep) {
        cairo_identity_matrix(cr_);
        append_path(cr_, *keep);
    }
}

void Player::region_op(const RegionPtr& rgn, int32_t mode) {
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
