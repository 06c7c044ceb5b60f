#include "folvane/base64.h"

#include <cstdint>

#include "shared/common/crypto.h"

namespace base64 {

std::string base64_encode(std::string_view text) {
    const size_t n = text.size();
    const size_t pad = n % 3 == 0 ? 0 : (n % 3 == 1 ? 2 : 1);
    std::string out;
    out.reserve((n + 2) / 3 * 4 + n / 57 + 2);
    uint32_t collector = 0;  // only the low `bits` bits are live
    int bits = 0;
    int line = 0;
    for (size_t pos = 0; pos < n + pad; ++pos) {
        if (pos < n) {
            collector = (collector << 8) | static_cast<uint8_t>(text[pos]);
            bits += 8;
        } else if (bits > 0) {
            // Past the end: fill the last group up to six bits with zeros.
            collector <<= (6 - bits);
            bits = 6;
        }
        while (bits >= 6) {
            const uint32_t index = (collector >> (bits - 6)) & 0x3F;
            out.push_back(kAlphabet[index]);
            bits -= 6;
            collector &= (1u << bits) - 1;
            if (++line == 76) {
                line = 0;
                out.push_back('=');
            }
        }
    }
    out.append(pad, '=');
    return out;
}

}  // namespace base64
