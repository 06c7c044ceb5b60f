#include "folvane/page_measure.h"

#include <cmath>

#include "platform/gdi/picture.h"

namespace folvane {

PageMeasure::PageMeasure() = default;
PageMeasure::~PageMeasure() = default;

void PageMeasure::get_dpi(const std::string& path) {
    platform::gdi::Picture picture;
    picture.load_file(path);
    // The frame in 0.01 mm at 72 pixels per inch: one pixel is one point.
    xpoint = static_cast<int32_t>(std::nearbyint(picture.width() * 72.0 / 2540.0));
    ypoint = static_cast<int32_t>(std::nearbyint(picture.height() * 72.0 / 2540.0));
}

}  // namespace folvane
