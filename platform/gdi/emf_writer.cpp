/*
 * Builds enhanced metafiles in memory, plus pages that load a reader with many clips, dashes,
 * bitmaps or points. EmfWriter turns each drawing call into a finished record appended to a body
 * buffer and counts the records. finish() adds the end-of-file record, then writes in front of it
 * the header, which needs those totals. Records are assembled with the little-endian Bytes helper;
 * record() adds the type and size and pads to four bytes. The make_*_dib functions produce a
 * bitmap info block (header plus palette or masks) and pixel bits, which bitmap and brush records
 * embed at offsets counted from the record's start.
 */
#include "platform/gdi/emf_writer.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <random>

#include <cairo.h>
#include <jpeglib.h>
#include <png.h>

#include "platform/gdi/fonts.h"

namespace platform::gdi {

namespace {

// Little-endian byte builder for record payloads; set32 patches a word after the bytes behind it
// are known.
class Bytes {
public:
    std::vector<uint8_t> b;
    void u8(uint8_t v) { b.push_back(v); }
    void u16(uint16_t v) {
        b.push_back(static_cast<uint8_t>(v));
        b.push_back(static_cast<uint8_t>(v >> 8));
    }
    void u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
    void f32(float f) {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        u32(v);
    }
    void put(std::span<const uint8_t> d) { b.insert(b.end(), d.begin(), d.end()); }
    // Records and strings in a metafile keep four-byte alignment; this pads with zeros up to the
    // next multiple of four.
    void pad() {
        while (b.size() % 4) b.push_back(0);
    }
    void set32(size_t off, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
    }
};

// Writes the 40-byte bitmap info header: size, width, height, one plane, depth, compression, image
// size, resolution, colours used, and 0 for important colours.
std::vector<uint8_t> info_header(int width, int height, int bpp, uint32_t compression, uint32_t size_image,
                                 uint32_t colors) {
    Bytes h;
    h.u32(40);
    h.i32(width);
    h.i32(height);
    h.u16(1);
    h.u16(static_cast<uint16_t>(bpp));
    h.u32(compression);
    h.u32(size_image);
    h.i32(23622);  // 600 dpi in pixels per metre
    h.i32(23622);
    h.u32(colors);
    h.u32(0);
    return h.b;
}

}  // namespace

// ------------------------------------------------------------ bitmaps

Dib make_dib(int width, int height, int bpp, const std::vector<uint32_t>& pixels, const std::vector<uint32_t>& palette,
             bool top_down) {
    Dib d;
    // Only indexed depths carry a palette, capped at 2^bpp entries, so a longer palette is cut and
    // a shorter one gives fewer colours.
    const size_t colors = bpp <= 8 ? std::min<size_t>(palette.size(), size_t(1) << bpp) : 0;
    // Rows are padded to whole 32-bit words. For example, width 5 at 24 bpp is 120 bits, rounded
    // up to 4 words or 16 bytes.
    const size_t stride = ((static_cast<size_t>(width) * bpp + 31) / 32) * 4;
    // A negative height tells readers that the first stored row is the top one.
    d.info = info_header(width, top_down ? -height : height, bpp, BI_RGB, static_cast<uint32_t>(stride * height),
                         static_cast<uint32_t>(colors));
    for (size_t i = 0; i < colors; ++i) {
        const uint32_t c = palette[i];
        // Palette colours are taken as 0x00RRGGBB and stored blue, green, red, then a zero byte.
        d.info.push_back(static_cast<uint8_t>(c));
        d.info.push_back(static_cast<uint8_t>(c >> 8));
        d.info.push_back(static_cast<uint8_t>(c >> 16));
        d.info.push_back(0);
    }
    d.bits.assign(stride * height, 0);
    for (int y = 0; y < height; ++y) {
        // `pixels` is row-major from the top and needs width*height entries. A bottom-up bitmap
        // stores source row y at height - 1 - y.
        uint8_t* row = d.bits.data() + stride * static_cast<size_t>(top_down ? y : height - 1 - y);
        for (int x = 0; x < width; ++x) {
            const uint32_t p = pixels[static_cast<size_t>(y) * width + x];
            switch (bpp) {
                // At 1 bpp the leftmost pixel is the high bit: x = 0 sets 0x80, x = 7 sets 0x01.
                // The index comes from the low bit of the value.
                case 1: row[x >> 3] |= static_cast<uint8_t>((p & 1) << (7 - (x & 7))); break;
                // At 4 bpp an even x fills the high nibble and an odd x the low one.
                case 4: row[x >> 1] |= static_cast<uint8_t>((p & 0xF) << ((x & 1) ? 0 : 4)); break;
                case 8: row[x] = static_cast<uint8_t>(p); break;
                case 16: {  // x-5-5-5
                    // Each channel keeps its top five bits, so 0xFF8040 gives 31 red, 16 green and
                    // 8 blue, packed as 0x7C48.
                    const uint16_t v = static_cast<uint16_t>((((p >> 16) & 0xFF) >> 3) << 10 | (((p >> 8) & 0xFF) >> 3) << 5 |
                                                             ((p & 0xFF) >> 3));
                    row[2 * x] = static_cast<uint8_t>(v);
                    row[2 * x + 1] = static_cast<uint8_t>(v >> 8);
                    break;
                }
                case 24:
                    row[3 * x] = static_cast<uint8_t>(p);
                    row[3 * x + 1] = static_cast<uint8_t>(p >> 8);
                    row[3 * x + 2] = static_cast<uint8_t>(p >> 16);
                    break;
                // Any other depth, 32 included, is written as four bytes per pixel, the value's
                // low byte first.
                default:
                    for (int k = 0; k < 4; ++k) row[4 * x + k] = static_cast<uint8_t>(p >> (8 * k));
            }
        }
    }
    return d;
}

// Makes a 1-bit bitmap whose palette is `color` then white. With all bits zero, every pixel shows
// `color`.
Dib make_mono_dib(int width, int height, uint32_t color) {
    Dib d;
    const size_t stride = ((static_cast<size_t>(width) + 31) / 32) * 4;
    d.info = info_header(width, height, 1, BI_RGB, static_cast<uint32_t>(stride * height), 2);
    for (const uint32_t c : {color, 0xFFFFFFu}) d.info.insert(d.info.end(), {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), 0});
    d.bits.assign(stride * height, 0);  // every pixel colour 0
    return d;
}

// The three masks follow the header; the pixels are always written bottom-up.
Dib make_bitfields_dib(int width, int height, int bpp, const std::vector<uint32_t>& pixels) {
    Dib d;
    const size_t stride = ((static_cast<size_t>(width) * bpp + 31) / 32) * 4;
    d.info = info_header(width, height, bpp, BI_BITFIELDS, static_cast<uint32_t>(stride * height), 0);
    Bytes masks;
    if (bpp == 16) {
        // At 16 bits the masks describe 5-6-5, so green keeps six bits (shifted by 2) while red
        // and blue keep five.
        masks.u32(0xF800), masks.u32(0x07E0), masks.u32(0x001F);
    } else {
        // Any other depth gets the 8-8-8 masks and is written four bytes per pixel.
        masks.u32(0x00FF0000), masks.u32(0x0000FF00), masks.u32(0x000000FF);
    }
    d.info.insert(d.info.end(), masks.b.begin(), masks.b.end());
    d.bits.assign(stride * height, 0);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = d.bits.data() + stride * static_cast<size_t>(height - 1 - y);
        for (int x = 0; x < width; ++x) {
            const uint32_t p = pixels[static_cast<size_t>(y) * width + x];
            if (bpp == 16) {
                const uint16_t v = static_cast<uint16_t>((((p >> 16) & 0xFF) >> 3) << 11 | (((p >> 8) & 0xFF) >> 2) << 5 |
                                                         ((p & 0xFF) >> 3));
                row[2 * x] = static_cast<uint8_t>(v);
                row[2 * x + 1] = static_cast<uint8_t>(v >> 8);
            } else {
                for (int k = 0; k < 4; ++k) row[4 * x + k] = static_cast<uint8_t>(p >> (8 * k));
            }
        }
    }
    return d;
}

