// The engine's page measuring: the natural size of one page's EMF file, in
// points, as the page-measuring form gives it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace folvane {

class PageMeasure {
public:
    PageMeasure();
    ~PageMeasure();
    // Measures the EMF file at `path` (a Windows path); an unreadable file
    // gives 0 x 0.
    void get_dpi(const std::string& path);
    int32_t xpoint = 0;  // width in points
    int32_t ypoint = 0;  // height in points
};

}  // namespace folvane
