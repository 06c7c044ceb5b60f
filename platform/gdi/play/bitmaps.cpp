// Bitmaps and raster operations: the blit and DIB records, gradients and
// region painting.
#include "platform/gdi/play/play.h"

namespace platform::gdi::play {

namespace {

Rop rop3(uint32_t rop) {
    Rop r;
    switch (rop) {
        case SRCCOPY: r.source = true; break;
        case NOTSRCCOPY: r.source = r.invert = true; break;
        case SRCAND: r.source = true, r.op = CAIRO_OPERATOR_MULTIPLY; break;
        case SRCPAINT: r.source = true, r.op = CAIRO_OPERATOR_LIGHTEN; break;
        case SRCINVERT: r.source = true, r.op = CAIRO_OPERATOR_DIFFERENCE; break;
        case MERGEPAINT: r.source = r.invert = true, r.op = CAIRO_OPERATOR_LIGHTEN; break;
        case MERGECOPY: r.source = true, r.op = CAIRO_OPERATOR_MULTIPLY; break;
        case SRCERASE:
        case NOTSRCERASE: r.source = true; break;
        case PATCOPY: r.brush = true; break;
        case PATINVERT: r.brush = true, r.op = CAIRO_OPERATOR_DIFFERENCE; break;
        case PATPAINT: r.brush = true, r.op = CAIRO_OPERATOR_LIGHTEN; break;
        case DSTINVERT: r.fill = true, r.color = {1, 1, 1}, r.op = CAIRO_OPERATOR_DIFFERENCE; break;
        case BLACKNESS: r.fill = true, r.color = {0, 0, 0}; break;
        case WHITENESS: r.fill = true, r.color = {1, 1, 1}; break;
        case 0x00AA0029: r.nothing = true; break;
        default: {
            const uint32_t code = (rop >> 16) & 0xFF;
            if (((code >> 2) ^ code) & 0x33) r.source = true;       // uses the source
            else if (((code >> 4) ^ code) & 0x0F) r.brush = true;  // uses the pattern
            else r.nothing = true;
        }
    }
    return r;
}

// A copy of an image surface with every pixel passed through `f`.
template <typename F>
SurfacePtr mapped(const SurfacePtr& s, cairo_format_t format, F f) {
    const int w = cairo_image_surface_get_width(s.get()), h = cairo_image_surface_get_height(s.get());
    SurfacePtr o(cairo_image_surface_create(format, w, h));
    if (cairo_surface_status(o.get()) != CAIRO_STATUS_SUCCESS) return {};
    cairo_surface_flush(s.get());
    cairo_surface_flush(o.get());
    for (int y = 0; y < h; ++y) {
        auto* in = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s.get()) +
                                                     y * cairo_image_surface_get_stride(s.get()));
        auto* out = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(o.get()) +
                                                y * cairo_image_surface_get_stride(o.get()));
        for (int x = 0; x < w; ++x) out[x] = f(in[x]);
    }
    cairo_surface_mark_dirty(o.get());
    return o;
}

SurfacePtr inverted(const SurfacePtr& s) {
    return mapped(s, CAIRO_FORMAT_RGB24, [](uint32_t px) { return 0xFF000000u | (~px & 0xFFFFFF); });
}

// Makes pixels of the key colour transparent.
SurfacePtr keyed(const SurfacePtr& s, uint32_t colorref) {
    const uint32_t key = ((colorref & 0xFF) << 16) | (colorref & 0xFF00) | ((colorref >> 16) & 0xFF);
    return mapped(s, CAIRO_FORMAT_ARGB32,
                  [key](uint32_t px) { return (px & 0xFFFFFF) == key ? 0u : (0xFF000000u | px); });
}

// The placement, raster operation and bitmap fields of the blit records
// (BITBLT, STRETCHBLT, ALPHABLEND, TRANSPARENTBLT) and of STRETCHDIBITS;
// false when they do not fit the record.
bool read_blt(const RecordView& r, uint32_t type, Blt& b) {
    if (type == EMR_STRETCHDIBITS) {
        b.dx = r.i32(24), b.dy = r.i32(28), b.sx = r.i32(32), b.sy = r.i32(36), b.sw = r.i32(40), b.sh = r.i32(44);
        b.off_bmi = r.u32(48), b.cb_bmi = r.u32(52), b.off_bits = r.u32(56), b.cb_bits = r.u32(60);
        b.usage = r.u32(64), b.rop = r.u32(68), b.dw = r.i32(72), b.dh = r.i32(76);
        return r.ok();
    }
    b.dx = r.i32(24), b.dy = r.i32(28), b.dw = r.i32(32), b.dh = r.i32(36);
    b.rop = r.u32(40);
    b.sx = r.i32(44), b.sy = r.i32(48);
    b.usage = r.u32(80), b.off_bmi = r.u32(84), b.cb_bmi = r.u32(88), b.off_bits = r.u32(92), b.cb_bits = r.u32(96);
    if (type == EMR_BITBLT) {
        b.sw = b.dw, b.sh = b.dh;
    } else {
        b.sw = r.i32(100), b.sh = r.i32(104);
    }
    return r.ok();
}

