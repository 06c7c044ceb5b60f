// GDI objects (pens, brushes, fonts, palettes): creating and selecting
// them, and how the selected pen strokes and the selected brush fills.
#include "platform/gdi/play/play.h"

namespace platform::gdi::play {

// Stock objects (GetStockObject).
ObjPtr stock_object(uint32_t index, double device_em) {
    auto pen = [](uint32_t style, uint32_t color) {
        PenObj p;
        p.style = style;
        p.color = color;
        return std::make_shared<const GdiObject>(p);
    };
    auto brush = [](uint32_t style, uint32_t color) {
        BrushObj b;
        b.style = style;
        b.color = color;
        return std::make_shared<const GdiObject>(b);
    };
    auto font = [device_em](const char* face, uint8_t pitch) {
        FontObj f;
        f.lf.height = -static_cast<int32_t>(std::lround(device_em));
        f.lf.weight = FW_NORMAL;
        f.lf.face_name = face;
        f.lf.pitch_and_family = pitch;
        f.face = match_font(f.lf);
        if (f.face) f.symbols = symbol_set(f.lf, *f.face);
        return std::make_shared<const GdiObject>(f);
    };
    switch (index) {
        case WHITE_BRUSH: return brush(BS_SOLID, 0xFFFFFF);
        case LTGRAY_BRUSH: return brush(BS_SOLID, 0xC0C0C0);
        case GRAY_BRUSH: return brush(BS_SOLID, 0x808080);
        case DKGRAY_BRUSH: return brush(BS_SOLID, 0x404040);
        case BLACK_BRUSH: return brush(BS_SOLID, 0);
        case NULL_BRUSH: return brush(BS_NULL, 0);
        case DC_BRUSH: return brush(BS_SOLID, 0xFFFFFF);
        case WHITE_PEN: return pen(PS_SOLID, 0xFFFFFF);
        case BLACK_PEN:
        case DC_PEN: return pen(PS_SOLID, 0);
        case NULL_PEN: return pen(PS_NULL, 0);
        case OEM_FIXED_FONT:
        case ANSI_FIXED_FONT:
        case SYSTEM_FIXED_FONT: return font("", FIXED_PITCH | FF_MODERN);
        case ANSI_VAR_FONT:
        case SYSTEM_FONT:
        case DEVICE_DEFAULT_FONT:
        case DEFAULT_GUI_FONT: return font("", VARIABLE_PITCH | FF_SWISS);
        case DEFAULT_PALETTE: return std::make_shared<const GdiObject>(PaletteObj{});
        default: return nullptr;
    }
}

namespace {

// The mean colour of an image (transparent pixels count as white paper).
Rgb average(const SurfacePtr& img) {
    const int w = cairo_image_surface_get_width(img.get()), h = cairo_image_surface_get_height(img.get());
    const bool alpha = cairo_image_surface_get_format(img.get()) == CAIRO_FORMAT_ARGB32;
    cairo_surface_flush(img.get());
    double r = 0, g = 0, b = 0;
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(img.get()) +
                                                      y * cairo_image_surface_get_stride(img.get()));
        for (int x = 0; x < w; ++x) {
            const uint32_t p = row[x];
            const double a = alpha ? (p >> 24) / 255.0 : 1.0;
            r += ((p >> 16) & 0xFF) / 255.0 + (1 - a);
            g += ((p >> 8) & 0xFF) / 255.0 + (1 - a);
            b += (p & 0xFF) / 255.0 + (1 - a);
        }
    }
    const double n = std::max(1, w * h);
    return {r / n, g / n, b / n};
}

}  // namespace

ObjPtr Player::object(uint32_t handle) const {
    if (handle & STOCK_FLAG) {
        const uint32_t index = handle & 0x7FFFFFFF;
        if (index < stock_.size() && stock_[index]) return stock_[index];
        return nullptr;
    }
    auto it = objects_.find(handle);
    return it == objects_.end() ? nullptr : it->second;
}

void Player::store(uint32_t index, GdiObject obj) {
    if (index == 0 || (index & STOCK_FLAG)) return;
    objects_[index] = std::make_shared<const GdiObject>(std::move(obj));
}

