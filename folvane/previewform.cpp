#include "folvane/previewform.h"

#include <cmath>

namespace folvane {

namespace {

// The nearest whole number, a half to the even one.
int32_t round_half_even(double v) {
    const double f = std::floor(v);
    const double d = v - f;
    double r = f;
    if (d > 0.5 || (d == 0.5 && std::fmod(f, 2.0) != 0)) r = f + 1;
    if (r > INT32_MAX) return INT32_MAX;
    if (r < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(r);
}

}  // namespace

void previewform::get_dpi(const std::string& ipath) {
    load_image(ipath);
    // The box's drawing area: the picture at its natural size in whole
    // pixels (an empty box has none).
    const double ppi = pixels_per_inch;
    const int32_t h = round_half_even(std::max(0, emf_.height()) / 2540.0 * ppi);
    const int32_t w = round_half_even(std::max(0, emf_.width()) / 2540.0 * ppi);
    ypoint = round_half_even(h * 72.0 / ppi);
    xpoint = round_half_even(w * 72.0 / ppi);
    ydot = h;
    xdot = w;
    yinch = round_half_even(h / ppi);
    xinch = round_half_even(w / ppi);
    ymm = round_half_even(h * 25.4 / ppi);
    xmm = round_half_even(w * 25.4 / ppi);
    ytwip = round_half_even(h * 1440.0 / ppi);
    xtwip = round_half_even(w * 1440.0 / ppi);
    unload_image();
}

void previewform::load_image(const std::string& ipath) {
    emf_.clear();
    emf_.load_file(ipath);
}

void previewform::unload_image() { emf_.clear(); }

}  // namespace folvane
