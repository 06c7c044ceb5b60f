/*
 * Turns a device-independent bitmap, given as its header bytes and its bits, into a cairo image
 * surface. It decodes at a step: every step-th pixel of every step-th row, the step being the
 * smallest that fits the pixel budget. probe reads the header through read_info and checks the
 * sides and the length of the bits before anything is allocated. decode_dib then hands JPEG and
 * PNG payloads to libjpeg and libpng, expands run-length bits into palette indices, and reads rows
 * of 1 to 32 bits itself through the colour table or the channel masks. The library decoders
 * report failure by a longjmp back to a setjmp in their own frame, which frees what was allocated.
 */
#include "platform/gdi/dib.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <algorithm>

#include <jpeglib.h>
#include <png.h>

#include "platform/gdi/emf.h"

namespace platform::gdi {

namespace {

// Little-endian reads, the byte order of bitmap headers.
uint32_t rd32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
uint16_t rd16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// The header fields decode_dib uses; table_offset and entry_size say where the colour table starts
// and how wide each entry is (3 bytes for the 12-byte header, else 4).
struct Info {
    uint32_t header_size = 0;
    int32_t width = 0, height = 0;
    uint16_t bpp = 0;
    uint32_t compression = BI_RGB;
    uint32_t colors_used = 0;
    uint32_t masks[4] = {0, 0, 0, 0};
    size_t table_offset = 0;
    size_t entry_size = 4;
};

bool read_info(std::span<const uint8_t> bmi, Info& in, std::string* error) {
    auto fail = [&](const char* why) {
        if (error) *error = why;
        return false;
    };
    if (bmi.size() < 12) return fail("bitmap header too short");
    in.header_size = rd32(bmi.data());
    // A 12-byte header carries 16-bit sides and no compression field, so compression stays BI_RGB
    // and its colour table has 3-byte entries.
    if (in.header_size == 12) {
        in.width = rd16(bmi.data() + 4);
        in.height = rd16(bmi.data() + 6);
        in.bpp = rd16(bmi.data() + 10);
        in.table_offset = 12;
        in.entry_size = 3;
        return true;
    }
    // Any other header must be at least 40 bytes and lie wholly within bmi, so every read below up
    // to offset 40 stays in range.
    if (in.header_size < 40 || in.header_size > bmi.size()) return fail("bitmap header size does not fit");
    const uint8_t* p = bmi.data();
    in.width = static_cast<int32_t>(rd32(p + 4));
    in.height = static_cast<int32_t>(rd32(p + 8));
    in.bpp = rd16(p + 14);
    in.compression = rd32(p + 16);
    in.colors_used = rd32(p + 32);
    in.table_offset = in.header_size;
    if (in.compression == BI_BITFIELDS) {
        // Headers of 52 bytes or more carry the three masks themselves (56 or more, an alpha mask
        // too); a 40-byte header is followed by the masks, which push the colour table to offset
        // 52.
        if (in.header_size >= 52) {
            for (int i = 0; i < 3; ++i) in.masks[i] = rd32(p + 40 + 4 * i);
            if (in.header_size >= 56) in.masks[3] = rd32(p + 52);
        } else {
            if (bmi.size() < 52) return fail("bit field masks missing");
            for (int i = 0; i < 3; ++i) in.masks[i] = rd32(p + 40 + 4 * i);
            in.table_offset = 52;
        }
    }
    return true;
}

// One channel of a bit-field pixel scaled to 0..255.
struct Channel {
    uint32_t mask = 0;
    int shift = 0;
    uint32_t max = 0;
    // Shifts the mask down to its lowest set bit. Example: 0x7C00 gives shift 10 and max 31, so a
    // channel value of 16 reads as 16 * 255 / 31 = 131, and 31 reads as 255. A zero mask leaves
    // max 0, and the channel reads 0.
    explicit Channel(uint32_t m) : mask(m) {
        if (!m) return;
        while (!((m >> shift) & 1)) ++shift;
        max = m >> shift;
    }
    uint32_t get(uint32_t v) const { return max ? ((v & mask) >> shift) * 255 / max : 0; }
};

// Destroys the surface and sets `error` when cairo reports any status but success, such as for
// sides it cannot allocate.
SurfacePtr new_surface(cairo_format_t format, int w, int h, std::string* error) {
    cairo_surface_t* s = cairo_image_surface_create(format, w, h);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        if (error) *error = "out of memory for the bitmap";
        return {};
    }
    return SurfacePtr(s);
}

// Pixels on one axis of `n` decoded at `step`.
int64_t stepped(int64_t n, uint32_t step) { return (n + step - 1) / step; }

// The smallest step at which a w x h bitmap fits `max` pixels (0:
// kMaxBitmapPixels) and sides of kMaxBitmapSide (a larger step never takes
// more pixels; at the bitmap's longer side it takes one).
uint32_t fitting_step(int64_t w, int64_t h, uint64_t max) {
    if (!max) max = kMaxBitmapPixels;
    auto fits = [&](int64_t k) {
        const int64_t sw = stepped(w, static_cast<uint32_t>(k)), sh = stepped(h, static_cast<uint32_t>(k));
        return sw <= kMaxBitmapSide && sh <= kMaxBitmapSide && static_cast<uint64_t>(sw) * static_cast<uint64_t>(sh) <= max;
    };
    // Binary search keeping fits(hi) true and fits(lo) false. Example: 1000 x 1000 with max
    // 250,000 and sides within kMaxBitmapSide: step 1 gives 1,000,000 pixels and step 2 gives 500
    // x 500 = 250,000, so 2 is returned.
    int64_t lo = 1, hi = std::max<int64_t>({w, h, 1});  // fits(hi)
    if (fits(lo)) return 1;
    while (hi - lo > 1) {
        const int64_t mid = lo + (hi - lo) / 2;
        (fits(mid) ? hi : lo) = mid;
    }
    return static_cast<uint32_t>(hi);
}

// ---------------------------------------------------------------- JPEG

struct JpegError {
    // The error manager must stay the first member: jpeg_fail casts the cinfo's err pointer back
    // to the whole JpegError to reach `jump`.
    jpeg_error_mgr mgr;
    jmp_buf jump;
};
// Replaces libjpeg's standard error exit, which ends the process, with a jump back to the caller's
// setjmp.
void jpeg_fail(j_common_ptr c) { longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); }
// Drops warnings and trace messages instead of printing them.
void jpeg_quiet(j_common_ptr, int) {}

