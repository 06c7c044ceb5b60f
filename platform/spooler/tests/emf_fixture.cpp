#include "platform/spooler/tests/emf_fixture.h"

#include <fstream>
#include <iterator>

namespace spooler_test {

namespace {
void put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void set32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
}  // namespace

std::vector<uint8_t> emf_page(uint8_t fill, int comments, size_t extra_tail) {
    std::vector<uint8_t> b;
    put32(b, 1);    // EMR_HEADER
    put32(b, 88);   // header size
    for (int i = 0; i < 4; ++i) put32(b, 0);                 // bounds
    put32(b, 0), put32(b, 0), put32(b, 20999), put32(b, 29699);  // frame
    put32(b, 0x464D4520);                                    // " EMF"
    put32(b, 0x10000);                                       // version
    put32(b, 0);                                             // nBytes, set below
    put32(b, static_cast<uint32_t>(comments + 2));           // records
    put32(b, 1);                                             // handles, reserved
    put32(b, 0), put32(b, 0), put32(b, 0);                   // description, palette
    put32(b, 4960), put32(b, 7016), put32(b, 210), put32(b, 297);
    for (int c = 0; c < comments; ++c) {
        put32(b, 70);  // EMR_GDICOMMENT
        put32(b, 8 + 4 + 32);
        put32(b, 32);
        for (int i = 0; i < 32; ++i) b.push_back(fill);
    }
    put32(b, 14);  // EMR_EOF
    put32(b, 20);
    put32(b, 0), put32(b, 16), put32(b, 20);
    set32(b, 48, static_cast<uint32_t>(b.size()));
    for (size_t i = 0; i < extra_tail; ++i) b.push_back(0xEE);
    return b;
}

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
           (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

std::vector<uint8_t> file_bytes(const std::string& host_path) {
    std::ifstream f(host_path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace spooler_test