// The top row of STRETCHDIBITS' source rectangle in the bitmap's rows: a
// bottom-up bitmap counts it from the bottom. (`step` > 1: the image was
// decoded at a reduced size; the bitmap's own height counts.)
double dibits_top(const RecordView& r, const Blt& b, const SurfacePtr& img, uint32_t step = 1) {
    int32_t w = 0, h = 0;
    dib_dimensions(r.bytes(b.off_bmi, b.cb_bmi), w, h);
    if (h > 0)
        return (step > 1 ? double(h) : double(cairo_image_surface_get_height(img.get()))) - b.sy - b.sh;
    return b.sy;
}

}  // namespace

namespace {

cairo_surface_t* lend_bitmap(cairo_pattern_t*, void* bitmap, cairo_surface_t*, const cairo_rectangle_int_t*) {
    return cairo_surface_reference(static_cast<cairo_surface_t*>(bitmap));
}

void take_back_bitmap(cairo_pattern_t*, void*, cairo_surface_t* surface) { cairo_surface_destroy(surface); }

}  // namespace

// A pattern of a bitmap drawn once (its matrix the identity; not tiled).
// Where the bitmaps drawn are held until the page is written
// (PlayOptions::drawn_bitmaps), cairo is lent the bitmap whenever it reads
// it: a vector surface would otherwise keep a snapshot of it, and copy the
// whole bitmap when it is let go. (cairo's vector surfaces tile only
// bitmaps they hold themselves.)
cairo_pattern_t* Player::bitmap_pattern(const SurfacePtr& img) {
    if (!opt_.drawn_bitmaps) return cairo_pattern_create_for_surface(img.get());
    opt_.drawn_bitmaps->push_back(img);
    cairo_pattern_t* p = cairo_pattern_create_raster_source(img.get(), cairo_surface_get_content(img.get()),
                                                            cairo_image_surface_get_width(img.get()),
                                                            cairo_image_surface_get_height(img.get()));
    cairo_raster_source_pattern_set_acquire(p, lend_bitmap, take_back_bitmap);
    return p;
}

// Fills a logical rectangle per a raster operation without a source.
void Player::rop_fill(const Rop& rop, double x, double y, double w, double h) {
    if (rop.nothing || !use_logical()) return;
    cairo_new_path(cr_);
    cairo_rectangle(cr_, x, y, w, h);
    if (rop.brush) {
        const BrushObj* b = brush();
        cairo_operator_t op;
        if (b && set_brush_source(*b, op) && ready(path_reach(), rop.op)) {
            cairo_set_operator(cr_, rop.op);
            cairo_fill(cr_);
            drew();
        }
    } else if (rop.fill) {
        cairo_set_source_rgb(cr_, rop.color.r, rop.color.g, rop.color.b);
        if (ready(path_reach(), rop.op)) {
            cairo_set_operator(cr_, rop.op);
            cairo_fill(cr_);
            drew();
        }
    }
    cairo_set_operator(cr_, CAIRO_OPERATOR_OVER);
    cairo_new_path(cr_);
}