// The sides a JPEG image's header gives; false when it cannot be read.
// (Kept free of objects with destructors between setjmp and the end, as
// a longjmp back into this frame requires; so is jpeg_decode.)
bool jpeg_size(const uint8_t* data, size_t size, int64_t& width, int64_t& height) {
    jpeg_decompress_struct cinfo;
    JpegError err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_fail;
    err.mgr.emit_message = jpeg_quiet;
    // A corrupt header lands here through jpeg_fail; destroying the half-built decompressor frees
    // what libjpeg allocated.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    // Reads only the header; no pixels are decoded.
    jpeg_read_header(&cinfo, TRUE);
    width = cinfo.image_width;
    height = cinfo.image_height;
    jpeg_destroy_decompress(&cinfo);
    return width > 0 && height > 0;
}

// Decodes at the smallest step that fits `max_pixels` (0: kMaxBitmapPixels):
// libjpeg's scale of 1, 1/2, 1/4 or 1/8, and for a larger step every
// `sub`-th pixel of every `sub`-th row of the eighth; `step` receives the
// step taken (denominator times `sub`).
cairo_surface_t* jpeg_decode(const uint8_t* data, size_t size, bool& cmyk_or_odd, uint64_t max_pixels,
                             uint32_t& step) {
    jpeg_decompress_struct cinfo;
    JpegError err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_fail;
    err.mgr.emit_message = jpeg_quiet;
    // volatile so that the cleanup after a longjmp sees the values stored after setjmp; plain
    // locals changed in between would be indeterminate there.
    unsigned char* volatile row = nullptr;
    cairo_surface_t* volatile surface = nullptr;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        std::free(row);
        if (surface) cairo_surface_destroy(surface);
        return nullptr;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    uint32_t sub = 1;
    {
        const uint32_t k = fitting_step(cinfo.image_width, cinfo.image_height, max_pixels);
        // libjpeg scales here only by 1/1, 1/2, 1/4 or 1/8, so k rounds up to one of those, and
        // past 8 the rest comes from keeping every sub-th pixel. Example: k = 20 gives denom 8,
        // sub 3 and step 24, so the surface can be smaller than the budget requires.
        const uint32_t denom = k == 1 ? 1 : k == 2 ? 2 : k <= 4 ? 4 : 8;
        if (k > 8) sub = (k + 7) / 8;
        step = denom * sub;
        cinfo.scale_num = 1;
        cinfo.scale_denom = denom;
    }
    const bool four = cinfo.num_components == 4;
    // Anything but grey or RGB (four components, or any other count) is marked, so decode_dib will
    // not attach the original JPEG bytes.
    cmyk_or_odd = four || (cinfo.num_components != 1 && cinfo.num_components != 3);
    cinfo.out_color_space = four ? JCS_CMYK : JCS_RGB;
    jpeg_start_decompress(&cinfo);
    const int in_w = static_cast<int>(cinfo.output_width);
    const int w = static_cast<int>(stepped(cinfo.output_width, sub)), h = static_cast<int>(stepped(cinfo.output_height, sub));
    const int comps = cinfo.output_components;
    surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    row = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(in_w) * comps));
    // Calling jpeg_fail directly reuses the setjmp cleanup for a failed surface or row allocation.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS || !row) jpeg_fail(reinterpret_cast<j_common_ptr>(&cinfo));
    cairo_surface_flush(surface);
    unsigned char* px = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const bool adobe = cinfo.saw_Adobe_marker;
    while (cinfo.output_scanline < cinfo.output_height) {
        const int y = static_cast<int>(cinfo.output_scanline);
        JSAMPROW rows[1] = {row};
        if (jpeg_read_scanlines(&cinfo, rows, 1) != 1) break;
        // Each scanline must still be read to advance libjpeg; only every sub-th one is kept, as
        // surface row y / sub.
        if (y % static_cast<int>(sub) != 0) continue;
        auto* out = reinterpret_cast<uint32_t*>(px + static_cast<size_t>(y / static_cast<int>(sub)) * stride);
        for (int x = 0; x < w; ++x) {
            // Output pixel x comes from decoded pixel x * sub of the row.
            const unsigned char* s = row + static_cast<size_t>(x) * sub * comps;
            uint32_t r, g, b;
            if (comps == 4) {
                // Adobe writes CMYK inverted.
                uint32_t c = s[0], m = s[1], yy = s[2], k = s[3];
                // The product below expects inverted values (255 meaning no ink), so data without
                // the Adobe marker is flipped to that form first. Example: c = 255 and k = 128
                // give red 255 * 128 / 255 = 128.
                if (!adobe) {
                    c = 255 - c;
                    m = 255 - m;
                    yy = 255 - yy;
                    k = 255 - k;
                }
                r = c * k / 255;
                g = m * k / 255;
                b = yy * k / 255;
            } else if (comps == 3) {
                r = s[0];
                g = s[1];
                b = s[2];
            } else {
                r = g = b = s[0];
            }
            // Opaque alpha in the top byte, as cairo lays out a 32-bit pixel in both RGB24 and
            // ARGB32.
            out[x] = 0xFF000000u | (r << 16) | (g << 8) | b;
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::free(row);
    cairo_surface_mark_dirty(surface);
    return surface;
}

// ---------------------------------------------------------------- PNG

uint32_t be32(const uint8_t* p) {
    // Big-endian read, the byte order of PNG chunk lengths and header fields.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// The sides of a PNG image whose chunks are all there, from its header to
// its end chunk, and whose image data can hold its rows (deflate packs at
// most 1,032 bytes into one); false, with `error`, for any other.
bool png_size(std::span<const uint8_t> data, int64_t& width, int64_t& height, std::string* error) {
    auto fail = [&](const char* why) {
        if (error) *error = why;
        return false;
    };
    static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // 33 bytes cover the 8-byte signature and a whole IHDR chunk: length 13, type, 13 data bytes
    // and CRC.
    if (data.size() < 33 || std::memcmp(data.data(), sig, 8) != 0 || be32(data.data() + 8) != 13 ||
        std::memcmp(data.data() + 12, "IHDR", 4) != 0)
        return fail("not a PNG image");
    const uint8_t* ihdr = data.data() + 16;
    const uint32_t w = be32(ihdr), h = be32(ihdr + 4);
    const int depth = ihdr[8], color = ihdr[9];
    int channels = 0;
    bool depth_ok = depth == 8 || depth == 16;
    // Depths allowed for each colour type: grey 1, 2, 4, 8 or 16; palette 1 to 8; RGB, grey with
    // alpha, and RGBA 8 or 16.
    switch (color) {
        case 0: channels = 1, depth_ok = depth_ok || depth == 1 || depth == 2 || depth == 4; break;
        case 2: channels = 3; break;
        case 3: channels = 1, depth_ok = depth != 16 && (depth_ok || depth == 1 || depth == 2 || depth == 4); break;
        case 4: channels = 2; break;
        case 6: channels = 4; break;
        default: depth_ok = false;
    }
    if (w == 0 || h == 0 || w > 0x7FFFFFFFu || h > 0x7FFFFFFFu || !depth_ok) return fail("PNG image header out of range");
    uint64_t image_data = 0;
    bool ended = false;
    // Walks chunk by chunk from just after the signature. Each chunk is a 4-byte length, a 4-byte
    // type, its data and a 4-byte CRC, hence the 12. The walk stops at IEND and refuses any chunk
    // that runs past the end, which also keeps the subtractions from going below zero.
    for (size_t at = 8; !ended;) {
        if (data.size() - at < 12) return fail("PNG image cut short");
        const uint64_t length = be32(data.data() + at);
        if (length > data.size() - at - 12) return fail("PNG image cut short");
        if (std::memcmp(data.data() + at + 4, "IDAT", 4) == 0) image_data += length;
        ended = std::memcmp(data.data() + at + 4, "IEND", 4) == 0;
        at += 12 + static_cast<size_t>(length);
    }
    const uint64_t row = (uint64_t(w) * channels * depth + 7) / 8 + 1;  // a filter byte ahead of each row
    // Example: 100 pixels of 8-bit RGB need 301 bytes a row. With 1,000 rows, 290 bytes of image
    // data allow (290 * 1032 + 1032) / 1000 = 300 and are refused, while 291 bytes pass.
    if (row > (image_data * 1032 + 1032) / h) return fail("PNG image data cut short");
    // Width is bounded apart from any step: the row buffers in png_decode are as wide as the image
    // whatever step is taken, so a width past kMaxPngWidth gives kDibBeyondBudget.
    if (w > kMaxPngWidth) {
        if (error) *error = kDibBeyondBudget;
        return false;
    }
    width = w;
    height = h;
    return true;
}

// Where png_read_bytes reads next, and how many bytes remain.
struct PngSource {
    const uint8_t* p;
    size_t left;
};
void png_read_bytes(png_structp png, png_bytep out, size_t length) {
    auto* s = static_cast<PngSource*>(png_get_io_ptr(png));
    // Asking for more than is left raises a libpng error, which png_fail turns into the longjmp.
    if (length > s->left) png_error(png, "cut short");
    std::memcpy(out, s->p, length);
    s->p += length;
    s->left -= length;
}
// libpng requires an error handler not to return; this one jumps back to png_decode's setjmp.
void png_fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void png_quiet(png_structp, png_const_charp) {}

// Decodes a PNG image row by row as it is read, keeping every `step`-th
// pixel of every `step`-th row from the top left corner (an interlaced one
// pass by pass, each pixel where it belongs): a surface of
// ceil(width / step) x ceil(height / step) pixels, RGB24, or ARGB32 for an
// image with transparency. libpng holds two of its rows. Kept free of
// objects with destructors between setjmp and the end.
cairo_surface_t* png_decode(const uint8_t* data, size_t size, uint32_t step) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_quiet);
    if (!png) return nullptr;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return nullptr;
    }
    PngSource source{data, size};
    unsigned char* volatile row = nullptr;
    cairo_surface_t* volatile surface = nullptr;
    if (setjmp(png_jmpbuf(png))) {
        // Every failure inside libpng, and every png_error below, lands here; the volatile row and
        // surface hold whatever had been allocated.
        png_destroy_read_struct(&png, &info, nullptr);
        std::free(row);
        if (surface) cairo_surface_destroy(surface);
        return nullptr;
    }
    png_set_read_fn(png, &source, png_read_bytes);
    // Lets libpng accept sides up to 0x7FFFFFFF, the same bound png_size checks, so its default
    // limits do not refuse an image that passed png_size.
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    const int color = png_get_color_type(png, info);
    const bool interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    const bool alpha = (color & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS);
    png_set_expand(png);  // palette and grey of 1, 2, 4 bits to 8 bits, transparency to alpha
    // Together with the expansion and grey-to-RGB, every row arrives as 8-bit RGB or RGBA, which
    // the check on channels below requires.
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_read_update_info(png, info);
    const int channels = png_get_channels(png, info);  // 3, or 4 with alpha
    const int64_t ow = stepped(width, step), oh = stepped(height, step);
    surface = cairo_image_surface_create(alpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, static_cast<int>(ow),
                                         static_cast<int>(oh));
    row = static_cast<unsigned char*>(std::malloc(png_get_rowbytes(png, info)));
    // Any failure here goes through png_error to the same cleanup.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS || !row || (channels != 3 && channels != 4))
        png_error(png, "no memory");
    cairo_surface_flush(surface);
    unsigned char* px = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    // Premultiplied as cairo keeps it.
    auto times = [](uint32_t c, uint32_t a) {
        // Rounded c * a / 255. Example: c = 255 and a = 128 give t = 32,768; t + (t >> 8) =
        // 32,896, and >> 8 gives 128.
        const uint32_t t = c * a + 0x80;
        return (t + (t >> 8)) >> 8;
    };
    // Without png_set_interlace_handling, each png_read_row returns one row of the current pass,
    // holding only that pass's pixels, so the passes are walked here.
    const int passes = interlaced ? PNG_INTERLACE_ADAM7_PASSES : 1;
    for (int pass = 0; pass < passes; ++pass) {
        // An interlaced image's pass holds every col_step-th pixel from
        // first_col of every row_step-th row from first_row.
        const uint32_t first_row = interlaced ? PNG_PASS_START_ROW(pass) : 0;
        const uint32_t row_step = interlaced ? PNG_PASS_ROW_OFFSET(pass) : 1;
        const uint32_t first_col = interlaced ? PNG_PASS_START_COL(pass) : 0;
        const uint32_t col_step = interlaced ? PNG_PASS_COL_OFFSET(pass) : 1;
        const uint32_t rows = interlaced ? PNG_PASS_ROWS(height, pass) : height;
        if (rows == 0 || (interlaced && PNG_PASS_COLS(width, pass) == 0)) continue;  // libpng skips empty passes
        for (uint32_t r = 0; r < rows; ++r) {
            const uint64_t y = first_row + uint64_t(r) * row_step;
            // Rows not kept are still read, with no buffer, to advance libpng.
            if (y % step != 0) {
                png_read_row(png, nullptr, nullptr);
                continue;
            }
            png_read_row(png, row, nullptr);
            auto* out = reinterpret_cast<uint32_t*>(px + static_cast<size_t>(y / step) * stride);
            for (int64_t ox = 0; ox < ow; ++ox) {
                const uint64_t x = uint64_t(ox) * step;
                // Only pixels that fall in this pass are written; the other passes fill the rest.
                if (x < first_col || (x - first_col) % col_step != 0) continue;
                // Index of pixel x within the pass's row.
                const unsigned char* s = row + static_cast<size_t>((x - first_col) / col_step) * channels;
                if (channels == 4) {
                    const uint32_t a = s[3];
                    out[ox] = (a << 24) | (times(s[0], a) << 16) | (times(s[1], a) << 8) | times(s[2], a);
                } else {
                    out[ox] = 0xFF000000u | (uint32_t(s[0]) << 16) | (uint32_t(s[1]) << 8) | s[2];
                }
            }
        }
    }
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::free(row);
    cairo_surface_mark_dirty(surface);
    return surface;
}