Outcome Player::select(uint32_t handle) {
    ObjPtr o = object(handle);
    if (!o) return Outcome::Malformed;
    if (std::holds_alternative<PenObj>(*o)) dc_.pen = o;
    else if (std::holds_alternative<BrushObj>(*o)) dc_.brush = o;
    else if (std::holds_alternative<FontObj>(*o)) dc_.font = o;
    else dc_.palette = o;
    return Outcome::Played;
}

Outcome Player::create_pen(const RecordView& r) {
    PenObj p;
    const uint32_t style = r.u32(12);
    const int32_t width = r.i32(16);
    p.color = r.u32(24);
    p.style = style & PS_STYLE_MASK;
    if (p.style > PS_INSIDEFRAME) p.style = PS_SOLID;  // the other styles belong to EXTCREATEPEN
    // Width 0 is one device pixel under any mapping. Other widths are
    // logical units (at least a device pixel when drawn), except that
    // the dashed styles exist only for pens of one pixel: wider dashed
    // pens draw solid lines, and dashed ones of width 1 stay cosmetic.
    const bool dashed = p.style >= PS_DASH && p.style <= PS_DASHDOTDOT;
    p.cosmetic = width == 0 || (dashed && std::fabs(double(width)) <= 1);
    p.width = std::fabs(double(width));
    if (!p.cosmetic && dashed) p.style = PS_SOLID;
    store(r.u32(8), p);
    return Outcome::Played;
}

Outcome Player::ext_create_pen(const RecordView& r) {
    PenObj p;
    const uint32_t off_bmi = r.u32(12), cb_bmi = r.u32(16), off_bits = r.u32(20), cb_bits = r.u32(24);
    const uint32_t style = r.u32(28);
    const uint32_t width = r.u32(32);
    const uint32_t brush_style = r.u32(36);
    p.color = r.u32(40);
    const uint32_t entries = r.u32(48);
    p.style = style & (PS_STYLE_MASK | PS_ENDCAP_MASK | PS_JOIN_MASK);
    p.cosmetic = (style & PS_TYPE_MASK) != PS_GEOMETRIC;
    p.width = width;
    if (brush_style == BS_NULL) p.style = (p.style & ~PS_STYLE_MASK) | PS_NULL;
    if ((style & PS_STYLE_MASK) == PS_USERSTYLE) {
        if (entries > 16 || !r.has(52, uint64_t(entries) * 4)) return Outcome::Malformed;
        for (uint32_t i = 0; i < entries; ++i) p.user.push_back(r.u32(52 + 4 * uint64_t(i)));
    }
    (void)off_bmi, (void)cb_bmi, (void)off_bits, (void)cb_bits;
    store(r.u32(8), p);
    return Outcome::Played;
}

Outcome Player::create_brush(const RecordView& r) {
    BrushObj b;
    b.style = r.u32(12);
    b.color = r.u32(16);
    b.hatch = r.u32(20);
    if (b.style != BS_SOLID && b.style != BS_NULL && b.style != BS_HATCHED) b.style = BS_SOLID;
    store(r.u32(8), b);
    return Outcome::Played;
}

// CREATEDIBPATTERNBRUSHPT and CREATEMONOBRUSH.
Outcome Player::create_pattern_brush(const RecordView& r, bool mono) {
    const uint32_t usage = r.u32(12), off_bmi = r.u32(16), cb_bmi = r.u32(20), off_bits = r.u32(24),
                   cb_bits = r.u32(28);
    auto bmi = r.bytes(off_bmi, cb_bmi);
    auto bits = r.bytes(off_bits, cb_bits);
    if (!r.ok()) return Outcome::Malformed;
    DibOptions o;
    o.usage = usage == DIB_PAL_COLORS ? DIB_PAL_COLORS : DIB_RGB_COLORS;
    const auto* pal = dc_.palette ? std::get_if<PaletteObj>(dc_.palette.get()) : nullptr;
    if (pal) o.palette = &pal->entries;
    BrushObj b;
    b.style = BS_DIBPATTERNPT;
    // A pattern reduced to fit the pixel budget is tiled at its own size all the same.
    const uint32_t left_out = images_left_out_;
    b.pattern = budgeted_dib(bmi, bits, o, &b.step);
    if (!b.pattern) return images_left_out_ != left_out ? Outcome::Played : Outcome::Malformed;
    b.mono = mono;
    store(r.u32(8), b);
    return Outcome::Played;
}