// Draws the source rectangle (sx, sy_top, sw, sh) of `img` onto the
// logical rectangle (dx, dy, dw, dh).
// With `device`, the destination is in device pixels instead.
void Player::draw_image(const SurfacePtr& img, double dx, double dy, double dw, double dh, double sx, double sy, double sw,
                double sh, cairo_operator_t op, double alpha, bool device) {
    if (!img || sw == 0 || sh == 0 || dw == 0 || dh == 0) return;
    // Only the part of the source rectangle inside the bitmap is drawn
    // (cairo would otherwise pad a source region of any size).
    auto clamp_axis = [](double& s, double& sl, double& d, double& dl, double size) {
        const double k = dl / sl;
        const double lo = std::max(std::min(s, s + sl), 0.0), hi = std::min(std::max(s, s + sl), size);
        if (!(hi > lo)) return false;
        d = d + (lo - s) * k;
        dl = (hi - lo) * k;
        s = lo;
        sl = hi - lo;
        return std::isfinite(d) && std::isfinite(dl) && dl != 0;
    };
    if (!clamp_axis(sx, sw, dx, dw, cairo_image_surface_get_width(img.get())) ||
        !clamp_axis(sy, sh, dy, dh, cairo_image_surface_get_height(img.get())))
        return;
    if (!(device ? use_device() : use_logical())) return;
    cairo_matrix_t m;
    cairo_get_matrix(cr_, &m);
    cairo_matrix_t place;
    cairo_matrix_init(&place, dw / sw, 0, 0, dh / sh, dx, dy);
    const cairo_matrix_t to_target = multiply(place, m);
    // Only the part of the bitmap within cairo's coordinate range is
    // drawn: coordinates beyond it wrap around onto the target.
    double u0 = 0, u1 = sw, v0 = 0, v1 = sh;
    if (to_target.xy == 0 && to_target.yx == 0) {
        auto within = [](double& a0, double& a1, double scale, double offset) {
            double lo = (-kFar - offset) / scale, hi = (kFar - offset) / scale;
            if (lo > hi) std::swap(lo, hi);
            a0 = std::max(a0, lo), a1 = std::min(a1, hi);
            return a1 > a0;
        };
        if (!within(u0, u1, to_target.xx, to_target.x0) || !within(v0, v1, to_target.yy, to_target.y0)) return;
    } else {
        for (double u : {0.0, sw})
            for (double v : {0.0, sh}) {
                double x = u, y = v;
                cairo_matrix_transform_point(&to_target, &x, &y);
                if (!(std::fabs(x) < kFar && std::fabs(y) < kFar)) return;
            }
    }
    if (!set_matrix(to_target)) return;
    cairo_new_path(cr_);
    cairo_rectangle(cr_, u0, v0, u1 - u0, v1 - v0);
    if (!ready(path_reach(), op)) {
        cairo_new_path(cr_);
        return;
    }
    cairo_save(cr_);
    cairo_pattern_t* p = bitmap_pattern(img);
    cairo_matrix_t at;
    cairo_matrix_init_translate(&at, sx, sy);
    cairo_pattern_set_matrix(p, &at);
    cairo_set_source(cr_, p);
    cairo_pattern_destroy(p);
    cairo_pattern_set_extend(p, image_target_ ? CAIRO_EXTEND_PAD : CAIRO_EXTEND_NONE);
    double ux = std::fabs(dw / sw), uy = std::fabs(dh / sh);
    {
        const cairo_matrix_t lm = device ? d2c_ : l2c();
        ux *= std::hypot(lm.xx, lm.yx);
        uy *= std::hypot(lm.xy, lm.yy);
    }
    const bool enlarging = ux >= 1.5 && uy >= 1.5;
    // A reduction beyond 256 times would make cairo build a filter of that
    // width; such an image is a few pixels on the target anyway.
    const bool tiny = image_target_ && std::min(ux, uy) < 1.0 / 256;
    cairo_pattern_set_filter(p, tiny ? CAIRO_FILTER_BILINEAR
                                : dc_.stretch_mode == HALFTONE || !enlarging ? CAIRO_FILTER_GOOD
                                                                              : CAIRO_FILTER_NEAREST);
    cairo_set_operator(cr_, op);
    if (alpha < 1) {
        cairo_clip(cr_);
        cairo_paint_with_alpha(cr_, alpha);
        drew();
    } else {
        cairo_fill(cr_);
        drew();
    }
    cairo_restore(cr_);
    cairo_new_path(cr_);
}

// The most pixels one bitmap of the page is decoded to: the largest cap at
// which the bitmaps the page draws, each decoded at the smallest step that
// keeps it within the cap, together stay within the page's budget (the
// limit for one bitmap when they fit it as they are). The largest bitmaps
// are reduced first and most, and every bitmap of the page is drawn. A
// bitmap left out as malformed (its bits cut short) takes nothing from the
// others.
uint64_t Player::bitmap_cap() {
    if (cap_) return cap_;
    const std::vector<BitmapSize> sizes = bitmap_sizes(emf_);
    auto total = [&](uint64_t cap) {
        uint64_t sum = 0;
        for (const BitmapSize& b : sizes) sum += dib_pixels_at(b.width, b.height, dib_step(b.width, b.height, cap));
        return sum;
    };
    const uint64_t most = std::max<uint64_t>(1, opt_.max_image_pixels), page = opt_.max_page_image_pixels;
    if (total(most) <= page) return cap_ = most;
    uint64_t lo = 1, hi = most;  // the cap lies in [lo, hi)
    while (hi - lo > 1) {
        const uint64_t mid = lo + (hi - lo) / 2;
        (total(mid) <= page ? lo : hi) = mid;
    }
    return cap_ = lo;
}