// ---------------------------------------------------------------- RLE

// Expands run-length encoded rows (4 or 8 bits) into palette indices of
// the pixels kept at `step` (every step-th pixel of every step-th row from
// the top left), top row first; pixels the data never reaches stay 0.
bool rle_expand(std::span<const uint8_t> bits, int64_t w, int64_t h, bool four, uint32_t step, std::vector<uint8_t>& idx) {
    const int64_t ow = stepped(w, step), oh = stepped(h, step);
    idx.assign(static_cast<size_t>(ow * oh), 0);
    int64_t x = 0, y = 0;  // y counts rows from the bottom, as the data does
    size_t i = 0;
    // Writes one decoded index and moves right; pixels outside the bitmap or off the step grid are
    // counted but dropped.
    auto put = [&](uint8_t v) {
        if (x < w && y < h) {
            const int64_t top = h - 1 - y;
            if (x % step == 0 && top % step == 0)
                idx[static_cast<size_t>((top / step) * ow + x / step)] = v;
        }
        ++x;
    };
    // Data comes in byte pairs: a non-zero count with a value to repeat, or a zero followed by an
    // escape code.
    while (i + 1 < bits.size() && y < h) {
        const uint8_t n = bits[i], v = bits[i + 1];
        i += 2;
        if (n) {
            // In 4-bit data the value's two nibbles alternate, high first. Example: count 5 with
            // value 0x12 gives 1 2 1 2 1.
            for (int k = 0; k < n && x < w; ++k) put(four ? ((k & 1) ? (v & 0x0F) : (v >> 4)) : v);
            continue;
        }
        if (v == 0) {  // end of line
            x = 0;
            ++y;
        } else if (v == 1) {  // end of bitmap
            break;
        } else if (v == 2) {  // delta
            // A delta needs two more bytes; data that ends before them ends the bitmap.
            if (i + 1 >= bits.size()) break;
            x += bits[i];
            y += bits[i + 1];
            i += 2;
        } else {  // absolute run of v pixels
            // Absolute pixels pack two to a byte in 4-bit data, and the run is padded to an even
            // byte count. Example: 5 pixels at 4 bits take 3 bytes and advance i by 4.
            const size_t bytes = four ? (v + 1) / 2 : v;
            // An absolute run cut off by the end of the data fails the whole bitmap, unlike data
            // that simply stops.
            if (i + bytes > bits.size()) return false;
            for (int k = 0; k < v; ++k) put(four ? ((k & 1) ? (bits[i + k / 2] & 0x0F) : (bits[i + k / 2] >> 4)) : bits[i + k]);
            i += (bytes + 1) & ~size_t(1);
        }
    }
    return true;
}

