// Lines, curves, shapes and path brackets.
#include "platform/gdi/play/play.h"

namespace platform::gdi::play {

namespace {

struct Ellipse {
    double cx, cy, rx, ry;
};

Ellipse ellipse_of(const RectL& b) {
    return {(double(b.left) + b.right) / 2, (double(b.top) + b.bottom) / 2, std::fabs(double(b.right) - b.left) / 2,
            std::fabs(double(b.bottom) - b.top) / 2};
}

double angle_of(const Ellipse& e, const PointL& p) {
    const double x = e.rx > 0 ? (p.x - e.cx) / e.rx : p.x - e.cx;
    const double y = e.ry > 0 ? (p.y - e.cy) / e.ry : p.y - e.cy;
    return std::atan2(y, x);
}

}  // namespace

// Prepares a drawing call: a fresh path unless a path bracket is open.
bool Player::begin_shape() {
    if (!in_path_) {
        cairo_new_path(cr_);
        curve_pieces_ = 0;
    }
    return use_logical();
}

void Player::end_shape(bool do_fill, bool do_stroke, cairo_fill_rule_t rule) {
    if (in_path_) return;
    // A shape filled and outlined has its clip set up once, for both.
    const Reach reach = path_reach(do_stroke ? pen_reach() : 0);
    if (do_fill) fill(rule, &reach);
    if (do_stroke) stroke(&reach, !do_fill);
    cairo_new_path(cr_);
}

void Player::ensure_current_point() {
    if (!cairo_has_current_point(cr_)) cairo_move_to(cr_, dc_.cx, dc_.cy);
}

void Player::ellipse_arc(double cx, double cy, double rx, double ry, double a1, double a2, bool negative) {
    if (std::fabs(rx) < 1e-9 || std::fabs(ry) < 1e-9 || !finite(rx) || !finite(ry)) {
        cairo_line_to(cr_, cx + rx * std::cos(a1), cy + ry * std::sin(a1));
        cairo_line_to(cr_, cx + rx * std::cos(a2), cy + ry * std::sin(a2));
        return;
    }
    cairo_matrix_t saved;
    cairo_get_matrix(cr_, &saved);
    // An arc far beyond the target's coordinate range: cairo would cut
    // it into ever more curves as it grows (and take seconds to draw
    // each); a polygon of a few points stands for it there.
    const double ax = std::hypot(saved.xx * rx, saved.yx * rx), ay = std::hypot(saved.xy * ry, saved.yy * ry);
    if (!(std::max(ax, ay) < kFar)) {
        double sweep = a2 - a1;
        if (!negative && sweep < 0) sweep = 2 * kPi - std::fmod(-sweep, 2 * kPi);
        if (negative && sweep > 0) sweep = -(2 * kPi - std::fmod(sweep, 2 * kPi));
        const int n = static_cast<int>(std::clamp(std::ceil(std::fabs(sweep) / (2 * kPi) * 64), 1.0, 256.0));
        for (int i = 0; i <= n; ++i) {
            const double a = a1 + sweep * i / n;
            cairo_line_to(cr_, cx + rx * std::cos(a), cy + ry * std::sin(a));
        }
        return;
    }
    // cairo flattens the arc into pieces of about sqrt(8 * tolerance / r)
    // radians each.
    const double sweep = std::min(std::fabs(a2 - a1), 2 * kPi);
    curve_pieces_ += sweep * std::sqrt(std::max(ax, ay) / (8 * kTolerance)) + 1;
    cairo_translate(cr_, cx, cy);
    cairo_scale(cr_, rx, ry);
    if (negative)
        cairo_arc_negative(cr_, 0, 0, 1, a1, a2);
    else
        cairo_arc(cr_, 0, 0, 1, a1, a2);
    cairo_set_matrix(cr_, &saved);
}

// A Bezier curve from the current point; the pieces cairo will flatten it
// into are counted (Wang's bound, in device units).
void Player::curve_to(double x1, double y1, double x2, double y2, double x3, double y3) {
    double p[4][2] = {{0, 0}, {x1, y1}, {x2, y2}, {x3, y3}};
    if (cairo_has_current_point(cr_)) cairo_get_current_point(cr_, &p[0][0], &p[0][1]);
    for (auto& q : p) cairo_user_to_device(cr_, &q[0], &q[1]);
    double bend = 0;
    for (int k = 0; k < 2; ++k)
        bend = std::max(bend, std::hypot(p[k][0] - 2 * p[k + 1][0] + p[k + 2][0], p[k][1] - 2 * p[k + 1][1] + p[k + 2][1]));
    curve_pieces_ += std::ceil(std::sqrt(0.75 * bend / kTolerance)) + 1;
    cairo_curve_to(cr_, x1, y1, x2, y2, x3, y3);
}

// Adds the arc of ARC, ARCTO, CHORD and PIE; returns its end point.
void Player::arc_path(const RectL& box, const PointL& start, const PointL& end, bool new_figure, double& ex,
              double& ey) {
    const Ellipse e = ellipse_of(box);
    const bool neg = arc_negative();
    const double a1 = angle_of(e, start);
    double a2 = angle_of(e, end);
    if (std::fabs(a1 - a2) < 1e-12) a2 = neg ? a1 - 2 * kPi : a1 + 2 * kPi;
    if (new_figure) cairo_new_sub_path(cr_);
    ellipse_arc(e.cx, e.cy, e.rx, e.ry, a1, a2, neg);
    ex = e.cx + e.rx * std::cos(a2);
    ey = e.cy + e.ry * std::sin(a2);
}

void Player::rect_path(const RectL& r) {
    cairo_new_sub_path(cr_);
    cairo_rectangle(cr_, r.left, r.top, double(r.right) - r.left, double(r.bottom) - r.top);
}

void Player::round_rect_path(const RectL& r, const SizeL& corner) {
    const double l = std::min(r.left, r.right), t = std::min(r.top, r.bottom);
    const double w = std::fabs(double(r.right) - r.left), h = std::fabs(double(r.bottom) - r.top);
    const double rx = std::min(std::fabs(corner.cx / 2.0), w / 2), ry = std::min(std::fabs(corner.cy / 2.0), h / 2);
    cairo_new_sub_path(cr_);
    if (rx < 1e-9 || ry < 1e-9) {
        cairo_rectangle(cr_, l, t, w, h);
        return;
    }
    ellipse_arc(l + w - rx, t + ry, rx, ry, -kPi / 2, 0, false);
    ellipse_arc(l + w - rx, t + h - ry, rx, ry, 0, kPi / 2, false);
    ellipse_arc(l + rx, t + h - ry, rx, ry, kPi / 2, kPi, false);
    ellipse_arc(l + rx, t + ry, rx, ry, kPi, 3 * kPi / 2, false);
    cairo_close_path(cr_);
}

// LINETO: a line from the current position, which moves to its end.
Outcome Player::line_to(const RecordView& r) {
    const double x = r.i32(8), y = r.i32(12);
    if (begin_shape()) {
        if (!in_path_) cairo_move_to(cr_, dc_.cx, dc_.cy);
        ensure_current_point();
        cairo_line_to(cr_, x, y);
        end_shape(false, true);
    }
    dc_.cx = x, dc_.cy = y;
    return Outcome::Played;
}

// RECTANGLE, ROUNDRECT and ELLIPSE: closed shapes, filled and outlined.
Outcome Player::closed_shape(const RecordView& r, uint32_t type) {
    if (!begin_shape()) return Outcome::Played;
    switch (type) {
        case EMR_RECTANGLE: rect_path(r.rect(8)); break;
        case EMR_ROUNDRECT: round_rect_path(r.rect(8), r.sizel(24)); break;
        default: {
            const Ellipse e = ellipse_of(r.rect(8));
            cairo_new_sub_path(cr_);
            ellipse_arc(e.cx, e.cy, e.rx, e.ry, 0, 2 * kPi, false);
            cairo_close_path(cr_);
        }
    }
    end_shape(true, true);
    return Outcome::Played;
}

// ARC, ARCTO, CHORD and PIE.
Outcome Player::arc(const RecordView& r, uint32_t type) {
    const RectL box = r.rect(8);
    const PointL start = r.point(24), end = r.point(32);
    if (!begin_shape()) return Outcome::Played;
    double ex, ey;
    if (type == EMR_PIE) {
        const Ellipse e = ellipse_of(box);
        cairo_new_sub_path(cr_);
        cairo_move_to(cr_, e.cx, e.cy);
        arc_path(box, start, end, false, ex, ey);
        cairo_close_path(cr_);
    } else if (type == EMR_ARCTO) {
        if (!in_path_) cairo_move_to(cr_, dc_.cx, dc_.cy);
        ensure_current_point();
        arc_path(box, start, end, false, ex, ey);
        dc_.cx = ex, dc_.cy = ey;
    } else {
        arc_path(box, start, end, true, ex, ey);
        if (type == EMR_CHORD) cairo_close_path(cr_);
    }
    end_shape(type == EMR_CHORD || type == EMR_PIE, true);
    return Outcome::Played;
}

// ANGLEARC: a line from the current position, then an arc of a circle.
Outcome Player::angle_arc(const RecordView& r) {
    const PointL c = r.point(8);
    const double radius = r.u32(16);
    const double a = r.f32(20), sweep = r.f32(24);
    if (!finite(a) || !finite(sweep) || radius > 1e9) return Outcome::Malformed;
    const double start = std::fmod(a, 360.0) * kPi / 180;
    const double sw = std::clamp(sweep, -720.0, 720.0) * kPi / 180;
    const double ys = flipped() ? 1 : -1;  // counter-clockwise on the page
    if (!begin_shape()) return Outcome::Played;
    if (!in_path_) cairo_move_to(cr_, dc_.cx, dc_.cy);
    ensure_current_point();
    // Angles measured counter-clockwise on the page: y is mirrored when it grows downwards.
    const double a1 = ys > 0 ? start : -start, a2 = ys > 0 ? start + sw : -(start + sw);
    ellipse_arc(c.x, c.y, radius, radius, a1, a2, a2 < a1);
    dc_.cx = c.x + radius * std::cos(a2);
    dc_.cy = c.y + radius * std::sin(a2);
    end_shape(false, true);
    return Outcome::Played;
}

// SETPIXELV: one device pixel.
Outcome Player::set_pixel(const RecordView& r) {
    double x, y;
    device_point(r.i32(8), r.i32(12), x, y);
    if (!use_device()) return Outcome::Played;
    const Rgb c = color(r.u32(16));
    cairo_new_path(cr_);
    cairo_rectangle(cr_, std::floor(x), std::floor(y), 1, 1);
    cairo_set_source_rgb(cr_, c.r, c.g, c.b);
    if (ready(path_reach(), CAIRO_OPERATOR_OVER)) {
        cairo_fill(cr_);
        drew();
    }
    cairo_new_path(cr_);
    return Outcome::Played;
}

namespace {

// Points of a record at `off` (32- or 16-bit): `count` of them fit the record.
bool points_fit(const RecordView& r, uint64_t off, uint64_t count, bool small) {
    const uint64_t each = small ? 4 : 8;
    return count <= r.size() / each && r.has(off, count * each);
}

}  // namespace

// Adds points [first, first + count) of `pts` as a figure of its own.
void Player::add_figure(const PointArray& pts, uint64_t first, uint64_t count, bool closed) {
    if (count == 0) return;
    cairo_new_sub_path(cr_);
    const PointL p0 = pts[first];
    cairo_move_to(cr_, p0.x, p0.y);
    for (uint64_t i = first + 1; i < first + count; ++i) {
        const PointL p = pts[i];
        cairo_line_to(cr_, p.x, p.y);
    }
    if (closed) cairo_close_path(cr_);
}

// Whether a stroke in pieces draws what one stroke of the whole path
// draws: a solid pen drawn over what lies below (a line drawn twice is
// drawn once), whose ends are flat, or round where its joins are round
// too, so that where two pieces meet their ends lie within each other's
// line and join.
bool Player::strokes_in_pieces() const {
    const PenObj* p = pen();
    if (!p || (p->style & PS_STYLE_MASK) != PS_SOLID) return false;
    if (dc_.rop2 != R2_COPYPEN && dc_.rop2 != R2_BLACK && dc_.rop2 != R2_WHITE && dc_.rop2 != R2_NOTCOPYPEN)
        return false;
    if (p->cosmetic || p->width <= 0) return true;  // flat ends
    const uint32_t cap = p->style & PS_ENDCAP_MASK, join = p->style & PS_JOIN_MASK;
    return cap == PS_ENDCAP_FLAT || (cap == PS_ENDCAP_ROUND && join == PS_JOIN_ROUND);
}

// Cuts the outline of the figures into pieces of at most
// PlayOptions::max_stroke_points points, each to be stroked on its own, and
// hands them to `to`: Piece begins one (false from it stops), Move begins a
// figure in it, Line goes on, Close closes the figure. Figures shorter
// than a piece go into one piece together; a longer figure is cut into
// open lines that share one segment with the next, so that every join of
// the figure is drawn; a closed one runs on past its first point to its
// second, for its closing segment and the join there. False when stopped.
bool Player::cut_in_pieces(const PointArray& pts, const Figures& f, const std::function<bool(Cut, PointL)>& to) const {
    const uint64_t piece = std::max<uint64_t>(opt_.max_stroke_points, 3);
    uint64_t pending = 0;
    if (!to(Cut::Piece, {})) return false;
    uint64_t first = 0;
    for (uint32_t k = 0; k < f.n; ++k) {
        const uint64_t count = f.count(k);
        if (count == 0) continue;
        if (count < piece) {
            if (pending + count > piece) {
                if (!to(Cut::Piece, {})) return false;
                pending = 0;
            }
            to(Cut::Move, pts[first]);
            for (uint64_t i = first + 1; i < first + count; ++i) to(Cut::Line, pts[i]);
            if (f.closed) to(Cut::Close, {});
            pending += count;
        } else {
            // Point i of the figure's line (past its end: from its start again).
            const uint64_t line = f.closed ? count + 2 : count;
            auto at = [&](uint64_t i) { return pts[first + (i < count ? i : i - count)]; };
            for (uint64_t start = 0; start + 1 < line;) {
                if (pending && !to(Cut::Piece, {})) return false;
                const uint64_t end = std::min(start + piece - 1, line - 1);
                to(Cut::Move, at(start));
                for (uint64_t i = start + 1; i <= end; ++i) to(Cut::Line, at(i));
                pending = end - start + 1;
                if (end + 1 >= line) break;
                start = end - 1;
            }
        }
        first += count;
    }
    return true;
}

// Strokes the figures in the pieces cut_in_pieces cuts them into.
void Player::stroke_in_pieces(const PointArray& pts, const Figures& f) {
    bool pending = false;
    const bool whole = cut_in_pieces(pts, f, [&](Cut c, PointL p) {
        switch (c) {
            case Cut::Piece:
                if (pending) stroke();
                cairo_new_path(cr_);
                pending = false;
                return use_logical();
            case Cut::Move:
                cairo_new_sub_path(cr_);
                cairo_move_to(cr_, p.x, p.y);
                pending = true;
                break;
            case Cut::Line: cairo_line_to(cr_, p.x, p.y); break;
            case Cut::Close: cairo_close_path(cr_); break;
        }
        return true;
    });
    if (whole && pending) stroke();
    cairo_new_path(cr_);
}

// Draws the figures of a polygon or line record: filled (`do_fill`) and
// outlined, or added to the path bracket that is open.
void Player::draw_figures(const PointArray& pts, const Figures& f, uint64_t total, bool do_fill) {
    if (!begin_shape()) return;
    if (keep_path(pts, f, total, do_fill)) return;
    auto add_all = [&] {
        uint64_t first = 0;
        for (uint32_t k = 0; k < f.n; ++k) {
            const uint64_t count = f.count(k);
            add_figure(pts, first, count, f.closed);
            first += count;
        }
    };
    if (in_path_ || total <= opt_.max_stroke_points || !strokes_in_pieces()) {
        add_all();
        end_shape(do_fill, true, poly_rule());
        return;
    }
    if (do_fill) {
        add_all();
        fill(poly_rule());
        cairo_new_path(cr_);
    }
    stroke_in_pieces(pts, f);
    cairo_new_path(cr_);
}

Outcome Player::poly(const RecordView& r, uint32_t type) {
    const bool small = type >= EMR_POLYBEZIER16 && type <= EMR_POLYLINETO16;
    const uint32_t base = small ? type - EMR_POLYBEZIER16 + EMR_POLYBEZIER : type;
    const uint32_t n = r.u32(24);
    if (!points_fit(r, 28, n, small)) return Outcome::Malformed;
    const PointArray pts{&r, 28, small};
    if (base == EMR_POLYGON || base == EMR_POLYLINE) {
        if (n == 0) return Outcome::Played;
        Figures f;
        f.single = n;
        f.closed = base == EMR_POLYGON;
        draw_figures(pts, f, n, f.closed);
        return Outcome::Played;
    }
    if (!begin_shape()) return Outcome::Played;
    switch (base) {
        case EMR_POLYLINETO:
            if (!in_path_) cairo_move_to(cr_, dc_.cx, dc_.cy);
            ensure_current_point();
            for (uint32_t i = 0; i < n; ++i) {
                const PointL p = pts[i];
                cairo_line_to(cr_, p.x, p.y);
            }
            if (n) dc_.cx = pts[n - 1].x, dc_.cy = pts[n - 1].y;
            end_shape(false, true);
            break;
        case EMR_POLYBEZIER: {
            if (n == 0) return Outcome::Played;
            const PointL p0 = pts[0];
            cairo_move_to(cr_, p0.x, p0.y);
            for (uint32_t i = 1; i + 2 < n; i += 3) {
                const PointL a = pts[i], b = pts[i + 1], c = pts[i + 2];
                curve_to(a.x, a.y, b.x, b.y, c.x, c.y);
            }
            end_shape(false, true);
            break;
        }
        case EMR_POLYBEZIERTO: {
            if (!in_path_) cairo_move_to(cr_, dc_.cx, dc_.cy);
            ensure_current_point();
            uint32_t i = 0;
            for (; i + 2 < n; i += 3) {
                const PointL a = pts[i], b = pts[i + 1], c = pts[i + 2];
                curve_to(a.x, a.y, b.x, b.y, c.x, c.y);
            }
            if (i > 0) dc_.cx = pts[i - 1].x, dc_.cy = pts[i - 1].y;
            end_shape(false, true);
            break;
        }
    }
    return Outcome::Played;
}

Outcome Player::polypoly(const RecordView& r, bool polygon, bool small) {
    const uint32_t n = r.u32(24), total = r.u32(28);
    if (uint64_t(n) * 4 > r.size() || !r.has(32, uint64_t(n) * 4)) return Outcome::Malformed;
    uint64_t sum = 0;
    for (uint32_t i = 0; i < n; ++i) sum += r.u32(32 + 4 * uint64_t(i));
    if (sum > total) return Outcome::Malformed;
    const uint64_t off = 32 + 4 * uint64_t(n);
    if (!points_fit(r, off, total, small)) return Outcome::Malformed;
    Figures f;
    f.r = &r;
    f.counts_off = 32;
    f.n = n;
    f.closed = polygon;
    draw_figures(PointArray{&r, off, small}, f, sum, polygon);
    return Outcome::Played;
}

namespace {

// Reads `count` points (32- or 16-bit) at `off`; false when they do not fit.
bool read_points(const RecordView& r, uint64_t off, uint64_t count, bool small, std::vector<PointL>& out) {
    if (!points_fit(r, off, count, small)) return false;
    const PointArray pts{&r, off, small};
    out.resize(count);
    for (uint64_t i = 0; i < count; ++i) out[i] = pts[i];
    return true;
}

}  // namespace

Outcome Player::polydraw(const RecordView& r, bool small) {
    const uint32_t n = r.u32(24);
    std::vector<PointL> pts;
    if (!read_points(r, 28, n, small, pts)) return Outcome::Malformed;
    const uint64_t types_off = 28 + uint64_t(n) * (small ? 4 : 8);
    if (!r.has(types_off, n)) return Outcome::Malformed;
    if (!begin_shape()) return Outcome::Played;
    cairo_move_to(cr_, dc_.cx, dc_.cy);
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t t = r.u8(types_off + i);
        const PointL& p = pts[i];
        switch (t & ~1u) {
            case 6: cairo_move_to(cr_, p.x, p.y); break;
            case 2: cairo_line_to(cr_, p.x, p.y); break;
            case 4:
                if (i + 2 < n) {
                    curve_to(p.x, p.y, pts[i + 1].x, pts[i + 1].y, pts[i + 2].x, pts[i + 2].y);
                    i += 2;
                }
                break;
            default: return Outcome::Malformed;
        }
        if ((r.u8(types_off + i) & 1) != 0) cairo_close_path(cr_);
        dc_.cx = pts[i].x, dc_.cy = pts[i].y;
    }
    end_shape(false, true);
    return Outcome::Played;
}

