#include "folvane/previewform.h"

#include <algorithm>
#include <cstdint>

namespace folvane {

namespace {

// num / den (den > 0) to the nearest whole number, a half to the even one,
// in whole numbers, so that a measure of exactly a half is never missed.
int32_t round_half_even(int64_t num, int64_t den) {
    int64_t q = num / den, r = num % den;
    if (r < 0) r += den, --q;
    if (2 * r > den || (2 * r == den && (q & 1))) ++q;
    return static_cast<int32_t>(std::clamp<int64_t>(q, INT32_MIN, INT32_MAX));
}

}  // namespace

void previewform::get_dpi(const std::string& ipath) {
    load_image(ipath);
    // The box's drawing area: the picture at its natural size in whole
    // pixels (an empty box has none). A pixel is 2540 / ppi hundredths of a
    // millimetre; a millimetre is ppi / 25.4 = 10 ppi / 254 pixels.
    constexpr int64_t ppi = pixels_per_inch;
    const int64_t h = round_half_even(std::max(0, emf_.height()) * ppi, 2540);
    const int64_t w = round_half_even(std::max(0, emf_.width()) * ppi, 2540);
    ypoint = round_half_even(h * 72, ppi);
    xpoint = round_half_even(w * 72, ppi);
    ydot = static_cast<int32_t>(h);
    xdot = static_cast<int32_t>(w);
    yinch = round_half_even(h, ppi);
    xinch = round_half_even(w, ppi);
    ymm = round_half_even(h * 254, ppi * 10);
    xmm = round_half_even(w * 254, ppi * 10);
    ytwip = round_half_even(h * 1440, ppi);
    xtwip = round_half_even(w * 1440, ppi);
    unload_image();
}

void previewform::load_image(const std::string& ipath) {
    emf_.clear();
    emf_.load_file(ipath);
}

void previewform::unload_image() { emf_.clear(); }

}  // namespace folvane
