// The player's inner model, shared by the files that carry out the record
// families: a device context (transforms, selected objects, clipping, the
// current position and path) kept while a metafile plays onto cairo.
//
//   device.cpp   construction, the record loop, mapping modes and transforms,
//                device-context state and SaveDC/RestoreDC
//   objects.cpp  pens, brushes, fonts and palettes: creating, selecting, and
//                how pens stroke and brushes fill
//   dashes.cpp   dashes along a path, and long dashed paths stroked in pieces
//   shapes.cpp   lines, curves, shapes and path brackets
//   text.cpp     text records, fonts placed on the baseline, glyph runs
//   bitmaps.cpp  bitmaps, raster operations, gradients and region painting
//   clip.cpp     clip regions and clip paths
//   clip_masks.cpp  clip combinations worked out on a mask of device pixels
//   kept_paths.cpp  long polygons and lines handed to a path keeper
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
#pragma once

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/gdi/dib.h"
#include "platform/gdi/emf.h"
#include "platform/gdi/fonts.h"
#include "platform/gdi/player.h"

namespace platform::gdi::play {

// A path kept apart from the context (in cairo device space).
struct PathData {
    std::vector<cairo_path_data_t> data;
};
using PathPtr = std::shared_ptr<const PathData>;
using RegionPtr = std::shared_ptr<cairo_region_t>;

inline RegionPtr own_region(cairo_region_t* r) { return RegionPtr(r, cairo_region_destroy); }

// The context's current path, taken under the identity matrix.
inline PathPtr copy_path(cairo_t* cr, bool flat = false) {
    cairo_identity_matrix(cr);
    cairo_path_t* p = flat ? cairo_copy_path_flat(cr) : cairo_copy_path(cr);
    auto d = std::make_shared<PathData>();
    if (p->status == CAIRO_STATUS_SUCCESS && p->num_data > 0) d->data.assign(p->data, p->data + p->num_data);
    cairo_path_destroy(p);
    return d;
}

// Appends a kept path (the matrix must be the identity).
inline void append_path(cairo_t* cr, const PathData& d) {
    if (d.data.empty()) return;
    cairo_path_t p{CAIRO_STATUS_SUCCESS, const_cast<cairo_path_data_t*>(d.data.data()), static_cast<int>(d.data.size())};
    cairo_append_path(cr, &p);
}

// Clip work is counted in units of about a microsecond of cairo's time
// on a vector surface (where a drawing's clip is written out with it), or
// 25 bytes held until the page is written, whichever a piece costs more of,
// as measured for each kind of piece:
//  - a clip path kept, or set up on the context, beyond its points (about
//    400 bytes, the player's own copy or cairo's): kClipPathWork;
//  - a point of a clip path kept: 1 (the player's copies of it);
//  - a point of a clip path set up: 1 / kClipSetUpPerUnit (cairo copies
//    it, and keeps the copy with the drawings made under it);
//  - a point of the clip paths a drawing is clipped by, which a vector
//    surface formats and compresses with every drawing whose clip is not
//    the last one's: 1 / kClipWritePerUnit, and kClipWritePerPath points
//    more for each path;
//  - points of clip paths looked at to tell whether they hold a drawing,
//    or cut to it: kClipLookPerUnit of them.
// (A point is an element of cairo's path data: a header or a coordinate
// pair.)
constexpr uint64_t kClipPathWork = 16;
constexpr uint64_t kClipSetUpPerUnit = 8;
constexpr uint64_t kClipWritePerUnit = 2;
constexpr uint64_t kClipWritePerPath = 2;
constexpr uint64_t kClipLookPerUnit = 64;
// A clip combination worked out on a mask of device pixels (clip_masks.cpp)
// counts for every pixel of the mask and each layer drawn on it: this many
// of them make a unit (a mask over an A4 page of 600 dpi, 35 million
// pixels and two layers, was measured at 25 to 45 ms on a busy machine).
constexpr uint64_t kMaskPixelsPerUnit = 4096;

constexpr double kPi = 3.14159265358979323846;
// Coordinates on the target beyond this are past what cairo's fixed-point
// paths hold.
constexpr double kFar = 4e6;
// Half the side of the square that stands for "everything" in regions,
// in device pixels.
constexpr int kHuge = 1 << 24;
// The thinnest stroke on a vector surface, in its device units (points on a
// PDF page): readers draw it one pixel of their own output wide.
constexpr double kHairline = 0.03;
// cairo's default tolerance for flattening curves, in device units.
constexpr double kTolerance = 0.1;
// Subdivided work is counted in units of about a tenth of a microsecond of
// cairo's time (on a vector surface, where a page's strokes are measured
// exactly, the most costly target), as measured for each kind of piece:
//  - a piece a stroked curve or arc is flattened into: 1.2 us;
//  - a corner of a dash (each dash is an outline of its own, four corners
//    and its caps): 0.07 us, and a piece of a round cap: 0.14 us;
constexpr double kCurvePieceWork = 12;
constexpr double kDashCornerWork = 0.7;
constexpr double kCapPieceWork = 1.4;

struct Rgb {
    double r = 0, g = 0, b = 0;
};

// A rectangle in cairo's device space, edges included.
struct Box {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    // Beyond every coordinate cairo holds.
    static Box everything() { return {-1e9, -1e9, 1e9, 1e9}; }
    bool empty() const { return !(x1 >= x0 && y1 >= y0); }
    bool holds(const Box& o) const { return o.x0 >= x0 && o.y0 >= y0 && o.x1 <= x1 && o.y1 <= y1; }
    bool meets(const Box& o) const { return o.x0 <= x1 && o.x1 >= x0 && o.y0 <= y1 && o.y1 >= y0; }
    Box meet(const Box& o) const {
        return {std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
    }
    Box wider(double m) const { return {x0 - m, y0 - m, x1 + m, y1 + m}; }
    Box moved(double dx, double dy) const { return {x0 + dx, y0 + dy, x1 + dx, y1 + dy}; }
};

// Where a drawing reaches: the extents of its path (what cairo draws
// covers them), and how far beyond them it may draw (a pen's reach).
struct Reach {
    Box core;
    double widen = 0;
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
    uint32_t step = 1;  // the pattern's pixels are every step-th of the bitmap's (a reduced bitmap)
    bool mono = false;  // a monochrome pattern: drawn in the text and background colours
};
struct FontObj {
    LogFont lf;
    std::shared_ptr<const FontFace> face;
    // The symbol font whose encoding the text is in (symbol_set of lf and
    // face), found once with the face: None without a face.
    SymbolSet symbols = SymbolSet::None;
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
    // Where the path is drawn, moved from where it was recorded (device
    // units), besides the offset of its whole list.
    double dx = 0, dy = 0;
    // The path with its curves flattened, to tell what it holds (null when
    // `path` has no curves).
    PathPtr flat;
    // Where it was recorded: the box around it, and a disc and a box around
    // (cx, cy) that no edge of it enters (the disc `reach` wide; 0, or an
    // empty box: none), where the path's winding number is `winding`. A
    // drawing within the disc or the inner box lies wholly inside the path
    // or wholly outside it, one outside the bounds wholly outside it.
    Box bounds, inner{1, 1, 0, 0};
    double cx = 0, cy = 0, reach = 0;
    long winding = 0;
};

// A clip path as it is set up on the context: the path (or the part of it
// a drawing needs) and how it clips.
struct SetPath {
    PathPtr path;
    double dx = 0, dy = 0;  // where it is drawn, moved from its points
    bool exclude = false;
    cairo_fill_rule_t rule = CAIRO_FILL_RULE_WINDING;
    bool operator==(const SetPath& o) const {
        return path == o.path && dx == o.dx && dy == o.dy && exclude == o.exclude && rule == o.rule;
    }
};

// The clip paths of a device context, newest first. Saved states share
// the paths they have in common: a list is a chain of paths, each holding
// the ones added before it, so adding a path costs one link however many
// states share what lies below it, and a page that saves its state and
// adds a path over and over holds each path once. Moving the clip moves
// the whole list by an offset kept beside it.
class ClipPaths {
    struct Link {
        ClipPath c;
        std::shared_ptr<const Link> prev;
        size_t depth = 1;
        Link(ClipPath path, std::shared_ptr<const Link> before)
            : c(std::move(path)), prev(std::move(before)), depth(prev ? prev->depth + 1 : 1) {}
        Link(const Link&) = delete;
        Link& operator=(const Link&) = delete;
        // A long chain is let go link by link, not by recursion.
        ~Link() {
            std::shared_ptr<const Link> p = std::move(prev);
            while (p && p.use_count() == 1) {
                std::shared_ptr<const Link> next = std::move(const_cast<Link&>(*p).prev);
                p = std::move(next);
            }
        }
    };

public:
    class iterator {
    public:
        explicit iterator(const Link* l = nullptr) : l_(l) {}
        const ClipPath& operator*() const { return l_->c; }
        const ClipPath* operator->() const { return &l_->c; }
        iterator& operator++() {
            l_ = l_->prev.get();
            return *this;
        }
        bool operator==(const iterator& o) const { return l_ == o.l_; }

