// The metafile player: a device-context model (transforms, objects,
// clipping, paths, text, bitmaps) that draws each record with cairo.
//
// Coordinates: records give logical units. The world transform and the
// page transform (mapping mode, window and viewport) take them to the
// reference device's pixels; `device_to_user` and the context's matrix at
// the start take those to cairo's device space. Every drawing call sets
// the matrix it needs, so a path is built in logical units and stroked in
// logical units (geometric pens) or device pixels (cosmetic pens).
//
// Safety: counts and offsets are checked against the record before use;
// matrices, dashes and font sizes are checked before cairo sees them, so
// a malformed record cannot put the context into an error state.
#include "platform/gdi/player.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "platform/gdi/dib.h"
#include "platform/gdi/fonts.h"

namespace platform::gdi {

namespace {

// A path kept apart from the context (in cairo device space).
struct PathData {
    std::vector<cairo_path_data_t> data;
};
using PathPtr = std::shared_ptr<const PathData>;
using RegionPtr = std::shared_ptr<cairo_region_t>;

RegionPtr own_region(cairo_region_t* r) { return RegionPtr(r, cairo_region_destroy); }

// The context's current path, taken under the identity matrix.
PathPtr copy_path(cairo_t* cr, bool flat = false) {
    cairo_identity_matrix(cr);
    cairo_path_t* p = flat ? cairo_copy_path_flat(cr) : cairo_copy_path(cr);
    auto d = std::make_shared<PathData>();
    if (p->status == CAIRO_STATUS_SUCCESS && p->num_data > 0) d->data.assign(p->data, p->data + p->num_data);
    cairo_path_destroy(p);
    return d;
}

// Appends a kept path (the matrix must be the identity).
void append_path(cairo_t* cr, const PathData& d) {
    if (d.data.empty()) return;
    cairo_path_t p{CAIRO_STATUS_SUCCESS, const_cast<cairo_path_data_t*>(d.data.data()), static_cast<int>(d.data.size())};
    cairo_append_path(cr, &p);
}

// Clip paths beyond this many are ignored (each one is re-applied on every clip change).
constexpr size_t kMaxClipPaths = 256;

constexpr double kPi = 3.14159265358979323846;
// Coordinates on the target beyond this are past what cairo's fixed-point
// paths hold.
constexpr double kFar = 4e6;
// Half the side of the square that stands for "everything" in regions,
// in device pixels.
constexpr int kHuge = 1 << 24;

struct Rgb {
    double r = 0, g = 0, b = 0;
};

struct PenObj {
    uint32_t style = PS_SOLID;  // style, caps, join and type bits
    bool cosmetic = true;
    double width = 0;  // logical units (geometric pens)
    uint32_t color = 0;
    std::vector<double> user;  // PS_USERSTYLE dash lengths
};
struct BrushObj {
    uint32_t style = BS_SOLID;
    uint32_t color = 0;
    uint32_t hatch = 0;
    SurfacePtr pattern;
    bool mono = false;  // a monochrome pattern: drawn in the text and background colours
};
struct FontObj {
    LogFont lf;
    std::shared_ptr<const FontFace> face;
};
struct PaletteObj {
    std::vector<uint32_t> entries;  // COLORREFs
};
using GdiObject = std::variant<PenObj, BrushObj, FontObj, PaletteObj>;
using ObjPtr = std::shared_ptr<const GdiObject>;

struct ClipPath {
    PathPtr path;  // in cairo device space
    bool exclude = false;
    cairo_fill_rule_t rule = CAIRO_FILL_RULE_WINDING;
};

struct Dc {
    int32_t map_mode = MM_TEXT;
    int32_t graphics_mode = GM_COMPATIBLE;
    double wox = 0, woy = 0, wex = 1, wey = 1;
    double vox = 0, voy = 0, vex = 1, vey = 1;
    cairo_matrix_t world{1, 0, 0, 1, 0, 0};
    ObjPtr pen, brush, font, palette;
    uint32_t text_color = 0, bk_color = 0xFFFFFF;
    int32_t bk_mode = OPAQUE;
    uint32_t text_align = 0;
    int32_t poly_fill = ALTERNATE;
    int32_t rop2 = R2_COPYPEN;
    int32_t stretch_mode = BLACKONWHITE;
    int32_t arc_dir = AD_COUNTERCLOCKWISE;
    double miter = 10;
    double brush_ox = 0, brush_oy = 0;
    double cx = 0, cy = 0;  // current position, logical
    RegionPtr clip_region;  // device pixels; null = no region limit
    std::vector<ClipPath> clip_paths;
};

enum class Outcome { Played, Unsupported, Malformed };

bool finite(double v) { return std::isfinite(v); }

bool usable(const cairo_matrix_t& m) {
    const double v[] = {m.xx, m.yx, m.xy, m.yy, m.x0, m.y0};
    for (double x : v)
        if (!finite(x) || std::fabs(x) > 1e12) return false;
    const double det = m.xx * m.yy - m.xy * m.yx;
    return finite(det) && std::fabs(det) > 1e-14;
}

cairo_matrix_t multiply(const cairo_matrix_t& first, const cairo_matrix_t& then) {
    cairo_matrix_t r;
    cairo_matrix_multiply(&r, &first, &then);
    return r;
}

Rgb rgb_of(uint32_t cr) {
    return {(cr & 0xFF) / 255.0, ((cr >> 8) & 0xFF) / 255.0, ((cr >> 16) & 0xFF) / 255.0};
}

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

class Player {
public:
    Player(const EmfFile& emf, cairo_t* cr, const cairo_matrix_t& d2u, const PlayOptions& opt)
        : emf_(emf), cr_(cr), opt_(opt) {
        cairo_matrix_t base;
        cairo_get_matrix(cr, &base);
        d2c_ = multiply(d2u, base);
        const EmfHeader& h = emf.header();
        ppmm_x_ = h.pixels_per_mm_x();
        ppmm_y_ = h.pixels_per_mm_y();
        device_em_ = 12.0 / 72.0 * 25.4 * ppmm_y_;  // a 12 point default font
        image_target_ = cairo_surface_get_type(cairo_get_target(cr)) == CAIRO_SURFACE_TYPE_IMAGE;
        stock_.resize(20);
        for (uint32_t i = 0; i < stock_.size(); ++i) stock_[i] = stock_object(i, device_em_);
        dc_.pen = stock_[BLACK_PEN];
        dc_.brush = stock_[WHITE_BRUSH];
        dc_.font = stock_[SYSTEM_FONT];
    }

    PlayStats run() {
        PlayStats st;
        if (!emf_.valid() || cairo_status(cr_) != CAIRO_STATUS_SUCCESS || !usable(d2c_)) return st;
        cairo_save(cr_);  // the caller's state
        cairo_new_path(cr_);
        cairo_save(cr_);  // the clip frame, renewed whenever the clip changes
        const auto& recs = emf_.records();
        for (size_t i = 0; i < recs.size(); ++i) {
            ++st.records;
            const EmfRecordRef& ref = recs[i];
            if (ref.type == EMR_HEADER || ref.type == EMR_EOF) {
                ++st.played;
                continue;
            }
            RecordView r = emf_.record(ref);
            Outcome o = dispatch(r);
            if (o == Outcome::Played && !r.ok()) o = Outcome::Malformed;
            switch (o) {
                case Outcome::Played: ++st.played; break;
                case Outcome::Unsupported:
                    ++st.unsupported;
                    ++st.unsupported_by_type[ref.type];
                    break;
                case Outcome::Malformed: ++st.malformed; break;
            }
            if (cairo_status(cr_) != CAIRO_STATUS_SUCCESS) break;
            if (clip_work_ > opt_.max_clip_work) {
                st.stopped = true;
                break;
            }
        }
        cairo_new_path(cr_);
        cairo_restore(cr_);
        cairo_restore(cr_);
        st.complete = emf_.complete();
        return st;
    }

private:
    // ------------------------------------------------------------ transforms