// Decodes a bitmap within the page's budget: at the smallest step that
// keeps it within the page's cap for one bitmap and what is left of the
// page's pixels. `step` receives the step it was decoded at. A bitmap the
// budget has no pixels left for, or a PNG image too wide to be read, is
// left out: the page is then not drawn whole.
SurfacePtr Player::budgeted_dib(std::span<const uint8_t> bmi, std::span<const uint8_t> bits, DibOptions o,
                                uint32_t* step) {
    const uint64_t left = opt_.max_page_image_pixels > image_pixels_ ? opt_.max_page_image_pixels - image_pixels_ : 0;
    if (left == 0) {
        ++images_left_out_;
        return {};
    }
    o.max_pixels = std::min(bitmap_cap(), left);
    uint32_t taken = 1;
    std::string why;
    SurfacePtr img = decode_dib(bmi, bits, o, &why, &taken);
    if (!img) {
        if (why == kDibBeyondBudget) ++images_left_out_;
        return {};
    }
    if (taken > 1) ++images_reduced_;
    image_pixels_ += uint64_t(cairo_image_surface_get_width(img.get())) * cairo_image_surface_get_height(img.get());
    if (step) *step = taken;
    return img;
}

SurfacePtr Player::blt_source(const RecordView& r, const Blt& b, bool keep_alpha, uint32_t rows, uint32_t* step) {
    if (step) *step = 1;
    auto bmi = r.bytes(b.off_bmi, b.cb_bmi);
    auto bits = r.bytes(b.off_bits, b.cb_bits);
    if (!r.ok()) return {};
    DibOptions o;
    o.usage = b.usage == DIB_PAL_COLORS ? DIB_PAL_COLORS : DIB_RGB_COLORS;
    const auto* pal = dc_.palette ? std::get_if<PaletteObj>(dc_.palette.get()) : nullptr;
    if (pal) o.palette = &pal->entries;
    o.keep_alpha = keep_alpha;
    o.rows = rows;
    return budgeted_dib(bmi, bits, o, step);
}

// BITBLT, STRETCHBLT, ALPHABLEND, TRANSPARENTBLT.
Outcome Player::blt(const RecordView& r, uint32_t type) {
    Blt b{};
    if (!read_blt(r, type, b)) return Outcome::Malformed;
    if (type == EMR_BITBLT && b.cb_bmi == 0) {
        const Rop rop = rop3(b.rop);
        if (rop.source) return Outcome::Malformed;
        rop_fill(rop, b.dx, b.dy, b.dw, b.dh);
        return Outcome::Played;
    }
    if (b.cb_bmi == 0) {
        if (type == EMR_STRETCHBLT) {
            rop_fill(rop3(b.rop), b.dx, b.dy, b.dw, b.dh);
            return Outcome::Played;
        }
        return Outcome::Malformed;
    }
    const bool alpha_blend = type == EMR_ALPHABLEND;
    const bool src_alpha = alpha_blend && ((b.rop >> 24) & 0x01);
    const Rop rop = rop3(b.rop);
    if (!alpha_blend && type != EMR_TRANSPARENTBLT && !rop.source) {  // the bitmap is not drawn
        rop_fill(rop, b.dx, b.dy, b.dw, b.dh);
        return Outcome::Played;
    }
    const uint32_t left_out = images_left_out_;
    uint32_t step = 1;
    SurfacePtr img = blt_source(r, b, src_alpha, 0, &step);
    if (!img) return images_left_out_ != left_out ? Outcome::Played : Outcome::Malformed;
    // The source rectangle in the decoded pixels (a bitmap beyond the pixel
    // budget has fewer).
    const double k = step;
    const double sx = b.sx / k, sy = b.sy / k, sw = b.sw / k, sh = b.sh / k;
    if (alpha_blend) {
        const double constant = ((b.rop >> 16) & 0xFF) / 255.0;
        draw_image(img, b.dx, b.dy, b.dw, b.dh, sx, sy, sw, sh, CAIRO_OPERATOR_OVER, constant);
        return Outcome::Played;
    }
    if (type == EMR_TRANSPARENTBLT) {
        draw_image(keyed(img, b.rop), b.dx, b.dy, b.dw, b.dh, sx, sy, sw, sh, CAIRO_OPERATOR_OVER, 1);
        return Outcome::Played;
    }
    draw_image(rop.invert ? inverted(img) : img, b.dx, b.dy, b.dw, b.dh, sx, sy, sw, sh, rop.op, 1);
    return Outcome::Played;
}