Outcome Player::create_font(const RecordView& r) {
    if (!r.has(12, kLogFontSize)) return Outcome::Malformed;
    FontObj f;
    f.lf = read_logfont(r, 12);
    f.face = match_font(f.lf);
    if (f.face) f.symbols = symbol_set(f.lf, *f.face);
    store(r.u32(8), f);
    return Outcome::Played;
}

Outcome Player::create_palette(const RecordView& r) {
    const uint32_t n = r.u16(14);
    if (!r.has(16, uint64_t(n) * 4)) return Outcome::Malformed;
    PaletteObj p;
    for (uint32_t i = 0; i < n; ++i) {
        const uint64_t o = 16 + 4 * uint64_t(i);
        p.entries.push_back(RGB(r.u8(o), r.u8(o + 1), r.u8(o + 2)));
    }
    store(r.u32(8), p);
    return Outcome::Played;
}

Outcome Player::set_palette_entries(const RecordView& r) {
    ObjPtr o = object(r.u32(8));
    const auto* pal = o ? std::get_if<PaletteObj>(o.get()) : nullptr;
    if (!pal) return Outcome::Malformed;
    const uint32_t start = r.u32(12), n = r.u32(16);
    if (start > 4096 || n > 4096 || !r.has(20, uint64_t(n) * 4)) return Outcome::Malformed;
    PaletteObj p = *pal;
    if (p.entries.size() < start + n) p.entries.resize(start + n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint64_t off = 20 + 4 * uint64_t(i);
        p.entries[start + i] = RGB(r.u8(off), r.u8(off + 1), r.u8(off + 2));
    }
    auto np = std::make_shared<const GdiObject>(std::move(p));
    objects_[r.u32(8)] = np;
    if (dc_.palette == o) dc_.palette = np;
    return Outcome::Played;
}

// A small image pattern for a hatch style.
SurfacePtr Player::hatch_surface(uint32_t hatch, uint32_t color) const {
    SurfacePtr s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 8));
    if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS) return {};
    cairo_surface_flush(s.get());
    auto* px = cairo_image_surface_get_data(s.get());
    const int stride = cairo_image_surface_get_stride(s.get());
    const Rgb fg = this->color(color), bg = this->color(dc_.bk_color);
    auto pack = [](const Rgb& c) {
        return 0xFF000000u | (uint32_t(std::lround(c.r * 255)) << 16) | (uint32_t(std::lround(c.g * 255)) << 8) |
               uint32_t(std::lround(c.b * 255));
    };
    const uint32_t on = pack(fg), off = dc_.bk_mode == OPAQUE ? pack(bg) : 0;
    for (int y = 0; y < 8; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(px + y * stride);
        for (int x = 0; x < 8; ++x) {
            bool set = false;
            switch (hatch) {
                case HS_HORIZONTAL: set = y == 4; break;
                case HS_VERTICAL: set = x == 4; break;
                case HS_FDIAGONAL: set = x == y; break;
                case HS_BDIAGONAL: set = x + y == 7; break;
                case HS_CROSS: set = x == 4 || y == 4; break;
                case HS_DIAGCROSS: set = x == y || x + y == 7; break;
                default: set = false;
            }
            row[x] = set ? on : off;
        }
    }
    cairo_surface_mark_dirty(s.get());
    return s;
}

// A monochrome pattern in the current text (0 bits) and background (1 bits) colours.
SurfacePtr Player::mono_surface(const SurfacePtr& src) const {
    const int w = cairo_image_surface_get_width(src.get()), h = cairo_image_surface_get_height(src.get());
    SurfacePtr s(cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h));
    if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS) return {};
    cairo_surface_flush(s.get());
    cairo_surface_flush(src.get());
    const Rgb fg = color(dc_.text_color), bg = color(dc_.bk_color);
    auto pack = [](const Rgb& c) {
        return (uint32_t(std::lround(c.r * 255)) << 16) | (uint32_t(std::lround(c.g * 255)) << 8) |
               uint32_t(std::lround(c.b * 255));
    };
    const uint32_t f = pack(fg), b = pack(bg);
    for (int y = 0; y < h; ++y) {
        auto* in = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(src.get()) +
                                                     y * cairo_image_surface_get_stride(src.get()));
        auto* out = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(s.get()) +
                                                y * cairo_image_surface_get_stride(s.get()));
        for (int x = 0; x < w; ++x) out[x] = 0xFF000000u | ((in[x] & 0xFFFFFF) ? b : f);
    }
    cairo_surface_mark_dirty(s.get());
    return s;
}