    private:
        const Link* l_;
    };

    size_t size() const { return head_ ? head_->depth : 0; }
    iterator begin() const { return iterator(head_.get()); }
    iterator end() const { return iterator(); }
    void clear() {
        head_.reset();
        dx_ = dy_ = 0;
    }
    // A path recorded where it is drawn now.
    void push_back(ClipPath c) {
        c.dx -= dx_, c.dy -= dy_;
        head_ = std::make_shared<const Link>(std::move(c), std::move(head_));
    }
    void assign(ClipPath c) {
        clear();
        push_back(std::move(c));
    }
    // Moves every path by (x, y) device units.
    void offset(double x, double y) { dx_ += x, dy_ += y; }
    // How far a path of the list is drawn from where it was recorded.
    double dx(const ClipPath& c) const { return c.dx + dx_; }
    double dy(const ClipPath& c) const { return c.dy + dy_; }
    // The same paths at the same place (a list added to since is another).
    bool same_as(const ClipPaths& o) const { return head_ == o.head_ && dx_ == o.dx_ && dy_ == o.dy_; }

private:
    std::shared_ptr<const Link> head_;
    double dx_ = 0, dy_ = 0;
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
    ClipPaths clip_paths;
};

enum class Outcome { Played, Unsupported, Malformed };

// Where a box lies against the inside of a clip path: wholly inside,
// wholly outside, or across its outline.
enum class Cover { Inside, Outside, Across };

inline bool finite(double v) { return std::isfinite(v); }

inline bool usable(const cairo_matrix_t& m) {
    const double v[] = {m.xx, m.yx, m.xy, m.yy, m.x0, m.y0};
    for (double x : v)
        if (!finite(x) || std::fabs(x) > 1e12) return false;
    const double det = m.xx * m.yy - m.xy * m.yx;
    return finite(det) && std::fabs(det) > 1e-14;
}

inline cairo_matrix_t multiply(const cairo_matrix_t& first, const cairo_matrix_t& then) {
    cairo_matrix_t r;
    cairo_matrix_multiply(&r, &first, &then);
    return r;
}

inline Rgb rgb_of(uint32_t cr) {
    return {(cr & 0xFF) / 255.0, ((cr >> 8) & 0xFF) / 255.0, ((cr >> 16) & 0xFF) / 255.0};
}

// Stock objects (GetStockObject); null for an index that names none.
ObjPtr stock_object(uint32_t index, double device_em);

struct TextItem {
    double x = 0, y = 0;
    uint32_t options = 0;
    bool has_rect = false;
    RectL rect;
    std::vector<uint32_t> units;  // code points, or glyph indices
    std::vector<double> dx, dy;   // advance after each unit, logical (empty: the font's)
    bool glyph_index = false;
};

// How a binary raster operation is drawn. GDI combines the pen's or
// brush's colour P with what lies below, D, bit by bit; on colours of
// whole channels (0 or 255) AND is what multiplying does, OR lightening
// and XOR the difference. The colour drawn is P, its inverse, black or
// white (none: nothing is drawn), with an operator; an operation on the
// inverse of D has D inverted first (the difference with white).
struct Rop2 {
    enum class Colour { Own, Inverse, Black, White, None };
    Colour colour = Colour::Own;
    cairo_operator_t op = CAIRO_OPERATOR_OVER;
    bool invert_first = false;
    // Whether what is drawn depends on what lies below.
    bool reads_below() const { return colour != Colour::None && (invert_first || op != CAIRO_OPERATOR_OVER); }
};
Rop2 rop2_of(int32_t code);

// What a ternary raster operation does, as far as the player draws it.
struct Rop {
    bool source = false;     // draws the bitmap
    bool invert = false;     // inverted bitmap
    bool brush = false;      // fills with the brush
    bool fill = false;       // fills with `color`
    bool nothing = false;
    Rgb color;
    cairo_operator_t op = CAIRO_OPERATOR_OVER;
};

// The points of a polygon or line record, read where the record holds
// them: a page of millions of points is never copied point by point.
struct PointArray {
    const RecordView* r = nullptr;
    uint64_t off = 0;  // where the first point starts
    bool small = false;  // 16-bit points
    PointL operator[](uint64_t i) const {
        return small ? PointL{r->i16(off + 4 * i), r->i16(off + 4 * i + 2)} : r->point(off + 8 * i);
    }
};

// The figures of such a record, their points one after another in a
// PointArray: one figure of `single` points, or `n` figures whose counts
// the record holds at `counts_off`.
struct Figures {
    const RecordView* r = nullptr;
    uint64_t counts_off = 0;
    uint32_t n = 1;
    uint32_t single = 0;
    bool closed = false;
    uint32_t count(uint32_t i) const { return r ? r->u32(counts_off + 4 * uint64_t(i)) : single; }
};

// The placement and bitmap fields of the blit records.
struct Blt {
    int32_t dx, dy, dw, dh;
    int32_t sx, sy, sw, sh;
    uint32_t rop;
    uint32_t usage, off_bmi, cb_bmi, off_bits, cb_bits;
};

class Player {
public:
    Player(const EmfFile& emf, cairo_t* cr, const cairo_matrix_t& d2u, const PlayOptions& opt);
    PlayStats run();

private:
    // device.cpp
    cairo_matrix_t page_matrix() const;
    bool flipped() const;
    bool set_matrix(const cairo_matrix_t& m);
    void device_point(double lx, double ly, double& dx, double& dy) const;
    Rgb color(uint32_t cr) const;
    bool rop2(Rgb& c, cairo_operator_t& op) const;
    Outcome set_extent(double& ex, double& ey, const RecordView& r);
    Outcome scale_extent(double& ex, double& ey, const RecordView& r);
    Outcome set_map_mode(int32_t mode);
    Outcome world_transform(const RecordView& r, bool modify);
    Outcome dispatch(const RecordView& r);
    void save_dc();
    Outcome restore_dc(const RecordView& r);
    // Logical units to device pixels.
    cairo_matrix_t l2d() const { return multiply(dc_.world, page_matrix()); }
    // Logical units to cairo device space.
    cairo_matrix_t l2c() const { return multiply(l2d(), d2c_); }
    bool use_logical() { return set_matrix(l2c()); }
    bool use_device() { return set_matrix(d2c_); }
    double scale_of(const cairo_matrix_t& m) const { return std::sqrt(std::fabs(m.xx * m.yy - m.xy * m.yx)); }
    // The most a matrix stretches a length.
    static double stretch_of(const cairo_matrix_t& m) {
        const double a = m.xx * m.xx + m.yx * m.yx, b = m.xy * m.xy + m.yy * m.yy, c = m.xx * m.xy + m.yx * m.yy;
        return std::sqrt((a + b) / 2 + std::sqrt((a - b) * (a - b) / 4 + c * c));
    }