// The transparent-icon sequence: the image XORed onto a rectangle, the
// mask ANDed, the image XORed again, all three onto the same rectangle.
// XOR and AND of colours are only approximated step by step (and filtering
// at the icon's edges does not cancel out), which left a frame around icons;
// as a whole the sequence is the image where the mask is black and the
// destination untouched where it is white, drawn here as one image with
// transparency. The mask may have another size than the image (both are
// stretched onto the rectangle): the two are laid over each other at the
// finer of their resolutions on each axis. Returns the number of records it
// stood for, or 0 when the records at `i` are no such sequence (or the mask
// is not black and white only).
size_t Player::masked_icon(size_t i) {
    const auto& recs = emf_.records();
    if (i + 2 >= recs.size()) return 0;
    auto blit_type = [](uint32_t t) { return t == EMR_BITBLT || t == EMR_STRETCHBLT || t == EMR_STRETCHDIBITS; };
    if (!blit_type(recs[i].type) || !blit_type(recs[i + 1].type) || !blit_type(recs[i + 2].type)) return 0;
    const uint32_t kRops[3] = {SRCINVERT, SRCAND, SRCINVERT};
    RecordView r[3] = {emf_.record(recs[i]), emf_.record(recs[i + 1]), emf_.record(recs[i + 2])};
    Blt b[3]{};
    for (int k = 0; k < 3; ++k)
        if (!read_blt(r[k], recs[i + k].type, b[k]) || b[k].rop != kRops[k] ||
            b[k].cb_bmi == 0 || b[k].sw <= 0 || b[k].sh <= 0)
            return 0;
    for (int k = 1; k < 3; ++k)
        if (b[k].dx != b[0].dx || b[k].dy != b[0].dy || b[k].dw != b[0].dw || b[k].dh != b[0].dh) return 0;
    // The same image both times.
    auto same = [](std::span<const uint8_t> a, std::span<const uint8_t> c) {
        return a.size() == c.size() && std::equal(a.begin(), a.end(), c.begin());
    };
    if (b[0].sx != b[2].sx || b[0].sy != b[2].sy || b[0].sw != b[2].sw || b[0].sh != b[2].sh ||
        b[0].usage != b[2].usage ||
        !same(r[0].bytes(b[0].off_bmi, b[0].cb_bmi), r[2].bytes(b[2].off_bmi, b[2].cb_bmi)) ||
        !same(r[0].bytes(b[0].off_bits, b[0].cb_bits), r[2].bytes(b[2].off_bits, b[2].cb_bits)))
        return 0;
    // Composed only from bitmaps at their full size (their pixels are read
    // here by position); others are drawn record by record.
    int32_t iw = 0, ih = 0, mw = 0, mh = 0;
    if (!dib_dimensions(r[0].bytes(b[0].off_bmi, b[0].cb_bmi), iw, ih) ||
        !dib_dimensions(r[1].bytes(b[1].off_bmi, b[1].cb_bmi), mw, mh))
        return 0;
    const uint64_t need = uint64_t(std::abs(int64_t(iw)) * std::abs(int64_t(ih))) +
                          uint64_t(std::abs(int64_t(mw)) * std::abs(int64_t(mh)));
    if (image_pixels_ + need > opt_.max_page_image_pixels || need > opt_.max_image_pixels) return 0;
    // When the records are no such sequence after all, they are drawn one by
    // one and decode their bitmaps again: what was taken here is given back.
    const uint64_t pixels_before = image_pixels_;
    const uint32_t reduced_before = images_reduced_, left_out_before = images_left_out_;
    auto none = [&] {
        image_pixels_ = pixels_before;
        images_reduced_ = reduced_before;
        images_left_out_ = left_out_before;
        return size_t(0);
    };
    uint32_t image_step = 1, mask_step = 1;
    const SurfacePtr image = blt_source(r[0], b[0], false, 0, &image_step);
    const SurfacePtr mask = blt_source(r[1], b[1], false, 0, &mask_step);
    if (!image || !mask || image_step != 1 || mask_step != 1) return none();
    auto top = [&](int k, const SurfacePtr& img) {
        return recs[i + k].type == EMR_STRETCHDIBITS ? dibits_top(r[k], b[k], img) : double(b[k].sy);
    };
    const double image_top = top(0, image), mask_top = top(1, mask);
    auto inside = [](const SurfacePtr& s, const Blt& bl, double y) {
        return bl.sx >= 0 && y >= 0 && int64_t(bl.sx) + bl.sw <= cairo_image_surface_get_width(s.get()) &&
               y + bl.sh <= cairo_image_surface_get_height(s.get());
    };
    if (!inside(image, b[0], image_top) || !inside(mask, b[1], mask_top)) return none();
    // Both source rectangles lie inside their bitmaps, so the icon is no
    // larger than the larger bitmap.
    const int w = std::max(b[0].sw, b[1].sw), h = std::max(b[0].sh, b[1].sh);
    SurfacePtr icon(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
    if (cairo_surface_status(icon.get()) != CAIRO_STATUS_SUCCESS) return none();
    cairo_surface_flush(image.get());
    cairo_surface_flush(mask.get());
    cairo_surface_flush(icon.get());
    auto row = [](const SurfacePtr& s, int x, int y) {
        return reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(s.get()) +
                                           y * cairo_image_surface_get_stride(s.get())) + x;
    };
    // The source pixel under the middle of icon pixel `x` (of `size`), for a
    // source rectangle `extent` pixels long.
    auto at = [](int x, int size, int extent) {
        return static_cast<int>((int64_t(x) * 2 + 1) * extent / (int64_t(size) * 2));
    };
    // The source columns are the same on every row.
    std::vector<int> image_x(w), mask_x(w);
    for (int x = 0; x < w; ++x) {
        image_x[x] = at(x, w, b[0].sw);
        mask_x[x] = at(x, w, b[1].sw);
    }
    for (int y = 0; y < h; ++y) {
        const uint32_t* in = row(image, b[0].sx, static_cast<int>(image_top) + at(y, h, b[0].sh));
        const uint32_t* m = row(mask, b[1].sx, static_cast<int>(mask_top) + at(y, h, b[1].sh));
        uint32_t* out = row(icon, 0, y);
        for (int x = 0; x < w; ++x) {
            const uint32_t bits = m[mask_x[x]] & 0xFFFFFF;
            if (bits == 0xFFFFFF)
                out[x] = 0;
            else if (bits == 0)
                out[x] = 0xFF000000u | (in[image_x[x]] & 0xFFFFFF);
            else
                return none();
        }
    }
    cairo_surface_mark_dirty(icon.get());
    draw_image(icon, b[0].dx, b[0].dy, b[0].dw, b[0].dh, 0, 0, w, h, CAIRO_OPERATOR_OVER, 1);
    return 3;
}

