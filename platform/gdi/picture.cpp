/*
 * Reads an enhanced metafile into a shared, immutable EmfFile, sizes it by its header's frame, and
 * renders it by playing it with play_emf_in_rect onto a fresh cairo image surface. The surface's
 * pixels are then copied into an Image. Loading replaces the held metafile only when the new one
 * parses as valid; a failed load leaves the picture empty. GetEnhMetaFileDescription parses a file
 * independently of any Picture.
 */
#include "platform/gdi/picture.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/gdi/gdi.h"

#include <cairo.h>

#include "platform/files/files.h"

namespace platform::gdi {

uint32_t Image::pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return 0;
    uint32_t v;
    // The offset is y rows of `stride` bytes plus 4 bytes per pixel, computed in size_t so large
    // rows cannot overflow int; for example x=2, y=1, stride=400 gives byte 408.
    std::memcpy(&v, pixels.data() + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4, 4);
    return v;
}

bool Image::write_png(const std::filesystem::path& host_path) const {
    if (width <= 0 || height <= 0) return false;
    // The surface wraps the image's own pixels without copying, so `stride` must be the one those
    // pixels were laid out with.
    cairo_surface_t* s = cairo_image_surface_create_for_data(const_cast<unsigned char*>(pixels.data()),
                                                             CAIRO_FORMAT_ARGB32, width, height, stride);
    const bool ok = cairo_surface_status(s) == CAIRO_STATUS_SUCCESS &&
                    cairo_surface_write_to_png(s, host_path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(s);
    return ok;
}

bool Picture::load_file(std::string_view windows_path) {
    // Cleared first, so a file that cannot be read leaves the picture empty rather than holding
    // the previous metafile.
    clear();
    auto bytes = files::read_all(windows_path);
    return bytes && load_bytes(std::move(*bytes));
}

bool Picture::load_bytes(std::vector<uint8_t> bytes) {
    auto emf = std::make_shared<EmfFile>(EmfFile::parse(std::move(bytes)));
    if (!emf->valid()) {
        clear();
        return false;
    }
    emf_ = std::move(emf);
    return true;
}

int32_t Picture::width() const {
    if (!emf_) return 0;
    const RectL& f = emf_->header().frame;
    // Subtracting in 64 bits avoids overflow: right=INT32_MAX and left=-1 clamp to INT32_MAX.
    return static_cast<int32_t>(std::clamp<int64_t>(int64_t(f.right) - f.left, INT32_MIN, INT32_MAX));
}

int32_t Picture::height() const {
    if (!emf_) return 0;
    const RectL& f = emf_->header().frame;
    return static_cast<int32_t>(std::clamp<int64_t>(int64_t(f.bottom) - f.top, INT32_MIN, INT32_MAX));
}

std::string Picture::damage() const {
    return emf_ && !emf_->whole() ? "the metafile is damaged: " + emf_->damage() : "";
}

std::optional<Image> Picture::render(int width, int height, PlayStats* stats, bool transparent,
                                     std::string* why) const {
    if (why) why->clear();
    if (stats) *stats = PlayStats{};
    // Each side is limited to 32767 pixels.
    if (!emf_ || width <= 0 || height <= 0 || width > 32767 || height > 32767) return std::nullopt;
    if (std::string d = damage(); !d.empty()) {
        if (why) *why = std::move(d);
        return std::nullopt;
    }
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return std::nullopt;
    }
    cairo_t* cr = cairo_create(s);
    if (!transparent) {  // a new image surface is transparent
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
    }
    PlayOptions opt;
    opt.min_line_width = 1.0;
    PlayStats st = play_emf_in_rect(*emf_, cr, 0, 0, width, height, opt);
    if (stats) *stats = st;
    cairo_destroy(cr);
    // A non-empty shortfall means playing stopped short, so the partly drawn surface is thrown
    // away rather than returned.
    if (std::string short_of = shortfall(st); !short_of.empty()) {
        cairo_surface_destroy(s);
        if (why) *why = std::move(short_of);
        return std::nullopt;
    }
    // The flush is needed before the surface's memory is read directly.
    cairo_surface_flush(s);
    Image img;
    img.width = width;
    img.height = height;
    img.stride = cairo_image_surface_get_stride(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    // Copies whole rows including cairo's padding, so the Image keeps cairo's stride.
    img.pixels.assign(data, data + static_cast<size_t>(img.stride) * height);
    cairo_surface_destroy(s);
    return img;
}

}  // namespace platform::gdi

namespace platform::gdi {

std::string GetEnhMetaFileDescription(std::string_view windows_path) {
    auto bytes = files::read_all(windows_path);
    if (!bytes) return "";
    EmfFile f = EmfFile::parse(std::move(*bytes));
    return f.valid() ? f.header().description : "";
}

}  // namespace platform::gdi