// Sets the brush as the source (the matrix must be the logical one).
bool Player::set_brush_source(const BrushObj& b, cairo_operator_t& op) {
    op = CAIRO_OPERATOR_OVER;
    if (b.style == BS_NULL) return false;
    SurfacePtr pat;
    if (b.style == BS_HATCHED) {
        pat = hatch_surface(b.hatch, b.color);
    } else if ((b.style == BS_PATTERN || b.style == BS_DIBPATTERN || b.style == BS_DIBPATTERNPT) && b.pattern) {
        pat = b.mono ? mono_surface(b.pattern) : b.pattern;
    }
    if (pat && image_target_) {
        // A tile smaller than a couple of pixels on the image shows as its
        // average colour (and needs no filter of enormous width).
        const double s = scale_of(d2c_) * b.step *
                         std::min(cairo_image_surface_get_width(pat.get()), cairo_image_surface_get_height(pat.get()));
        if (!(s >= 2)) {
            Rgb c = average(pat);
            if (!rop2(c, op)) return false;
            cairo_set_source_rgb(cr_, c.r, c.g, c.b);
            return true;
        }
    }
    if (pat) {
        Rgb dummy;
        if (!rop2(dummy, op)) return false;
        cairo_pattern_t* p = cairo_pattern_create_for_surface(pat.get());
        cairo_pattern_set_extend(p, CAIRO_EXTEND_REPEAT);
        cairo_pattern_set_filter(p, image_target_ ? CAIRO_FILTER_GOOD : CAIRO_FILTER_NEAREST);
        cairo_matrix_t to_pattern = l2d();
        cairo_matrix_t shift;
        cairo_matrix_init_translate(&shift, -dc_.brush_ox, -dc_.brush_oy);
        to_pattern = multiply(to_pattern, shift);
        if (b.step > 1) {
            cairo_matrix_t reduced;
            cairo_matrix_init_scale(&reduced, 1.0 / b.step, 1.0 / b.step);
            to_pattern = multiply(to_pattern, reduced);
        }
        if (!usable(to_pattern)) {
            cairo_pattern_destroy(p);
            return false;
        }
        cairo_pattern_set_matrix(p, &to_pattern);
        cairo_set_source(cr_, p);
        cairo_pattern_destroy(p);
        return true;
    }
    Rgb c = color(b.color);
    if (!rop2(c, op)) return false;
    cairo_set_source_rgb(cr_, c.r, c.g, c.b);
    return true;
}

// Fills the current path with the brush; keeps the path. `reach`: where
// the fill reaches (null: the path's extents).
void Player::fill(cairo_fill_rule_t rule, const Reach* reach) {
    const BrushObj* b = brush();
    if (!b || over_budget() || !use_logical()) return;
    // A vector surface writes curves as they are; an image flattens them.
    if (image_target_ && b->style != BS_NULL) {
        charge_curves();
        if (over_budget()) return;
    }
    cairo_operator_t op;
    if (!set_brush_source(*b, op)) return;
    const Reach r = reach ? *reach : path_reach();
    cairo_set_fill_rule(cr_, rule);
    if (rop2_of(dc_.rop2).invert_first && !invert_below(r, false)) return;
    if (!ready(r, op)) return;
    cairo_set_operator(cr_, op);
    cairo_fill_preserve(cr_);
    drew();
    cairo_set_operator(cr_, CAIRO_OPERATOR_OVER);
}

// Inverts what lies below the current path, filled or stroked as cairo
// is set up (a raster operation on the inverse of what lies below); the
// source, path and operator are kept. False when nothing of it can show.
bool Player::invert_below(const Reach& reach, bool stroked) {
    if (!ready(reach, CAIRO_OPERATOR_DIFFERENCE)) return false;
    cairo_pattern_t* source = cairo_pattern_reference(cairo_get_source(cr_));
    cairo_set_source_rgb(cr_, 1, 1, 1);
    cairo_set_operator(cr_, CAIRO_OPERATOR_DIFFERENCE);
    if (stroked)
        cairo_stroke_preserve(cr_);
    else
        cairo_fill_preserve(cr_);
    drew();
    cairo_set_operator(cr_, CAIRO_OPERATOR_OVER);
    cairo_set_source(cr_, source);
    cairo_pattern_destroy(source);
    return true;
}

