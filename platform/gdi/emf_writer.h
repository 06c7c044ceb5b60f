// A small enhanced-metafile writer: the records an application or a
// printer driver writes, for test fixtures and the demonstration job.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gdi/emf.h"

namespace platform::gdi {

// A device-independent bitmap: BITMAPINFO (header, masks, colours) and bits.
struct Dib {
    std::vector<uint8_t> info;
    std::vector<uint8_t> bits;
};

// A BI_RGB bitmap of 1, 4, 8, 16 (x-5-5-5), 24 or 32 bits per pixel from 0x00RRGGBB
// pixels (top row first). Bitmaps up to 8 bits store palette indices in
// the low byte of each pixel and take the colour table from `palette`.
// `top_down` writes a negative height.
Dib make_dib(int width, int height, int bpp, const std::vector<uint32_t>& pixels,
             const std::vector<uint32_t>& palette = {}, bool top_down = false);
// A BI_BITFIELDS bitmap of 16 (5-6-5) or 32 bits per pixel.
Dib make_bitfields_dib(int width, int height, int bpp, const std::vector<uint32_t>& pixels);
// A 1-bit bitmap of one colour, its bits all there, made without a pixel
// list however many pixels it has.
Dib make_mono_dib(int width, int height, uint32_t color);
// A BI_JPEG or BI_PNG bitmap whose bits are the encoded image.
Dib make_jpeg_dib(int width, int height, const std::vector<uint32_t>& pixels, int quality = 90);
Dib make_png_dib(int width, int height, const std::vector<uint32_t>& pixels);
// A BI_PNG bitmap whose pixel (x, y) is `pixel(x, y)`, encoded row by row:
// 0x00RRGGBB, or 0xAARRGGBB (not premultiplied) with `alpha`; Adam7
// interlaced when `interlaced`.
Dib make_png_dib(int width, int height, const std::function<uint32_t(int x, int y)>& pixel, bool alpha = false,
                 bool interlaced = false);

class EmfWriter {
public:
    // A picture of `width` x `height` (0.01 mm) on a reference device of
    // `dpi` pixels per inch; the frame is (0, 0, width, height) and the
    // drawing calls take device pixels until a mapping mode says otherwise.
    // `description` is stored as given ("application\0title\0\0"; "" = none).
    EmfWriter(int32_t width_himetric, int32_t height_himetric, int dpi = 600, std::string_view description = "");

    int dpi() const { return dpi_; }
    int32_t device_width() const { return device_w_; }
    int32_t device_height() const { return device_h_; }

    // A record of any type with the given payload (the bytes after type and
    // size; padded to four bytes).
    void record(uint32_t type, std::span<const uint8_t> payload);
    void record(uint32_t type, std::initializer_list<int32_t> words);

    // State.
    void set_map_mode(int32_t mode) { record(EMR_SETMAPMODE, {mode}); }
    void set_window_org(int32_t x, int32_t y) { record(EMR_SETWINDOWORGEX, {x, y}); }
    void set_window_ext(int32_t x, int32_t y) { record(EMR_SETWINDOWEXTEX, {x, y}); }
    void set_viewport_org(int32_t x, int32_t y) { record(EMR_SETVIEWPORTORGEX, {x, y}); }
    void set_viewport_ext(int32_t x, int32_t y) { record(EMR_SETVIEWPORTEXTEX, {x, y}); }
    void set_world_transform(const XForm& x);
    void modify_world_transform(const XForm& x, int32_t mode);
    void save_dc() { record(EMR_SAVEDC, {}); }
    void restore_dc(int32_t relative = -1) { record(EMR_RESTOREDC, {relative}); }
    void set_text_color(uint32_t c) { record(EMR_SETTEXTCOLOR, {int32_t(c)}); }
    void set_bk_color(uint32_t c) { record(EMR_SETBKCOLOR, {int32_t(c)}); }
    void set_bk_mode(int32_t m) { record(EMR_SETBKMODE, {m}); }
    void set_text_align(uint32_t a) { record(EMR_SETTEXTALIGN, {int32_t(a)}); }
    void set_poly_fill_mode(int32_t m) { record(EMR_SETPOLYFILLMODE, {m}); }
    void set_rop2(int32_t r) { record(EMR_SETROP2, {r}); }
    void set_stretch_blt_mode(int32_t m) { record(EMR_SETSTRETCHBLTMODE, {m}); }
    void set_arc_direction(int32_t d) { record(EMR_SETARCDIRECTION, {d}); }

