/*
 * Provides the byte buffers the spooler tests compare against. It builds EMF pages through the GDI
 * writer, optionally padded with trailing bytes. It also reads little-endian 32-bit words and
 * loads whole host files.
 */
#include "platform/spooler/tests/emf_fixture.h"

#include <fstream>
#include <iterator>

#include "platform/gdi/emf_writer.h"

namespace spooler_test {

std::vector<uint8_t> emf_page(uint8_t fill, int comments, size_t extra_tail) {
    // One payload per comment record, each 32 bytes all equal to `fill`; a count of 0 gives a page
    // with no comment records.
    const std::vector<std::vector<uint8_t>> data(static_cast<size_t>(comments), std::vector<uint8_t>(32, fill));
    std::vector<uint8_t> b = platform::gdi::blank_page(data);
    // The 0xEE bytes go after the writer's output, so the nBytes field in the header does not
    // count them.
    b.insert(b.end(), extra_tail, 0xEE);
    return b;
}

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    // The byte at `at` is least significant: bytes 01 00 01 00 give 0x00010001. There is no bounds
    // check, so at + 3 must lie inside `b`.
    return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
           (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

std::vector<uint8_t> file_bytes(const std::string& host_path) {
    std::ifstream f(host_path, std::ios::binary);
    // If the file cannot be opened, both iterators compare equal at once and the result is an
    // empty vector.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace spooler_test