// What decode_dib checks before it decodes a bitmap: its header, the sides
// of the image it decodes (for a bitmap of its own rows, the rows taken, a
// band's when `rows` is given) and, where the header gives their length,
// that the bits are all there. False, with `error`, for a bitmap it refuses.
struct Source {
    Info in;
    int64_t width = 0, height = 0;
    bool top_down = false;
};
bool probe(std::span<const uint8_t> bmi, std::span<const uint8_t> bits, uint32_t rows, Source& src,
           std::string* error) {
    auto fail = [&](const char* why) {
        if (error) *error = why;
        return false;
    };
    Info& in = src.in;
    if (!read_info(bmi, in, error)) return false;
    // JPEG and PNG bitmaps take their sides from the embedded image, not from the header.
    if (in.compression == BI_JPEG) {
        if (!jpeg_size(bits.data(), bits.size(), src.width, src.height)) return fail("unreadable JPEG image");
        return true;
    }
    if (in.compression == BI_PNG) return png_size(bits, src.width, src.height, error);
    // A negative height marks rows stored top first.
    src.top_down = in.height < 0;
    src.width = in.width;
    src.height = src.top_down ? -static_cast<int64_t>(in.height) : in.height;
    // A non-zero `rows` smaller than the height limits the decode to that band.
    if (rows && rows < src.height) src.height = rows;
    if (src.width <= 0 || src.height <= 0) return fail("bitmap size out of range");
    const uint16_t bpp = in.bpp;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        return fail("unsupported bits per pixel");
    const bool rle = in.compression == BI_RLE8 || in.compression == BI_RLE4;
    // RLE8 must have 8 bits per pixel and RLE4 must have 4, and neither may be top-down.
    if (rle && ((in.compression == BI_RLE8) != (bpp == 8) || (in.compression == BI_RLE4) != (bpp == 4) || src.top_down))
        return fail("run-length bitmap with wrong depth");
    if (in.compression != BI_RGB && in.compression != BI_BITFIELDS && !rle) return fail("unsupported compression");
    if (in.compression == BI_BITFIELDS && bpp != 16 && bpp != 32) return fail("bit fields need 16 or 32 bits");
    // Run-length data may end the bitmap early (the rest stays the first
    // colour); rows of plain bits are all there.
    const uint64_t stride = ((static_cast<uint64_t>(src.width) * bpp + 31) / 32) * 4;
    // Dividing bits.size() by the stride, rather than multiplying height by stride, keeps the
    // product from overflowing.
    if (!rle && static_cast<uint64_t>(src.height) > bits.size() / stride) return fail("bitmap bits cut short");
    return true;
}

}  // namespace