// How far a stroke with the selected pen reaches beyond its path, in
// cairo's device space: half its width as stroke() sets it, more at
// mitred joins and square ends.
double Player::pen_reach() const {
    const PenObj* p = pen();
    if (!p || (p->style & PS_STYLE_MASK) == PS_NULL) return 0;
    if (p->cosmetic || p->width <= 0)  // butt ends, mitred joins
        return thinnest_ / 2 * std::max(1.0, dc_.miter) * stretch_of(d2c_) / scale_of(d2c_);
    const cairo_matrix_t m = l2c();
    const double s = scale_of(m);
    const double width = std::clamp(p->width, thinnest_ / s, kFar / s);
    double factor = (p->style & PS_ENDCAP_MASK) == PS_ENDCAP_SQUARE ? std::sqrt(2.0) : 1;
    if ((p->style & PS_JOIN_MASK) == PS_JOIN_MITER) factor = std::max(factor, dc_.miter);
    return width / 2 * stretch_of(m) * factor;
}

// Strokes the current path with the pen; keeps the path. `reach`: where
// the stroke reaches (null: the path's extents and the pen's reach);
// `joins`: the path is a line of its own, which may be stroked together
// with the lines of the same pen drawn before and after it.
void Player::stroke(const Reach* reach, bool joins) {
    const PenObj* p = pen();
    if (!p || over_budget()) return;
    const uint32_t style = p->style & PS_STYLE_MASK;
    if (style == PS_NULL) return;
    charge_curves();
    if (over_budget()) return;
    Rgb c = color(p->color);
    cairo_operator_t op;
    if (!rop2(c, op)) return;
    const bool cosmetic = p->cosmetic || p->width <= 0;
    // Widths are set in cairo's device space: one pixel of the output (an
    // image), or a hairline (a vector surface), is the thinnest a pen draws,
    // whatever the reference device the picture was recorded for.
    double width, unit;
    if (cosmetic) {
        // A solid line is stroked in cairo's device space itself, where the
        // stroker has no transform to apply to each segment; dashes are
        // measured in the reference device's pixels.
        if (style == PS_SOLID) {
            cairo_identity_matrix(cr_);
            width = thinnest_;
        } else {
            if (!use_device()) return;
            width = thinnest_ / scale_of(d2c_);
        }
        unit = 1;
        cairo_set_line_cap(cr_, CAIRO_LINE_CAP_BUTT);
        cairo_set_line_join(cr_, CAIRO_LINE_JOIN_MITER);
    } else {
        if (!use_logical()) return;
        width = p->width;
        unit = width;
        // Beyond cairo's coordinate range a stroke covers all it can reach.
        const double s = scale_of(l2c());
        if (width * s < thinnest_) width = thinnest_ / s;
        if (width * s > kFar) width = kFar / s;
        switch (p->style & PS_ENDCAP_MASK) {
            case PS_ENDCAP_SQUARE: cairo_set_line_cap(cr_, CAIRO_LINE_CAP_SQUARE); break;
            case PS_ENDCAP_FLAT: cairo_set_line_cap(cr_, CAIRO_LINE_CAP_BUTT); break;
            default: cairo_set_line_cap(cr_, CAIRO_LINE_CAP_ROUND);
        }
        switch (p->style & PS_JOIN_MASK) {
            case PS_JOIN_BEVEL: cairo_set_line_join(cr_, CAIRO_LINE_JOIN_BEVEL); break;
            case PS_JOIN_MITER: cairo_set_line_join(cr_, CAIRO_LINE_JOIN_MITER); break;
            default: cairo_set_line_join(cr_, CAIRO_LINE_JOIN_ROUND);
        }
    }
    std::vector<double> dashes;
    switch (style) {
        case PS_DASH: dashes = cosmetic ? std::vector<double>{18, 6} : std::vector<double>{3 * unit, unit}; break;
        case PS_DOT: dashes = cosmetic ? std::vector<double>{3, 3} : std::vector<double>{unit, unit}; break;
        case PS_DASHDOT:
            dashes = cosmetic ? std::vector<double>{9, 6, 3, 6} : std::vector<double>{3 * unit, unit, unit, unit};
            break;
        case PS_DASHDOTDOT:
            dashes = cosmetic ? std::vector<double>{9, 3, 3, 3, 3, 3}
                              : std::vector<double>{3 * unit, unit, unit, unit, unit, unit};
            break;
        case PS_ALTERNATE: dashes = {1, 1}; break;
        case PS_USERSTYLE: dashes = p->user; break;
        default: break;
    }
    // Round or square caps close gaps far shorter than the width: such a
    // pattern draws a solid line (and would cost a wide cap per dash).
    // An odd pattern repeats with its dashes as gaps.
    bool gaps_show = cairo_get_line_cap(cr_) == CAIRO_LINE_CAP_BUTT;
    for (size_t i = 0; i < dashes.size() && !gaps_show; ++i)
        if (i % 2 == 1 || dashes.size() % 2 == 1) gaps_show = dashes[i] > width / 8;
    cairo_set_line_width(cr_, width);
    cairo_set_miter_limit(cr_, std::max(1.0, dc_.miter));
    cairo_set_source_rgb(cr_, c.r, c.g, c.b);
    // The dashes count against the page's budget; a long dashed path is
    // stroked in pieces.
    double n = 0, caps = 0, work = 0;
    if (!dashes.empty() && gaps_show && (n = dash_count(dashes)) > 0) {
        // Round caps are half circles flattened to the tolerance.
        const double w = width * scale_of(cosmetic ? d2c_ : l2c());
        if (cairo_get_line_cap(cr_) == CAIRO_LINE_CAP_ROUND) caps = 2 * kPi * std::sqrt(w / (16 * kTolerance));
        else if (cairo_get_line_cap(cr_) == CAIRO_LINE_CAP_SQUARE) caps = 4;
        work = 4 * kDashCornerWork + caps * kCapPieceWork;
    } else {
        dashes.clear();
    }
    const double most = static_cast<double>(std::max<uint64_t>(opt_.max_dash_pieces, 1));
    if (joins && n * (4 + caps) <= most && op == CAIRO_OPERATOR_OVER && join_stroke(dashes, n * (4 + caps), n * work, c))
        return;
    const Reach r = reach ? *reach : path_reach(pen_reach());
    // One stroke with the source set, drawn with `o`; false when nothing
    // of it shows or the page's budget is spent.
    auto draw = [&](cairo_operator_t o) {
        bool drawn = false;
        if (!ready(r, o)) return false;
        cairo_set_operator(cr_, o);
        if (n > 0 && n * (4 + caps) > most && stroke_dashes(dashes, most / (4 + caps), work, o)) {
            drawn = true;
        } else if (n > 0) {
            charge(n * work);
            if (!over_budget()) {
                cairo_set_dash(cr_, dashes.data(), static_cast<int>(dashes.size()), 0);
                cairo_stroke_preserve(cr_);
                drew();
                drawn = true;
            }
        } else {
            cairo_stroke_preserve(cr_);
            drew();
            drawn = true;
        }
        cairo_set_operator(cr_, CAIRO_OPERATOR_OVER);
        cairo_set_dash(cr_, nullptr, 0, 0);
        return drawn;
    };
    if (rop2_of(dc_.rop2).invert_first) {
        cairo_set_source_rgb(cr_, 1, 1, 1);
        if (!draw(CAIRO_OPERATOR_DIFFERENCE)) return;
        cairo_set_source_rgb(cr_, c.r, c.g, c.b);
    }
    draw(op);
}

