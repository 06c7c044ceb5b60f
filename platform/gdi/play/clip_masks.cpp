// Clip combinations that cairo's clip, an intersection of fills, cannot
// hold: a clip path or region joined to the clip (RGN_OR) or combined with
// it by exclusive or (RGN_XOR), and a path that the non-zero rule (WINDING)
// fills otherwise than the even-odd one taken away from it (RGN_DIFF).
// GDI makes a clip path a region of the device's pixels, a pixel within
// it where its centre is; such a combination is worked out the same way,
// on a mask of the device's pixels over the part of the page the result
// can reach, and the clip becomes the region the mask holds.
#include "platform/gdi/play/play.h"

#include <cstring>

namespace platform::gdi::play {

namespace {

// The rows of a mask worked out at a time, so that a mask over a large
// page needs little memory.
constexpr int kMaskRows = 256;

// The box around a box of cairo's device space in device pixels (`c2d`
// takes it there).
Box device_box(const Box& b, const cairo_matrix_t& c2d) {
    Box out{INFINITY, INFINITY, -INFINITY, -INFINITY};
    for (const auto& [x0, y0] : {std::pair{b.x0, b.y0}, {b.x1, b.y0}, {b.x0, b.y1}, {b.x1, b.y1}}) {
        double x = x0, y = y0;
        cairo_matrix_transform_point(&c2d, &x, &y);
        out.x0 = std::min(out.x0, x), out.y0 = std::min(out.y0, y);
        out.x1 = std::max(out.x1, x), out.y1 = std::max(out.y1, y);
    }
    return out;
}

Box join(const Box& a, const Box& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

// Whether the fill of `path` (lines only) by the non-zero rule is its fill
// by the even-odd rule: true for one convex figure (its corners all turn
// one way, once round), as rectangles, ellipses and rounded rectangles
// are; false when that is not known.
bool fills_alike(const PathData& path) {
    // The figure's corners; a figure of fewer than three (cairo starts one
    // at the first point again after a close) fills nothing.
    std::vector<std::pair<double, double>> pts, figure;
    const auto& d = path.data;
    auto end_figure = [&] {
        while (figure.size() > 1 && figure.front() == figure.back()) figure.pop_back();
        if (figure.size() < 3) return true;
        if (!pts.empty()) return false;  // a second figure
        pts.swap(figure);
        return true;
    };
    for (size_t i = 0; i < d.size(); i += d[i].header.length) {
        if (d[i].header.length < 1 || i + d[i].header.length > d.size()) return false;
        switch (d[i].header.type) {
            case CAIRO_PATH_MOVE_TO:
                if (!end_figure()) return false;
                figure.clear();
                [[fallthrough]];
            case CAIRO_PATH_LINE_TO:
                if (d[i].header.length < 2) return false;
                if (figure.empty() || figure.back() != std::pair{d[i + 1].point.x, d[i + 1].point.y})
                    figure.push_back({d[i + 1].point.x, d[i + 1].point.y});
                break;
            case CAIRO_PATH_CLOSE_PATH: break;
            default: return false;
        }
    }
    if (!end_figure()) return false;
    while (pts.size() > 1 && pts.front() == pts.back()) pts.pop_back();
    if (pts.size() < 3) return true;  // fills nothing either way
    double turned = 0;
    int left = 0, right = 0;
    for (size_t i = 0; i < pts.size(); ++i) {
        const auto& a = pts[i];
        const auto& b = pts[(i + 1) % pts.size()];
        const auto& c = pts[(i + 2) % pts.size()];
        const double ux = b.first - a.first, uy = b.second - a.second, vx = c.first - b.first, vy = c.second - b.second;
        const double cross = ux * vy - uy * vx;
        left += cross > 0, right += cross < 0;
        turned += std::atan2(cross, ux * vx + uy * vy);
    }
    return !(left && right) && std::fabs(turned) < 3 * kPi;
}

}  // namespace

// The box of device pixels a combination is worked out over: what the
// target shows (its clip when the play began), or where it has no bounds
// (a recording surface), the page's frame.
Box Player::page_box(const cairo_matrix_t& c2d) const {
    Box b = device_box(shown_, c2d);
    if (!(b.x1 - b.x0 < kHuge) || !(b.y1 - b.y0 < kHuge)) {
        const EmfHeader::DRect f = emf_.header().frame_in_device();
        const RectL& r = emf_.header().bounds;
        b = b.meet(join(Box{f.left, f.top, f.right, f.bottom}, Box{double(r.left), double(r.top), r.right + 1.0, r.bottom + 1.0}));
    }
    return b.meet(Box{-double(kHuge), -double(kHuge), double(kHuge), double(kHuge)});
}

// Whether a path taken away from the clip is held as an excluding path:
// the even-odd fill of what it excludes must be its fill (see where()).
bool Player::excludes_as_path(const ClipPath& c) const {
    return c.rule == CAIRO_FILL_RULE_EVEN_ODD || fills_alike(c.flat ? *c.flat : *c.path);
}

// The clip combined with a path (cairo's device space, filled by `rule`)
// or a region (device pixels): RGN_OR, RGN_XOR or RGN_DIFF, worked out on
// a mask of device pixels. The mask counts as clip work for each of its
// pixels and each layer drawn on it (the clip's region and paths, the
// operand), and the region made for each of its rectangles; when the work
// left does not cover it, playing stops (the clip would take too much
// work) and the clip is left as it was.
void Player::combine_clip(const ClipPath* path, const RegionPtr& region, int32_t mode) {
    cairo_matrix_t c2d = d2c_;
    if (cairo_matrix_invert(&c2d) != CAIRO_STATUS_SUCCESS) return;
    // Where the clip can let anything through now, and where the operand
    // reaches: the region's box, within the box of each path it is
    // narrowed by.
    const Box page = page_box(c2d);
    Box now = page;
    if (dc_.clip_region) {
        cairo_rectangle_int_t e;
        cairo_region_get_extents(dc_.clip_region.get(), &e);
        now = now.meet(Box{double(e.x), double(e.y), double(e.x) + e.width, double(e.y) + e.height});
    }
    for (const ClipPath& c : dc_.clip_paths)
        if (!c.exclude) now = now.meet(device_box(c.bounds.moved(dc_.clip_paths.dx(c), dc_.clip_paths.dy(c)), c2d));
    Box operand;
    if (path) {
        operand = device_box(path->bounds, c2d);
    } else if (region) {
        cairo_rectangle_int_t e;
        cairo_region_get_extents(region.get(), &e);
        operand = Box{double(e.x), double(e.y), double(e.x) + e.width, double(e.y) + e.height};
    }
    Box want = mode == RGN_DIFF ? now : join(now.empty() ? Box{1, 1, 0, 0} : now, operand);
    want = want.meet(page);
    const double x0 = std::floor(want.x0), y0 = std::floor(want.y0);
    const double x1 = std::ceil(want.x1), y1 = std::ceil(want.y1);
    RegionPtr out = own_region(cairo_region_create());
    if (want.empty() || !(x1 > x0) || !(y1 > y0)) {
        dc_.clip_region = out;
        dc_.clip_paths.clear();
        apply_clip();
        return;
    }
    const int width = static_cast<int>(x1 - x0), height = static_cast<int>(y1 - y0);
    const uint64_t layers = 2 + dc_.clip_paths.size() + (dc_.clip_region ? 1 : 0);
    const uint64_t work = (uint64_t(width) * uint64_t(height) * layers) / kMaskPixelsPerUnit + 1;
    if (work > opt_.max_clip_work || clip_work_ + work > opt_.max_clip_work) {
        clip_work_ = opt_.max_clip_work + 1;
        return;
    }
    clip_work_ += work;

    // Adds the rectangles of a region (device pixels) between rows `from`
    // and `to` to the path.
    auto add_region = [](cairo_t* m, cairo_region_t* r, double from, double to) {
        const int n = cairo_region_num_rectangles(r);
        for (int i = 0; i < n; ++i) {
            cairo_rectangle_int_t b;
            cairo_region_get_rectangle(r, i, &b);
            if (b.y + b.height >= from && b.y <= to) cairo_rectangle(m, b.x, b.y, b.width, b.height);
        }
    };
    // Fills what a clip path lets through onto the mask `m` (an excluding
    // one: all but its inside).
    auto add_path = [&](cairo_t* m, const ClipPath& c, double dx, double dy, const cairo_matrix_t& from_cairo) {
        if (c.exclude) {
            cairo_identity_matrix(m);
            cairo_rectangle(m, -1, -1, width + 2, kMaskRows + 2);
        }
        cairo_set_matrix(m, &from_cairo);
        cairo_translate(m, dx, dy);
        cairo_set_fill_rule(m, c.exclude ? CAIRO_FILL_RULE_EVEN_ODD : c.rule);
        append_path(m, *c.path);
    };
    std::vector<cairo_rectangle_int_t> rects;
    // The runs of the rows of the band of rows being collected, and where it starts.
    std::vector<std::pair<int, int>> band, row;
    int band_top = 0;
    auto close_band = [&](int bottom) {
        for (const auto& [a, b] : band)
            rects.push_back({int(x0) + a, int(y0) + band_top, b - a, bottom - band_top});
        band.clear();
    };
    // Two masks: what the clip lets through, and the operand.
    cairo_surface_t* clip_mask = cairo_image_surface_create(CAIRO_FORMAT_A8, width, kMaskRows);
    cairo_surface_t* operand_mask = cairo_image_surface_create(CAIRO_FORMAT_A8, width, kMaskRows);
    const bool made = cairo_surface_status(clip_mask) == CAIRO_STATUS_SUCCESS &&
                      cairo_surface_status(operand_mask) == CAIRO_STATUS_SUCCESS;
    for (int top = 0; made && top < height; top += kMaskRows) {
        const int rows = std::min(kMaskRows, height - top);
        cairo_matrix_t to_mask;  // device pixels to the masks'
        cairo_matrix_init_translate(&to_mask, -x0, -(y0 + top));
        const cairo_matrix_t from_cairo = multiply(c2d, to_mask);
        // The clip as it is: its region and each of its paths but the
        // last as cairo's clip, the last (or the region) filled under it.
        cairo_t* m = cairo_create(clip_mask);
        cairo_set_operator(m, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_rgba(m, 0, 0, 0, 0);
        cairo_paint(m);
        cairo_set_source_rgba(m, 0, 0, 0, 1);
        cairo_set_antialias(m, CAIRO_ANTIALIAS_NONE);
        const size_t paths = dc_.clip_paths.size();
        size_t i = 0;
        if (dc_.clip_region) {
            cairo_set_matrix(m, &to_mask);
            add_region(m, dc_.clip_region.get(), y0 + top, y0 + top + rows);
            cairo_set_fill_rule(m, CAIRO_FILL_RULE_WINDING);
            if (paths > 0) cairo_clip(m);
        } else if (paths == 0) {
            cairo_identity_matrix(m);
            cairo_rectangle(m, 0, 0, width, rows);
        }
        for (const ClipPath& c : dc_.clip_paths) {
            add_path(m, c, dc_.clip_paths.dx(c), dc_.clip_paths.dy(c), from_cairo);
            if (++i < paths) cairo_clip(m);
        }
        cairo_fill(m);
        cairo_destroy(m);
        // The operand.
        m = cairo_create(operand_mask);
        cairo_set_operator(m, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_rgba(m, 0, 0, 0, 0);
        cairo_paint(m);
        cairo_set_source_rgba(m, 0, 0, 0, 1);
        cairo_set_antialias(m, CAIRO_ANTIALIAS_NONE);
        if (path) {
            cairo_set_matrix(m, &from_cairo);
            cairo_set_fill_rule(m, path->rule);
            append_path(m, *path->path);
        } else if (region) {
            cairo_set_matrix(m, &to_mask);
            cairo_set_fill_rule(m, CAIRO_FILL_RULE_WINDING);
            add_region(m, region.get(), y0 + top, y0 + top + rows);
        }
        cairo_fill(m);
        cairo_destroy(m);
        cairo_surface_flush(clip_mask);
        cairo_surface_flush(operand_mask);
        // Rows into rectangles, the two masks combined pixel by pixel: a
        // row whose runs are those of the row above adds to its band.
        const unsigned char* a = cairo_image_surface_get_data(clip_mask);
        const unsigned char* b = cairo_image_surface_get_data(operand_mask);
        const int stride = cairo_image_surface_get_stride(clip_mask);
        // Without antialiasing a mask's pixels are 0 or 255.
        std::vector<unsigned char> joined(static_cast<size_t>(width) + 8, 0);
        for (int y = 0; y < rows; ++y) {
            const unsigned char* pa = a + static_cast<size_t>(y) * stride;
            const unsigned char* pb = b + static_cast<size_t>(y) * stride;
            unsigned char* pc = joined.data();
            if (mode == RGN_OR)
                for (int x = 0; x < width; ++x) pc[x] = pa[x] | pb[x];
            else if (mode == RGN_XOR)
                for (int x = 0; x < width; ++x) pc[x] = pa[x] ^ pb[x];
            else
                for (int x = 0; x < width; ++x) pc[x] = pa[x] & ~pb[x];
            // Runs, looked for eight pixels at a time where they are alike.
            row.clear();
            auto eight = [&](int x, uint64_t v) {
                uint64_t w;
                std::memcpy(&w, pc + x, 8);
                return w == v;
            };
            for (int x = 0; x < width;) {
                while (x + 8 <= width && eight(x, 0)) x += 8;
                while (x < width && pc[x] < 128) ++x;
                const int from = x;
                while (x + 8 <= width && eight(x, ~uint64_t(0))) x += 8;
                while (x < width && pc[x] >= 128) ++x;
                if (x > from) row.emplace_back(from, x);
            }
            if (row != band) {
                close_band(top + y);
                band.swap(row);
                band_top = top + y;
            }
        }
        // Each rectangle is kept (a unit is 25 bytes kept).
        if (clip_work_ + rects.size() > opt_.max_clip_work) break;
    }
    cairo_surface_destroy(clip_mask);
    cairo_surface_destroy(operand_mask);
    if (!made || clip_work_ + rects.size() > opt_.max_clip_work) {
        clip_work_ = opt_.max_clip_work + 1;
        return;
    }
    close_band(height);
    clip_work_ += rects.size();
    out = own_region(cairo_region_create_rectangles(rects.data(), static_cast<int>(rects.size())));
    dc_.clip_region = out;
    dc_.clip_paths.clear();
    apply_clip();
}

}  // namespace platform::gdi::play