    // Objects: each returns the new object's handle.
    uint32_t create_pen(uint32_t style, int32_t width, uint32_t color);
    uint32_t ext_create_pen(uint32_t style, uint32_t width, uint32_t color, const std::vector<uint32_t>& dashes = {});
    uint32_t create_brush(uint32_t style, uint32_t color, uint32_t hatch = 0);
    uint32_t create_dib_pattern_brush(const Dib& dib);
    uint32_t create_font(const LogFont& lf);
    void select_object(uint32_t handle);
    void delete_object(uint32_t handle) { record(EMR_DELETEOBJECT, {int32_t(handle)}); }
    static uint32_t stock(uint32_t index) { return STOCK_FLAG | index; }

    // Lines and shapes (the 16-bit forms when `small`).
    void move_to(int32_t x, int32_t y) { record(EMR_MOVETOEX, {x, y}); }
    void line_to(int32_t x, int32_t y) { record(EMR_LINETO, {x, y}); }
    void polyline(const std::vector<PointL>& pts, bool small = false) { poly(EMR_POLYLINE, pts, small); }
    void polyline_to(const std::vector<PointL>& pts, bool small = false) { poly(EMR_POLYLINETO, pts, small); }
    void polygon(const std::vector<PointL>& pts, bool small = false) { poly(EMR_POLYGON, pts, small); }
    void polybezier(const std::vector<PointL>& pts, bool small = false) { poly(EMR_POLYBEZIER, pts, small); }
    void polybezier_to(const std::vector<PointL>& pts, bool small = false) { poly(EMR_POLYBEZIERTO, pts, small); }
    void poly_polygon(const std::vector<std::vector<PointL>>& polys, bool small = false) {
        polypoly(EMR_POLYPOLYGON, polys, small);
    }
    void poly_polyline(const std::vector<std::vector<PointL>>& polys, bool small = false) {
        polypoly(EMR_POLYPOLYLINE, polys, small);
    }
    void rectangle(const RectL& r) { record(EMR_RECTANGLE, {r.left, r.top, r.right, r.bottom}); }
    void round_rect(const RectL& r, SizeL corner) {
        record(EMR_ROUNDRECT, {r.left, r.top, r.right, r.bottom, corner.cx, corner.cy});
    }
    void ellipse(const RectL& r) { record(EMR_ELLIPSE, {r.left, r.top, r.right, r.bottom}); }
    void arc(const RectL& r, PointL start, PointL end) { arc_like(EMR_ARC, r, start, end); }
    void arc_to(const RectL& r, PointL start, PointL end) { arc_like(EMR_ARCTO, r, start, end); }
    void chord(const RectL& r, PointL start, PointL end) { arc_like(EMR_CHORD, r, start, end); }
    void pie(const RectL& r, PointL start, PointL end) { arc_like(EMR_PIE, r, start, end); }
    void angle_arc(PointL center, uint32_t radius, float start_degrees, float sweep_degrees);

    // Paths.
    void begin_path() { record(EMR_BEGINPATH, {}); }
    void end_path() { record(EMR_ENDPATH, {}); }
    void close_figure() { record(EMR_CLOSEFIGURE, {}); }
    void fill_path() { record(EMR_FILLPATH, {0, 0, 0, 0}); }
    void stroke_path() { record(EMR_STROKEPATH, {0, 0, 0, 0}); }
    void stroke_and_fill_path() { record(EMR_STROKEANDFILLPATH, {0, 0, 0, 0}); }
    void select_clip_path(int32_t mode) { record(EMR_SELECTCLIPPATH, {mode}); }

    // Clipping (rectangles of a region in device pixels).
    void intersect_clip_rect(const RectL& r) { record(EMR_INTERSECTCLIPRECT, {r.left, r.top, r.right, r.bottom}); }
    void exclude_clip_rect(const RectL& r) { record(EMR_EXCLUDECLIPRECT, {r.left, r.top, r.right, r.bottom}); }
    void select_clip_region(const std::vector<RectL>& rects, int32_t mode);

    // Text: EXTTEXTOUTW with the UTF-8 text as UTF-16; `dx` (one advance
    // per UTF-16 unit) is written when given. `measured` writes the advances
    // of the selected font instead, as a printer driver does.
    void text_out(int32_t x, int32_t y, std::string_view utf8, uint32_t options = 0,
                  const std::vector<int32_t>* dx = nullptr, const RectL* rect = nullptr);
    void text_out_measured(int32_t x, int32_t y, std::string_view utf8);
    // EXTTEXTOUTA with bytes in the code page of the selected font.
    void text_out_ansi(int32_t x, int32_t y, std::string_view bytes, const std::vector<int32_t>* dx = nullptr);

