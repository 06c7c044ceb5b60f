// UTF-8 text taken apart into its code points, strictly: only the
// shortest form of each character, no surrogate (U+D800 to U+DFFF), nothing
// beyond U+10FFFF. Text of any other bytes is no UTF-8.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform::core {

// Where and why text is no UTF-8: the byte (counted from 0) that begins
// the faulty sequence, and what it does in words: "starts no character"
// (a byte that follows or is no lead byte), "starts a character cut
// short", "starts an overlong form", "starts an encoded surrogate",
// "starts a value beyond U+10FFFF".
struct Utf8Fault {
    size_t at = 0;
    std::string what;
};

// The code points of UTF-8 text; nothing when it is no UTF-8 (the first
// fault goes to `fault` when given).
std::optional<std::u32string> code_points(std::string_view utf8, Utf8Fault* fault = nullptr);

// The code points of text that may hold bytes that are no UTF-8: each
// byte that begins no character of UTF-8 becomes `replacement`, the rest
// is read as code_points reads it.
std::u32string code_points_or(std::string_view text, char32_t replacement);

// Appends one code point (below U+110000) as UTF-8.
void append_utf8(std::string& out, char32_t code_point);

// The code points as UTF-8 (each a scalar value: no surrogate, nothing
// beyond U+10FFFF).
std::string to_utf8(std::u32string_view code_points);

// The code points as UTF-16 code units: one beyond the Basic Multilingual
// Plane (an emoji) as its surrogate pair.
std::u16string to_utf16(std::u32string_view code_points);

// True for the 66 noncharacters (U+FDD0 to U+FDEF, and the last two code
// points of each plane, U+FFFE, U+FFFF ... U+10FFFF): valid UTF-8, but
// kept for a program's own use, so no text to show holds one.
constexpr bool noncharacter(char32_t c) { return (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE; }

}  // namespace platform::core
