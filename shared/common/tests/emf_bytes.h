// Hand-made EMF and spool bytes for the splitter's tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace common_tests {

using Bytes = std::vector<uint8_t>;

inline void put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// One EMF: a 108-byte header record, `filler` bytes of a comment record
// (filled with `fill`), and the end-of-file record.
inline Bytes emf_page(size_t filler, uint8_t fill = 0x55) {
    Bytes b;
    put32(b, 1);    // EMR_HEADER
    put32(b, 108);  // record size
    for (int i = 0; i < 8; ++i) put32(b, 0);  // bounds and frame
    b.insert(b.end(), {' ', 'E', 'M', 'F'});  // signature at 40
    put32(b, 0x10000);                        // version
    put32(b, 0);                              // nBytes at 48, set below
    put32(b, 3);                              // records
    while (b.size() < 108) b.push_back(0);
    put32(b, 70);  // EMR_GDICOMMENT
    put32(b, static_cast<uint32_t>(12 + filler));
    put32(b, static_cast<uint32_t>(filler));
    b.insert(b.end(), filler, fill);
    put32(b, 14);  // EMR_EOF
    put32(b, 20);
    put32(b, 0);
    put32(b, 0);
    put32(b, 20);
    const uint32_t n = static_cast<uint32_t>(b.size());
    for (int i = 0; i < 4; ++i) b[48 + i] = static_cast<uint8_t>(n >> (8 * i));
    return b;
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
