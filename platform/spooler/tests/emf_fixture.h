// Small EMF pages for the spooler's tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace spooler_test {

// A valid EMF page: header, `comments` comment records whose bytes are all
// `fill`, and EMR_EOF. `extra_tail` bytes of garbage follow the metafile
// (they are not part of it: nBytes stops before them).
std::vector<uint8_t> emf_page(uint8_t fill, int comments = 1, size_t extra_tail = 0);

uint32_t le32(const std::vector<uint8_t>& b, size_t at);

// The bytes of a host file.
std::vector<uint8_t> file_bytes(const std::string& host_path);

}  // namespace spooler_test
