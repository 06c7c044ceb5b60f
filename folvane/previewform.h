// The page-measuring form: the engine's hidden window "EMF Viewer" with its
// picture box `emf`. get_dpi loads a page's metafile into the box, which
// takes the picture's natural size, and reads that size in five units.
//
// No window is needed: the natural size of a metafile picture is its
// header's frame (0.01 mm) in whole pixels of a display of 72 pixels per
// inch, so a pixel is a point. The other units follow from the pixels;
// every value is rounded to the nearest whole number, a half to the even
// one (an A4 page gives 595 x 842 points, 8 x 12 inches, 210 x 297 mm).
#pragma once

#include <cstdint>
#include <string>

#include "platform/gdi/picture.h"

namespace folvane {

class previewform {
public:
    static constexpr const char* caption = "EMF Viewer";
    // The display resolution the pixel measures assume.
    static constexpr int pixels_per_inch = 72;

    // The measures of the last get_dpi (width and height), 0 until then.
    int32_t xpoint = 0, ypoint = 0;  // points
    int32_t xdot = 0, ydot = 0;      // display pixels
    int32_t xinch = 0, yinch = 0;    // inches
    int32_t xmm = 0, ymm = 0;        // millimetres
    int32_t xtwip = 0, ytwip = 0;    // twips

    // Measures the metafile at `ipath` (a Windows path). A file that cannot
    // be loaded as a picture gives 0 for every measure. The picture box is
    // empty afterwards.
    void get_dpi(const std::string& ipath);
    // Clears the picture box, then loads the picture file into it.
    void load_image(const std::string& ipath);
    // Clears the picture box.
    void unload_image();

    // The picture box.
    const platform::gdi::Picture& emf() const { return emf_; }

private:
    platform::gdi::Picture emf_;
};

}  // namespace folvane