Outcome Player::stretch_dibits(const RecordView& r) {
    Blt b{};
    if (!read_blt(r, EMR_STRETCHDIBITS, b)) return Outcome::Malformed;
    const Rop rop = rop3(b.rop);
    if (!rop.source) {
        rop_fill(rop, b.dx, b.dy, b.dw, b.dh);
        return Outcome::Played;
    }
    const uint32_t left_out = images_left_out_;
    uint32_t step = 1;
    SurfacePtr img = blt_source(r, b, false, 0, &step);
    if (!img) return images_left_out_ != left_out ? Outcome::Played : Outcome::Malformed;
    const double k = step;
    const double top = dibits_top(r, b, img, step);
    draw_image(rop.invert ? inverted(img) : img, b.dx, b.dy, b.dw, b.dh, b.sx / k, top / k, b.sw / k, b.sh / k,
               rop.op, 1);
    return Outcome::Played;
}

Outcome Player::set_dibits_to_device(const RecordView& r) {
    Blt b{};
    b.dx = r.i32(24), b.dy = r.i32(28), b.sx = r.i32(32), b.sy = r.i32(36), b.sw = r.i32(40), b.sh = r.i32(44);
    b.off_bmi = r.u32(48), b.cb_bmi = r.u32(52), b.off_bits = r.u32(56), b.cb_bits = r.u32(60);
    b.usage = r.u32(64);
    const uint32_t start = r.u32(68), scans = r.u32(72);
    if (!r.ok()) return Outcome::Malformed;
    int32_t w = 0, h = 0;
    if (!dib_dimensions(r.bytes(b.off_bmi, b.cb_bmi), w, h)) return Outcome::Malformed;
    const int64_t full = h < 0 ? -int64_t(h) : h;
    if (scans == 0 || start >= full) return Outcome::Played;
    const uint32_t rows = static_cast<uint32_t>(std::min<int64_t>(scans, full - start));
    const uint32_t left_out = images_left_out_;
    uint32_t step = 1;
    SurfacePtr img = blt_source(r, b, false, rows, &step);
    if (!img) return images_left_out_ != left_out ? Outcome::Played : Outcome::Malformed;
    // Source rows in the decoded band.
    double top = h > 0 ? double(start) + rows - b.sy - b.sh : double(b.sy) - start;
    // The logical origin goes to the device; the pixels land one to one.
    double x, y;
    device_point(b.dx, b.dy, x, y);
    const double k = step;
    draw_image(img, x, y, b.sw, b.sh, b.sx / k, top / k, b.sw / k, b.sh / k, CAIRO_OPERATOR_OVER, 1, true);
    return Outcome::Played;
}