    cairo_matrix_t page_matrix() const {
        double sx = 1, sy = 1;
        switch (dc_.map_mode) {
            case MM_LOMETRIC: sx = ppmm_x_ * 0.1, sy = -ppmm_y_ * 0.1; break;
            case MM_HIMETRIC: sx = ppmm_x_ * 0.01, sy = -ppmm_y_ * 0.01; break;
            case MM_LOENGLISH: sx = ppmm_x_ * 0.254, sy = -ppmm_y_ * 0.254; break;
            case MM_HIENGLISH: sx = ppmm_x_ * 0.0254, sy = -ppmm_y_ * 0.0254; break;
            case MM_TWIPS: sx = ppmm_x_ * 25.4 / 1440, sy = -ppmm_y_ * 25.4 / 1440; break;
            case MM_ISOTROPIC:
            case MM_ANISOTROPIC:
                sx = dc_.vex / dc_.wex;
                sy = dc_.vey / dc_.wey;
                if (dc_.map_mode == MM_ISOTROPIC) {
                    const double m = std::min(std::fabs(sx), std::fabs(sy));
                    sx = std::copysign(m, sx);
                    sy = std::copysign(m, sy);
                }
                break;
            default: break;
        }
        cairo_matrix_t m;
        cairo_matrix_init(&m, sx, 0, 0, sy, dc_.vox - dc_.wox * sx, dc_.voy - dc_.woy * sy);
        return m;
    }
    // Logical units to device pixels.
    cairo_matrix_t l2d() const { return multiply(dc_.world, page_matrix()); }
    // Logical units to cairo device space.
    cairo_matrix_t l2c() const { return multiply(l2d(), d2c_); }
    bool flipped() const {
        const cairo_matrix_t m = l2d();
        return m.xx * m.yy - m.xy * m.yx < 0;
    }

    bool set_matrix(const cairo_matrix_t& m) {
        if (!usable(m)) return false;
        cairo_set_matrix(cr_, &m);
        return true;
    }
    bool use_logical() { return set_matrix(l2c()); }
    bool use_device() { return set_matrix(d2c_); }

    void device_point(double lx, double ly, double& dx, double& dy) const {
        const cairo_matrix_t m = l2d();
        dx = lx, dy = ly;
        cairo_matrix_transform_point(&m, &dx, &dy);
    }

    // ------------------------------------------------------------ colours

    Rgb color(uint32_t cr) const {
        if ((cr >> 24) == 0x01) {  // PALETTEINDEX
            const auto* pal = dc_.palette ? std::get_if<PaletteObj>(dc_.palette.get()) : nullptr;
            const uint32_t i = cr & 0xFFFF;
            return pal && i < pal->entries.size() ? rgb_of(pal->entries[i]) : Rgb{};
        }
        return rgb_of(cr & 0xFFFFFF);
    }

    // Maps the binary raster operation to a colour and an operator; false
    // when nothing is to be drawn.
    bool rop2(Rgb& c, cairo_operator_t& op) const {
        op = CAIRO_OPERATOR_OVER;
        switch (dc_.rop2) {
            case R2_BLACK: c = {0, 0, 0}; return true;
            case R2_WHITE: c = {1, 1, 1}; return true;
            case R2_NOP: return false;
            case R2_NOTCOPYPEN: c = {1 - c.r, 1 - c.g, 1 - c.b}; return true;
            case R2_NOT: c = {1, 1, 1}; op = CAIRO_OPERATOR_DIFFERENCE; return true;
            case R2_XORPEN: op = CAIRO_OPERATOR_DIFFERENCE; return true;
            case R2_MASKPEN: op = CAIRO_OPERATOR_MULTIPLY; return true;
            case R2_MERGEPEN: op = CAIRO_OPERATOR_LIGHTEN; return true;
            default: return true;
        }
    }

    // ------------------------------------------------------------ clipping