namespace {
// The library error manager comes first, so the pointer the library holds can be cast back to the
// whole struct to find the jump buffer.
struct JpegErr {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};
// Library errors normally end the process; this jumps back into jpeg_encode instead.
void jpeg_err_exit(j_common_ptr c) { longjmp(reinterpret_cast<JpegErr*>(c->err)->jump, 1); }

// Encodes RGB rows as JPEG into a malloc'd buffer (freed by the caller).
bool jpeg_encode(int width, int height, const unsigned char* rgb, int quality, unsigned char** out,
                 unsigned long* out_size) {
    jpeg_compress_struct c;
    JpegErr err;
    c.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_err_exit;
    // A library error returns here through longjmp; the compressor is destroyed and false reports
    // the failure.
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&c);
        return false;
    }
    jpeg_create_compress(&c);
    // The library grows and owns `*out` while writing; after the call, the caller must free it
    // even on failure.
    jpeg_mem_dest(&c, out, out_size);
    c.image_width = static_cast<JDIMENSION>(width);
    c.image_height = static_cast<JDIMENSION>(height);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    // TRUE forces baseline tables, so the quality maps onto standard quantisation limits.
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        // The row pointer is cast to mutable only because of the library's signature; the rows are
        // only read.
        JSAMPROW row = const_cast<JSAMPROW>(rgb + static_cast<size_t>(c.next_scanline) * width * 3);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    return true;
}

// Output callback: libpng hands over encoded bytes, which are appended to the vector given as the
// io pointer.
void png_put(png_structp png, png_bytep data, size_t length) {
    auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    v->insert(v->end(), data, data + length);
}
void png_flush_none(png_structp) {}
}  // namespace

Dib make_jpeg_dib(int width, int height, const std::vector<uint32_t>& pixels, int quality) {
    std::vector<unsigned char> rgb(static_cast<size_t>(width) * height * 3);
    for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) {
        // Pixels are 0x00RRGGBB, split here into red, green and blue bytes in that order.
        rgb[3 * i] = static_cast<unsigned char>(pixels[i] >> 16);
        rgb[3 * i + 1] = static_cast<unsigned char>(pixels[i] >> 8);
        rgb[3 * i + 2] = static_cast<unsigned char>(pixels[i]);
    }
    unsigned char* out = nullptr;
    unsigned long size = 0;
    Dib d;
    // On failure the bits stay empty, and the info header then records an image size of 0.
    if (jpeg_encode(width, height, rgb.data(), quality, &out, &size)) d.bits.assign(out, out + size);
    std::free(out);
    // Depth 0 with JPEG compression marks the bits as a complete embedded JPEG stream, sized by
    // the image-size field.
    d.info = info_header(width, height, 0, BI_JPEG, static_cast<uint32_t>(d.bits.size()), 0);
    return d;
}

Dib make_png_dib(int width, int height, const std::vector<uint32_t>& pixels) {
    // Adapts a row-major pixel vector to the callback form, with the other arguments at their
    // defaults.
    return make_png_dib(width, height, [&](int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; });
}

Dib make_png_dib(int width, int height, const std::function<uint32_t(int x, int y)>& pixel, bool alpha,
                 bool interlaced) {
    Dib d;
    const int channels = alpha ? 4 : 3;
    std::vector<uint8_t> row(static_cast<size_t>(width) * channels);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // The check covers a failed allocation. A later library error also jumps here, returning
    // whatever bits were written so far with no info header.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return d;
    }
    std::vector<uint8_t>* out = &d.bits;
    png_set_write_fn(png, out, png_put, png_flush_none);
    // Raises the library's size limits so very large test images are not refused.
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Level 1 is the fastest zlib setting; speed matters more than size for these pages.
    png_set_compression_level(png, 1);
    png_write_info(png, info);
    // Adam7 needs every row fed in each of its 7 passes, so the returned pass count drives the
    // outer loop; without interlacing it is 1.
    const int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass)
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const uint32_t p = pixel(x, y);
                uint8_t* o = row.data() + static_cast<size_t>(x) * channels;
                o[0] = static_cast<uint8_t>(p >> 16), o[1] = static_cast<uint8_t>(p >> 8), o[2] = static_cast<uint8_t>(p);
                // The alpha byte comes from the top byte of the pixel value.
                if (alpha) o[3] = static_cast<uint8_t>(p >> 24);
            }
            png_write_row(png, row.data());
        }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Like the JPEG case, depth 0 plus PNG compression means the bits are a whole PNG file.
    d.info = info_header(width, height, 0, BI_PNG, static_cast<uint32_t>(d.bits.size()), 0);
    return d;
}

// ------------------------------------------------------------ writer

EmfWriter::EmfWriter(int32_t width_himetric, int32_t height_himetric, int dpi, std::string_view description)
    : width_(width_himetric), height_(height_himetric), dpi_(dpi) {
    // HIMETRIC units are hundredths of a millimetre, so 2540 of them make an inch. For example,
    // 21000 at 600 dpi gives 21000 / 2540 * 600 = 4960.6, rounded to 4961 pixels.
    device_w_ = static_cast<int32_t>(std::lround(width_ / 2540.0 * dpi_));
    device_h_ = static_cast<int32_t>(std::lround(height_ / 2540.0 * dpi_));
    // The description is kept as UTF-16 because the header stores it in that form.
    description_ = utf8_to_utf16(description);
}

// Appends one complete record: type, size, payload and zero padding. The size is patched in only
// after padding, so it always includes the 8-byte head and the padding.
void EmfWriter::record(uint32_t type, std::span<const uint8_t> payload) {
    Bytes r;
    r.u32(type);
    r.u32(0);
    r.put(payload);
    r.pad();
    r.set32(4, static_cast<uint32_t>(r.b.size()));
    body_.insert(body_.end(), r.b.begin(), r.b.end());
    ++records_;
}

// Convenience for records whose payload is only 32-bit integers, written in the given order.
void EmfWriter::record(uint32_t type, std::initializer_list<int32_t> words) {
    Bytes b;
    for (int32_t w : words) b.i32(w);
    record(type, b.b);
}

void EmfWriter::set_world_transform(const XForm& x) {
    Bytes b;
    for (float f : {x.m11, x.m12, x.m21, x.m22, x.dx, x.dy}) b.f32(f);
    record(EMR_SETWORLDTRANSFORM, b.b);
}

void EmfWriter::modify_world_transform(const XForm& x, int32_t mode) {
    Bytes b;
    for (float f : {x.m11, x.m12, x.m21, x.m22, x.dx, x.dy}) b.f32(f);
    b.i32(mode);
    record(EMR_MODIFYWORLDTRANSFORM, b.b);
}

// The pen width is stored as a point with x = width and y = 0, followed by the colour.
uint32_t EmfWriter::create_pen(uint32_t style, int32_t width, uint32_t color) {
    const uint32_t h = next_handle();
    record(EMR_CREATEPEN, {int32_t(h), int32_t(style), width, 0, int32_t(color)});
    return h;
}

