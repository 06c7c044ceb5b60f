// UTF-8 text taken apart into its code points.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::core {

// The code points of UTF-8 text; nothing when it is no valid UTF-8 (a
// stray or cut-short sequence, a value beyond U+10FFFF).
std::optional<std::u32string> code_points(std::string_view utf8);

}  // namespace platform::core