namespace {

// Whether every segment of `path` (cairo's device space), stroked in a user
// space of `m`, lies along an axis as a reader draws it: a reader fits a thin
// stroke to whole pixels only when every segment of its path is horizontal
// or vertical on the page, and draws a stroke of one slanted segment among
// them, all its lines, as a faint hairline. The numbers of a path stroked
// in a user space that keeps the axes are written alike where they are
// alike on the page; in another, a reader computes them back with rounding.
bool along_axes(const PathData& path, const cairo_matrix_t& m) {
    if (!((m.xy == 0 && m.yx == 0) || (m.xx == 0 && m.yy == 0))) return false;
    const auto& d = path.data;
    double x = 0, y = 0, sx = 0, sy = 0;
    for (size_t i = 0; i < d.size(); i += d[i].header.length) {
        if (d[i].header.length < 1 || i + d[i].header.length > d.size()) return false;
        switch (d[i].header.type) {
            case CAIRO_PATH_MOVE_TO:
                if (d[i].header.length < 2) return false;
                sx = x = d[i + 1].point.x, sy = y = d[i + 1].point.y;
                break;
            case CAIRO_PATH_LINE_TO: {
                if (d[i].header.length < 2) return false;
                const double nx = d[i + 1].point.x, ny = d[i + 1].point.y;
                if (nx != x && ny != y) return false;
                x = nx, y = ny;
                break;
            }
            case CAIRO_PATH_CLOSE_PATH:
                if (x != sx && y != sy) return false;
                x = sx, y = sy;
                break;
            default: return false;  // a curve
        }
    }
    return true;
}

}  // namespace