    // objects.cpp
    ObjPtr object(uint32_t handle) const;
    void store(uint32_t index, GdiObject obj);
    Outcome select(uint32_t handle);
    Outcome create_pen(const RecordView& r);
    Outcome ext_create_pen(const RecordView& r);
    Outcome create_brush(const RecordView& r);
    Outcome create_pattern_brush(const RecordView& r, bool mono);
    Outcome create_font(const RecordView& r);
    Outcome create_palette(const RecordView& r);
    Outcome set_palette_entries(const RecordView& r);
    SurfacePtr hatch_surface(uint32_t hatch, uint32_t color) const;
    SurfacePtr mono_surface(const SurfacePtr& src) const;
    bool set_brush_source(const BrushObj& b, cairo_operator_t& op);
    bool invert_below(const Reach& reach, bool stroked);
    void fill(cairo_fill_rule_t rule, const Reach* reach = nullptr);
    void stroke(const Reach* reach = nullptr, bool joins = false);
    bool join_stroke(const std::vector<double>& dashes, double pieces, double work, const Rgb& c);
    void stroke_joined();

    // dashes.cpp
    double dash_count(const std::vector<double>& d);
    bool stroke_dashes(const std::vector<double>& d, double per_stroke, double work, cairo_operator_t op);

    const PenObj* pen() const { return dc_.pen ? std::get_if<PenObj>(dc_.pen.get()) : nullptr; }
    const BrushObj* brush() const { return dc_.brush ? std::get_if<BrushObj>(dc_.brush.get()) : nullptr; }
    const FontObj* font() const { return dc_.font ? std::get_if<FontObj>(dc_.font.get()) : nullptr; }
    cairo_fill_rule_t poly_rule() const {
        return dc_.poly_fill == WINDING ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD;
    }