    void apply_clip() {
        PathPtr keep;
        if (in_path_) keep = copy_path(cr_);
        cairo_restore(cr_);
        cairo_save(cr_);
        cairo_new_path(cr_);
        if (dc_.clip_region) {
            // Corners taken to cairo's device space by hand, so that the
            // "everything" rectangle stays within cairo's coordinate range.
            cairo_identity_matrix(cr_);
            const int n = cairo_region_num_rectangles(dc_.clip_region.get());
            clip_work_ += static_cast<uint64_t>(n);
            for (int i = 0; i < n; ++i) {
                cairo_rectangle_int_t r;
                cairo_region_get_rectangle(dc_.clip_region.get(), i, &r);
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
        for (const ClipPath& c : dc_.clip_paths) {
            clip_work_ += c.path->data.size();
            cairo_identity_matrix(cr_);
            cairo_new_path(cr_);
            if (c.exclude) {
                cairo_rectangle(cr_, -kFar, -kFar, 2 * kFar, 2 * kFar);
                cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_EVEN_ODD);
            } else {
                cairo_set_fill_rule(cr_, c.rule);
            }
            append_path(cr_, *c.path);
            cairo_clip(cr_);
        }
        cairo_new_path(cr_);
        if (keep) {
            cairo_identity_matrix(cr_);
            append_path(cr_, *keep);
        }
    }

    static RegionPtr everything() {
        cairo_rectangle_int_t r{-kHuge, -kHuge, 2 * kHuge, 2 * kHuge};
        return own_region(cairo_region_create_rectangle(&r));
    }

    void region_op(const RegionPtr& rgn, int32_t mode) {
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
    void clip_rect(const RectL& r, bool exclude) {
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
        if (dc_.clip_paths.size() >= kMaxClipPaths) return;
        PathPtr keep;
        if (in_path_) keep = copy_path(cr_);
        if (!use_logical()) return;
        cairo_new_path(cr_);
        cairo_rectangle(cr_, r.left, r.top, double(r.right) - r.left, double(r.bottom) - r.top);
        ClipPath c;
        c.path = copy_path(cr_);
        c.exclude = exclude;
        cairo_new_path(cr_);
        if (keep) append_path(cr_, *keep);
        dc_.clip_paths.push_back(c);
        apply_clip();
    }

    // RGNDATA at `off` (its size `cb`) as a region in device pixels.
    RegionPtr read_region(const RecordView& r, uint64_t off, uint64_t cb) {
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

    // ------------------------------------------------------------ pens and brushes

    const PenObj* pen() const { return dc_.pen ? std::get_if<PenObj>(dc_.pen.get()) : nullptr; }
    const BrushObj* brush() const { return dc_.brush ? std::get_if<BrushObj>(dc_.brush.get()) : nullptr; }

    double scale_of(const cairo_matrix_t& m) const { return std::sqrt(std::fabs(m.xx * m.yy - m.xy * m.yx)); }

    // A small image pattern for a hatch style.
    SurfacePtr hatch_surface(uint32_t hatch, uint32_t color) const {
        SurfacePtr s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 8));
        if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS) return {};
        cairo_surface_flush(s.get());
        auto* px = cairo_image_surface_get_data(s.get());
        const int stride = cairo_image_surface_get_stride(s.get());
        const Rgb fg = color_rgb(color), bg = color_rgb(dc_.bk_color);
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
    Rgb color_rgb(uint32_t cr) const { return color(cr); }

    // A monochrome pattern in the current text (0 bits) and background (1 bits) colours.
    SurfacePtr mono_surface(const SurfacePtr& src) const {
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

    // The mean colour of an image (transparent pixels count as white paper).
    static Rgb average(const SurfacePtr& img) {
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

    // Sets the brush as the source (the matrix must be the logical one).
    bool set_brush_source(const BrushObj& b, cairo_operator_t& op) {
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
            const double s = scale_of(d2c_) * std::min(cairo_image_surface_get_width(pat.get()),
                                                       cairo_image_surface_get_height(pat.get()));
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

    // Fills the current path with the brush; keeps the path.
    void fill(cairo_fill_rule_t rule) {
        const BrushObj* b = brush();
        if (!b || !use_logical()) return;
        cairo_operator_t op;
        if (!set_brush_source(*b, op)) return;
        cairo_set_operator(cr_, op);
        cairo_set_fill_rule(cr_, rule);
        cairo_fill_preserve(cr_);
        cairo_set_operator(cr_, CAIRO_OPERATOR_OVER);
    }

    cairo_fill_rule_t poly_rule() const {
        return dc_.poly_fill == WINDING ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD;
    }

    // Strokes the current path with the pen; keeps the path.
    void stroke() {
        const PenObj* p = pen();
        if (!p) return;
        const uint32_t style = p->style & PS_STYLE_MASK;
        if (style == PS_NULL) return;
        Rgb c = color(p->color);
        cairo_operator_t op;
        if (!rop2(c, op)) return;
        const bool cosmetic = p->cosmetic || p->width <= 0;
        double width, unit;
        if (cosmetic) {
            if (!use_device()) return;
            width = 1;
            unit = 1;
            const double s = scale_of(d2c_);
            if (opt_.min_line_width > 0 && width * s < opt_.min_line_width) width = opt_.min_line_width / s;
            cairo_set_line_cap(cr_, CAIRO_LINE_CAP_BUTT);
            cairo_set_line_join(cr_, CAIRO_LINE_JOIN_MITER);
        } else {
            if (!use_logical()) return;
            width = p->width;
            unit = width;
            // No geometric pen draws thinner than a pixel of the device.
            const double sd = scale_of(l2d());
            if (sd > 0 && width * sd < 1) width = 1 / sd;
            const double s = scale_of(l2c());
            if (opt_.min_line_width > 0 && width * s < opt_.min_line_width) width = opt_.min_line_width / s;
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
        if (!dashes.empty() && gaps_show && dash_ok(dashes))
            cairo_set_dash(cr_, dashes.data(), static_cast<int>(dashes.size()), 0);
        cairo_set_line_width(cr_, width);
        cairo_set_miter_limit(cr_, std::max(1.0, dc_.miter));
        cairo_set_source_rgb(cr_, c.r, c.g, c.b);
        cairo_set_operator(cr_, op);
        cairo_stroke_preserve(cr_);
        cairo_set_operator(cr_, CAIRO_OPERATOR_OVER);
        cairo_set_dash(cr_, nullptr, 0, 0);
    }

    // Dashes cairo accepts, and few enough along the path to draw quickly.
    bool dash_ok(const std::vector<double>& d) {
        double period = 0;
        for (double v : d) {
            if (!finite(v) || v < 0) return false;
            period += v;
        }
        if (period <= 1e-9) return false;
        double x1, y1, x2, y2;
        cairo_path_extents(cr_, &x1, &y1, &x2, &y2);
        const double extent = std::hypot(x2 - x1, y2 - y1);
        cairo_path_t* flat = cairo_copy_path_flat(cr_);
        const double segments = flat ? flat->num_data : 1;
        if (flat) cairo_path_destroy(flat);
        return extent / period * std::max(1.0, segments / 2) < 2e6;
    }

    // ------------------------------------------------------------ shapes

    // Prepares a drawing call: a fresh path unless a path bracket is open.
    bool begin_shape() {
        if (!in_path_) cairo_new_path(cr_);
        return use_logical();
    }
    void end_shape(bool do_fill, bool do_stroke, cairo_fill_rule_t rule = CAIRO_FILL_RULE_WINDING) {
        if (in_path_) return;
        if (do_fill) fill(rule);
        if (do_stroke) stroke();
        cairo_new_path(cr_);
    }

    void ensure_current_point() {
        if (!cairo_has_current_point(cr_)) cairo_move_to(cr_, dc_.cx, dc_.cy);
    }

    void ellipse_arc(double cx, double cy, double rx, double ry, double a1, double a2, bool negative) {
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
        cairo_translate(cr_, cx, cy);
        cairo_scale(cr_, rx, ry);
        if (negative)
            cairo_arc_negative(cr_, 0, 0, 1, a1, a2);
        else
            cairo_arc(cr_, 0, 0, 1, a1, a2);
        cairo_set_matrix(cr_, &saved);
    }

    struct Ellipse {
        double cx, cy, rx, ry;
    };
    static Ellipse ellipse_of(const RectL& b) {
        return {(double(b.left) + b.right) / 2, (double(b.top) + b.bottom) / 2, std::fabs(double(b.right) - b.left) / 2,
                std::fabs(double(b.bottom) - b.top) / 2};
    }
    static double angle_of(const Ellipse& e, const PointL& p) {
        const double x = e.rx > 0 ? (p.x - e.cx) / e.rx : p.x - e.cx;
        const double y = e.ry > 0 ? (p.y - e.cy) / e.ry : p.y - e.cy;
        return std::atan2(y, x);
    }
    bool arc_negative() const { return (dc_.arc_dir != AD_CLOCKWISE) != flipped(); }

    // Adds the arc of ARC, ARCTO, CHORD and PIE; returns its end point.
    void arc_path(const RectL& box, const PointL& start, const PointL& end, bool new_figure, double& ex,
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

    void rect_path(const RectL& r) {
        cairo_new_sub_path(cr_);
        cairo_rectangle(cr_, r.left, r.top, double(r.right) - r.left, double(r.bottom) - r.top);
    }

    void round_rect_path(const RectL& r, const SizeL& corner) {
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

    // ------------------------------------------------------------ points

    // Reads `count` points (32- or 16-bit) at `off`; false when they do not fit.
    static bool read_points(const RecordView& r, uint64_t off, uint64_t count, bool small, std::vector<PointL>& out) {
        const uint64_t each = small ? 4 : 8;
        if (count > r.size() / each || !r.has(off, count * each)) return false;
        out.resize(count);
        for (uint64_t i = 0; i < count; ++i) {
            if (small)
                out[i] = {r.i16(off + 4 * i), r.i16(off + 4 * i + 2)};
            else
                out[i] = r.point(off + 8 * i);
        }
        return true;
    }

    Outcome poly(const RecordView& r, uint32_t type) {
        const bool small = type >= EMR_POLYBEZIER16 && type <= EMR_POLYLINETO16;
        const uint32_t base = small ? type - EMR_POLYBEZIER16 + EMR_POLYBEZIER : type;
        std::vector<PointL> pts;
        if (!read_points(r, 28, r.u32(24), small, pts)) return Outcome::Malformed;
        if (!begin_shape()) return Outcome::Played;
        switch (base) {
            case EMR_POLYGON:
                if (pts.empty()) return Outcome::Played;
                cairo_new_sub_path(cr_);
                cairo_move_to(cr_, pts[0].x, pts[0].y);
                for (size_t i = 1; i < pts.size(); ++i) cairo_line_to(cr_, pts[i].x, pts[i].y);
                cairo_close_path(cr_);
                end_shape(true, true, poly_rule());
                break;
            case EMR_POLYLINE:
                if (pts.empty()) return Outcome::Played;
                cairo_move_to(cr_, pts[0].x, pts[0].y);
                for (size_t i = 1; i < pts.size(); ++i) cairo_line_to(cr_, pts[i].x, pts[i].y);
                end_shape(false, true);
                break;
            case EMR_POLYLINETO:
                if (!in_path_) cairo_move_to(cr_, dc_.cx, dc_.cy);
                ensure_current_point();
                for (const auto& p : pts) cairo_line_to(cr_, p.x, p.y);
                if (!pts.empty()) dc_.cx = pts.back().x, dc_.cy = pts.back().y;
                end_shape(false, true);
                break;
            case EMR_POLYBEZIER:
                if (pts.empty()) return Outcome::Played;
                cairo_move_to(cr_, pts[0].x, pts[0].y);
                for (size_t i = 1; i + 2 < pts.size(); i += 3)
                    cairo_curve_to(cr_, pts[i].x, pts[i].y, pts[i + 1].x, pts[i + 1].y, pts[i + 2].x, pts[i + 2].y);
                end_shape(false, true);
                break;
            case EMR_POLYBEZIERTO: {
                if (!in_path_) cairo_move_to(cr_, dc_.cx, dc_.cy);
                ensure_current_point();
                size_t i = 0;
                for (; i + 2 < pts.size(); i += 3)
                    cairo_curve_to(cr_, pts[i].x, pts[i].y, pts[i + 1].x, pts[i + 1].y, pts[i + 2].x, pts[i + 2].y);
                if (i > 0) dc_.cx = pts[i - 1].x, dc_.cy = pts[i - 1].y;
                end_shape(false, true);
                break;
            }
        }
        return Outcome::Played;
    }

    Outcome polypoly(const RecordView& r, bool polygon, bool small) {
        const uint32_t n = r.u32(24), total = r.u32(28);
        if (uint64_t(n) * 4 > r.size() || !r.has(32, uint64_t(n) * 4)) return Outcome::Malformed;
        std::vector<uint32_t> counts(n);
        uint64_t sum = 0;
        for (uint32_t i = 0; i < n; ++i) sum += counts[i] = r.u32(32 + 4 * uint64_t(i));
        if (sum > total) return Outcome::Malformed;
        std::vector<PointL> pts;
        if (!read_points(r, 32 + 4 * uint64_t(n), total, small, pts)) return Outcome::Malformed;
        if (!begin_shape()) return Outcome::Played;
        size_t k = 0;
        for (uint32_t c : counts) {
            if (c == 0) continue;
            cairo_new_sub_path(cr_);
            cairo_move_to(cr_, pts[k].x, pts[k].y);
            for (uint32_t j = 1; j < c; ++j) cairo_line_to(cr_, pts[k + j].x, pts[k + j].y);
            if (polygon) cairo_close_path(cr_);
            k += c;
        }
        end_shape(polygon, true, poly_rule());
        return Outcome::Played;
    }

    Outcome polydraw(const RecordView& r, bool small) {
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
                        cairo_curve_to(cr_, p.x, p.y, pts[i + 1].x, pts[i + 1].y, pts[i + 2].x, pts[i + 2].y);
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

    // ------------------------------------------------------------ paths

    void take_path() {
        saved_path_ = copy_path(cr_);
        cairo_new_path(cr_);
    }

    // Puts the saved path back as the current path.
    bool restore_path() {
        if (!saved_path_) return false;
        cairo_new_path(cr_);
        cairo_identity_matrix(cr_);
        append_path(cr_, *saved_path_);
        return true;
    }

    Outcome path_op(uint32_t type, const RecordView& r) {
        switch (type) {
            case EMR_BEGINPATH:
                cairo_new_path(cr_);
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
                if (type != EMR_STROKEPATH) fill(poly_rule());
                if (type != EMR_FILLPATH) stroke();
                cairo_new_path(cr_);
                saved_path_.reset();
                return Outcome::Played;
            }
            case EMR_SELECTCLIPPATH: {
                const int32_t mode = r.i32(8);
                if (in_path_ || !saved_path_) return Outcome::Played;
                ClipPath c;
                c.path = saved_path_;
                c.rule = poly_rule();
                saved_path_.reset();
                if (mode != RGN_COPY && dc_.clip_paths.size() >= kMaxClipPaths) return Outcome::Played;
                switch (mode) {
                    case RGN_COPY:
                        dc_.clip_region.reset();
                        dc_.clip_paths.assign(1, c);
                        break;
                    case RGN_AND: dc_.clip_paths.push_back(c); break;
                    case RGN_DIFF:
                    case RGN_XOR:
                        c.exclude = true;
                        dc_.clip_paths.push_back(c);
                        break;
                    default: return Outcome::Played;  // a union with the clip leaves it as it is
                }
                apply_clip();
                return Outcome::Played;
            }
        }
        return Outcome::Unsupported;
    }

    // ------------------------------------------------------------ objects

    ObjPtr object(uint32_t handle) const {
        if (handle & STOCK_FLAG) {
            const uint32_t index = handle & 0x7FFFFFFF;
            if (index < stock_.size() && stock_[index]) return stock_[index];
            return nullptr;
        }
        auto it = objects_.find(handle);
        return it == objects_.end() ? nullptr : it->second;
    }

    void store(uint32_t index, GdiObject obj) {
        if (index == 0 || (index & STOCK_FLAG)) return;
        objects_[index] = std::make_shared<const GdiObject>(std::move(obj));
    }

    Outcome select(uint32_t handle) {
        ObjPtr o = object(handle);
        if (!o) return Outcome::Malformed;
        if (std::holds_alternative<PenObj>(*o)) dc_.pen = o;
        else if (std::holds_alternative<BrushObj>(*o)) dc_.brush = o;
        else if (std::holds_alternative<FontObj>(*o)) dc_.font = o;
        else dc_.palette = o;
        return Outcome::Played;
    }

    Outcome create_pen(const RecordView& r) {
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
        p.width = std::min(std::fabs(double(width)), 1e7);
        if (!p.cosmetic && dashed) p.style = PS_SOLID;
        store(r.u32(8), p);
        return Outcome::Played;
    }

    Outcome ext_create_pen(const RecordView& r) {
        PenObj p;
        const uint32_t off_bmi = r.u32(12), cb_bmi = r.u32(16), off_bits = r.u32(20), cb_bits = r.u32(24);
        const uint32_t style = r.u32(28);
        const uint32_t width = r.u32(32);
        const uint32_t brush_style = r.u32(36);
        p.color = r.u32(40);
        const uint32_t entries = r.u32(48);
        p.style = style & (PS_STYLE_MASK | PS_ENDCAP_MASK | PS_JOIN_MASK);
        p.cosmetic = (style & PS_TYPE_MASK) != PS_GEOMETRIC;
        p.width = std::min<double>(width, 1e7);
        if (brush_style == BS_NULL) p.style = (p.style & ~PS_STYLE_MASK) | PS_NULL;
        if ((style & PS_STYLE_MASK) == PS_USERSTYLE) {
            if (entries > 16 || !r.has(52, uint64_t(entries) * 4)) return Outcome::Malformed;
            for (uint32_t i = 0; i < entries; ++i) p.user.push_back(r.u32(52 + 4 * uint64_t(i)));
        }
        (void)off_bmi, (void)cb_bmi, (void)off_bits, (void)cb_bits;
        store(r.u32(8), p);
        return Outcome::Played;
    }

    Outcome create_brush(const RecordView& r) {
        BrushObj b;
        b.style = r.u32(12);
        b.color = r.u32(16);
        b.hatch = r.u32(20);
        if (b.style != BS_SOLID && b.style != BS_NULL && b.style != BS_HATCHED) b.style = BS_SOLID;
        store(r.u32(8), b);
        return Outcome::Played;
    }

    // CREATEDIBPATTERNBRUSHPT and CREATEMONOBRUSH.
    Outcome create_pattern_brush(const RecordView& r, bool mono) {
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
        b.pattern = decode_dib(bmi, bits, o);
        if (!b.pattern) return Outcome::Malformed;
        b.mono = mono;
        store(r.u32(8), b);
        return Outcome::Played;
    }

    Outcome create_font(const RecordView& r) {
        if (!r.has(12, kLogFontSize)) return Outcome::Malformed;
        FontObj f;
        f.lf = read_logfont(r, 12);
        f.face = match_font(f.lf);
        store(r.u32(8), f);
        return Outcome::Played;
    }

    Outcome create_palette(const RecordView& r) {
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

    Outcome set_palette_entries(const RecordView& r) {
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

    // ------------------------------------------------------------ text

    struct TextItem {
        double x = 0, y = 0;
        uint32_t options = 0;
        bool has_rect = false;
        RectL rect;
        std::vector<uint32_t> units;  // code points, or glyph indices
        std::vector<double> dx, dy;   // advance after each unit, logical (empty: the font's)
        bool glyph_index = false;
    };

    // EMRTEXT at `off`; `wide` for UTF-16 text.
    Outcome read_emrtext(const RecordView& r, uint64_t off, bool wide, TextItem& t) {
        t.x = r.i32(off);
        t.y = r.i32(off + 4);
        const uint32_t n = r.u32(off + 8), off_string = r.u32(off + 12);
        t.options = r.u32(off + 16);
        uint64_t off_dx_field = off + 36;
        if (!(t.options & ETO_NO_RECT)) {
            t.has_rect = true;
            t.rect = r.rect(off + 20);
        } else {
            off_dx_field = off + 20;
        }
        const uint32_t off_dx = r.u32(off_dx_field);
        if (!r.ok()) return Outcome::Malformed;
        const uint64_t unit_size = wide ? 2 : 1;
        if (n > r.size() || !r.has(off_string, uint64_t(n) * unit_size)) return Outcome::Malformed;
        const bool pdy = (t.options & ETO_PDY) != 0;
        std::vector<double> raw_dx, raw_dy;
        if (off_dx && n) {
            const uint64_t per = pdy ? 8 : 4;
            if (!r.has(off_dx, uint64_t(n) * per)) return Outcome::Malformed;
            for (uint32_t i = 0; i < n; ++i) {
                raw_dx.push_back(r.i32(off_dx + per * i));
                raw_dy.push_back(pdy ? r.i32(off_dx + per * i + 4) : 0);
            }
        }
        t.glyph_index = (t.options & ETO_GLYPH_INDEX) != 0;
        auto push = [&](uint32_t unit, uint32_t first, uint32_t count) {
            t.units.push_back(unit);
            if (!raw_dx.empty()) {
                double ax = 0, ay = 0;
                for (uint32_t k = first; k < first + count && k < n; ++k) ax += raw_dx[k], ay += raw_dy[k];
                t.dx.push_back(ax);
                t.dy.push_back(ay);
            }
        };
        if (wide) {
            for (uint32_t i = 0; i < n; ++i) {
                uint32_t c = r.u16(off_string + 2 * uint64_t(i));
                if (!t.glyph_index && c >= 0xD800 && c <= 0xDBFF && i + 1 < n) {
                    const uint32_t lo = r.u16(off_string + 2 * uint64_t(i) + 2);
                    if (lo >= 0xDC00 && lo <= 0xDFFF) {
                        push(0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00), i, 2);
                        ++i;
                        continue;
                    }
                }
                if (!t.glyph_index && c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
                push(c, i, 1);
            }
        } else {
            auto bytes = r.bytes(off_string, n);
            if (t.glyph_index) {
                for (uint32_t i = 0; i < n; ++i) push(bytes[i], i, 1);
            } else {
                const FontObj* f = font();
                uint32_t i = 0;
                for (const DecodedChar& d : decode_ansi(bytes, f ? f->lf.charset : uint8_t(ANSI_CHARSET))) {
                    push(d.code_point, i, d.bytes);
                    i += d.bytes;
                }
            }
        }
        return Outcome::Played;
    }

    const FontObj* font() const { return dc_.font ? std::get_if<FontObj>(dc_.font.get()) : nullptr; }

    struct Run {
        std::shared_ptr<const FontFace> face;
        std::vector<cairo_glyph_t> glyphs;
        std::string utf8;
        std::vector<cairo_text_cluster_t> clusters;
    };

    // A character cairo accepts in its text (no surrogates or non-characters).
    static bool valid_char(uint32_t c) {
        return c < 0x110000 && (c & 0xFFFFF800) != 0xD800 && (c < 0xFDD0 || c > 0xFDEF) && (c & 0xFFFE) != 0xFFFE;
    }

    // Fills the parallelogram from `o` along the baseline (length `len`)
    // between `lo` and `hi` along the up direction.
    void fill_band(double ox, double oy, double bx, double by, double ux, double uy, double len, double lo,
                   double hi, const Rgb& c) {
        cairo_new_path(cr_);
        cairo_move_to(cr_, ox + lo * ux, oy + lo * uy);
        cairo_line_to(cr_, ox + lo * ux + len * bx, oy + lo * uy + len * by);
        cairo_line_to(cr_, ox + hi * ux + len * bx, oy + hi * uy + len * by);
        cairo_line_to(cr_, ox + hi * ux, oy + hi * uy);
        cairo_close_path(cr_);
        cairo_set_source_rgb(cr_, c.r, c.g, c.b);
        cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
        cairo_fill(cr_);
    }

    Outcome draw_text(const TextItem& t) {
        // The opaque rectangle is filled whatever the font and the text.
        const bool opaque_rect = (t.options & ETO_OPAQUE) && t.has_rect;
        if (opaque_rect && !in_path_ && use_logical()) {
            const Rgb bg = color(dc_.bk_color);
            cairo_new_path(cr_);
            cairo_rectangle(cr_, t.rect.left, t.rect.top, double(t.rect.right) - t.rect.left,
                            double(t.rect.bottom) - t.rect.top);
            cairo_set_source_rgb(cr_, bg.r, bg.g, bg.b);
            cairo_fill(cr_);
        }
        const FontObj* f = font();
        if (!f || !f->face) return Outcome::Played;
        const FontFace& face = *f->face;
        const LogFont& lf = f->lf;
        const cairo_matrix_t m = l2d();
        if (!usable(m)) return Outcome::Played;

        // Em size in logical units.
        double em;
        if (lf.height < 0) {
            em = -double(lf.height);
        } else if (lf.height > 0) {
            em = lf.height * face.units_per_em / (face.ascent + face.descent);
        } else {
            em = device_em_ / std::max(1e-9, scale_of(m));
        }
        if (!finite(em) || em <= 0 || em > 1e7) return Outcome::Played;
        // Size of the em on the target; image targets draw very large glyphs
        // as outlines. FreeType takes no size beyond 16 bits of pixels.
        const double target_em = em * scale_of(l2c());
        if (!(target_em > 1e-4 && target_em < 20000)) return Outcome::Played;
        double wscale = 1;
        if (lf.width != 0 && face.average_width > 0) {
            wscale = std::fabs(double(lf.width)) / (face.average_width / face.units_per_em * em);
            if (!finite(wscale) || wscale <= 0.01 || wscale > 100) wscale = 1;
        }
        const double flip = flipped() ? -1 : 1;
        const double theta = (lf.escapement % 3600) / 10.0 * kPi / 180;
        const double c = std::cos(theta), s = std::sin(theta);
        cairo_matrix_t g;
        cairo_matrix_init(&g, em * c * wscale, -flip * em * s * wscale, em * s, flip * em * c, 0, 0);
        // FreeType cannot render glyph images for strongly stretched or
        // sheared glyphs (an em many times wider than high on the target):
        // image targets draw those as outlines too.
        bool skewed = false;
        {
            const cairo_matrix_t on_target = multiply(g, l2c());
            const double gx = std::hypot(on_target.xx, on_target.yx), gy = std::hypot(on_target.xy, on_target.yy);
            if (!(std::max(gx, gy) < 20000 && std::min(gx, gy) > 1e-4)) return Outcome::Played;
            const double sum = gx * gx + gy * gy;
            const double det = std::fabs(on_target.xx * on_target.yy - on_target.xy * on_target.yx);
            const double big2 = (sum + std::sqrt(std::max(0.0, sum * sum - 4 * det * det))) / 2;  // largest singular value, squared
            skewed = !(det * det * 256 > big2 * big2);  // the smallest below a sixteenth of the largest
        }
        const bool outlines = in_path_ || (image_target_ && (target_em > 2000 || skewed));
        const double bx = c, by = -flip * s;     // baseline direction
        const double ux = -s, uy = -flip * c;    // up direction
        const double k = em / face.units_per_em;  // font units to logical

        // Glyphs and advances.
        const size_t n = t.units.size();
        std::vector<uint32_t> gl;
        std::vector<std::shared_ptr<const FontFace>> faces(n, f->face);
        if (t.glyph_index) {
            gl = t.units;
            for (auto& g : gl)
                if (g >= face.num_glyphs) g = 0;
        } else {
            face.glyphs(t.units, gl);
            for (size_t i = 0; i < n; ++i) {
                if (gl[i] == 0 && t.units[i] >= 0x20) {
                    if (auto fb = fallback_font(lf, t.units[i])) {
                        std::vector<uint32_t> one;
                        fb->glyphs(std::span<const uint32_t>(&t.units[i], 1), one);
                        gl[i] = one[0];
                        faces[i] = fb;
                    }
                }
            }
        }
        std::vector<double> adv(n, 0);
        if (!t.dx.empty()) {
            for (size_t i = 0; i < n; ++i) adv[i] = t.dx[i];
        } else {
            for (size_t i = 0; i < n; ++i) {
                std::vector<double> a;
                faces[i]->advances(std::span<const uint32_t>(&gl[i], 1), a);
                adv[i] = a[0] * (em / faces[i]->units_per_em) * wscale;
            }
        }
        double total = 0;
        for (double a : adv) total += a;
        if (!finite(total)) return Outcome::Malformed;

        // Reference point and alignment.
        const bool update_cp = (dc_.text_align & TA_UPDATECP) != 0;
        double ox = update_cp ? dc_.cx : t.x, oy = update_cp ? dc_.cy : t.y;
        const double rx = ox, ry = oy;
        const uint32_t ha = dc_.text_align & 6, va = dc_.text_align & 24;
        double shift = 0;
        if (ha == TA_RIGHT) shift = -total;
        else if (ha == TA_CENTER) shift = -total / 2;
        ox += shift * bx, oy += shift * by;
        if (va == TA_TOP) ox -= face.ascent * k * ux, oy -= face.ascent * k * uy;
        else if (va == TA_BOTTOM) ox += face.descent * k * ux, oy += face.descent * k * uy;
        if (update_cp) {
            if (ha == TA_LEFT) dc_.cx = rx + total * bx, dc_.cy = ry + total * by;
            else if (ha == TA_RIGHT) dc_.cx = rx - total * bx, dc_.cy = ry - total * by;
        }

        if (in_path_) {
            if (!use_logical()) return Outcome::Played;
        } else {
            if (!use_logical()) return Outcome::Played;
            // Background of the character cells (the opaque rectangle is filled already).
            if (!opaque_rect && dc_.bk_mode == OPAQUE && n) {
                fill_band(ox, oy, bx, by, ux, uy, total, -face.descent * k, face.ascent * k, color(dc_.bk_color));
            }
            cairo_save(cr_);
            if ((t.options & ETO_CLIPPED) && t.has_rect) {
                cairo_new_path(cr_);
                cairo_rectangle(cr_, t.rect.left, t.rect.top, double(t.rect.right) - t.rect.left,
                                double(t.rect.bottom) - t.rect.top);
                cairo_clip(cr_);
            }
        }

        // Runs of glyphs that share a face.
        std::vector<Run> runs;
        double pen_pos = 0, pen_v = 0;
        for (size_t i = 0; i < n; ++i) {
            const double gx = ox + pen_pos * bx - pen_v * ux, gy = oy + pen_pos * by - pen_v * uy;
            pen_pos += adv[i];
            if (!t.dy.empty()) pen_v += t.dy[i];
            if (!t.glyph_index && t.units[i] < 0x20) continue;  // control characters draw nothing
            if (runs.empty() || runs.back().face != faces[i]) runs.push_back(Run{faces[i], {}, {}, {}});
            Run& run = runs.back();
            run.glyphs.push_back(cairo_glyph_t{gl[i], gx, gy});
            if (!t.glyph_index) {
                const size_t before = run.utf8.size();
                append_utf8(run.utf8, valid_char(t.units[i]) ? t.units[i] : 0xFFFD);
                run.clusters.push_back({static_cast<int>(run.utf8.size() - before), 1});
            }
        }
        const Rgb fg = color(dc_.text_color);
        cairo_set_source_rgb(cr_, fg.r, fg.g, fg.b);
        cairo_set_font_options(cr_, text_font_options());
        for (Run& run : runs) {
            cairo_set_font_face(cr_, run.face->cairo_face());
            cairo_set_font_matrix(cr_, &g);
            if (outlines) {
                cairo_glyph_path(cr_, run.glyphs.data(), static_cast<int>(run.glyphs.size()));
                if (!in_path_) {
                    cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
                    cairo_fill(cr_);
                }
            } else if (t.glyph_index) {
                cairo_show_glyphs(cr_, run.glyphs.data(), static_cast<int>(run.glyphs.size()));
            } else {
                cairo_show_text_glyphs(cr_, run.utf8.data(), static_cast<int>(run.utf8.size()), run.glyphs.data(),
                                       static_cast<int>(run.glyphs.size()), run.clusters.data(),
                                       static_cast<int>(run.clusters.size()), cairo_text_cluster_flags_t(0));
            }
        }
        if (!in_path_) {
            if (lf.underline && n) {
                const double mid = face.underline_position * k, th = std::max(face.underline_thickness * k, 0.0);
                fill_band(ox, oy, bx, by, ux, uy, total, mid - th / 2, mid + th / 2, fg);
            }
            if (lf.strike_out && n) {
                const double mid = face.strikeout_position * k, th = std::max(face.strikeout_size * k, 0.0);
                fill_band(ox, oy, bx, by, ux, uy, total, mid - th / 2, mid + th / 2, fg);
            }
            cairo_restore(cr_);
            cairo_new_path(cr_);
        }
        return Outcome::Played;
    }

    Outcome ext_text_out(const RecordView& r, bool wide) {
        TextItem t;
        Outcome o = read_emrtext(r, 36, wide, t);
        if (o != Outcome::Played) return o;
        return draw_text(t);
    }

    Outcome poly_text_out(const RecordView& r, bool wide) {
        const uint32_t n = r.u32(36);
        if (uint64_t(n) * 40 > r.size() || !r.has(40, uint64_t(n) * 40)) return Outcome::Malformed;
        for (uint32_t i = 0; i < n; ++i) {
            TextItem t;
            Outcome o = read_emrtext(r, 40 + 40 * uint64_t(i), wide, t);
            if (o != Outcome::Played) return o;
            draw_text(t);
        }
        return Outcome::Played;
    }

    Outcome small_text_out(const RecordView& r) {
        TextItem t;
        t.x = r.i32(8);
        t.y = r.i32(12);
        const uint32_t n = r.u32(16);
        t.options = r.u32(20);
        uint64_t off = 36;
        if (!(t.options & ETO_NO_RECT)) {
            t.has_rect = true;
            t.rect = r.rect(36);
            off = 52;
        }
        const bool small = (t.options & ETO_SMALL_CHARS) != 0;
        if (n > r.size() || !r.has(off, uint64_t(n) * (small ? 1 : 2))) return Outcome::Malformed;
        t.glyph_index = (t.options & ETO_GLYPH_INDEX) != 0;
        if (small && !t.glyph_index) {
            const FontObj* f = font();
            for (const DecodedChar& d : decode_ansi(r.bytes(off, n), f ? f->lf.charset : uint8_t(ANSI_CHARSET)))
                t.units.push_back(d.code_point);
        } else {
            for (uint32_t i = 0; i < n; ++i) t.units.push_back(small ? r.u8(off + i) : r.u16(off + 2 * uint64_t(i)));
        }
        return draw_text(t);
    }

    // ------------------------------------------------------------ bitmaps

    struct Rop {
        bool source = false;     // draws the bitmap
        bool invert = false;     // inverted bitmap
        bool brush = false;      // fills with the brush
        bool fill = false;       // fills with `color`
        bool nothing = false;
        Rgb color;
        cairo_operator_t op = CAIRO_OPERATOR_OVER;
    };

    static Rop rop3(uint32_t rop) {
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
    static SurfacePtr mapped(const SurfacePtr& s, cairo_format_t format, F f) {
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

    static SurfacePtr inverted(const SurfacePtr& s) {
        return mapped(s, CAIRO_FORMAT_RGB24, [](uint32_t px) { return 0xFF000000u | (~px & 0xFFFFFF); });
    }

    // Makes pixels of the key colour transparent.
    static SurfacePtr keyed(const SurfacePtr& s, uint32_t colorref) {
        const uint32_t key = ((colorref & 0xFF) << 16) | (colorref & 0xFF00) | ((colorref >> 16) & 0xFF);
        return mapped(s, CAIRO_FORMAT_ARGB32,
                      [key](uint32_t px) { return (px & 0xFFFFFF) == key ? 0u : (0xFF000000u | px); });
    }

    // Fills a logical rectangle per a raster operation without a source.
    void rop_fill(const Rop& rop, double x, double y, double w, double h) {
        if (rop.nothing || !use_logical()) return;
        cairo_new_path(cr_);
        cairo_rectangle(cr_, x, y, w, h);
        if (rop.brush) {
            const BrushObj* b = brush();
            cairo_operator_t op;
            if (b && set_brush_source(*b, op)) {
                cairo_set_operator(cr_, rop.op);
                cairo_fill(cr_);
            }
        } else if (rop.fill) {
            cairo_set_source_rgb(cr_, rop.color.r, rop.color.g, rop.color.b);
            cairo_set_operator(cr_, rop.op);
            cairo_fill(cr_);
        }
        cairo_set_operator(cr_, CAIRO_OPERATOR_OVER);
        cairo_new_path(cr_);
    }

    // Draws the source rectangle (sx, sy_top, sw, sh) of `img` onto the
    // logical rectangle (dx, dy, dw, dh).
    // With `device`, the destination is in device pixels instead.
    void draw_image(const SurfacePtr& img, double dx, double dy, double dw, double dh, double sx, double sy, double sw,
                    double sh, cairo_operator_t op, double alpha, bool device = false) {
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
        cairo_save(cr_);
        cairo_new_path(cr_);
        cairo_set_source_surface(cr_, img.get(), -sx, -sy);
        cairo_pattern_t* p = cairo_get_source(cr_);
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
        cairo_rectangle(cr_, u0, v0, u1 - u0, v1 - v0);
        cairo_set_operator(cr_, op);
        if (alpha < 1) {
            cairo_clip(cr_);
            cairo_paint_with_alpha(cr_, alpha);
        } else {
            cairo_fill(cr_);
        }
        cairo_restore(cr_);
        cairo_new_path(cr_);
    }

    struct Blt {
        int32_t dx, dy, dw, dh;
        int32_t sx, sy, sw, sh;
        uint32_t rop;
        uint32_t usage, off_bmi, cb_bmi, off_bits, cb_bits;
    };

    SurfacePtr blt_source(const RecordView& r, const Blt& b, bool keep_alpha, uint32_t rows, std::string* why) {
        auto bmi = r.bytes(b.off_bmi, b.cb_bmi);
        auto bits = r.bytes(b.off_bits, b.cb_bits);
        if (!r.ok()) return {};
        DibOptions o;
        o.usage = b.usage == DIB_PAL_COLORS ? DIB_PAL_COLORS : DIB_RGB_COLORS;
        const auto* pal = dc_.palette ? std::get_if<PaletteObj>(dc_.palette.get()) : nullptr;
        if (pal) o.palette = &pal->entries;
        o.keep_alpha = keep_alpha;
        o.rows = rows;
        return decode_dib(bmi, bits, o, why);
    }

    // BITBLT, STRETCHBLT, ALPHABLEND, TRANSPARENTBLT.
    Outcome blt(const RecordView& r, uint32_t type) {
        Blt b{};
        b.dx = r.i32(24), b.dy = r.i32(28), b.dw = r.i32(32), b.dh = r.i32(36);
        b.rop = r.u32(40);
        b.sx = r.i32(44), b.sy = r.i32(48);
        b.usage = r.u32(80), b.off_bmi = r.u32(84), b.cb_bmi = r.u32(88), b.off_bits = r.u32(92), b.cb_bits = r.u32(96);
        if (type == EMR_BITBLT) {
            b.sw = b.dw, b.sh = b.dh;
        } else {
            b.sw = r.i32(100), b.sh = r.i32(104);
        }
        if (!r.ok()) return Outcome::Malformed;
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
        SurfacePtr img = blt_source(r, b, src_alpha, 0, nullptr);
        if (!img) return Outcome::Malformed;
        if (alpha_blend) {
            const double constant = ((b.rop >> 16) & 0xFF) / 255.0;
            draw_image(img, b.dx, b.dy, b.dw, b.dh, b.sx, b.sy, b.sw, b.sh, CAIRO_OPERATOR_OVER, constant);
            return Outcome::Played;
        }
        if (type == EMR_TRANSPARENTBLT) {
            draw_image(keyed(img, b.rop), b.dx, b.dy, b.dw, b.dh, b.sx, b.sy, b.sw, b.sh, CAIRO_OPERATOR_OVER, 1);
            return Outcome::Played;
        }
        const Rop rop = rop3(b.rop);
        if (!rop.source) {
            rop_fill(rop, b.dx, b.dy, b.dw, b.dh);
            return Outcome::Played;
        }
        draw_image(rop.invert ? inverted(img) : img, b.dx, b.dy, b.dw, b.dh, b.sx, b.sy, b.sw, b.sh, rop.op, 1);
        return Outcome::Played;
    }

    Outcome stretch_dibits(const RecordView& r) {
        Blt b{};
        b.dx = r.i32(24), b.dy = r.i32(28), b.sx = r.i32(32), b.sy = r.i32(36), b.sw = r.i32(40), b.sh = r.i32(44);
        b.off_bmi = r.u32(48), b.cb_bmi = r.u32(52), b.off_bits = r.u32(56), b.cb_bits = r.u32(60);
        b.usage = r.u32(64), b.rop = r.u32(68), b.dw = r.i32(72), b.dh = r.i32(76);
        if (!r.ok()) return Outcome::Malformed;
        const Rop rop = rop3(b.rop);
        if (!rop.source) {
            rop_fill(rop, b.dx, b.dy, b.dw, b.dh);
            return Outcome::Played;
        }
        SurfacePtr img = blt_source(r, b, false, 0, nullptr);
        if (!img) return Outcome::Malformed;
        // A bottom-up bitmap counts its source rectangle from the bottom.
        int32_t w = 0, h = 0;
        dib_dimensions(r.bytes(b.off_bmi, b.cb_bmi), w, h);
        double top = b.sy;
        if (h > 0) top = double(cairo_image_surface_get_height(img.get())) - b.sy - b.sh;
        draw_image(rop.invert ? inverted(img) : img, b.dx, b.dy, b.dw, b.dh, b.sx, top, b.sw, b.sh, rop.op, 1);
        return Outcome::Played;
    }

    Outcome set_dibits_to_device(const RecordView& r) {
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
        SurfacePtr img = blt_source(r, b, false, rows, nullptr);
        if (!img) return Outcome::Malformed;
        // Source rows in the decoded band.
        double top = h > 0 ? double(start) + rows - b.sy - b.sh : double(b.sy) - start;
        // The logical origin goes to the device; the pixels land one to one.
        double x, y;
        device_point(b.dx, b.dy, x, y);
        draw_image(img, x, y, b.sw, b.sh, b.sx, top, b.sw, b.sh, CAIRO_OPERATOR_OVER, 1, true);
        return Outcome::Played;
    }

    Outcome gradient_fill(const RecordView& r) {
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
            cairo_fill(cr_);
        }
        return Outcome::Played;
    }

    // FILLRGN, PAINTRGN, INVERTRGN, FRAMERGN: regions in logical units.
    Outcome region_paint(const RecordView& r, uint32_t type) {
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
            cairo_set_operator(cr_, CAIRO_OPERATOR_DIFFERENCE);
            cairo_fill(cr_);
        } else if (b) {
            cairo_operator_t op;
            if (set_brush_source(*b, op)) {
                cairo_set_operator(cr_, op);
                if (type == EMR_FRAMERGN) {
                    const double w = std::max(1, r.i32(32));
                    cairo_set_line_width(cr_, w);
                    cairo_stroke(cr_);
                } else {
                    cairo_fill(cr_);
                }
            }
        }
        cairo_set_operator(cr_, CAIRO_OPERATOR_OVER);
        cairo_new_path(cr_);
        return Outcome::Played;
    }

    // ------------------------------------------------------------ dispatch

    Outcome set_extent(double& ex, double& ey, const RecordView& r) {
        const int32_t x = r.i32(8), y = r.i32(12);
        if (x == 0 || y == 0) return Outcome::Malformed;
        if (dc_.map_mode == MM_ISOTROPIC || dc_.map_mode == MM_ANISOTROPIC) ex = x, ey = y;
        return Outcome::Played;
    }

    Outcome scale_extent(double& ex, double& ey, const RecordView& r) {
        const int32_t xn = r.i32(8), xd = r.i32(12), yn = r.i32(16), yd = r.i32(20);
        if (xd == 0 || yd == 0 || xn == 0 || yn == 0) return Outcome::Malformed;
        if (dc_.map_mode == MM_ISOTROPIC || dc_.map_mode == MM_ANISOTROPIC) {
            const double nx = ex * xn / xd, ny = ey * yn / yd;
            if (!finite(nx) || !finite(ny) || nx == 0 || ny == 0) return Outcome::Malformed;
            ex = nx, ey = ny;
        }
        return Outcome::Played;
    }

    Outcome set_map_mode(int32_t mode) {
        if (mode < MM_TEXT || mode > MM_ANISOTROPIC) return Outcome::Malformed;
        if ((mode == MM_ISOTROPIC || mode == MM_ANISOTROPIC) && dc_.map_mode != MM_ISOTROPIC &&
            dc_.map_mode != MM_ANISOTROPIC) {
            // The extents start as the scale of the mode left.
            const cairo_matrix_t p = page_matrix();
            dc_.wex = 1, dc_.wey = 1, dc_.vex = p.xx, dc_.vey = p.yy;
        }
        dc_.map_mode = mode;
        return Outcome::Played;
    }

    Outcome world_transform(const RecordView& r, bool modify) {
        const XForm x = r.xform(8);
        cairo_matrix_t m;
        cairo_matrix_init(&m, x.m11, x.m12, x.m21, x.m22, x.dx, x.dy);
        int32_t mode = modify ? r.i32(32) : MWT_SET;
        if (!r.ok()) return Outcome::Malformed;
        if (mode == MWT_IDENTITY) {
            cairo_matrix_init_identity(&dc_.world);
            return Outcome::Played;
        }
        if (!usable(m)) return Outcome::Malformed;
        cairo_matrix_t w;
        switch (mode) {
            case MWT_LEFTMULTIPLY: w = multiply(m, dc_.world); break;
            case MWT_RIGHTMULTIPLY: w = multiply(dc_.world, m); break;
            case MWT_SET: w = m; break;
            default: return Outcome::Malformed;
        }
        if (!usable(w)) return Outcome::Malformed;
        dc_.world = w;
        return Outcome::Played;
    }

    Outcome dispatch(const RecordView& r) {
        const uint32_t type = r.type();
        switch (type) {
            // ---- state
            case EMR_SETMAPMODE: return set_map_mode(r.i32(8));
            case EMR_SETWINDOWEXTEX: return set_extent(dc_.wex, dc_.wey, r);
            case EMR_SETVIEWPORTEXTEX: return set_extent(dc_.vex, dc_.vey, r);
            case EMR_SCALEWINDOWEXTEX: return scale_extent(dc_.wex, dc_.wey, r);
            case EMR_SCALEVIEWPORTEXTEX: return scale_extent(dc_.vex, dc_.vey, r);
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
                if (!(m >= 1 && m < 1e6)) m = r.f32(8);
                if (finite(m) && m >= 1 && m < 1e6) dc_.miter = m;
                return Outcome::Played;
            }
            case EMR_MOVETOEX:
                dc_.cx = r.i32(8), dc_.cy = r.i32(12);
                if (in_path_ && use_logical()) cairo_move_to(cr_, dc_.cx, dc_.cy);
                return Outcome::Played;
            case EMR_SAVEDC:
                if (stack_.size() < 100000) stack_.push_back(dc_);
                return Outcome::Played;
            case EMR_RESTOREDC: {
                const int32_t rel = r.i32(8);
                size_t keep;
                if (rel < 0) {
                    if (uint64_t(-int64_t(rel)) > stack_.size()) return Outcome::Malformed;
                    keep = stack_.size() - static_cast<size_t>(-int64_t(rel));
                } else {
                    if (rel == 0 || size_t(rel) > stack_.size()) return Outcome::Malformed;
                    keep = static_cast<size_t>(rel) - 1;
                }
                dc_ = stack_[keep];
                stack_.resize(keep);
                apply_clip();
                return Outcome::Played;
            }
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
            case EMR_EXTSELECTCLIPRGN: {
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
            case EMR_OFFSETCLIPRGN: {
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
                for (ClipPath& c : dc_.clip_paths) {
                    auto moved = std::make_shared<PathData>(*c.path);
                    auto& d = moved->data;
                    for (size_t i = 0; i < d.size(); i += std::max(1, d[i].header.length))
                        for (int j = 1; j < d[i].header.length && i + j < d.size(); ++j)
                            d[i + j].point.x += cx, d[i + j].point.y += cy;
                    c.path = moved;
                }
                apply_clip();
                return Outcome::Played;
            }

            // ---- lines and shapes
            case EMR_LINETO: {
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
            case EMR_POLYBEZIER:
            case EMR_POLYGON:
            case EMR_POLYLINE:
            case EMR_POLYBEZIERTO:
            case EMR_POLYLINETO:
            case EMR_POLYBEZIER16:
            case EMR_POLYGON16:
            case EMR_POLYLINE16:
            case EMR_POLYBEZIERTO16:
            case EMR_POLYLINETO16: return poly(r, type);
            case EMR_POLYPOLYLINE: return polypoly(r, false, false);
            case EMR_POLYPOLYGON: return polypoly(r, true, false);
            case EMR_POLYPOLYLINE16: return polypoly(r, false, true);
            case EMR_POLYPOLYGON16: return polypoly(r, true, true);
            case EMR_POLYDRAW: return polydraw(r, false);
            case EMR_POLYDRAW16: return polydraw(r, true);
            case EMR_RECTANGLE:
                if (begin_shape()) {
                    rect_path(r.rect(8));
                    end_shape(true, true);
                }
                return Outcome::Played;
            case EMR_ROUNDRECT:
                if (begin_shape()) {
                    round_rect_path(r.rect(8), r.sizel(24));
                    end_shape(true, true);
                }
                return Outcome::Played;
            case EMR_ELLIPSE:
                if (begin_shape()) {
                    const Ellipse e = ellipse_of(r.rect(8));
                    cairo_new_sub_path(cr_);
                    ellipse_arc(e.cx, e.cy, e.rx, e.ry, 0, 2 * kPi, false);
                    cairo_close_path(cr_);
                    end_shape(true, true);
                }
                return Outcome::Played;
            case EMR_ARC:
            case EMR_ARCTO:
            case EMR_CHORD:
            case EMR_PIE: {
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
            case EMR_ANGLEARC: {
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
            case EMR_SETPIXELV: {
                double x, y;
                device_point(r.i32(8), r.i32(12), x, y);
                if (!use_device()) return Outcome::Played;
                const Rgb c = color(r.u32(16));
                cairo_new_path(cr_);
                cairo_rectangle(cr_, std::floor(x), std::floor(y), 1, 1);
                cairo_set_source_rgb(cr_, c.r, c.g, c.b);
                cairo_fill(cr_);
                return Outcome::Played;
            }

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

            default: return Outcome::Unsupported;
        }
    }

    const EmfFile& emf_;
    cairo_t* cr_;
    PlayOptions opt_;
    cairo_matrix_t d2c_;
    double ppmm_x_ = 1, ppmm_y_ = 1, device_em_ = 12;
    bool image_target_ = false;
    Dc dc_;
    std::vector<Dc> stack_;
    std::map<uint32_t, ObjPtr> objects_;
    std::vector<ObjPtr> stock_;
    bool in_path_ = false;
    PathPtr saved_path_;
    uint64_t clip_work_ = 0;  // spent on setting clips up (see PlayOptions::max_clip_work)
};

}  // namespace

PlayStats play_emf(const EmfFile& emf, cairo_t* cr, const cairo_matrix_t& device_to_user, const PlayOptions& options) {
    Player p(emf, cr, device_to_user, options);
    return p.run();
}

PlayStats play_emf_in_rect(const EmfFile& emf, cairo_t* cr, double x, double y, double w, double h,
                           const PlayOptions& options) {
    const EmfHeader::DRect f = emf.header().frame_in_device();
    double fw = f.right - f.left, fh = f.bottom - f.top;
    double fl = f.left, ft = f.top;
    if (!(fw > 0) || !(fh > 0)) {
        // No usable frame: the bounds in device units.
        const RectL& b = emf.header().bounds;
        fl = b.left, ft = b.top;
        fw = double(b.right) - b.left + 1;
        fh = double(b.bottom) - b.top + 1;
    }
    if (!(fw > 0) || !(fh > 0)) return PlayStats{};
    cairo_matrix_t m;
    cairo_matrix_init(&m, w / fw, 0, 0, h / fh, x - fl * w / fw, y - ft * h / fh);
    return play_emf(emf, cr, m, options);
}

}  // namespace platform::gdi