uint32_t EmfWriter::ext_create_pen(uint32_t style, uint32_t width, uint32_t color, const std::vector<uint32_t>& dashes) {
    const uint32_t h = next_handle();
    Bytes b;
    b.u32(h);
    // The extended pen's fixed part is 44 payload bytes plus the dash entries, so 8 + 44 + 4n is
    // the record's end. Both bitmap offsets point there with zero sizes.
    const uint32_t off = 8 + 44 + 4 * static_cast<uint32_t>(dashes.size());
    b.u32(off), b.u32(0), b.u32(off), b.u32(0);  // no brush bitmap
    b.u32(style), b.u32(width), b.u32(BS_SOLID), b.u32(color), b.u32(0);
    b.u32(static_cast<uint32_t>(dashes.size()));
    for (uint32_t d : dashes) b.u32(d);
    record(EMR_EXTCREATEPEN, b.b);
    return h;
}

uint32_t EmfWriter::create_brush(uint32_t style, uint32_t color, uint32_t hatch) {
    const uint32_t h = next_handle();
    record(EMR_CREATEBRUSHINDIRECT, {int32_t(h), int32_t(style), int32_t(color), int32_t(hatch)});
    return h;
}

uint32_t EmfWriter::create_dib_pattern_brush(const Dib& dib) {
    const uint32_t h = next_handle();
    Bytes b;
    // The fixed part ends at 32 (8-byte head plus six words), so the info block starts there and
    // the bits follow right after it.
    const uint32_t off_bmi = 32, off_bits = off_bmi + static_cast<uint32_t>(dib.info.size());
    b.u32(h), b.u32(DIB_RGB_COLORS), b.u32(off_bmi), b.u32(static_cast<uint32_t>(dib.info.size()));
    b.u32(off_bits), b.u32(static_cast<uint32_t>(dib.bits.size()));
    b.put(dib.info);
    b.put(dib.bits);
    record(EMR_CREATEDIBPATTERNBRUSHPT, b.b);
    return h;
}

uint32_t EmfWriter::create_font(const LogFont& lf) {
    const uint32_t h = next_handle();
    Bytes b;
    b.u32(h);
    // Writes the 28-byte numeric part of the font, then 32 UTF-16 units of face name, 96 payload
    // bytes in all.
    b.i32(lf.height), b.i32(lf.width), b.i32(lf.escapement), b.i32(lf.orientation), b.i32(lf.weight);
    for (uint8_t v : {lf.italic, lf.underline, lf.strike_out, lf.charset, lf.out_precision, lf.clip_precision,
                      lf.quality, lf.pitch_and_family})
        b.u8(v);
    std::u16string face = utf8_to_utf16(lf.face_name);
    face.resize(32, u'\0');
    // Forces a terminating NUL: a face of 32 or more units is cut to 31.
    face[31] = u'\0';
    for (char16_t c : face) b.u16(c);
    record(EMR_EXTCREATEFONTINDIRECTW, b.b);
    // The font is remembered by handle so text_out_measured can find the face behind the selected
    // font.
    fonts_[h] = lf;
    return h;
}

void EmfWriter::select_object(uint32_t handle) {
    // Only font handles change the selected font; selecting a pen or brush leaves it as it was.
    if (fonts_.count(handle)) selected_font_ = handle;
    record(EMR_SELECTOBJECT, {int32_t(handle)});
}

void EmfWriter::angle_arc(PointL c, uint32_t radius, float start, float sweep) {
    Bytes b;
    b.i32(c.x), b.i32(c.y), b.u32(radius), b.f32(start), b.f32(sweep);
    record(EMR_ANGLEARC, b.b);
}

// The bounds written are the whole device surface, not the points' own box.
void EmfWriter::poly(uint32_t type, const std::vector<PointL>& pts, bool small) {
    Bytes b;
    b.i32(0), b.i32(0), b.i32(device_w_), b.i32(device_h_);  // bounds
    b.u32(static_cast<uint32_t>(pts.size()));
    for (const PointL& p : pts) {
        if (small) {
            // 16-bit records keep only the low 16 bits of each coordinate, so callers must keep
            // points within that range.
            b.u16(static_cast<uint16_t>(p.x));
            b.u16(static_cast<uint16_t>(p.y));
        } else {
            b.i32(p.x), b.i32(p.y);
        }
    }
    // The 16-bit types for POLYBEZIER through POLYLINETO follow in the same order, so a fixed
    // distance maps each type to its 16-bit form.
    record(small ? type - EMR_POLYBEZIER + EMR_POLYBEZIER16 : type, b.b);
}

void EmfWriter::polypoly(uint32_t type, const std::vector<std::vector<PointL>>& polys, bool small) {
    Bytes b;
    b.i32(0), b.i32(0), b.i32(device_w_), b.i32(device_h_);
    size_t total = 0;
    for (const auto& p : polys) total += p.size();
    // Layout: polygon count, total point count, one point count per polygon, then all points back
    // to back.
    b.u32(static_cast<uint32_t>(polys.size()));
    b.u32(static_cast<uint32_t>(total));
    for (const auto& p : polys) b.u32(static_cast<uint32_t>(p.size()));
    for (const auto& poly : polys)
        for (const PointL& p : poly) {
            if (small) {
                b.u16(static_cast<uint16_t>(p.x));
                b.u16(static_cast<uint16_t>(p.y));
            } else {
                b.i32(p.x), b.i32(p.y);
            }
        }
    // Only the polygon and polyline forms have 16-bit versions here; any other type given with
    // `small` becomes the polyline form.
    const uint32_t t = small ? (type == EMR_POLYPOLYGON ? EMR_POLYPOLYGON16 : EMR_POLYPOLYLINE16) : type;
    record(t, b.b);
}