void Player::take_path() {
    saved_path_ = copy_path(cr_);
    saved_curve_pieces_ = curve_pieces_;
    cairo_new_path(cr_);
    curve_pieces_ = 0;
}

// Puts the saved path back as the current path.
bool Player::restore_path() {
    if (!saved_path_) return false;
    cairo_new_path(cr_);
    cairo_identity_matrix(cr_);
    append_path(cr_, *saved_path_);
    curve_pieces_ = saved_curve_pieces_;
    return true;
}

Outcome Player::path_op(uint32_t type, const RecordView& r) {
    switch (type) {
        case EMR_BEGINPATH:
            cairo_new_path(cr_);
            curve_pieces_ = 0;
            saved_path_.reset();
            in_path_ = true;
            return Outcome::Played;
        case EMR_ENDPATH:
            if (in_path_) take_path();
            in_path_ = false;
            return Outcome::Played;
        case EMR_ABORTPATH:
            cairo_new_path(cr_);
            saved_path_.reset();
            in_path_ = false;
            return Outcome::Played;
        case EMR_CLOSEFIGURE:
            if (in_path_ && cairo_has_current_point(cr_)) cairo_close_path(cr_);
            return Outcome::Played;
        case EMR_FLATTENPATH:
            if (restore_path()) {
                saved_path_ = copy_path(cr_, true);
                cairo_new_path(cr_);
            }
            return Outcome::Played;
        case EMR_WIDENPATH: return Outcome::Unsupported;
        case EMR_FILLPATH:
        case EMR_STROKEPATH:
        case EMR_STROKEANDFILLPATH: {
            if (in_path_ || !restore_path()) return Outcome::Played;
            const Reach reach = path_reach(type != EMR_FILLPATH ? pen_reach() : 0);
            if (type != EMR_STROKEPATH) fill(poly_rule(), &reach);
            if (type != EMR_FILLPATH) stroke(&reach);
            cairo_new_path(cr_);
            saved_path_.reset();
            return Outcome::Played;
        }
        case EMR_SELECTCLIPPATH: {
            const int32_t mode = r.i32(8);
            if (in_path_ || !saved_path_) return Outcome::Played;
            ClipPath c = clip_path(saved_path_);
            c.rule = poly_rule();
            saved_path_.reset();
            // No clip at all lets everything through: a union leaves it so,
            // an exclusive or lets through what lies outside the path.
            const bool everything = !dc_.clip_region && dc_.clip_paths.size() == 0;
            switch (mode) {
                case RGN_COPY:
                    dc_.clip_region.reset();
                    dc_.clip_paths.assign(c);
                    break;
                case RGN_AND: dc_.clip_paths.push_back(c); break;
                case RGN_OR:
                    if (everything) return Outcome::Played;
                    combine_clip(&c, nullptr, mode);
                    return Outcome::Played;
                case RGN_XOR:
                case RGN_DIFF:
                    if ((mode == RGN_DIFF || everything) && excludes_as_path(c)) {
                        c.exclude = true;
                        dc_.clip_paths.push_back(c);
                        break;
                    }
                    combine_clip(&c, nullptr, mode);
                    return Outcome::Played;
                default: return Outcome::Played;
            }
            apply_clip();
            return Outcome::Played;
        }
    }
    return Outcome::Unsupported;
}

}  // namespace platform::gdi::play
