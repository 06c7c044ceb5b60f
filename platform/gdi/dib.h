// Device-independent bitmaps as metafile records carry them: a
// BITMAPINFO (core, info, V4 or V5 header, masks, colour table) and the
// bits, decoded into a cairo image surface.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <cairo.h>

namespace platform::gdi {

// Owns one cairo surface reference.
class SurfacePtr {
public:
    SurfacePtr() = default;
    explicit SurfacePtr(cairo_surface_t* s) : s_(s) {}
    SurfacePtr(const SurfacePtr& o) : s_(o.s_ ? cairo_surface_reference(o.s_) : nullptr) {}
    SurfacePtr(SurfacePtr&& o) noexcept : s_(o.s_) { o.s_ = nullptr; }
    SurfacePtr& operator=(SurfacePtr o) noexcept {
        std::swap(s_, o.s_);
        return *this;
    }
    ~SurfacePtr() {
        if (s_) cairo_surface_destroy(s_);
    }
    cairo_surface_t* get() const { return s_; }
    explicit operator bool() const { return s_ != nullptr; }

private:
    cairo_surface_t* s_ = nullptr;
};

// A bitmap is decoded to at most this many pixels when no budget is given
// (a 600 dpi A4 page is 35 million), and to sides of at most kMaxBitmapSide;
// a larger one is decoded at a reduced size, whatever its sides, as long as
// its data is there.
constexpr uint64_t kMaxBitmapPixels = 60'000'000;
constexpr int32_t kMaxBitmapSide = 32767;
// A PNG image is read a row at a time, and libpng holds two whole rows of
// it (8 bytes a pixel at most): one wider than this is not decoded (the
// error is kDibBeyondBudget).
constexpr uint32_t kMaxPngWidth = uint32_t(1) << 22;
extern const char* const kDibBeyondBudget;

struct DibOptions {
    uint32_t usage = 0;            // DIB_RGB_COLORS or DIB_PAL_COLORS
    bool keep_alpha = false;       // 32-bit pixels carry (premultiplied) alpha
    const std::vector<uint32_t>* palette = nullptr;  // COLORREFs for DIB_PAL_COLORS
    uint32_t rows = 0;             // rows present in the bits (0 = all)
    // The most pixels the surface may have (0: kMaxBitmapPixels). A larger
    // bitmap is decoded at a reduced size: every step-th pixel of every
    // step-th row, counted from its top left corner, the smallest step that
    // fits (a JPEG image at a half, a quarter or an eighth, and beyond that
    // every so many pixels of the eighth; a PNG image row by row as it is
    // read, whatever its size).
    uint64_t max_pixels = 0;
};

// The smallest step at which a bitmap of `width` x `height` pixels fits
// `max_pixels` (0: kMaxBitmapPixels) and sides of kMaxBitmapSide, and the
// pixels it then takes (0 for a bitmap without pixels).
uint32_t dib_step(int64_t width, int64_t height, uint64_t max_pixels);
uint64_t dib_pixels_at(int64_t width, int64_t height, uint32_t step);

// The width and height of the image decode_dib decodes from `bmi` and
// `bits` (for `rows`, see DibOptions, the rows present), before it decodes
// it: the header's sides, a JPEG or PNG image's own. False, with `error`,
// for a bitmap decode_dib refuses before decoding (its header unreadable,
// of a kind it does not draw, its bits cut short), so that a budget of
// pixels counts only the bitmaps that are drawn.
bool dib_source_size(std::span<const uint8_t> bmi, std::span<const uint8_t> bits, uint32_t rows, int64_t& width,
                     int64_t& height, std::string* error = nullptr);

// Decodes a DIB. The surface is CAIRO_FORMAT_RGB24 unless alpha is kept
// (ARGB32). A JPEG payload also carries its original bytes as the JPEG
// mime data, so a PDF embeds it unchanged (when it is decoded at its full
// size). A null surface and `error` set when the data does not describe a
// bitmap or does not hold its pixels. `step`, when given, receives the
// step it was decoded at (1: full size; pixel x of the surface is pixel
// x * step of the bitmap).
SurfacePtr decode_dib(std::span<const uint8_t> bmi, std::span<const uint8_t> bits, const DibOptions& opt,
                      std::string* error = nullptr, uint32_t* step = nullptr);

// The width and height a BITMAPINFO header gives (height negative for a
// top-down bitmap); false when the header is unreadable.
bool dib_dimensions(std::span<const uint8_t> bmi, int32_t& width, int32_t& height);

}  // namespace platform::gdi