    // shapes.cpp
    bool begin_shape();
    void end_shape(bool do_fill, bool do_stroke, cairo_fill_rule_t rule = CAIRO_FILL_RULE_WINDING);
    void ensure_current_point();
    void ellipse_arc(double cx, double cy, double rx, double ry, double a1, double a2, bool negative);
    void curve_to(double x1, double y1, double x2, double y2, double x3, double y3);
    void arc_path(const RectL& box, const PointL& start, const PointL& end, bool new_figure, double& ex,
                  double& ey);
    void rect_path(const RectL& r);
    void round_rect_path(const RectL& r, const SizeL& corner);
    Outcome line_to(const RecordView& r);
    Outcome closed_shape(const RecordView& r, uint32_t type);
    Outcome arc(const RecordView& r, uint32_t type);
    Outcome angle_arc(const RecordView& r);
    Outcome set_pixel(const RecordView& r);
    Outcome poly(const RecordView& r, uint32_t type);
    Outcome polypoly(const RecordView& r, bool polygon, bool small);
    void add_figure(const PointArray& pts, uint64_t first, uint64_t count, bool closed);
    void draw_figures(const PointArray& pts, const Figures& f, uint64_t total, bool do_fill);
    bool strokes_in_pieces() const;
    enum class Cut { Piece, Move, Line, Close };
    bool cut_in_pieces(const PointArray& pts, const Figures& f, const std::function<bool(Cut, PointL)>& to) const;
    void stroke_in_pieces(const PointArray& pts, const Figures& f);
    Outcome polydraw(const RecordView& r, bool small);
    // kept_paths.cpp
    bool keep_path(const PointArray& pts, const Figures& f, uint64_t total, bool do_fill);
    void take_path();
    bool restore_path();
    Outcome path_op(uint32_t type, const RecordView& r);
    bool arc_negative() const { return (dc_.arc_dir != AD_CLOCKWISE) != flipped(); }

