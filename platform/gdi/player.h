// Plays enhanced metafiles onto a cairo context, as PlayEnhMetaFile draws
// them onto a device context. Text is drawn as text (glyphs with their
// characters), so a PDF target keeps it searchable.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <cairo.h>

#include "platform/gdi/dib.h"
#include "platform/gdi/emf.h"

namespace platform::gdi {

// Takes long polygons and lines in place of cairo. A PDF surface formats
// every point of a path it fills or strokes, once for the fill and once
// more for the outline, and measures a stroke's whole outline before it
// writes it: for a record of millions of points, most of a page's time.
// A keeper takes such a path instead, as cairo would hold it, and gives
// short stand-in paths for the player to fill and stroke in its place, so
// that cairo writes the colours, pen, clip and painting operators; the
// keeper later writes the real path where a stand-in stands.
class PathKeeper {
public:
    virtual ~PathKeeper() = default;
    // Whether a path of `points` points is taken.
    virtual bool keeps(uint64_t points) const = 0;
    // The path, in the context's device space, built by the calls cairo's
    // path would take (a figure: move_to, line_to..., close_path when it is
    // closed).
    virtual void begin() = 0;
    virtual void move_to(double x, double y) = 0;
    virtual void line_to(double x, double y) = 0;
    virtual void close_path() = 0;
    // Begins a piece of the path's outline. An outline the player strokes
    // in pieces (see max_stroke_points) follows the path as its pieces,
    // each to be stroked on its own.
    virtual void piece() = 0;
    // Ends the path; false when it could not be kept (the player then
    // draws it itself).
    virtual bool end() = 0;
    // Adds to the current path of `cr` the stand-in of the path ended last,
    // or of its outline's pieces.
    virtual void stand_in(cairo_t* cr, bool outline) = 0;
};

struct PlayOptions {
    // Thinnest stroke in the units of the context's device space (pixels
    // of an image target). Below it, pens draw one pixel of an image target
    // or a hairline on a vector one, as GDI draws them on the device it
    // plays onto; a larger value makes every thin line that wide.
    double min_line_width = 0;
    // Work allowed for clipping: the clip paths kept, the points of clip
    // paths and the rectangles of regions set up for a drawing (a drawing's
    // clip holds only the parts of the clip paths that cross what it
    // reaches), the points a vector surface writes with every drawing whose
    // clip is not the last one's, and the points looked at to tell what a
    // drawing needs. One unit was measured at about a microsecond on a
    // vector surface, or 25 bytes kept (play/play.h): 8 seconds of a
    // page's budget of 10. A metafile that keeps thousands of clip paths,
    // or draws across long clip paths over and over, could otherwise take
    // minutes and gigabytes; playing stops when it is spent.
    uint64_t max_clip_work = 8'000'000;
    // Work allowed for drawing that cairo cuts into pieces, summed over the
    // page: the pieces stroked curves and arcs are flattened into, and the
    // outlines of dashes with their caps (of a path of many dashes, those
    // where it reaches into the clip), each counted at what it was
    // measured to cost (play/play.h), in units of about 0.1 microseconds:
    // 8 seconds of a page's budget of 10. A small page of huge curves or
    // long dashed lines could otherwise take minutes; playing stops when it
    // is spent.
    uint64_t max_subdivided_work = 80'000'000;
    // Saved states (SAVEDC) a play keeps, about 300 bytes each (30 MB for
    // 100,000). A state saved beyond them is not kept: playing stops when
    // the metafile restores it (RESTOREDC), as the page could not be drawn
    // as it asks; one never restored changes nothing.
    uint64_t max_saved_states = 100'000;
    // The most points one stroke of a polygon or line record takes. cairo
    // works out the exact extents of a stroke on a vector surface from its
    // whole outline, which for a record of millions of points takes hundreds
    // of megabytes: such a record is stroked in pieces where that draws the
    // same (a solid pen drawn over what lies below, with flat ends or round
    // ends and joins), else whole.
    uint64_t max_stroke_points = 50'000;
    // The most pieces (the corners and cap pieces of its dashes) one dashed
    // stroke takes. cairo holds the outline of a whole stroke while it
    // draws it (about 60 bytes a dash on a vector surface, 235 on an image)
    // and, on a vector surface, takes ten times as long for each piece once
    // a stroke passes about 500,000: a path of more dashes is stroked in
    // pieces that draw the same.
    uint64_t max_dash_pieces = 100'000;
    // Where polygon and line records of many points go when they are
    // filled and outlined with a pen without dashes, outside a path
    // bracket (see PathKeeper); null: every path is handed to cairo.
    PathKeeper* path_keeper = nullptr;
    // Where the images drawn go, to be let go once the page is written;
    // null: let go when drawn. A vector surface keeps what it is to write
    // of a bitmap until it writes the page, and copies the whole bitmap when
    // it is let go: held here and lent to cairo, the page's largest bitmap
    // is held once, never twice.
    std::vector<SurfacePtr>* drawn_bitmaps = nullptr;
    // Pixels the bitmaps of one play may take once decoded (images and
    // pattern brushes, summed; a PDF page keeps every image it shows until
    // it is written), and the most one bitmap may take. When a page's
    // bitmaps go beyond either, each is decoded at a reduced size (every
    // second, third... pixel on each axis) so that together they fit, the
    // largest reduced first and most, and drawn over the same place. An A4
    // page at 600 dpi is 35 million pixels.
    uint64_t max_image_pixels = kImagePixelsPerImage;
    uint64_t max_page_image_pixels = kImagePixelsPerPage;
    static constexpr uint64_t kImagePixelsPerImage = 36'000'000;
    static constexpr uint64_t kImagePixelsPerPage = 40'000'000;
};

// Why playing stopped early.
enum class PlayLimit {
    None,
    ClipWork,        // PlayOptions::max_clip_work was spent
    SubdividedWork,  // PlayOptions::max_subdivided_work was spent
    SavedStates,     // a state saved beyond PlayOptions::max_saved_states was restored
};

struct PlayStats {
    uint32_t records = 0;      // records walked, header and EMR_EOF included
    uint32_t played = 0;       // records carried out
    uint32_t unsupported = 0;  // records skipped because the player does not draw them
    uint32_t malformed = 0;    // records skipped because their content does not fit
    std::map<uint32_t, uint32_t> malformed_by_type;
    std::map<uint32_t, uint32_t> unsupported_by_type;
    uint32_t images_reduced = 0;   // bitmaps drawn at a reduced size (PlayOptions' pixel budget)
    uint32_t images_left_out = 0;  // bitmaps left out: the budget had no pixels left for them
    bool complete = false;     // the metafile ended with EMR_EOF
    bool stopped = false;      // playing stopped early: a limit of PlayOptions was reached
    PlayLimit stopped_by = PlayLimit::None;
    uint64_t limit = 0;        // the value of that limit
    // Work spent, in the units of PlayOptions' limits.
    uint64_t clip_work = 0, subdivided_work = 0;
};

// Why a play did not draw the whole metafile, "" when it did: a limit of
// PlayOptions stopped it ("playing stopped after 33305 records: the clip
// took too much work", "... records: more than 100000 saved states"), or
// bitmaps were left out. A page drawn so is not
// the page the metafile holds.
std::string shortfall(const PlayStats& stats);
// What a play left out as malformed, "" when nothing: "2 malformed records
// left out: EMR_STRETCHDIBITS (1), EMR_POLYGON16 (1)" (a bitmap whose data
// is cut short, a count that does not fit its record).
std::string malformed_note(const PlayStats& stats);

// Plays `emf` onto `cr`. `device_to_user` maps the reference device's
// pixels (the metafile's device units) to the user space of `cr` as it is
// when called. The context's state is the same afterwards; its current
// path is cleared. Malformed and unsupported records are skipped.
PlayStats play_emf(const EmfFile& emf, cairo_t* cr, const cairo_matrix_t& device_to_user,
                   const PlayOptions& options = {});

// Whether a drawing of `emf` may combine its colour with what lies below
// it (a raster operation that reads the destination: XOR, AND, OR, NOT
// and the like), rather than cover it: a page that holds one is white
// paper beneath it, on a surface whose backdrop is transparent too.
bool reads_below(const EmfFile& emf);

// The pixels of the bitmaps `emf` draws, at their full size (images and
// pattern brushes; not those left out as malformed), and the largest of
// them: a page whose bitmaps go beyond PlayOptions' budget is drawn with
// some of them reduced.
struct BitmapPixels {
    uint64_t total = 0, largest = 0;
    uint32_t bitmaps = 0;
    bool beyond(const PlayOptions& o = {}) const {
        return total > o.max_page_image_pixels || largest > o.max_image_pixels;
    }
};
BitmapPixels bitmap_pixels(const EmfFile& emf);
// The width and height (rows present, for a band) of each bitmap `emf`
// draws, as it is decoded (a JPEG or PNG image's own), in the order of its
// records.
struct BitmapSize {
    int64_t width = 0, height = 0;
};
std::vector<BitmapSize> bitmap_sizes(const EmfFile& emf);

// Plays `emf` with its frame stretched onto the rectangle (x, y, w, h) of
// the user space of `cr`, as PlayEnhMetaFile does with a bounding
// rectangle.
PlayStats play_emf_in_rect(const EmfFile& emf, cairo_t* cr, double x, double y, double w, double h,
                           const PlayOptions& options = {});

}  // namespace platform::gdi