Outcome Player::gradient_fill(const RecordView& r) {
    const uint32_t nv = r.u32(24), nt = r.u32(28), mode = r.u32(32);
    if (uint64_t(nv) * 16 > r.size() || !r.has(36, uint64_t(nv) * 16)) return Outcome::Malformed;
    const uint64_t idx_off = 36 + uint64_t(nv) * 16;
    const uint64_t per = mode == 2 ? 12 : 8;
    if (mode > 2) return Outcome::Malformed;
    if (uint64_t(nt) * per > r.size() || !r.has(idx_off, uint64_t(nt) * per)) return Outcome::Malformed;
    struct V {
        double x, y, r, g, b, a;
    };
    auto vert = [&](uint32_t i) {
        const uint64_t o = 36 + 16 * uint64_t(i);
        return V{double(r.i32(o)), double(r.i32(o + 4)), r.u16(o + 8) / 65535.0, r.u16(o + 10) / 65535.0,
                 r.u16(o + 12) / 65535.0, r.u16(o + 14) / 65535.0};
    };
    if (!use_logical()) return Outcome::Played;
    for (uint32_t i = 0; i < nt; ++i) {
        const uint64_t o = idx_off + per * i;
        cairo_pattern_t* p = nullptr;
        cairo_new_path(cr_);
        if (mode == 2) {
            const uint32_t a = r.u32(o), bb = r.u32(o + 4), cc = r.u32(o + 8);
            if (a >= nv || bb >= nv || cc >= nv) return Outcome::Malformed;
            const V v[3] = {vert(a), vert(bb), vert(cc)};
            p = cairo_pattern_create_mesh();
            cairo_mesh_pattern_begin_patch(p);
            cairo_mesh_pattern_move_to(p, v[0].x, v[0].y);
            cairo_mesh_pattern_line_to(p, v[1].x, v[1].y);
            cairo_mesh_pattern_line_to(p, v[2].x, v[2].y);
            for (unsigned k = 0; k < 3; ++k) cairo_mesh_pattern_set_corner_color_rgb(p, k, v[k].r, v[k].g, v[k].b);
            cairo_mesh_pattern_end_patch(p);
            cairo_move_to(cr_, v[0].x, v[0].y);
            cairo_line_to(cr_, v[1].x, v[1].y);
            cairo_line_to(cr_, v[2].x, v[2].y);
            cairo_close_path(cr_);
        } else {
            const uint32_t a = r.u32(o), bb = r.u32(o + 4);
            if (a >= nv || bb >= nv) return Outcome::Malformed;
            const V v1 = vert(a), v2 = vert(bb);
            p = mode == 0 ? cairo_pattern_create_linear(v1.x, 0, v2.x, 0) : cairo_pattern_create_linear(0, v1.y, 0, v2.y);
            cairo_pattern_add_color_stop_rgb(p, 0, v1.r, v1.g, v1.b);
            cairo_pattern_add_color_stop_rgb(p, 1, v2.r, v2.g, v2.b);
            cairo_rectangle(cr_, v1.x, v1.y, v2.x - v1.x, v2.y - v1.y);
        }
        cairo_set_source(cr_, p);
        cairo_pattern_destroy(p);
        if (ready(path_reach(), CAIRO_OPERATOR_OVER)) {
            cairo_fill(cr_);
            drew();
        }
        cairo_new_path(cr_);
    }
    return Outcome::Played;
}

// FILLRGN, PAINTRGN, INVERTRGN, FRAMERGN: regions in logical units.
Outcome Player::region_paint(const RecordView& r, uint32_t type) {
    const uint32_t cb = r.u32(24);
    uint64_t off = 28;
    ObjPtr br = dc_.brush;
    if (type == EMR_FILLRGN || type == EMR_FRAMERGN) {
        br = object(r.u32(28));
        off = type == EMR_FRAMERGN ? 40 : 32;
    }
    RegionPtr rgn = read_region(r, off, cb);
    if (!rgn) return Outcome::Malformed;
    if (!use_logical()) return Outcome::Played;
    cairo_new_path(cr_);
    const int n = cairo_region_num_rectangles(rgn.get());
    for (int i = 0; i < n; ++i) {
        cairo_rectangle_int_t x;
        cairo_region_get_rectangle(rgn.get(), i, &x);
        cairo_rectangle(cr_, x.x, x.y, x.width, x.height);
    }
    const BrushObj* b = br ? std::get_if<BrushObj>(br.get()) : nullptr;
    if (type == EMR_INVERTRGN) {
        cairo_set_source_rgb(cr_, 1, 1, 1);
        if (ready(path_reach(), CAIRO_OPERATOR_DIFFERENCE)) {
            cairo_set_operator(cr_, CAIRO_OPERATOR_DIFFERENCE);
            cairo_fill(cr_);
            drew();
        }
    } else if (b) {
        cairo_operator_t op;
        if (set_brush_source(*b, op)) {
            // A frame reaches half its width (mitred) beyond the region.
            const double w = type == EMR_FRAMERGN ? std::max(1, r.i32(32)) : 0;
            const Reach reach = path_reach(w / 2 * cairo_get_miter_limit(cr_) * stretch_of(l2c()));
            if (type == EMR_FRAMERGN) cairo_set_line_width(cr_, w);
            if ((!rop2_of(dc_.rop2).invert_first || invert_below(reach, type == EMR_FRAMERGN)) && ready(reach, op)) {
                cairo_set_operator(cr_, op);
                if (type == EMR_FRAMERGN)
                    cairo_stroke(cr_);
                else
                    cairo_fill(cr_);
                drew();
            }
        }
    }
    cairo_set_operator(cr_, CAIRO_OPERATOR_OVER);
    cairo_new_path(cr_);
    return Outcome::Played;
}

}  // namespace platform::gdi::play

