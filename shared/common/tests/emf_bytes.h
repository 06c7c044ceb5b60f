// EMF pages (made by the project's writer) and spool bytes for the splitter's tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/gdi/emf_writer.h"

namespace common_tests {

using Bytes = std::vector<uint8_t>;

// One EMF of the project's writer: the 108-byte header record, one comment
// record of `filler` bytes `fill`, and the end-of-file record.
inline Bytes emf_page(size_t filler, uint8_t fill = 0x55) {
    return platform::gdi::blank_page({Bytes(filler, fill)});
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes r;
    for (const auto& p : parts) r.insert(r.end(), p.begin(), p.end());
    return r;
}

inline Bytes filled(size_t n, uint8_t v) { return Bytes(n, v); }

inline Bytes with_zero(Bytes b) {
    b.push_back(0);
    return b;
}

}  // namespace common_tests
