#include "platform/gdi/emf_extent.h"

namespace platform::gdi {

namespace {
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
}  // namespace

uint64_t metafile_extent(std::span<const uint8_t> data) {
    // The record type, its size, the signature at 40 and the byte count at 48.
    if (data.size() < 52) return 0;
    const uint8_t* d = data.data();
    if (le32(d) != 1 || d[41] != 'E' || d[42] != 'M' || d[43] != 'F') return 0;
    const uint32_t header_size = le32(d + 4), bytes = le32(d + 48);
    if (header_size < 88 || bytes < header_size) return 0;
    return bytes;
}

}  // namespace platform::gdi