void EmfWriter::select_clip_region(const std::vector<RectL>& rects, int32_t mode) {
    Bytes b;
    // A size of 0 with RGN_COPY writes no region data at all. Otherwise the region data is 32
    // header bytes plus 16 per rectangle, for example 64 for two rectangles.
    const uint32_t cb = rects.empty() && mode == RGN_COPY ? 0 : 32 + 16 * static_cast<uint32_t>(rects.size());
    b.u32(cb);
    b.i32(mode);
    if (cb) {
        // The bounding box starts inverted so the first rectangle sets it; with no rectangles it
        // is reset to all zeros.
        RectL bound{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
        for (const RectL& r : rects) {
            bound.left = std::min(bound.left, r.left), bound.top = std::min(bound.top, r.top);
            bound.right = std::max(bound.right, r.right), bound.bottom = std::max(bound.bottom, r.bottom);
        }
        if (rects.empty()) bound = {};
        // Region header: its own size 32, type 1, the rectangle count, and the rectangle bytes.
        b.u32(32), b.u32(1), b.u32(static_cast<uint32_t>(rects.size())), b.u32(16 * static_cast<uint32_t>(rects.size()));
        b.i32(bound.left), b.i32(bound.top), b.i32(bound.right), b.i32(bound.bottom);
        for (const RectL& r : rects) b.i32(r.left), b.i32(r.top), b.i32(r.right), b.i32(r.bottom);
    }
    record(EMR_EXTSELECTCLIPRGN, b.b);
}

namespace {
// EXTTEXTOUTW/A: the fixed part, EMRTEXT, then the string and the advances.
std::vector<uint8_t> text_record(int32_t x, int32_t y, std::span<const uint8_t> chars, uint32_t count, uint32_t options,
                                 const std::vector<int32_t>* dx, const RectL* rect, int32_t w, int32_t h) {
    Bytes b;
    b.i32(0), b.i32(0), b.i32(w), b.i32(h);  // bounds
    b.i32(GM_COMPATIBLE);
    b.f32(0), b.f32(0);
    // 76 is 8 bytes of record head, 28 of bounds, mode and scales, and 40 of text structure:
    // reference point, count, string offset, options, rectangle and advance offset.
    const uint32_t off_string = 76;  // from the record's start: after the fixed part and EMRTEXT
    // The string is padded to four bytes before the advances. For example, 3 UTF-16 units are 6
    // bytes, padded to 8, so off_dx is 84.
    const uint32_t string_bytes = static_cast<uint32_t>((chars.size() + 3) / 4 * 4);
    const uint32_t off_dx = dx ? off_string + string_bytes : 0;
    b.i32(x), b.i32(y);
    b.u32(count);
    b.u32(off_string);
    // ETO_NO_RECT is removed because the rectangle is always written; without a rectangle,
    // 0,0,-1,-1 marks an empty one.
    b.u32(options & ~ETO_NO_RECT);
    if (rect)
        b.i32(rect->left), b.i32(rect->top), b.i32(rect->right), b.i32(rect->bottom);
    else
        b.i32(0), b.i32(0), b.i32(-1), b.i32(-1);
    b.u32(off_dx);
    b.put(chars);
    b.pad();
    if (dx)
        for (int32_t v : *dx) b.i32(v);
    return b.b;
}
}  // namespace

void EmfWriter::text_out(int32_t x, int32_t y, std::string_view utf8, uint32_t options,
                         const std::vector<int32_t>* dx, const RectL* rect) {
    // The count is the number of UTF-16 units, so a surrogate pair takes two units and two advance
    // entries.
    const std::u16string u = utf8_to_utf16(utf8);
    std::vector<uint8_t> chars;
    for (char16_t c : u) chars.push_back(static_cast<uint8_t>(c)), chars.push_back(static_cast<uint8_t>(c >> 8));
    std::vector<int32_t> padded;
    if (dx) {
        padded = *dx;
        // Advances are padded with zeros or cut so there is exactly one per unit, as the count
        // promises.
        padded.resize(u.size(), 0);
    }
    record(EMR_EXTTEXTOUTW, text_record(x, y, chars, static_cast<uint32_t>(u.size()), options, dx ? &padded : nullptr,
                                        rect, device_w_, device_h_));
}

void EmfWriter::text_out_measured(int32_t x, int32_t y, std::string_view utf8) {
    const std::u16string u = utf8_to_utf16(utf8);
    std::vector<int32_t> dx(u.size(), 0);
    if (auto it = fonts_.find(selected_font_); it != fonts_.end()) {
        const LogFont& lf = it->second;
        // With no font selected, every advance stays 0 and the text goes out unmeasured.
        auto face = match_font(lf);
        std::vector<uint32_t> cps(u.begin(), u.end()), gl;
        face->glyphs(cps, gl);
        std::vector<double> adv;
        face->advances(gl, adv);
        // A negative height is the em size itself. A positive one is the cell height, so it is
        // scaled by units_per_em / (ascent + descent).
        const double em = lf.height < 0 ? -lf.height : lf.height * face->units_per_em / (face->ascent + face->descent);
        double pen = 0, placed = 0;
        for (size_t i = 0; i < u.size(); ++i) {
            pen += adv[i] * em / face->units_per_em;
            // Each advance is the rounded position minus what is already placed, so rounding
            // errors do not add up. For example, steps of 10.4 give 10, 11 and 10, ending at 31.
            dx[i] = static_cast<int32_t>(std::lround(pen - placed));
            placed += dx[i];
        }
    }
    text_out(x, y, utf8, 0, &dx);
}

// Writes single-byte text as it stands. The count is the byte count, with no options and no clip
// rectangle.
void EmfWriter::text_out_ansi(int32_t x, int32_t y, std::string_view bytes, const std::vector<int32_t>* dx) {
    std::vector<int32_t> padded;
    if (dx) {
        padded = *dx;
        padded.resize(bytes.size(), 0);
    }
    record(EMR_EXTTEXTOUTA,
           text_record(x, y, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
                       static_cast<uint32_t>(bytes.size()), 0, dx ? &padded : nullptr, nullptr, device_w_, device_h_));
}

void EmfWriter::stretch_dibits(int32_t x, int32_t y, int32_t w, int32_t h, const Dib& dib, uint32_t rop) {
    int32_t bw = 0, bh = 0;
    // Width and height are read from the info header at bytes 4 and 8; a top-down bitmap's
    // negative height is made positive for the source size.
    std::memcpy(&bw, dib.info.data() + 4, 4);
    std::memcpy(&bh, dib.info.data() + 8, 4);
    stretch_dibits(x, y, w, h, 0, 0, bw, std::abs(bh), dib, rop);
}

void EmfWriter::stretch_dibits(int32_t x, int32_t y, int32_t w, int32_t h, int32_t sx, int32_t sy, int32_t sw,
                               int32_t sh, const Dib& dib, uint32_t rop) {
    Bytes b;
    // The bounds run from the destination corner to corner plus size; a negative size gives bounds
    // with right below left.
    b.i32(x), b.i32(y), b.i32(x + w), b.i32(y + h);
    b.i32(x), b.i32(y), b.i32(sx), b.i32(sy), b.i32(sw), b.i32(sh);
    // The fixed part is 80 bytes: head, bounds, six position words, four offset and size words,
    // usage, raster operation and destination size. The info block starts there.
    const uint32_t off_bmi = 80, off_bits = off_bmi + static_cast<uint32_t>(dib.info.size());
    b.u32(off_bmi), b.u32(static_cast<uint32_t>(dib.info.size())), b.u32(off_bits),
        b.u32(static_cast<uint32_t>(dib.bits.size()));
    b.u32(DIB_RGB_COLORS), b.u32(rop), b.i32(w), b.i32(h);
    b.put(dib.info);
    b.put(dib.bits);
    record(EMR_STRETCHDIBITS, b.b);
}

void EmfWriter::bit_blt(int32_t x, int32_t y, int32_t w, int32_t h, const Dib* dib, uint32_t rop) {
    Bytes b;
    b.i32(x), b.i32(y), b.i32(x + w), b.i32(y + h);
    // Destination, raster operation and source origin, then an identity source transform and a
    // white background colour.
    b.i32(x), b.i32(y), b.i32(w), b.i32(h), b.u32(rop), b.i32(0), b.i32(0);
    for (float f : {1.f, 0.f, 0.f, 1.f, 0.f, 0.f}) b.f32(f);
    b.u32(0xFFFFFF), b.u32(DIB_RGB_COLORS);
    if (dib) {
        // The fixed part of this record ends at 100 bytes, so an attached bitmap starts there.
        const uint32_t off_bmi = 100, off_bits = off_bmi + static_cast<uint32_t>(dib->info.size());
        b.u32(off_bmi), b.u32(static_cast<uint32_t>(dib->info.size())), b.u32(off_bits),
            b.u32(static_cast<uint32_t>(dib->bits.size()));
        b.put(dib->info);
        b.put(dib->bits);
    } else {
        // Without a bitmap, all four offsets and sizes are 0, for raster operations that use no
        // source.
        b.u32(0), b.u32(0), b.u32(0), b.u32(0);
    }
    record(EMR_BITBLT, b.b);
}

void EmfWriter::set_dibits_to_device(int32_t x, int32_t y, const Dib& dib) {
    int32_t bw = 0, bh = 0;
    std::memcpy(&bw, dib.info.data() + 4, 4);
    std::memcpy(&bh, dib.info.data() + 8, 4);
    Bytes b;
    b.i32(x), b.i32(y), b.i32(x + bw), b.i32(y + std::abs(bh));
    b.i32(x), b.i32(y), b.i32(0), b.i32(0), b.i32(bw), b.i32(std::abs(bh));
    // This record's fixed part ends at 76, so the info block starts there.
    const uint32_t off_bmi = 76, off_bits = off_bmi + static_cast<uint32_t>(dib.info.size());
    b.u32(off_bmi), b.u32(static_cast<uint32_t>(dib.info.size())), b.u32(off_bits),
        b.u32(static_cast<uint32_t>(dib.bits.size()));
    // Starting at scan 0 and taking every row sends the whole bitmap in one band.
    b.u32(DIB_RGB_COLORS), b.u32(0), b.u32(static_cast<uint32_t>(std::abs(bh)));
    b.put(dib.info);
    b.put(dib.bits);
    record(EMR_SETDIBITSTODEVICE, b.b);
}

// The payload is the byte count, then the data; record() pads it, and the count keeps the real
// length.
void EmfWriter::comment(std::span<const uint8_t> data) {
    Bytes b;
    b.u32(static_cast<uint32_t>(data.size()));
    b.put(data);
    record(EMR_GDICOMMENT, b.b);
}

// Embeds a whole metafile as a single-format multiformats comment for the given output rectangle,
// using the header's version word.
void EmfWriter::comment_multiformats(std::span<const uint8_t> emf, const RectL& output) {
    Bytes b;
    b.u32(0x43494447);  // "GDIC"
    b.u32(0x40000004);  // GDICOMMENT_MULTIFORMATS
    for (int32_t v : {output.left, output.top, output.right, output.bottom}) b.i32(v);
    b.u32(1);  // formats
    b.u32(kEmfSignature);
    b.u32(0x10000);
    b.u32(static_cast<uint32_t>(emf.size()));
    // The fields from "GDIC" through the data offset take 44 bytes, so the embedded metafile
    // follows them with no gap.
    b.u32(44);  // the data's offset from "GDIC": right after this head
    b.put(emf);
    comment(b.b);
}

// Must be the last call: it appends EMR_EOF, builds the header from the totals and hands
// everything back, emptying the body.
std::vector<uint8_t> EmfWriter::finish() {
    // No palette entries, the palette offset 16, and 20 as the last word, which is this record's
    // own size (8 + 12).
    record(EMR_EOF, {0, 16, 20});
    Bytes h;
    const uint32_t desc_off = 108;
    const uint32_t desc_bytes = static_cast<uint32_t>(description_.size() * 2);
    // The description follows the 108-byte header and is rounded up to four bytes. For example, 20
    // units are 40 bytes, giving 148.
    const uint32_t header_size = (desc_off + desc_bytes + 3) / 4 * 4;
    h.u32(EMR_HEADER);
    h.u32(header_size);
    // The bounds are inclusive, so the last pixel is one less than the device size.
    h.i32(0), h.i32(0), h.i32(device_w_ - 1), h.i32(device_h_ - 1);  // bounds
    h.i32(0), h.i32(0), h.i32(width_), h.i32(height_);                // frame
    h.u32(kEmfSignature);
    h.u32(0x10000);
    // The byte count covers the header and every record, EMR_EOF included; metafile_extent relies
    // on it to find the end.
    h.u32(static_cast<uint32_t>(header_size + body_.size()));
    // records_ already counts EMR_EOF; the added one is the header.
    h.u32(records_ + 1);
    h.u16(static_cast<uint16_t>(handles_));
    h.u16(0);
    h.u32(static_cast<uint32_t>(description_.size()));
    // An empty description gets offset 0 rather than an offset with nothing at it.
    h.u32(description_.empty() ? 0 : desc_off);
    h.u32(0);  // palette entries
    h.i32(device_w_), h.i32(device_h_);
    // HIMETRIC divided by 100 gives millimetres, and times 10 gives micrometres two fields below.
    h.i32(static_cast<int32_t>(std::lround(width_ / 100.0))), h.i32(static_cast<int32_t>(std::lround(height_ / 100.0)));
    h.u32(0), h.u32(0), h.u32(0);  // no pixel format, no OpenGL
    h.i32(width_ * 10), h.i32(height_ * 10);  // micrometres
    for (char16_t c : description_) h.u16(c);
    h.pad();
    std::vector<uint8_t> out = std::move(h.b);
    out.insert(out.end(), body_.begin(), body_.end());
    body_.clear();
    return out;
}

// ------------------------------------------------------------ demonstration page

std::vector<uint8_t> blank_page(const std::vector<std::vector<uint8_t>>& comments, int32_t width_himetric,
                                int32_t height_himetric, int dpi) {
    // A page with no drawing, only the given comments, in order.
    EmfWriter w(width_himetric, height_himetric, dpi);
    for (const auto& c : comments) w.comment(c);
    return w.finish();
}

std::vector<uint8_t> demo_page(int page, int pages, int32_t width_himetric, int32_t height_himetric, int dpi) {
    using namespace std::string_literals;
    // The string literals keep their embedded NULs: an application name, a title, then two NULs to
    // end the list. description_application returns the first part.
    const std::string description = "Nuvexa PDF\0Demonstration page "s + std::to_string(page) + "\0\0"s;
    EmfWriter w(width_himetric, height_himetric, dpi, description);
    const double px = dpi / 25.4;  // pixels per millimetre
    // Converts millimetres to device pixels; at 600 dpi, mm(20) = 472.
    auto mm = [px](double v) { return static_cast<int32_t>(std::lround(v * px)); };
    // Negative heights mean character height in points. For example, pt(20) at 600 dpi is -(20 *
    // 600 / 72) = -167.
    auto pt = [dpi](double points) { return -static_cast<int32_t>(std::lround(points * dpi / 72.0)); };

    w.set_bk_mode(TRANSPARENT);
    w.set_text_align(TA_BASELINE);
    LogFont heading;
    heading.height = pt(20);
    heading.weight = FW_BOLD;
    heading.face_name = "Arial";
    const uint32_t f_heading = w.create_font(heading);
    w.select_object(f_heading);
    w.set_text_color(RGB(0, 0, 0x80));
    w.text_out_measured(mm(20), mm(30), "Page " + std::to_string(page) + " of " + std::to_string(pages));

    LogFont body;
    body.height = pt(11);
    body.weight = FW_NORMAL;
    body.face_name = "Times New Roman";
    const uint32_t f_body = w.create_font(body);
    w.select_object(f_body);
    w.set_text_color(RGB(0, 0, 0));
    w.text_out_measured(mm(20), mm(42), "This demonstration page was printed to the Nuvexa PDF printer.");
    w.text_out_measured(mm(20), mm(48), "Its text stays text: it can be searched and selected in the PDF.");

    LogFont mono;
    mono.height = pt(9);
    mono.face_name = "Courier New";
    mono.pitch_and_family = FIXED_PITCH | FF_MODERN;
    const uint32_t f_mono = w.create_font(mono);
    w.select_object(f_mono);
    w.text_out_measured(mm(20), mm(56), "Fixed pitch: 0123456789 ABCDEF");

    LogFont deco = body;
    deco.italic = 1;
    deco.underline = 1;
    const uint32_t f_deco = w.create_font(deco);
    w.select_object(f_deco);
    w.set_text_color(RGB(0x80, 0, 0));
    w.text_out_measured(mm(20), mm(64), "Italic and underlined");
    LogFont strike = body;
    strike.strike_out = 1;
    const uint32_t f_strike = w.create_font(strike);
    w.select_object(f_strike);
    w.text_out_measured(mm(110), mm(64), "Struck out");

    // Lines: solid, dashed, thick.
    const uint32_t thin = w.create_pen(PS_SOLID, 0, RGB(0, 0, 0));
    w.select_object(thin);
    w.move_to(mm(20), mm(72));
    w.line_to(mm(190), mm(72));
    // Geometric pens take a width in device units, here half a millimetre, and flat ends.
    const uint32_t dashed = w.ext_create_pen(PS_GEOMETRIC | PS_DASH | PS_ENDCAP_FLAT, mm(0.5), RGB(0, 0x60, 0));
    w.select_object(dashed);
    w.move_to(mm(20), mm(76));
    w.line_to(mm(190), mm(76));
    const uint32_t thick = w.create_pen(PS_SOLID, mm(1.2), RGB(0x40, 0x40, 0x40));
    w.select_object(thick);
    w.polyline({{mm(20), mm(84)}, {mm(60), mm(80)}, {mm(100), mm(88)}, {mm(140), mm(80)}, {mm(190), mm(84)}});

    // Shapes.
    const uint32_t outline = w.create_pen(PS_SOLID, mm(0.4), RGB(0, 0, 0));
    w.select_object(outline);
    const uint32_t yellow = w.create_brush(BS_SOLID, RGB(0xFF, 0xE0, 0x40));
    w.select_object(yellow);
    w.rectangle({mm(20), mm(95), mm(60), mm(125)});
    const uint32_t blue = w.create_brush(BS_SOLID, RGB(0x40, 0x80, 0xE0));
    w.select_object(blue);
    w.round_rect({mm(70), mm(95), mm(110), mm(125)}, {mm(8), mm(8)});
    // The stock null brush makes the ellipse outline only; stock handles are not deleted at the
    // end.
    w.select_object(EmfWriter::stock(NULL_BRUSH));
    w.ellipse({mm(120), mm(95), mm(160), mm(125)});
    const uint32_t green = w.create_brush(BS_SOLID, RGB(0x30, 0xB0, 0x50));
    w.select_object(green);
    // The pie's radials run from the right middle to the top middle of its box.
    w.pie({mm(165), mm(95), mm(195), mm(125)}, {mm(195), mm(110)}, {mm(180), mm(95)});
    const uint32_t hatch = w.create_brush(BS_HATCHED, RGB(0xC0, 0, 0), HS_DIAGCROSS);
    w.select_object(hatch);
    w.polygon({{mm(20), mm(160)}, {mm(45), mm(132)}, {mm(70), mm(160)}});

    // A bitmap: a colour ramp.
    const int bw = 64, bh = 32;
    std::vector<uint32_t> ramp(bw * bh);
    for (int y = 0; y < bh; ++y)
        for (int x = 0; x < bw; ++x)
            ramp[y * bw + x] = (uint32_t(x * 4) << 16) | (uint32_t(y * 8) << 8) | uint32_t(255 - x * 4);  // 0x00RRGGBB
    w.stretch_dibits(mm(80), mm(132), mm(50), mm(25), make_dib(bw, bh, 24, ramp));

    // Rotated text.
    LogFont rotated = heading;
    rotated.height = pt(14);
    rotated.escapement = 300;  // 30 degrees
    rotated.orientation = 300;
    const uint32_t f_rot = w.create_font(rotated);
    w.select_object(f_rot);
    w.set_text_color(RGB(0x60, 0, 0x60));
    w.text_out(mm(140), mm(160), "Rotated text");

    // Every created object is deleted before finish, the stock one excepted.
    for (uint32_t h : {f_heading, f_body, f_mono, f_deco, f_strike, f_rot, thin, dashed, thick, outline, yellow, blue, green, hatch})
        w.delete_object(h);
    return w.finish();
}

}  // namespace platform::gdi

