// Fuzz target: the metafile reader and the player. Any input must parse and
// play without crashing, hanging or reading out of bounds, and the player
// must never leave the cairo context in an error state.
#include <cairo-pdf.h>
#include <cairo.h>

#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/gdi/emf.h"
#include "platform/gdi/picture.h"
#include "platform/gdi/player.h"

using namespace platform::gdi;

namespace {

void play_on(cairo_surface_t* s, const EmfFile& f, bool in_rect) {
    cairo_t* cr = cairo_create(s);
    if (in_rect) {
        PlayOptions o;
        o.min_line_width = 1;
        play_emf_in_rect(f, cr, 0, 0, 48, 64, o);
    } else {
        cairo_matrix_t m;
        cairo_matrix_init_scale(&m, 0.12, 0.12);  // a 600 dpi page onto points
        play_emf(f, cr, m);
    }
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) std::abort();
    cairo_destroy(cr);
}

cairo_status_t discard(void*, const unsigned char*, unsigned int) { return CAIRO_STATUS_SUCCESS; }

}  // namespace

// fontconfig keeps its configuration, loaded once, for the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:FcInitLoadConfigAndFonts\nleak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const EmfFile f = EmfFile::parse(std::span<const uint8_t>(data, size));
    if (!f.valid()) return 0;
    (void)f.header().frame_in_device();
    for (const auto& r : f.records()) {
        RecordView v = f.record(r);
        (void)v.u32(v.size() - 4);
    }
    // A small image, as the preview draws it.
    cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 48, 64);
    play_on(img, f, true);
    cairo_surface_destroy(img);
    // A vector target, as the PDF drawing library draws it.
    cairo_rectangle_t page{0, 0, 595, 842};
    cairo_surface_t* rec = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &page);
    play_on(rec, f, false);
    cairo_surface_destroy(rec);
    // The PDF surface itself, which may fall back to images for some drawing.
    cairo_surface_t* pdf = cairo_pdf_surface_create_for_stream(discard, nullptr, 595, 842);
    play_on(pdf, f, false);
    cairo_surface_finish(pdf);
    if (cairo_surface_status(pdf) != CAIRO_STATUS_SUCCESS) std::abort();
    cairo_surface_destroy(pdf);
    return 0;
}
