// Helpers shared by the GDI tests: small pages drawn pixel for pixel.
#pragma once

#include <cairo-pdf.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <functional>
#include <vector>

#include "platform/gdi/gdi.h"

namespace gdi_test {

using namespace platform::gdi;

// A 2 x 2 inch page at 100 dpi: 200 x 200 device pixels, which render()
// maps one to one onto a 200 x 200 image.
constexpr int32_t kSide = 5080;  // 0.01 mm
constexpr int kDpi = 100;
constexpr int kPixels = 200;

inline std::vector<uint8_t> page(const std::function<void(EmfWriter&)>& draw) {
    EmfWriter w(kSide, kSide, kDpi);
    draw(w);
    return w.finish();
}

inline Image render(const std::vector<uint8_t>& emf, PlayStats* stats = nullptr, int size = kPixels) {
    Picture p;
    EXPECT_TRUE(p.load_bytes(emf));
    auto img = p.render(size, size, stats);
    EXPECT_TRUE(img.has_value());
    return img ? *img : Image{};
}

// A page drawn onto a white 200 x 200 image with `options`.
struct Drawn {
    std::vector<uint32_t> px;  // 0x00RRGGBB, row by row
    PlayStats stats;
    uint32_t at(int x, int y) const { return px[size_t(y) * kPixels + x]; }
};
inline Drawn draw(const std::vector<uint8_t>& emf, const PlayOptions& options = {}) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kPixels, kPixels);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    Drawn d;
    d.stats = play_emf_in_rect(EmfFile::parse(emf), cr, 0, 0, kPixels, kPixels, options);
    cairo_destroy(cr);
    cairo_surface_flush(s);
    d.px.resize(size_t(kPixels) * kPixels);
    for (int y = 0; y < kPixels; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s) +
                                                            y * cairo_image_surface_get_stride(s));
        for (int x = 0; x < kPixels; ++x) d.px[size_t(y) * kPixels + x] = row[x] & 0xFFFFFF;
    }
    cairo_surface_destroy(s);
    return d;
}

// 0x00RRGGBB of a pixel (the images are opaque).
inline uint32_t rgb_at(const Image& img, int x, int y) { return img.pixel(x, y) & 0xFFFFFF; }

inline bool near_color(uint32_t a, uint32_t b, int tolerance = 8) {
    for (int s = 0; s < 24; s += 8)
        if (std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)) > tolerance) return false;
    return true;
}

constexpr uint32_t kWhite = 0xFFFFFF, kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kBlack = 0;

// A solid brush with no outline, selected.
inline void select_fill(EmfWriter& w, uint32_t colorref) {
    w.select_object(w.create_brush(BS_SOLID, colorref));
    w.select_object(EmfWriter::stock(NULL_PEN));
}

// The standard output of a shell command (the tests' own fixed commands).
inline std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// What the command `tool` prints for a page drawn into a PDF (the PDF's
// name goes between `tool` and `after`). What playing said goes to `stats`.
inline std::string pdf_told(const std::vector<uint8_t>& emf, const std::string& tool, const std::string& after,
                            PlayStats* stats = nullptr) {
    const auto dir = std::filesystem::temp_directory_path() / ("gdi_symbol_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const auto pdf = dir / "symbol.pdf";
    cairo_surface_t* s = cairo_pdf_surface_create(pdf.c_str(), 144, 144);
    cairo_t* cr = cairo_create(s);
    cairo_matrix_t m;
    cairo_matrix_init_scale(&m, 72.0 / kDpi, 72.0 / kDpi);
    const PlayStats st = play_emf(EmfFile::parse(emf), cr, m);
    EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS);
    if (stats) *stats = st;
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    const std::string told = run(tool + " '" + pdf.string() + "' " + after);
    std::filesystem::remove_all(dir);
    return told;
}

// The text of a page drawn into a PDF, as a reader extracts it.
inline std::string pdf_text(const std::vector<uint8_t>& emf, PlayStats* stats = nullptr) {
    return pdf_told(emf, "pdftotext -enc UTF-8", "-", stats);
}

}  // namespace gdi_test