// ------------------------------------------------------------ costly pages

namespace platform::gdi {

namespace {

// The clip path of the clip pages: an ellipse a little inside the page,
// its outline slightly wavy.
void clip_path_near_edges(EmfWriter& w, int points) {
    // Needs points > 0. Alternate points sit at 0.98 and 0.99 of the half size, so the outline
    // stays close to the page edge.
    const int32_t width = w.device_width(), height = w.device_height();
    const double cx = width / 2.0, cy = height / 2.0;
    std::vector<PointL> edge;
    edge.reserve(static_cast<size_t>(points));
    for (int i = 0; i < points; ++i) {
        const double a = 2 * 3.14159265358979323846 * i / points, r = 0.98 + 0.01 * (i % 2);
        edge.push_back({static_cast<int32_t>(cx + r * cx * std::cos(a)), static_cast<int32_t>(cy + r * cy * std::sin(a))});
    }
    w.begin_path();
    w.polygon(edge);
    w.end_path();
    // The path becomes the clip, combined with the current one by AND.
    w.select_clip_path(RGN_AND);
}

}  // namespace

std::vector<uint8_t> huge_bitmaps_page(int count, int32_t side) {
    EmfWriter w(21000, 29700, 600);
    Dib dib;
    // The header declares a side-by-side bitmap of 8-bit RLE, but only 2 bytes of data, so a
    // reader sizes the bitmap from the header alone.
    dib.info = info_header(side, side, 8, BI_RLE8, 2, 256);
    for (int i = 0; i < 256; ++i) {
        const uint8_t grey = static_cast<uint8_t>(i);
        dib.info.insert(dib.info.end(), {grey, grey, grey, 0});
    }
    // The single code ends the bitmap at once, leaving every pixel unset.
    dib.bits = {0, 1};  // end of bitmap
    for (int i = 0; i < count; ++i) w.stretch_dibits(0, 0, w.device_width(), w.device_height(), dib);
    return w.finish();
}

std::vector<uint8_t> saved_clips_page(int clip_paths, int saves) {
    EmfWriter w(21000, 29700, 600);
    for (int i = 0; i < clip_paths; ++i) {
        w.begin_path();
        // Each rectangle is one pixel smaller on every side than the last, so the clips nest.
        w.rectangle({i, i, w.device_width() - i, w.device_height() - i});
        w.end_path();
        w.select_clip_path(RGN_AND);
    }
    // The saved states are never restored, so they all stay on the stack until the end.
    for (int i = 0; i < saves; ++i) w.save_dc();
    w.text_out(600, 600, "Saved states");
    return w.finish();
}

std::vector<uint8_t> scanned_page(int32_t width_himetric, int32_t height_himetric, int band) {
    EmfWriter w(width_himetric, height_himetric, 600);
    const int32_t width = w.device_width(), height = w.device_height();
    // One bit per pixel, rows padded to whole 32-bit words.
    const size_t stride = ((static_cast<size_t>(width) + 31) / 32) * 4;
    Dib dib;
    dib.info = info_header(width, height, 1, BI_RGB, static_cast<uint32_t>(stride * height), 2);
    dib.info.insert(dib.info.end(), {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0});  // 0 black, 1 white
    // Every bit starts at 1, white by the palette; black bands then clear whole rows.
    dib.bits.assign(stride * height, 0xFF);
    for (int32_t y = 0; y < height; ++y) {
        // Needs band > 0. Rows alternate in groups of `band`, starting black at the top: with band
        // 8, rows 0-7 are black and 8-15 white.
        if ((y / band) % 2 != 0) continue;
        // Bottom-up rows: row y from the top is stored at height - 1 - y.
        std::fill_n(dib.bits.begin() + static_cast<std::ptrdiff_t>(stride * (height - 1 - y)), stride, 0);
    }
    w.stretch_dibits(0, 0, width, height, dib);
    return w.finish();
}

std::vector<uint8_t> clip_changes_page(int points, int changes) {
    EmfWriter w(21000, 29700, 600);
    const int32_t width = w.device_width(), height = w.device_height();
    clip_path_near_edges(w, points);
    for (int i = 0; i < changes; ++i) {
        // The inset grows one pixel per change but stops at a third of the shorter side, so the
        // rectangle never turns empty.
        const int32_t in = std::min(i, std::min(width, height) / 3);
        // Each intersection is saved first, so the states nest as deep as `changes`.
        w.save_dc();
        w.intersect_clip_rect({in, in, width - in, height - in});
    }
    w.select_object(w.create_brush(BS_SOLID, RGB(0xFF, 0, 0)));
    w.select_object(EmfWriter::stock(NULL_PEN));
    w.rectangle({0, 0, width, height});
    return w.finish();
}

std::vector<uint8_t> clip_and_draw_page(int points, int changes) {
    EmfWriter w(21000, 29700, 600);
    const int32_t width = w.device_width(), height = w.device_height();
    clip_path_near_edges(w, points);
    w.select_object(w.create_brush(BS_SOLID, RGB(0xFF, 0, 0)));
    w.select_object(EmfWriter::stock(NULL_PEN));
    for (int i = 0; i < changes; ++i) {
        const int32_t in = std::min(i, std::min(width, height) / 3);
        // Without saves, every intersection narrows the clip left by the last, and a full-page
        // rectangle is drawn after each.
        w.intersect_clip_rect({in, in, width - in, height - in});
        w.rectangle({0, 0, width, height});
    }
    return w.finish();
}

std::vector<uint8_t> drawn_under_a_clip_page(int points, int drawings) {
    EmfWriter w(21000, 29700, 600);
    clip_path_near_edges(w, points);
    w.select_object(w.create_brush(BS_SOLID, RGB(0xFF, 0, 0)));
    w.select_object(EmfWriter::stock(NULL_PEN));
    // 100-pixel squares step along, wrapping after 2000 in x and 3000 in y, all under the same
    // clip path.
    for (int i = 0; i < drawings; ++i) w.rectangle({1000 + i % 2000, 1000 + i % 3000, 1100 + i % 2000, 1100 + i % 3000});
    return w.finish();
}

std::vector<uint8_t> dashed_lines_page(int lines) {
    EmfWriter w(21000, 29700, 600);
    const int32_t width = w.device_width(), height = w.device_height();
    w.select_object(w.create_pen(PS_DASH, 0, RGB(0, 0, 0)));
    for (int i = 0; i < lines; ++i) {
        // Lines are spread evenly from row 0 to the last row; with one line, the divisor is kept
        // at 1 and the line sits at 0.
        const auto y = static_cast<int32_t>(int64_t(i) * (height - 1) / std::max(1, lines - 1));
        // The 16-bit form is used; page coordinates at 600 dpi fit it.
        w.polyline({{0, y}, {width, y}}, true);
    }
    return w.finish();
}

std::vector<uint8_t> png_page(int side) {
    EmfWriter w(21000, 29700, 600);
    // A 50-pixel checkerboard of two colours, with no alpha and no interlacing.
    const Dib png = make_png_dib(side, side, [](int x, int y) { return ((x / 50 + y / 50) % 2) ? 0x2050A0u : 0xF0E0C0u; });
    w.stretch_dibits(0, 0, w.device_width(), w.device_height(), png);
    return w.finish();
}

std::vector<uint8_t> short_dashed_lines_page(int lines) {
    EmfWriter w(21000, 29700, 600);
    const int32_t height = w.device_height();
    w.select_object(w.create_pen(PS_DASH, 0, RGB(0, 0, 0)));
    // 18 dashes per row, 240 long at a 260 pitch; rows are the line count divided by 18, rounded
    // up.
    const int rows = std::max(1, (lines + 17) / 18);
    for (int i = 0; i < lines; ++i) {
        const auto x = static_cast<int32_t>(i % 18 * 260);
        const auto y = static_cast<int32_t>(int64_t(i / 18) * (height - 1) / rows);
        w.polyline({{x, y}, {x + 240, y}}, true);
    }
    return w.finish();
}

std::vector<uint8_t> dashed_zigzag_page(int dashes) {
    EmfWriter w(21000, 29700, 600);
    const int32_t width = w.device_width(), height = w.device_height();
    w.select_object(w.create_pen(PS_DASH, 0, RGB(0, 0, 0)));
    // The number of crossings is at least 1, so the y step below never divides by zero.
    const int crossings = std::max(1, dashes / 207);
    std::vector<PointL> zigzag;
    zigzag.reserve(static_cast<size_t>(crossings) + 1);
    for (int i = 0; i <= crossings; ++i)
        zigzag.push_back({i % 2 ? width : 0, static_cast<int32_t>(100 + int64_t(i) * (height - 200) / crossings)});
    w.polyline(zigzag, true);
    return w.finish();
}

std::vector<uint8_t> rotated_clips_page(int paths) {
    EmfWriter w(21000, 29700, 600);
    // With cos 0.8 and sin 0.6 this is a pure rotation (a 3-4-5 triangle), shifted 2400 pixels
    // right.
    w.set_world_transform({0.8f, 0.6f, -0.6f, 0.8f, 2400, 0});
    w.select_object(w.create_brush(BS_SOLID, RGB(0xFF, 0, 0)));
    w.select_object(EmfWriter::stock(NULL_PEN));
    for (int i = 0; i < paths; ++i) {
        // The inset grows from 0 toward, but never reaching, 1000, so each 4000-pixel clip square
        // stays non-empty.
        const auto in = static_cast<int32_t>(int64_t(i) * 1000 / std::max(1, paths));
        w.save_dc();
        w.intersect_clip_rect({in, in, 4000 - in, 4000 - in});
        w.rectangle({-4000, -4000, 8000, 8000});
    }
    return w.finish();
}

std::vector<uint8_t> anded_clips_page(int paths) {
    EmfWriter w(21000, 29700, 600);
    const int32_t cx = w.device_width() / 2, cy = w.device_height() / 2;
    w.select_object(w.create_brush(BS_SOLID, RGB(0xFF, 0, 0)));
    w.select_object(w.ext_create_pen(PS_GEOMETRIC | PS_SOLID, 6, RGB(0, 0, 0xC0)));
    for (int i = 0; i < paths; ++i) {
        // The centre jitters by up to 18 and 12 pixels while each ellipse shrinks by half a pixel
        // per path.
        const int32_t x = cx + (i % 7) * 3, y = cy + (i % 5) * 3;
        w.begin_path();
        w.ellipse({x - 2000 + i / 2, y - 3000 + i / 2, x + 2000 - i / 2, y + 3000 - i / 2});
        w.end_path();
        // The ellipses are ANDed together, so the clip is their overlap; a small rectangle is
        // drawn under each new clip.
        w.select_clip_path(RGN_AND);
        const int32_t left = cx - 1500 + (i * 37) % 3000, top = cy - 1500 + (i * 53) % 3000;
        w.rectangle({left, top, left + 60, top + 40});
    }
    return w.finish();
}

std::vector<uint8_t> combined_clips_page(int paths) {
    EmfWriter w(21000, 29700, 600);
    const int32_t width = w.device_width(), height = w.device_height();
    w.set_poly_fill_mode(WINDING);
    w.select_object(w.create_brush(BS_SOLID, RGB(0xFF, 0, 0)));
    w.select_object(EmfWriter::stock(NULL_PEN));
    for (int i = 0; i < paths; ++i) {
        // Pentagrams over most of the page, each turned a little further.
        std::vector<PointL> star;
        for (int k = 0; k < 5; ++k) {
            // Stepping four fifths of a circle between points draws a self-crossing pentagram;
            // each star is turned 0.05 radians further.
            const double a = i * 0.05 + k * 4 * 3.14159265358979 / 5;
            star.push_back({static_cast<int32_t>(width / 2 + width * 0.45 * std::sin(a)),
                            static_cast<int32_t>(height / 2 - width * 0.45 * std::cos(a))});
        }
        w.begin_path();
        w.polygon(star);
        w.end_path();
        // The WINDING fill mode makes the star's centre part of the path. Clips alternate between
        // XOR and OR with the previous region.
        w.select_clip_path(i % 2 ? RGN_OR : RGN_XOR);
        // The 200-pixel squares wander across the page by multiplying and taking the remainder, so
        // they stay inside the page.
        const int32_t left = (i * 397) % (width - 200), top = (i * 631) % (height - 200);
        w.rectangle({left, top, left + 200, top + 200});
    }
    return w.finish();
}

std::vector<uint8_t> narrowed_star_page(int points, int changes, bool small) {
    EmfWriter w(21000, 29700, 600);
    const int32_t width = w.device_width(), height = w.device_height();
    const double cx = width / 2.0, cy = height / 2.0, r = std::min(cx, cy) * 0.9, pi = 3.14159265358979323846;
    std::vector<PointL> star;
    star.reserve(static_cast<size_t>(points));
    for (int i = 0; i < points; ++i) {
        // Alternate points sit at the full radius and at 0.8 of it, giving the star's points.
        const double a = 2 * pi * i / points, k = i % 2 ? 1.0 : 0.8;
        star.push_back({static_cast<int32_t>(std::lround(cx + k * r * std::cos(a))),
                        static_cast<int32_t>(std::lround(cy + k * r * std::sin(a)))});
    }
    w.begin_path();
    w.polygon(star);
    w.end_path();
    w.select_clip_path(RGN_AND);
    w.select_object(w.create_brush(BS_SOLID, RGB(0xFF, 0, 0)));
    w.select_object(EmfWriter::stock(NULL_PEN));
    for (int i = 0; i < changes; ++i) {
        const int32_t in = std::min(i, std::min(width, height) / 3);
        w.intersect_clip_rect({in, in, width - in, height - in});
        if (small) {
            // Stepping by the golden-ratio fraction of a turn spreads the small rectangles evenly
            // around the star's outer ring.
            const double a = 2 * pi * 0.618034 * i;
            const auto x = static_cast<int32_t>(std::lround(cx + 0.9 * r * std::cos(a)));
            const auto y = static_cast<int32_t>(std::lround(cy + 0.9 * r * std::sin(a)));
            w.rectangle({x - 30, y - 20, x + 30, y + 20});
        } else {
            w.rectangle({0, 0, width, height});
        }
    }
    return w.finish();
}

std::vector<uint8_t> small_clips_page(int paths, int drawings) {
    EmfWriter w(21000, 29700, 600);
    const double cx = w.device_width() / 2.0, cy = w.device_height() / 2.0, pi = 3.14159265358979323846;
    for (int i = 0; i < paths; ++i) {
        std::vector<PointL> octagon;
        for (int k = 0; k < 8; ++k) {
            // Each octagon's radius grows by half a pixel; ANDed together, the first one, radius
            // 300, bounds the clip.
            const double a = pi / 8 + pi / 4 * k, r = 300 + i / 2.0;
            octagon.push_back({static_cast<int32_t>(std::lround(cx + r * std::cos(a))),
                               static_cast<int32_t>(std::lround(cy + r * std::sin(a)))});
        }
        w.begin_path();
        w.polygon(octagon);
        w.end_path();
        w.select_clip_path(RGN_AND);
    }
    w.select_object(w.create_brush(BS_SOLID, RGB(0xFF, 0, 0)));
    w.select_object(EmfWriter::stock(NULL_PEN));
    for (int i = 0; i < drawings; ++i) {
        // The 20-pixel squares fall inside a 1400-pixel square around the centre, so many lie
        // outside the 300-pixel octagon.
        const auto x = static_cast<int32_t>(cx - 700 + (int64_t(i) * 37) % 1400);
        const auto y = static_cast<int32_t>(cy - 700 + (int64_t(i) * 53) % 1400);
        w.rectangle({x, y, x + 20, y + 20});
    }
    return w.finish();
}

std::vector<uint8_t> star_polygon_page(int points) {
    EmfWriter w(21000, 29700, 600);
    const double cx = w.device_width() / 2.0, cy = w.device_height() / 2.0, r = std::min(cx, cy) * 0.9;
    std::vector<PointL> star;
    star.reserve(static_cast<size_t>(points));
    for (int i = 0; i < points; ++i) {
        // Alternate points at 0.97 of the radius make a ring of fine teeth; drawn with 16-bit
        // points.
        const double a = 2 * 3.14159265358979323846 * i / points, k = i % 2 ? 1.0 : 0.97;
        star.push_back({static_cast<int32_t>(std::lround(cx + k * r * std::cos(a))),
                        static_cast<int32_t>(std::lround(cy + k * r * std::sin(a)))});
    }
    w.select_object(w.create_brush(BS_SOLID, RGB(0x40, 0x80, 0xE0)));
    w.polygon(star, true);
    return w.finish();
}

std::vector<uint8_t> trace_polygon_page(int points) {
    EmfWriter w(21000, 29700, 600);
    const double left = w.device_width() * 0.05, width = w.device_width() * 0.9, mid = w.device_height() / 2.0;
    // A fixed seed gives the same noise each run, so the page is the same every time.
    std::mt19937 noise(58);
    std::vector<PointL> trace;
    trace.reserve(static_cast<size_t>(points));
    for (int i = 0; i < points; ++i) {
        // Seven sine periods of amplitude 2000 across the page, plus noise from -300 to 300.
        const double y = mid + 2000 * std::sin(2 * 3.14159265358979323846 * 7 * i / points) +
                         static_cast<double>(noise() % 601) - 300;
        trace.push_back({static_cast<int32_t>(std::lround(left + width * i / points)),
                         static_cast<int32_t>(std::lround(y))});
    }
    w.select_object(w.create_brush(BS_SOLID, RGB(0x40, 0x80, 0xE0)));
    w.polygon(trace, true);
    return w.finish();
}

std::vector<uint8_t> triangles_page(int count) {
    EmfWriter w(21000, 29700, 600);
    const int per_row = std::max(1, static_cast<int>(std::sqrt(static_cast<double>(count))));
    const int rows = (count + per_row - 1) / per_row;
    // Two triangles share each column step of width tw, so per_row / 2 + 1 steps fill the page
    // width.
    const double tw = static_cast<double>(w.device_width()) / (per_row / 2 + 1), th = static_cast<double>(w.device_height()) / rows;
    auto at = [](double v) { return static_cast<int32_t>(std::lround(v)); };
    std::vector<std::vector<PointL>> triangles;
    triangles.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const int row = i / per_row, col = i % per_row;
        const double x = (col / 2) * tw + (col % 2) * tw / 2, y = row * th;
        // Even columns point up and odd ones point down, filling the gaps between them; all go out
        // in one polygon record with 16-bit points.
        if (col % 2 == 0)
            triangles.push_back({{at(x), at(y + th)}, {at(x + tw / 2), at(y)}, {at(x + tw), at(y + th)}});
        else
            triangles.push_back({{at(x + tw / 2), at(y)}, {at(x + tw * 1.5), at(y)}, {at(x + tw), at(y + th)}});
    }
    w.select_object(w.create_brush(BS_SOLID, RGB(0x30, 0xB0, 0x50)));
    w.poly_polygon(triangles, true);
    return w.finish();
}

}  // namespace platform::gdi