const char* const kDibBeyondBudget = "bitmap beyond the pixel budget";

// Sides of zero or below give step 1 without searching.
uint32_t dib_step(int64_t width, int64_t height, uint64_t max_pixels) {
    return width > 0 && height > 0 ? fitting_step(width, height, max_pixels) : 1;
}

// Pixels a bitmap yields at `step`. Example: 10 x 7 at step 3 gives 4 x 3 = 12.
uint64_t dib_pixels_at(int64_t width, int64_t height, uint32_t step) {
    if (width <= 0 || height <= 0) return 0;
    return static_cast<uint64_t>(stepped(width, step)) * static_cast<uint64_t>(stepped(height, step));
}

// The sides decode_dib would decode, after the same checks, without decoding anything.
bool dib_source_size(std::span<const uint8_t> bmi, std::span<const uint8_t> bits, uint32_t rows, int64_t& width,
                     int64_t& height, std::string* error) {
    Source src;
    if (!probe(bmi, bits, rows, src, error)) return false;
    width = src.width;
    height = src.height;
    return true;
}

// The header's raw sides, with the sign of the height kept and no check of the bits.
bool dib_dimensions(std::span<const uint8_t> bmi, int32_t& width, int32_t& height) {
    Info in;
    if (!read_info(bmi, in, nullptr)) return false;
    width = in.width;
    height = in.height;
    return true;
}

