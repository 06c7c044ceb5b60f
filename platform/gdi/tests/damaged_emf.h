// Metafiles damaged the ways a bad disk or a bad copy damages them, made
// from the writer's own pages, for the tests that a damaged page is refused
// and a merely unusual one still drawn; and pages the player cannot draw
// whole within a page's budget, or as they ask, refused the same way.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/gdi/emf.h"
#include "platform/gdi/emf_writer.h"

namespace platform::gdi::testing {

// A page of `lines` lines, each a MOVETOEX and a LINETO (16 bytes each), so
// that a changed record size lands on a later record boundary.
inline std::vector<uint8_t> lines_page(int lines = 400) {
    EmfWriter w(21000, 29700, 600);
    w.select_object(w.create_pen(PS_SOLID, 4, 0));
    for (int i = 0; i < lines; ++i) {
        w.move_to(600, 600 + 20 * i);
        w.line_to(4000, 600 + 20 * i);
    }
    return w.finish();
}

// A page mapped as applications map it (SETMAPMODE, SETWINDOWORGEX as
// record 2, SETWINDOWEXTEX as record 3, the viewport) with lines drawn in
// its logical units: a window extent lost leaves the lines far off the page.
inline std::vector<uint8_t> mapped_page(int lines = 50) {
    EmfWriter w(21000, 29700, 600);
    w.set_map_mode(MM_ANISOTROPIC);
    w.set_window_org(0, 0);
    w.set_window_ext(2100, 2970);
    w.set_viewport_ext(w.device_width(), w.device_height());
    w.select_object(w.create_pen(PS_SOLID, 4, 0));
    for (int i = 0; i < lines; ++i) {
        w.move_to(100, 100 + 40 * i);
        w.line_to(2000, 100 + 40 * i);
    }
    return w.finish();
}

// A small page the player stops on: 50 dashed lines zigzagging across the
// page, each of more dashes than a page's work allows (a pen whose dashes
// are a 25th of a pixel, 30 million of them a line).
inline std::vector<uint8_t> endless_dashes_page() {
    EmfWriter w(21000, 29700, 600);
    const int32_t width = w.device_width(), height = w.device_height();
    w.set_world_transform({0.01f, 0, 0, 0.01f, 0, 0});
    w.select_object(w.ext_create_pen(PS_GEOMETRIC | PS_DASH | PS_ENDCAP_FLAT, 1, RGB(0, 0, 0)));
    for (int i = 0; i < 50; ++i) {
        std::vector<PointL> zigzag;
        for (int k = 0; k <= 240; ++k) zigzag.push_back({k % 2 ? width * 100 : 0, (i * height / 50 + k) * 100});
        w.polyline(zigzag);
    }
    return w.finish();
}

// A page of `saves` saved states (SAVEDC) in the middle of a page: the
// brush is red for those saved before the 100,000th (a play keeps 100,000
// states), blue for the 100,000th, yellow for the 100,001st and green after
// the last; then RESTOREDC `restore` (none when 0) and a rectangle over the
// middle of the page in the brush restored. Restoring the 100,001st
// stops the player.
inline std::vector<uint8_t> saved_states_page(int saves = 100'001, int32_t restore = -1) {
    EmfWriter w(21000, 29700, 600);
    w.select_object(EmfWriter::stock(NULL_PEN));
    const uint32_t red = w.create_brush(BS_SOLID, RGB(0xFF, 0, 0)), blue = w.create_brush(BS_SOLID, RGB(0, 0, 0xFF)),
                   yellow = w.create_brush(BS_SOLID, RGB(0xFF, 0xFF, 0)), green = w.create_brush(BS_SOLID, RGB(0, 0xFF, 0));
    w.select_object(red);
    for (int i = 1; i <= saves; ++i) {
        if (i == 100'000) w.select_object(blue);
        if (i == 100'001) w.select_object(yellow);
        w.save_dc();
    }
    w.select_object(green);
    if (restore) w.restore_dc(restore);
    w.rectangle({w.device_width() / 4, w.device_height() / 4, w.device_width() * 3 / 4, w.device_height() * 3 / 4});
    return w.finish();
}

inline void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// A 24-bit bitmap whose header claims `width` x `height` pixels while its
// data holds only `bytes` bytes.
inline Dib claiming(int32_t width, int32_t height, size_t bytes = 64) {
    Dib d = make_dib(1, 1, 24, {0xFF0000});
    put32(d.info, 4, static_cast<uint32_t>(width));
    put32(d.info, 8, static_cast<uint32_t>(height));
    d.bits.assign(bytes, 0x80);
    return d;
}

// A BI_PNG bitmap whose image header claims `width` x `height` pixels (its
// checksum made anew) over the image data it holds.
inline Dib claiming_png(Dib png, uint32_t width, uint32_t height) {
    for (int i = 0; i < 4; ++i) {
        png.bits[16 + i] = static_cast<uint8_t>(width >> (24 - 8 * i));
        png.bits[20 + i] = static_cast<uint8_t>(height >> (24 - 8 * i));
    }
    uint32_t crc = 0xFFFFFFFFu;  // over the chunk's type and data
    for (size_t i = 12; i < 12 + 4 + 13; ++i) {
        crc ^= png.bits[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    crc = ~crc;
    for (int i = 0; i < 4; ++i) png.bits[29 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    return png;
}

// Where record `index` (0 = the header) of a whole metafile starts.
inline size_t record_offset(const std::vector<uint8_t>& emf, size_t index) {
    return EmfFile::parse(emf).records().at(index).offset;
}

// The metafile with the size of record `index` set to `size`.
inline std::vector<uint8_t> with_record_size(std::vector<uint8_t> emf, size_t index, uint32_t size) {
    put32(emf, record_offset(emf, index) + 4, size);
    return emf;
}

// The metafile with byte `byte` (0..3) of record `index`'s size set to `value`.
inline std::vector<uint8_t> with_size_byte(std::vector<uint8_t> emf, size_t index, int byte, uint8_t value) {
    emf[record_offset(emf, index) + 4 + byte] = value;
    return emf;
}

// The metafile whose MOVETOEX record `index` claims the size of itself and
// the `skipped` records after it: the walk lands on a later record boundary.
inline std::vector<uint8_t> skipping(std::vector<uint8_t> emf, size_t index, size_t skipped) {
    const EmfFile f = EmfFile::parse(emf);
    uint32_t size = 0;
    for (size_t i = index; i <= index + skipped; ++i) size += f.records().at(i).size;
    return with_record_size(std::move(emf), index, size);
}

// The metafile whose header counts one record fewer than it holds, as some
// writers leave it.
inline std::vector<uint8_t> one_record_uncounted(std::vector<uint8_t> emf) {
    put32(emf, 52, get32(emf, 52) - 1);
    return emf;
}

// The metafile with `n` zero bytes after its end-of-file record, counted in
// its header's byte count.
inline std::vector<uint8_t> padded(std::vector<uint8_t> emf, uint32_t n) {
    emf.resize(emf.size() + n, 0);
    put32(emf, 48, get32(emf, 48) + n);
    return emf;
}

}  // namespace platform::gdi::testing
