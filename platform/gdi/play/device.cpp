// The record loop and the device context's own state: mapping modes,
// window and viewport, world transforms, colours, SaveDC and RestoreDC.
#include "platform/gdi/play/play.h"

namespace platform::gdi::play {

// Builds the player's fixed context. The record-to-device matrix is composed with the caller's
// current cairo matrix into d2c_. The visible area is measured in device space. The default font
// size, the thinnest drawable line and the stock objects are derived from the header's
// pixels-per-millimetre, and the stock pen, brush and font are selected as the starting state.
Player::Player(const EmfFile& emf, cairo_t* cr, const cairo_matrix_t& d2u, const PlayOptions& opt)
    : emf_(emf), cr_(cr), opt_(opt) {
    cairo_matrix_t base;
    cairo_get_matrix(cr, &base);
    d2c_ = multiply(d2u, base);
    // Clip extents are read under the identity matrix so shown_ is in device coordinates; the save
    // and restore leave the caller's matrix untouched.
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_clip_extents(cr, &shown_.x0, &shown_.y0, &shown_.x1, &shown_.y1);
    cairo_restore(cr);
    const EmfHeader& h = emf.header();
    ppmm_x_ = h.pixels_per_mm_x();
    ppmm_y_ = h.pixels_per_mm_y();
    // 12 points is 12/72 inch, about 4.233 mm; at 3.78 pixels per mm that gives an em of about 16
    // device units.
    device_em_ = 12.0 / 72.0 * 25.4 * ppmm_y_;  // a 12 point default font
    cairo_surface_t* target = cairo_get_target(cr);
    image_target_ = cairo_surface_get_type(target) == CAIRO_SURFACE_TYPE_IMAGE;
    // One pixel of an image target (in device units, which a device scale
    // makes larger or smaller than a pixel), or a hairline on a vector one.
    double scale_x = 1, scale_y = 1;
    cairo_surface_get_device_scale(target, &scale_x, &scale_y);
    // With a device scale of 2, one pixel is 0.5 device units. The 1e-3 floor keeps a zero or
    // negative scale from dividing by zero, capping the result at 1000.
    const double pixel = 1 / std::max({scale_x, scale_y, 1e-3});
    // A caller's min_line_width can only raise the floor, never lower it.
    thinnest_ = std::max(image_target_ ? pixel : kHairline, opt.min_line_width);
    stock_.resize(20);
    // Each of the 20 slots holds the stock object of that index, so stock_[BLACK_PEN] and the like
    // index it directly.
    for (uint32_t i = 0; i < stock_.size(); ++i) stock_[i] = stock_object(i, device_em_);
    dc_.pen = stock_[BLACK_PEN];
    dc_.brush = stock_[WHITE_BRUSH];
    dc_.font = stock_[SYSTEM_FONT];
}

namespace {

// Text records: their drawing is set up for the whole clip before they
// are played (every other drawing sets the clip up for what it covers).
bool draws_text(uint32_t type) {
    switch (type) {
        case EMR_EXTTEXTOUTW: case EMR_EXTTEXTOUTA: case EMR_POLYTEXTOUTW: case EMR_POLYTEXTOUTA:
        case EMR_SMALLTEXTOUT:
            return true;
        default: return false;
    }
}

}  // namespace

PlayStats Player::run() {
    PlayStats st;
    // On an invalid file, a cairo context already in error, or an unusable matrix, nothing is
    // drawn and the stats come back as constructed.
    if (!emf_.valid() || cairo_status(cr_) != CAIRO_STATUS_SUCCESS || !usable(d2c_)) return st;
    // Three nested frames are pushed here and popped in reverse at the end; handlers that restore
    // to the clip frames rely on both lying above the caller's state.
    cairo_save(cr_);  // the caller's state
    cairo_new_path(cr_);
    cairo_save(cr_);  // the clip region's frame (see clip_for)
    cairo_save(cr_);  // the clip paths' frame
    const auto& recs = emf_.records();
    for (size_t i = 0; i < recs.size(); ++i) {
        ++st.records;
        const EmfRecordRef& ref = recs[i];
        // Header and end records are counted as played without being dispatched.
        if (ref.type == EMR_HEADER || ref.type == EMR_EOF) {
            ++st.played;
            continue;
        }
        // Text within a path bracket adds to the path and draws nothing.
        if (draws_text(ref.type) && !in_path_) clip_for(nullptr);
        // masked_icon returns how many records it consumed as one drawing, or 0. With n = 3,
        // records grows by 3 (1 above plus 2 here), played by 3, and i ends 3 further on after the
        // loop's own increment.
        if (const size_t n = masked_icon(i)) {  // several records drawn as one
            st.records += static_cast<uint32_t>(n - 1);
            st.played += static_cast<uint32_t>(n);
            i += n - 1;
        } else {
            RecordView r = emf_.record(ref);
            Outcome o = dispatch(r);
            // A handler may report Played even though its reads ran past the record; the view's
            // ok() then turns that into Malformed.
            if (o == Outcome::Played && !r.ok()) o = Outcome::Malformed;
            switch (o) {
                case Outcome::Played: ++st.played; break;
                case Outcome::Unsupported:
                    ++st.unsupported;
                    ++st.unsupported_by_type[ref.type];
                    break;
                case Outcome::Malformed:
                    ++st.malformed;
                    ++st.malformed_by_type[ref.type];
                    break;
            }
        }
        // A cairo error ends playing without marking the stats as stopped by a limit.
        if (cairo_status(cr_) != CAIRO_STATUS_SUCCESS) break;
        // The three limits are checked in the same priority in both choices below (lost state,
        // then subdivided work, then clip work), so stopped_by and limit always name the same
        // limit.
        if (clip_work_ > opt_.max_clip_work || over_budget() || lost_state_) {
            st.stopped = true;
            st.stopped_by = lost_state_     ? PlayLimit::SavedStates
                            : over_budget() ? PlayLimit::SubdividedWork
                                            : PlayLimit::ClipWork;
            st.limit = lost_state_     ? opt_.max_saved_states
                       : over_budget() ? opt_.max_subdivided_work
                                       : opt_.max_clip_work;
            break;
        }
    }
    // Called while the player's frames are still in place, so any pending joined stroke is drawn
    // under the player's state before it is popped.
    stroke_joined();
    cairo_new_path(cr_);
    cairo_restore(cr_);
    cairo_restore(cr_);
    cairo_restore(cr_);
    st.complete = emf_.complete();
    st.clip_work = clip_work_;
    st.subdivided_work = subdivided_;
    st.images_reduced = images_reduced_;
    st.images_left_out = images_left_out_;
    return st;
}

// Maps logical (window) units to page units for the current mapping mode; MM_TEXT and unknown
// modes keep a 1:1 scale.
cairo_matrix_t Player::page_matrix() const {
    double sx = 1, sy = 1;
    switch (dc_.map_mode) {
        // The fixed metric and English modes negate y so that y grows upward. MM_LOMETRIC at 3.78
        // pixels per mm gives sx = 0.378 and sy = -0.378.
        case MM_LOMETRIC: sx = ppmm_x_ * 0.1, sy = -ppmm_y_ * 0.1; break;
        case MM_HIMETRIC: sx = ppmm_x_ * 0.01, sy = -ppmm_y_ * 0.01; break;
        case MM_LOENGLISH: sx = ppmm_x_ * 0.254, sy = -ppmm_y_ * 0.254; break;
        case MM_HIENGLISH: sx = ppmm_x_ * 0.0254, sy = -ppmm_y_ * 0.0254; break;
        // A twip is 1/1440 inch, so 25.4/1440 mm.
        case MM_TWIPS: sx = ppmm_x_ * 25.4 / 1440, sy = -ppmm_y_ * 25.4 / 1440; break;
        case MM_ISOTROPIC:
        case MM_ANISOTROPIC:
            sx = dc_.vex / dc_.wex;
            sy = dc_.vey / dc_.wey;
            if (dc_.map_mode == MM_ISOTROPIC) {
                // Isotropic mode uses the smaller magnitude on both axes but keeps each axis's
                // sign. For example, sx = 2 and sy = -3 become 2 and -2.
                const double m = std::min(std::fabs(sx), std::fabs(sy));
                sx = std::copysign(m, sx);
                sy = std::copysign(m, sy);
            }
            break;
        default: break;
    }
    cairo_matrix_t m;
    // The translation sends the window origin to the viewport origin: x maps to vox + (x - wox) *
    // sx.
    cairo_matrix_init(&m, sx, 0, 0, sy, dc_.vox - dc_.wox * sx, dc_.voy - dc_.woy * sy);
    return m;
}

bool Player::flipped() const {
    const cairo_matrix_t m = l2d();
    // A negative determinant of the logical-to-device matrix means the mapping mirrors, turning
    // clockwise into counter-clockwise.
    return m.xx * m.yy - m.xy * m.yx < 0;
}

bool Player::set_matrix(const cairo_matrix_t& m) {
    // An unusable matrix leaves cairo's current matrix as it was, and the caller learns of it
    // through the false return.
    if (!usable(m)) return false;
    cairo_set_matrix(cr_, &m);
    return true;
}

void Player::device_point(double lx, double ly, double& dx, double& dy) const {
    const cairo_matrix_t m = l2d();
    dx = lx, dy = ly;
    cairo_matrix_transform_point(&m, &dx, &dy);
}

Rgb Player::color(uint32_t cr) const {
    // Only a high byte of 0x01 selects a palette entry, by the low 16 bits. A missing palette or
    // an index past its entries gives a default Rgb{}. Any other high byte is dropped and the low
    // 24 bits are taken as the colour.
    if ((cr >> 24) == 0x01) {  // PALETTEINDEX
        const auto* pal = dc_.palette ? std::get_if<PaletteObj>(dc_.palette.get()) : nullptr;
        const uint32_t i = cr & 0xFFFF;
        return pal && i < pal->entries.size() ? rgb_of(pal->entries[i]) : Rgb{};
    }
    return rgb_of(cr & 0xFFFFFF);
}

// Approximates each binary raster operation per channel on 0..1 values: MULTIPLY stands for AND,
// LIGHTEN for OR and DIFFERENCE for XOR. The true third field appears on four codes, those whose
// formula negates the destination. R2_NOT instead takes the difference from white, |1 - D| = 1 -
// D.
Rop2 rop2_of(int32_t code) {
    using C = Rop2::Colour;
    switch (code) {
        case R2_BLACK: return {C::Black, CAIRO_OPERATOR_OVER};
        case R2_NOTMERGEPEN: return {C::Inverse, CAIRO_OPERATOR_MULTIPLY, true};  // ~P & ~D
        case R2_MASKNOTPEN: return {C::Inverse, CAIRO_OPERATOR_MULTIPLY};         // ~P & D
        case R2_NOTCOPYPEN: return {C::Inverse, CAIRO_OPERATOR_OVER};
        case R2_MASKPENNOT: return {C::Own, CAIRO_OPERATOR_MULTIPLY, true};       // P & ~D
        case R2_NOT: return {C::White, CAIRO_OPERATOR_DIFFERENCE};               // ~D
        case R2_XORPEN: return {C::Own, CAIRO_OPERATOR_DIFFERENCE};
        case R2_NOTMASKPEN: return {C::Inverse, CAIRO_OPERATOR_LIGHTEN, true};    // ~P | ~D
        case R2_MASKPEN: return {C::Own, CAIRO_OPERATOR_MULTIPLY};
        case R2_NOTXORPEN: return {C::Inverse, CAIRO_OPERATOR_DIFFERENCE};        // ~P ^ D
        case R2_NOP: return {C::None, CAIRO_OPERATOR_OVER};
        case R2_MERGENOTPEN: return {C::Inverse, CAIRO_OPERATOR_LIGHTEN};         // ~P | D
        case R2_MERGEPENNOT: return {C::Own, CAIRO_OPERATOR_LIGHTEN, true};       // P | ~D
        case R2_MERGEPEN: return {C::Own, CAIRO_OPERATOR_LIGHTEN};
        case R2_WHITE: return {C::White, CAIRO_OPERATOR_OVER};
        default: return {C::Own, CAIRO_OPERATOR_OVER};  // R2_COPYPEN, and codes GDI does not know
    }
}

// Maps the binary raster operation to a colour and an operator; false
// when nothing is to be drawn. (What lies below is inverted first where
// the operation asks for it: see invert_below.)
bool Player::rop2(Rgb& c, cairo_operator_t& op) const {
    const Rop2 r = rop2_of(dc_.rop2);
    op = r.op;
    switch (r.colour) {
        case Rop2::Colour::None: return false;
        case Rop2::Colour::Black: c = {0, 0, 0}; break;
        case Rop2::Colour::White: c = {1, 1, 1}; break;
        // The incoming pen colour is inverted in place. For example, (0.2, 0.5, 1) becomes (0.8,
        // 0.5, 0).
        case Rop2::Colour::Inverse: c = {1 - c.r, 1 - c.g, 1 - c.b}; break;
        case Rop2::Colour::Own: break;
    }
    return true;
}

Outcome Player::set_extent(double& ex, double& ey, const RecordView& r) {
    // The two extents follow the record's type and size; a negative extent is kept and flips that
    // axis in page_matrix.
    const int32_t x = r.i32(8), y = r.i32(12);
    // A zero extent is rejected in any mode, whereas a valid one is only stored in the two
    // scalable modes and is otherwise accepted without effect.
    if (x == 0 || y == 0) return Outcome::Malformed;
    if (dc_.map_mode == MM_ISOTROPIC || dc_.map_mode == MM_ANISOTROPIC) ex = x, ey = y;
    return Outcome::Played;
}

Outcome Player::scale_extent(double& ex, double& ey, const RecordView& r) {
    const int32_t xn = r.i32(8), xd = r.i32(12), yn = r.i32(16), yd = r.i32(20);
    if (xd == 0 || yd == 0 || xn == 0 || yn == 0) return Outcome::Malformed;
    if (dc_.map_mode == MM_ISOTROPIC || dc_.map_mode == MM_ANISOTROPIC) {
        // Each extent is scaled by numerator over denominator. With ex = 1000, xn = 1 and xd = 2,
        // it becomes 500. A result that is infinite or zero is refused, so later divisions in
        // page_matrix stay defined.
        const double nx = ex * xn / xd, ny = ey * yn / yd;
        if (!finite(nx) || !finite(ny) || nx == 0 || ny == 0) return Outcome::Malformed;
        ex = nx, ey = ny;
    }
    return Outcome::Played;
}

Outcome Player::set_map_mode(int32_t mode) {
    // Modes outside the GDI range are Malformed and leave the mode unchanged.
    if (mode < MM_TEXT || mode > MM_ANISOTROPIC) return Outcome::Malformed;
    // Only entering the scalable modes from a fixed mode seeds the extents. Switching between
    // isotropic and anisotropic keeps those already set.
    if ((mode == MM_ISOTROPIC || mode == MM_ANISOTROPIC) && dc_.map_mode != MM_ISOTROPIC &&
        dc_.map_mode != MM_ANISOTROPIC) {
        // The extents start as the scale of the mode left.
        const cairo_matrix_t p = page_matrix();
        // Window extents of 1 and viewport extents equal to the old scale make page_matrix's
        // vex/wex reproduce the previous mode. Leaving MM_LOMETRIC at 3.78 pixels per mm gives vex
        // = 0.378 and vey = -0.378.
        dc_.wex = 1, dc_.wey = 1, dc_.vex = p.xx, dc_.vey = p.yy;
    }
    dc_.map_mode = mode;
    return Outcome::Played;
}

Outcome Player::world_transform(const RecordView& r, bool modify) {
    // Six floats start at offset 8, so the modify mode follows them at offset 32.
    const XForm x = r.xform(8);
    cairo_matrix_t m;
    cairo_matrix_init(&m, x.m11, x.m12, x.m21, x.m22, x.dx, x.dy);
    int32_t mode = modify ? r.i32(32) : MWT_SET;
    // The view is checked only after all reads, so a short record fails here before the matrix or
    // mode is used.
    if (!r.ok()) return Outcome::Malformed;
    // Identity resets the world transform without checking the record's matrix.
    if (mode == MWT_IDENTITY) {
        cairo_matrix_init_identity(&dc_.world);
        return Outcome::Played;
    }
    if (!usable(m)) return Outcome::Malformed;
    cairo_matrix_t w;
    switch (mode) {
        // The two multiply modes differ only in the order of the record's matrix and the current
        // world transform.
        case MWT_LEFTMULTIPLY: w = multiply(m, dc_.world); break;
        case MWT_RIGHTMULTIPLY: w = multiply(dc_.world, m); break;
        case MWT_SET: w = m; break;
        default: return Outcome::Malformed;
    }
    // A product of two usable matrices can still be unusable, so the result is checked before it
    // replaces the world transform.
    if (!usable(w)) return Outcome::Malformed;
    dc_.world = w;
    return Outcome::Played;
}

// SAVEDC: the state saved, or, beyond the states kept, counted only.
void Player::save_dc() {
    // Past max_saved_states only a count is kept, so depth numbering in restore_dc still matches
    // the file's.
    if (stack_.size() < opt_.max_saved_states)
        stack_.push_back(dc_);
    else
        ++unkept_;
}

// RESTOREDC: back to a saved state, counted from the top when negative.
// A state saved beyond those kept cannot be restored: playing stops.
Outcome Player::restore_dc(const RecordView& r) {
    const int32_t rel = r.i32(8);
    // Depth counts both kept and unkept states. Negative values count back from the top (-1 is the
    // latest save); positive values are 1-based from the bottom.
    const uint64_t depth = stack_.size() + unkept_;
    uint64_t keep;
    if (rel < 0) {
        if (uint64_t(-int64_t(rel)) > depth) return Outcome::Malformed;
        keep = depth - uint64_t(-int64_t(rel));
    } else {
        if (rel == 0 || uint64_t(rel) > depth) return Outcome::Malformed;
        keep = uint64_t(rel) - 1;
    }
    // With 3 kept and 2 unkept (depth 5), -1 gives keep = 4, which is not kept, so lost_state_ is
    // set. That makes run stop, while the record itself still counts as played.
    if (keep >= stack_.size()) {
        lost_state_ = true;
        return Outcome::Played;
    }
    dc_ = stack_[keep];
    // Every state above the restored one is dropped, unkept ones included, so unkept_ returns to
    // zero.
    stack_.resize(keep);
    unkept_ = 0;
    // The restored state's clip is pushed back into cairo.
    apply_clip();
    return Outcome::Played;
}

// Routes each record to its handler and returns the outcome run counts; parameters begin at offset
// 8, after the record's type and size.
Outcome Player::dispatch(const RecordView& r) {
    const uint32_t type = r.type();
    switch (type) {
        // ---- state
        case EMR_SETMAPMODE: return set_map_mode(r.i32(8));
        case EMR_SETWINDOWEXTEX: return set_extent(dc_.wex, dc_.wey, r);
        case EMR_SETVIEWPORTEXTEX: return set_extent(dc_.vex, dc_.vey, r);
        case EMR_SCALEWINDOWEXTEX: return scale_extent(dc_.wex, dc_.wey, r);
        case EMR_SCALEVIEWPORTEXTEX: return scale_extent(dc_.vex, dc_.vey, r);
        // Origins are stored in every mode, since page_matrix applies them whatever the scale.
        case EMR_SETWINDOWORGEX: dc_.wox = r.i32(8), dc_.woy = r.i32(12); return Outcome::Played;
        case EMR_SETVIEWPORTORGEX: dc_.vox = r.i32(8), dc_.voy = r.i32(12); return Outcome::Played;
        case EMR_SETBRUSHORGEX: dc_.brush_ox = r.i32(8), dc_.brush_oy = r.i32(12); return Outcome::Played;
        case EMR_SETWORLDTRANSFORM: return world_transform(r, false);
        case EMR_MODIFYWORLDTRANSFORM: return world_transform(r, true);
        case EMR_SETBKMODE: dc_.bk_mode = r.i32(8); return Outcome::Played;
        case EMR_SETPOLYFILLMODE: dc_.poly_fill = r.i32(8); return Outcome::Played;
        case EMR_SETROP2: dc_.rop2 = r.i32(8); return Outcome::Played;
        case EMR_SETSTRETCHBLTMODE: dc_.stretch_mode = r.i32(8); return Outcome::Played;
        case EMR_SETTEXTALIGN: dc_.text_align = r.u32(8); return Outcome::Played;
        case EMR_SETTEXTCOLOR: dc_.text_color = r.u32(8); return Outcome::Played;
        case EMR_SETBKCOLOR: dc_.bk_color = r.u32(8); return Outcome::Played;
        case EMR_SETARCDIRECTION: dc_.arc_dir = r.i32(8); return Outcome::Played;
        case EMR_SETMITERLIMIT: {
            // A float as Windows writes it; a whole number from some writers.
            double m = r.u32(8);
            // The bits of a float such as 10.0, read as an integer, exceed 1e6, so they fall
            // through to the float reading. An integer such as 10 is taken as written.
            if (!(m >= 1 && m < 1e6)) m = r.f32(8);
            // An unusable miter limit is ignored, yet the record still counts as played.
            if (finite(m) && m >= 1 && m < 1e6) dc_.miter = m;
            return Outcome::Played;
        }
        case EMR_MOVETOEX:
            dc_.cx = r.i32(8), dc_.cy = r.i32(12);
            // The cairo path gets the point directly only when use_logical() holds; otherwise only
            // the current position is kept.
            if (in_path_ && use_logical()) cairo_move_to(cr_, dc_.cx, dc_.cy);
            return Outcome::Played;
        case EMR_SAVEDC: save_dc(); return Outcome::Played;
        case EMR_RESTOREDC: return restore_dc(r);
        // These records change nothing drawn here and are accepted as played.
        case EMR_SETMETARGN:
        case EMR_SETMAPPERFLAGS:
        case EMR_SETICMMODE:
        case EMR_SETCOLORSPACE:
        case EMR_CREATECOLORSPACE:
        case EMR_CREATECOLORSPACEW:
        case EMR_DELETECOLORSPACE:
        case EMR_COLORCORRECTPALETTE:
        case EMR_SETICMPROFILEA:
        case EMR_SETICMPROFILEW:
        case EMR_COLORMATCHTOTARGETW:
        case EMR_SETCOLORADJUSTMENT:
        case EMR_FORCEUFIMAPPING:
        case EMR_SETLINKEDUFIS:
        case EMR_SETLAYOUT:
        case EMR_SETTEXTJUSTIFICATION:
        case EMR_PIXELFORMAT:
        case EMR_REALIZEPALETTE:
        case EMR_GDICOMMENT:  // EMF+ and public comments: the EMF records carry the drawing
        case EMR_EXTESCAPE:
        case EMR_DRAWESCAPE:
        case EMR_NAMEDESCAPE:
            return Outcome::Played;

        // ---- objects
        case EMR_SELECTOBJECT: return select(r.u32(8));
        case EMR_DELETEOBJECT: {
            const uint32_t h = r.u32(8);
            // Stock handles are never removed; only created objects are.
            if (!(h & STOCK_FLAG)) objects_.erase(h);
            return Outcome::Played;
        }
        case EMR_CREATEPEN: return create_pen(r);
        case EMR_EXTCREATEPEN: return ext_create_pen(r);
        case EMR_CREATEBRUSHINDIRECT: return create_brush(r);
        case EMR_CREATEDIBPATTERNBRUSHPT: return create_pattern_brush(r, false);
        case EMR_CREATEMONOBRUSH: return create_pattern_brush(r, true);
        case EMR_EXTCREATEFONTINDIRECTW: return create_font(r);
        case EMR_CREATEPALETTE: return create_palette(r);
        case EMR_SELECTPALETTE: return select(r.u32(8));
        case EMR_SETPALETTEENTRIES: return set_palette_entries(r);
        case EMR_RESIZEPALETTE: return Outcome::Played;

        // ---- clipping
        case EMR_INTERSECTCLIPRECT: clip_rect(r.rect(8), false); return Outcome::Played;
        case EMR_EXCLUDECLIPRECT: clip_rect(r.rect(8), true); return Outcome::Played;
        case EMR_EXTSELECTCLIPRGN: return select_clip_region(r);
        case EMR_OFFSETCLIPRGN: return offset_clip(r);

        // ---- lines and shapes
        case EMR_LINETO: return line_to(r);
        case EMR_POLYBEZIER:
        case EMR_POLYGON:
        case EMR_POLYLINE:
        case EMR_POLYBEZIERTO:
        case EMR_POLYLINETO:
        case EMR_POLYBEZIER16:
        case EMR_POLYGON16:
        case EMR_POLYLINE16:
        case EMR_POLYBEZIERTO16:
        // The type is passed on so one handler can tell 16-bit points, Bézier from line, and
        // closed from open figures, and whether the current position is used.
        case EMR_POLYLINETO16: return poly(r, type);
        // The flags are closed figure first, then 16-bit points.
        case EMR_POLYPOLYLINE: return polypoly(r, false, false);
        case EMR_POLYPOLYGON: return polypoly(r, true, false);
        case EMR_POLYPOLYLINE16: return polypoly(r, false, true);
        case EMR_POLYPOLYGON16: return polypoly(r, true, true);
        case EMR_POLYDRAW: return polydraw(r, false);
        case EMR_POLYDRAW16: return polydraw(r, true);
        case EMR_RECTANGLE:
        case EMR_ROUNDRECT:
        case EMR_ELLIPSE: return closed_shape(r, type);
        case EMR_ARC:
        case EMR_ARCTO:
        case EMR_CHORD:
        case EMR_PIE: return arc(r, type);
        case EMR_ANGLEARC: return angle_arc(r);
        case EMR_SETPIXELV: return set_pixel(r);

        // ---- paths
        case EMR_BEGINPATH:
        case EMR_ENDPATH:
        case EMR_ABORTPATH:
        case EMR_CLOSEFIGURE:
        case EMR_FLATTENPATH:
        case EMR_WIDENPATH:
        case EMR_FILLPATH:
        case EMR_STROKEPATH:
        case EMR_STROKEANDFILLPATH:
        case EMR_SELECTCLIPPATH: return path_op(type, r);

        // ---- text
        case EMR_EXTTEXTOUTW: return ext_text_out(r, true);
        case EMR_EXTTEXTOUTA: return ext_text_out(r, false);
        case EMR_POLYTEXTOUTW: return poly_text_out(r, true);
        case EMR_POLYTEXTOUTA: return poly_text_out(r, false);
        case EMR_SMALLTEXTOUT: return small_text_out(r);

        // ---- bitmaps and regions
        case EMR_BITBLT:
        case EMR_STRETCHBLT:
        case EMR_ALPHABLEND:
        case EMR_TRANSPARENTBLT: return blt(r, type);
        case EMR_STRETCHDIBITS: return stretch_dibits(r);
        case EMR_SETDIBITSTODEVICE: return set_dibits_to_device(r);
        case EMR_GRADIENTFILL: return gradient_fill(r);
        case EMR_FILLRGN:
        case EMR_PAINTRGN:
        case EMR_INVERTRGN:
        case EMR_FRAMERGN: return region_paint(r, type);

        // Record types with no handler are counted by run as unsupported, per type.
        default: return Outcome::Unsupported;
    }
}

}  // namespace platform::gdi::play