    // text.cpp
    uint8_t text_charset() const;
    Outcome read_emrtext(const RecordView& r, uint64_t off, bool wide, TextItem& t);
    void fill_band(double ox, double oy, double bx, double by, double ux, double uy, double len, double lo,
                   double hi, const Rgb& c);
    Outcome draw_text(const TextItem& t);
    Outcome ext_text_out(const RecordView& r, bool wide);
    Outcome poly_text_out(const RecordView& r, bool wide);
    Outcome small_text_out(const RecordView& r);

    // bitmaps.cpp
    cairo_pattern_t* bitmap_pattern(const SurfacePtr& img);
    void rop_fill(const Rop& rop, double x, double y, double w, double h);
    void draw_image(const SurfacePtr& img, double dx, double dy, double dw, double dh, double sx, double sy, double sw,
                    double sh, cairo_operator_t op, double alpha, bool device = false);
    SurfacePtr blt_source(const RecordView& r, const Blt& b, bool keep_alpha, uint32_t rows, uint32_t* step);
    uint64_t bitmap_cap();
    SurfacePtr budgeted_dib(std::span<const uint8_t> bmi, std::span<const uint8_t> bits, DibOptions o,
                            uint32_t* step);
    Outcome blt(const RecordView& r, uint32_t type);
    size_t masked_icon(size_t i);
    Outcome stretch_dibits(const RecordView& r);
    Outcome set_dibits_to_device(const RecordView& r);
    Outcome gradient_fill(const RecordView& r);
    Outcome region_paint(const RecordView& r, uint32_t type);