    // Bitmaps.
    void stretch_dibits(int32_t x, int32_t y, int32_t w, int32_t h, const Dib& dib, uint32_t rop = SRCCOPY);
    // The source rectangle (sx, sy, sw, sh) of the bitmap only.
    void stretch_dibits(int32_t x, int32_t y, int32_t w, int32_t h, int32_t sx, int32_t sy, int32_t sw, int32_t sh,
                        const Dib& dib, uint32_t rop = SRCCOPY);
    void bit_blt(int32_t x, int32_t y, int32_t w, int32_t h, const Dib* dib, uint32_t rop);
    void set_dibits_to_device(int32_t x, int32_t y, const Dib& dib);

    void comment(std::span<const uint8_t> data);
    // The public comment that carries a picture in another format
    // (GDICOMMENT_MULTIFORMATS), holding one EMF, as applications write it.
    void comment_multiformats(std::span<const uint8_t> emf, const RectL& output);

    // Appends EMR_EOF and fills in the header; the writer is done.
    std::vector<uint8_t> finish();

private:
    void poly(uint32_t type, const std::vector<PointL>& pts, bool small);
    void polypoly(uint32_t type, const std::vector<std::vector<PointL>>& polys, bool small);
    void arc_like(uint32_t type, const RectL& r, PointL s, PointL e) {
        record(type, {r.left, r.top, r.right, r.bottom, s.x, s.y, e.x, e.y});
    }
    uint32_t next_handle() { return handles_++; }

