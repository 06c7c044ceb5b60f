// Small text helpers of the shared modules: blank trimming, ASCII case,
// number conversion as the suite's settings need it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace common_text {

// Removes blanks (spaces only) from both ends.
std::string trim(std::string_view s);
std::string lower(std::string_view s);
bool contains(std::string_view s, std::string_view part);
bool ends_with(std::string_view s, std::string_view tail);
// True when the text is not empty and holds only the digits 0-9.
bool all_digits(std::string_view s);
// Replaces every occurrence of `from` (non-empty) by `to`.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to);

// A setting's text as a number: blanks around it are allowed, then an
// optional sign, digits with an optional decimal part and exponent, or
// "&H" hexadecimal. Rounded to the nearest whole number (halves to even).
// nullopt when the text is not a number.
std::optional<double> to_number(std::string_view s);
// to_number checked against [min, max] after rounding; nullopt when the text
// is not a number or the rounded value lies outside the range.
std::optional<int64_t> to_whole(std::string_view s, int64_t min, int64_t max);

}  // namespace common_text
