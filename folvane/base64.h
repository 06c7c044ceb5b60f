// The engine's Base64 encoder, over the suite's own alphabet. Its twin, the
// decoder, is in the shared modules (base64::base64_decode); both use the
// one constant base64::kAlphabet.
#pragma once

#include <string>
#include <string_view>

namespace base64 {

// Encodes every byte of `text` (codes 0 to 255) with the suite's alphabet:
// ceil(4n / 3) alphabet characters, one "=" after every 76th of them, and
// 0, 2 or 1 closing "=" for n mod 3 = 0, 1, 2.
std::string base64_encode(std::string_view text);

}  // namespace base64