// Adds the current path, about to be stroked as cairo is set up (width,
// caps, joins, colour and the user space of the pen; `dashes` and the
// dash pieces and work of the path, none without dashes), to the lines
// stroked together, or starts them with it; false when the lines cannot
// take it (on an image, where strokes are drawn at once, or under clip
// paths, which every line would be set up for). A line that does not
// match those before (another pen or user space), or would make their
// stroke too long, draws them first. Lines along the axes and the others
// are stroked apart, so that each line is drawn as a reader draws it
// alone (lines of one colour drawn over what lies below may be drawn in
// any order).
bool Player::join_stroke(const std::vector<double>& dashes, double pieces, double work, const Rgb& c) {
    if (image_target_ || dc_.clip_paths.size() > 0) return false;
    cairo_matrix_t m;
    cairo_get_matrix(cr_, &m);
    Joined key;
    key.matrix = m;
    key.width = cairo_get_line_width(cr_), key.miter = cairo_get_miter_limit(cr_);
    key.cap = cairo_get_line_cap(cr_), key.join = cairo_get_line_join(cr_);
    key.dashes = dashes;
    key.color = c;
    const PathPtr path = copy_path(cr_);  // under the identity matrix
    cairo_set_matrix(cr_, &m);
    uint64_t points = 0;
    for (size_t i = 0; i < path->data.size(); i += path->data[i].header.length) points += path->data[i].header.length > 1;
    const int kind = along_axes(*path, m) ? 0 : 1;
    if (joined_) {
        const Joined::Lines& l = joined_->lines[kind];
        if (!joined_->same(key) || clip_changed_ || l.points + points > opt_.max_stroke_points ||
            l.pieces + pieces > static_cast<double>(opt_.max_dash_pieces))
            stroke_joined();
    }
    if (!joined_) {
        if (!ready(path_reach(pen_reach()), CAIRO_OPERATOR_OVER)) return true;  // nothing of it shows
        joined_ = std::move(key);
    }
    charge(work);
    if (over_budget()) return true;
    Joined::Lines& l = joined_->lines[kind];
    l.path.insert(l.path.end(), path->data.begin(), path->data.end());
    l.points += points;
    l.pieces += pieces;
    return true;
}

// Strokes the lines joined so far, under the clip they were set up for;
// the context's state and current path are kept.
void Player::stroke_joined() {
    if (!joined_) return;
    Joined j = std::move(*joined_);
    joined_.reset();
    cairo_matrix_t m;
    cairo_get_matrix(cr_, &m);
    const PathPtr keep = copy_path(cr_);  // under the identity matrix, where the lines are appended
    cairo_save(cr_);
    cairo_set_line_width(cr_, j.width);
    cairo_set_miter_limit(cr_, j.miter);
    cairo_set_line_cap(cr_, j.cap);
    cairo_set_line_join(cr_, j.join);
    cairo_set_dash(cr_, j.dashes.data(), static_cast<int>(j.dashes.size()), 0);
    cairo_set_source_rgb(cr_, j.color.r, j.color.g, j.color.b);
    cairo_set_operator(cr_, CAIRO_OPERATOR_OVER);
    for (Joined::Lines& l : j.lines) {
        if (l.path.empty()) continue;
        const PathData lines{std::move(l.path)};
        cairo_identity_matrix(cr_);
        cairo_new_path(cr_);
        append_path(cr_, lines);
        cairo_set_matrix(cr_, &j.matrix);
        cairo_stroke(cr_);
        drew();
    }
    cairo_restore(cr_);
    cairo_identity_matrix(cr_);
    append_path(cr_, *keep);
    cairo_set_matrix(cr_, &m);
}

}  // namespace platform::gdi::play