namespace platform::gdi {

std::vector<BitmapSize> bitmap_sizes(const EmfFile& emf) {
    std::vector<BitmapSize> out;
    for (const EmfRecordRef& ref : emf.records()) {
        const RecordView r = emf.record(ref);
        uint32_t off_bmi = 0, cb_bmi = 0, off_bits = 0, cb_bits = 0, rows = 0;
        switch (ref.type) {
            case EMR_STRETCHDIBITS:
                if (!play::rop3(r.u32(68)).source) continue;
                [[fallthrough]];
            case EMR_SETDIBITSTODEVICE:
                off_bmi = r.u32(48), cb_bmi = r.u32(52), off_bits = r.u32(56), cb_bits = r.u32(60);
                break;
            case EMR_BITBLT:
            case EMR_STRETCHBLT:
                if (!play::rop3(r.u32(40)).source) continue;
                [[fallthrough]];
            case EMR_ALPHABLEND:
            case EMR_TRANSPARENTBLT:
                off_bmi = r.u32(84), cb_bmi = r.u32(88), off_bits = r.u32(92), cb_bits = r.u32(96);
                break;
            case EMR_CREATEDIBPATTERNBRUSHPT:
            case EMR_CREATEMONOBRUSH:
                off_bmi = r.u32(16), cb_bmi = r.u32(20), off_bits = r.u32(24), cb_bits = r.u32(28);
                break;
            default: continue;
        }
        if (ref.type == EMR_SETDIBITSTODEVICE) {
            // A band of a bitmap set to the device holds only its scan lines.
            int32_t w = 0, h = 0;
            if (!dib_dimensions(r.bytes(off_bmi, cb_bmi), w, h)) continue;
            const int64_t full = std::abs(int64_t(h)), start = r.u32(68), scans = r.u32(72);
            if (scans == 0 || start >= full) continue;
            rows = static_cast<uint32_t>(std::min(scans, full - start));
        }
        // Only what is decoded counts: a bitmap whose header or bits do not
        // hold up is left out as malformed.
        int64_t w = 0, h = 0;
        if (cb_bmi == 0 || !dib_source_size(r.bytes(off_bmi, cb_bmi), r.bytes(off_bits, cb_bits), rows, w, h) ||
            !r.ok())
            continue;
        out.push_back({w, h});
    }
    return out;
}

bool reads_below(const EmfFile& emf) {
    for (const EmfRecordRef& ref : emf.records()) {
        const RecordView r = emf.record(ref);
        switch (ref.type) {
            case EMR_SETROP2:
                if (play::rop2_of(r.i32(8)).reads_below()) return true;
                break;
            case EMR_BITBLT:
            case EMR_STRETCHBLT:
                if (play::rop3(r.u32(40)).op != CAIRO_OPERATOR_OVER) return true;
                break;
            case EMR_STRETCHDIBITS:
                if (play::rop3(r.u32(68)).op != CAIRO_OPERATOR_OVER) return true;
                break;
            case EMR_INVERTRGN: return true;
            default: break;
        }
    }
    return false;
}

BitmapPixels bitmap_pixels(const EmfFile& emf) {
    BitmapPixels out;
    for (const BitmapSize& b : bitmap_sizes(emf)) {
        const uint64_t pixels = uint64_t(b.width) * uint64_t(b.height);
        out.total += pixels;
        out.largest = std::max(out.largest, pixels);
        ++out.bitmaps;
    }
    return out;
}

}  // namespace platform::gdi