    int32_t width_, height_;
    int dpi_;
    int32_t device_w_, device_h_;
    std::u16string description_;
    std::vector<uint8_t> body_;
    uint32_t records_ = 0;
    uint32_t handles_ = 1;
    std::map<uint32_t, LogFont> fonts_;  // by handle, for measured text
    uint32_t selected_font_ = 0;
};

// A page with nothing drawn on it, for fixtures: the 108-byte header
// record, one comment record for each element of `comments` (its data),
// and EMR_EOF. A4 at 600 dpi unless given otherwise.
std::vector<uint8_t> blank_page(const std::vector<std::vector<uint8_t>>& comments = {}, int32_t width_himetric = 21000,
                                int32_t height_himetric = 29700, int dpi = 600);

// A page as an application prints it: a heading and body text in several
// fonts and sizes, an underlined and a struck-out line, lines and dashed
// lines, filled and outlined shapes (rectangle, rounded rectangle,
// ellipse, polygon, pie, hatched fill), a bitmap and a rotated text. The
// text lines read "Page <page> of <pages>" first. A4 portrait at 600 dpi
// unless given otherwise.
std::vector<uint8_t> demo_page(int page, int pages, int32_t width_himetric = 21000, int32_t height_himetric = 29700,
                               int dpi = 600);

// A page of a long report as a word processor prints it: a heading, two
// photographs (24-bit bitmaps of 240 x 160 pixels), a chart of three lines
// of 1,461 points, `lines` lines of body
// text in two faces (no two lines alike), and a table of figures in a
// fixed-pitch face with ruled lines; different on every page. A4 at 600
// dpi; up to 70 lines fit.
std::vector<uint8_t> report_page(int page, int pages, int lines = 70);

// Pages that cost far more to draw than their size suggests, for the tests
// and benchmarks of the drawing budget (A4 at 600 dpi):
// One STRETCHDIBITS of a PNG image of `side` x `side` pixels (squares of
// two colours, 50 pixels a side) over the page: 1.9 MB at the default side.
std::vector<uint8_t> png_page(int side = 12'000);
// `lines` lines of 240 pixels in a cosmetic dashed pen (PS_DASH, 10 dashes
// each), each a POLYLINE16 of two points (36 bytes a line), 18 in a row,
// the rows spread from the top of the page to its bottom: 8.8 MB for
// 250,000.
std::vector<uint8_t> short_dashed_lines_page(int lines = 250'000);
// `count` STRETCHDIBITS records, each a run-length bitmap of `side` x `side`
// pixels whose data is only "end of bitmap", stretched over the page (about
// 1.2 KB a record, 60 million pixels each at the default side);
std::vector<uint8_t> huge_bitmaps_page(int count, int32_t side = 7745);
// `clip_paths` rectangular clip paths, then `saves` SAVEDC records, then a
// line of text.
std::vector<uint8_t> saved_clips_page(int clip_paths = 256, int saves = 100'000);
// A page scanned at 600 dpi (A3 unless given otherwise): one 1-bit
// STRETCHDIBITS of the page's device size with all its bits present, in
// black bands of `band` rows every 2 * `band` rows from the top (the top
// band black); 7016 x 9921 pixels and 8.7 MB of bits for A3.
std::vector<uint8_t> scanned_page(int32_t width_himetric = 29700, int32_t height_himetric = 42000, int band = 600);
// A clip path of `points` points (a polygon close to the page's edges),
// then `changes` pairs of SAVEDC and INTERSECTCLIPRECT (each rectangle a
// pixel smaller than the one before, none smaller than the middle third of
// the page), then a red rectangle over the page: 984 KB with the defaults.
std::vector<uint8_t> clip_changes_page(int points = 3001, int changes = 30'000);
// The clip path of clip_changes_page, then `changes` times an
// INTERSECTCLIPRECT (narrowing as there, without saving the state) and a
// red rectangle over the whole page drawn under that clip: 1.4 MB with the
// defaults. What shows is the clip path's inside.
std::vector<uint8_t> clip_and_draw_page(int points = 3001, int changes = 30'000);
// The clip path of clip_changes_page, then `drawings` small red rectangles
// within it, the clip left as it is.
std::vector<uint8_t> drawn_under_a_clip_page(int points, int drawings);
// `lines` lines across the page in a cosmetic dashed pen (PS_DASH), each a
// POLYLINE16 of two points (36 bytes a line), spread from the top of the
// page to its bottom: 720 KB for 20,000.
std::vector<uint8_t> dashed_lines_page(int lines = 20'000);
// One POLYLINE16 zigzagging down the page in a cosmetic dashed pen
// (PS_DASH), crossing it from side to side 207 dashes at a time: `dashes`
// dashes on one path, 39 KB for 2 million.
std::vector<uint8_t> dashed_zigzag_page(int dashes = 2'000'000);
// `paths` clip paths, each a square under a rotation (INTERSECTCLIPRECT
// under a world transform) with the state saved before it, a little
// smaller than the one before (the last half the first's side), and a red
// rectangle over the page drawn under them after each: 39 KB for 700.
std::vector<uint8_t> rotated_clips_page(int paths = 700);
// `paths` elliptic clip paths combined with RGN_AND (each a little smaller
// than the last and moved by a few pixels, all around the middle of the
// page), each followed by a small red rectangle outlined in blue, 6 pixels
// wide, within 1,500 pixels of the middle: 48 KB for 640.
std::vector<uint8_t> anded_clips_page(int paths = 640);
// `paths` clip paths combined with the clip by exclusive or and by union in
// turn (RGN_XOR, RGN_OR), WINDING pentagrams over most of the page, each
// turned a little further, each followed by a small red rectangle
// somewhere on the page.
std::vector<uint8_t> combined_clips_page(int paths = 100);
// A clip path of `points` points, a star around the middle of the page
// (its points alternately at 0.8 and 1.0 of its radius), then `changes`
// times an INTERSECTCLIPRECT (a pixel smaller on every side than the last,
// none smaller than the middle third of the page) and a red rectangle:
// over the whole page, or (`small`) of 60 x 40 pixels on a circle across
// the star's spikes, each a little further round: 490 KB with the defaults.
std::vector<uint8_t> narrowed_star_page(int points = 3001, int changes = 10'000, bool small = false);
// `paths` small clip paths combined with RGN_AND, octagons around the
// middle of the page (the first 600 pixels wide, each a pixel wider than
// the last), then `drawings` red squares of 20 pixels spread over 1,400
// pixels around the middle: inside all the octagons, across some, outside
// the first: 720 KB with the defaults.
std::vector<uint8_t> small_clips_page(int paths = 256, int drawings = 30'000);
// One filled and outlined POLYGON16 of `points` points: a star of tiny
// spikes around the middle of the page (4 bytes a point, 20 MB for 5
// million).
std::vector<uint8_t> star_polygon_page(int points = 5'000'000);
// One filled and outlined POLYGON16 of `points` points: a measured trace
// (a sine of seven periods with noise) across the page, its path text far
// less alike than the star's (20 MB for 5 million).
std::vector<uint8_t> trace_polygon_page(int points = 5'000'000);
// `count` filled and outlined triangles in one POLYPOLYGON16 record (16
// bytes a triangle), in rows across the page, alternately pointing up and
// down.
std::vector<uint8_t> triangles_page(int count = 1'000'000);

}  // namespace platform::gdi