    // clip.cpp
    void apply_clip();
    bool clip_for(const Reach* drawing);
    void set_up(const Box& want, bool same_region);
    Cover where(const ClipPath& c, const Box& box, uint64_t& looked) const;
    void set_parts(const std::vector<SetPath>& parts, bool nothing);
    Box region_box() const;
    Reach path_reach(double widen = 0);
    double pen_reach() const;
    bool ready(const Reach& reach, cairo_operator_t op);
    ClipPath clip_path(PathPtr path);
    void region_op(const RegionPtr& rgn, int32_t mode);
    void clip_rect(const RectL& r, bool exclude);
    RegionPtr read_region(const RecordView& r, uint64_t off, uint64_t cb);
    Outcome select_clip_region(const RecordView& r);
    Outcome offset_clip(const RecordView& r);
    // clip_masks.cpp
    Box page_box(const cairo_matrix_t& c2d) const;
    bool excludes_as_path(const ClipPath& c) const;
    void combine_clip(const ClipPath* path, const RegionPtr& region, int32_t mode);

    const EmfFile& emf_;
    cairo_t* cr_;
    PlayOptions opt_;
    cairo_matrix_t d2c_;
    Box shown_;  // what the target shows, in cairo's device space (its clip when the play began)
    double ppmm_x_ = 1, ppmm_y_ = 1, device_em_ = 12;
    bool image_target_ = false;
    double thinnest_ = 1;  // the thinnest stroke, in cairo device space
    Dc dc_;
    std::vector<Dc> stack_;
    // States saved beyond PlayOptions::max_saved_states, above those kept;
    // one of them was restored.
    uint64_t unkept_ = 0;
    bool lost_state_ = false;
    std::map<uint32_t, ObjPtr> objects_;
    std::vector<ObjPtr> stock_;
    bool in_path_ = false;
    PathPtr saved_path_;
    uint64_t clip_work_ = 0;  // spent on clipping (see PlayOptions::max_clip_work)
    // A drawing was made under the clip set up: a vector surface writes
    // its clip paths with it, but for a drawing that covers all the clip
    // lets through after another that did (its clip is then the same).
    void drew() {
        clip_work_ += covers_ && clean_ ? 0 : write_;
        clean_ = covers_;
        covers_ = false;
    }
    bool covers_ = false;  // the drawing the clip was set up for covers all it lets through
    bool clean_ = false;   // the clip set up was written last whole
    bool clip_changed_ = false;  // the device context's clip changed since it was set up
    // What is set up on the context: the region in its frame, and above it
    // the paths that cross the box drawings were looked at in (each cut to
    // that box where it reaches beyond), or an empty clip when nothing
    // shows there. It stands for the device context's clip, `set_region_`
    // and `set_paths_`, for any drawing within `set_box_`.
    RegionPtr set_region_;
    ClipPaths set_paths_;
    std::vector<SetPath> set_parts_;
    Box set_box_ = Box::everything();
    Box set_extents_ = Box::everything();  // what the clip set up lets through, at most
    bool set_nothing_ = false;
    // Lines stroked together (see join_stroke): a vector surface keeps about
    // a kilobyte for every stroke until it writes the page, which for a page
    // of hundreds of thousands of short lines is hundreds of megabytes.
    struct Joined {
        cairo_matrix_t matrix;
        double width = 0, miter = 0;
        cairo_line_cap_t cap = CAIRO_LINE_CAP_BUTT;
        cairo_line_join_t join = CAIRO_LINE_JOIN_MITER;
        std::vector<double> dashes;
        Rgb color;
        // The lines in two strokes: those along the axes (every segment
        // horizontal or vertical as a reader draws it) and the others.
        struct Lines {
            std::vector<cairo_path_data_t> path;  // in cairo's device space
            uint64_t points = 0;
            double pieces = 0;  // of their dashes
        };
        Lines lines[2];
        bool same(const Joined& o) const {
            return matrix.xx == o.matrix.xx && matrix.yx == o.matrix.yx && matrix.xy == o.matrix.xy &&
                   matrix.yy == o.matrix.yy && matrix.x0 == o.matrix.x0 && matrix.y0 == o.matrix.y0 &&
                   width == o.width && miter == o.miter && cap == o.cap && join == o.join && dashes == o.dashes &&
                   color.r == o.color.r && color.g == o.color.g && color.b == o.color.b;
        }
    };
    std::optional<Joined> joined_;
    uint64_t write_ = 0;  // clip work a drawing under the clip set up costs
    uint64_t looked_ = 0;  // points looked at, not counted yet (kClipLookPerUnit make a unit)
    uint64_t image_pixels_ = 0;  // decoded so far (see PlayOptions::max_page_image_pixels)
    uint64_t cap_ = 0;           // the most pixels one bitmap is decoded to (0: not worked out yet)
    uint32_t images_reduced_ = 0, images_left_out_ = 0;
    uint64_t subdivided_ = 0;  // curve pieces and dashes (see PlayOptions::max_subdivided_work)
    // Pieces the curves of the current path are flattened into when it is
    // stroked (or filled on an image), and those of the path kept by a path
    // bracket.
    double curve_pieces_ = 0, saved_curve_pieces_ = 0;
    // Charges the pieces of the current path's curves, once stroked or filled.
    void charge_curves() { charge(curve_pieces_ * kCurvePieceWork); }
    bool over_budget() const { return subdivided_ > opt_.max_subdivided_work; }
    void charge(double work) {  // saturating, so no sum of huge estimates wraps around
        constexpr double kMost = 1e18;
        subdivided_ = work >= 0 && work < kMost ? std::min<uint64_t>(subdivided_ + uint64_t(work), uint64_t(kMost))
                                                : uint64_t(kMost);
    }
};

}  // namespace platform::gdi::play