SurfacePtr decode_dib(std::span<const uint8_t> bmi, std::span<const uint8_t> bits, const DibOptions& opt,
                      std::string* error, uint32_t* step_taken) {
    // Reported as 1 even when the bitmap is refused.
    if (step_taken) *step_taken = 1;
    Source src;
    if (!probe(bmi, bits, opt.rows, src, error)) return {};
    const Info& in = src.in;
    auto fail = [&](const char* why) {
        if (error) *error = why;
        return SurfacePtr();
    };

    if (in.compression == BI_JPEG) {
        bool odd = false;
        uint32_t step = 1;
        cairo_surface_t* s = jpeg_decode(bits.data(), bits.size(), odd, opt.max_pixels, step);
        if (!s) return fail("unreadable JPEG image");
        if (step_taken) *step_taken = step;
        // Only an image decoded whole, from grey or RGB data, has its original bytes attached.
        // cairo frees the copy with the surface, and a failed malloc just leaves the bytes out.
        if (!odd && step == 1) {
            // The PDF backend embeds these bytes as they are.
            auto* copy = static_cast<unsigned char*>(std::malloc(bits.size()));
            if (copy) {
                std::memcpy(copy, bits.data(), bits.size());
                cairo_surface_set_mime_data(s, CAIRO_MIME_TYPE_JPEG, copy, bits.size(), std::free, copy);
            }
        }
        return SurfacePtr(s);
    }
    if (in.compression == BI_PNG) {
        // PNG takes any whole step, since png_decode skips pixels itself.
        const uint32_t step = fitting_step(src.width, src.height, opt.max_pixels);
        cairo_surface_t* s = png_decode(bits.data(), bits.size(), step);
        if (!s) return fail("unreadable PNG image");
        if (step_taken) *step_taken = step;
        return SurfacePtr(s);
    }

    const int64_t w = src.width, h = src.height;
    const bool top_down = src.top_down;
    const uint16_t bpp = in.bpp;
    const bool rle = in.compression == BI_RLE8 || in.compression == BI_RLE4;
    const uint32_t step = fitting_step(w, h, opt.max_pixels);
    if (step_taken) *step_taken = step;
    const int64_t ow = stepped(w, step), oh = stepped(h, step);

    // Colour table.
    std::vector<uint32_t> colors;  // 0x00RRGGBB
    if (bpp <= 8) {
        // colors_used caps the entries read, never above 2^bpp, and zero means a full table. The
        // vector always has 2^bpp entries so that any index in the bits is in range; entries not
        // read stay black.
        size_t n = in.colors_used ? std::min<size_t>(in.colors_used, size_t(1) << bpp) : size_t(1) << bpp;
        colors.assign(size_t(1) << bpp, 0);
        for (size_t i = 0; i < n; ++i) {
            // With DIB_PAL_COLORS the table holds 16-bit indices into opt.palette; without a
            // palette, or past its end, index 0 gives black and any other index gives white.
            if (opt.usage == DIB_PAL_COLORS) {
                size_t off = in.table_offset + 2 * i;
                if (off + 2 > bmi.size()) break;
                uint16_t k = rd16(bmi.data() + off);
                uint32_t cr = (opt.palette && k < opt.palette->size()) ? (*opt.palette)[k] : (k ? 0xFFFFFF : 0);
                // Swaps the low and high bytes of the palette entry to make 0x00RRGGBB.
                colors[i] = ((cr & 0xFF) << 16) | (cr & 0xFF00) | ((cr >> 16) & 0xFF);
            } else {
                size_t off = in.table_offset + in.entry_size * i;
                if (off + 3 > bmi.size()) break;
                const uint8_t* e = bmi.data() + off;
                // Table entries are stored blue, green, red.
                colors[i] = (uint32_t(e[2]) << 16) | (uint32_t(e[1]) << 8) | e[0];
            }
        }
    }

    uint32_t masks[3];
    if (in.compression == BI_BITFIELDS) {
        masks[0] = in.masks[0], masks[1] = in.masks[1], masks[2] = in.masks[2];
    } else if (bpp == 16) {
        masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
    } else {
        masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
    }
    const Channel cr(masks[0]), cg(masks[1]), cb(masks[2]);

    // Alpha is kept only for 32-bit pixels and only when asked for; otherwise the top byte is
    // ignored.
    const bool alpha = opt.keep_alpha && bpp == 32;
    SurfacePtr s = new_surface(alpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, static_cast<int>(ow),
                               static_cast<int>(oh), error);
    if (!s) return {};
    cairo_surface_flush(s.get());
    unsigned char* px = cairo_image_surface_get_data(s.get());
    const int out_stride = cairo_image_surface_get_stride(s.get());

    if (rle) {
        std::vector<uint8_t> idx;
        // Run-length bits are expanded at the step first, then mapped through the table.
        if (!rle_expand(bits, w, h, bpp == 4, step, idx))
            return fail("run-length data cut short");
        for (int64_t r = 0; r < oh; ++r) {
            auto* out = reinterpret_cast<uint32_t*>(px + r * out_stride);
            for (int64_t x = 0; x < ow; ++x) out[x] = 0xFF000000u | colors[idx[r * ow + x]];
        }
        cairo_surface_mark_dirty(s.get());
        return s;
    }

    const uint64_t stride = ((static_cast<uint64_t>(w) * bpp + 31) / 32) * 4;
    for (int64_t y = 0; y < oh; ++y) {
        // Row y of the surface is row y * step from the top of the bitmap.
        const int64_t top = y * step;
        // Bottom-up bitmaps store the top row last.
        const uint8_t* src = bits.data() + (top_down ? top : h - 1 - top) * stride;
        auto* out = reinterpret_cast<uint32_t*>(px + y * out_stride);
        for (int64_t ox = 0; ox < ow; ++ox) {
            const int64_t x = ox * step;
            uint32_t v;
            switch (bpp) {
                // 1-bit pixels are read from the high bit of each byte down, and 4-bit ones high
                // nibble first.
                case 1: v = 0xFF000000u | colors[(src[x >> 3] >> (7 - (x & 7))) & 1]; break;
                case 4: v = 0xFF000000u | colors[(src[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xF]; break;
                case 8: v = 0xFF000000u | colors[src[x]]; break;
                case 16: {
                    uint32_t p = rd16(src + 2 * x);
                    v = 0xFF000000u | (cr.get(p) << 16) | (cg.get(p) << 8) | cb.get(p);
                    break;
                }
                // 24-bit pixels are stored blue, green, red.
                case 24: v = 0xFF000000u | (uint32_t(src[3 * x + 2]) << 16) | (uint32_t(src[3 * x + 1]) << 8) | src[3 * x]; break;
                default: {
                    uint32_t p = rd32(src + 4 * x);
                    if (alpha) {
                        // Premultiplied already; keep every channel within alpha.
                        uint32_t a = p >> 24;
                        // Example: a = 128 with red read as 200 keeps red at 128, since a
                        // premultiplied value cannot exceed its alpha.
                        uint32_t rr = std::min(a, cr.get(p)), gg = std::min(a, cg.get(p)), bb = std::min(a, cb.get(p));
                        v = (a << 24) | (rr << 16) | (gg << 8) | bb;
                    } else {
                        v = 0xFF000000u | (cr.get(p) << 16) | (cg.get(p) << 8) | cb.get(p);
                    }
                }
            }
            out[ox] = v;
        }
    }
    cairo_surface_mark_dirty(s.get());
    return s;
}

}  // namespace platform::gdi
