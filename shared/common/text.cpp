/*
 * Implements the common_text helpers: space trimming, ASCII lowercasing, substring tests and
 * replacement, and number parsing for settings. to_number checks the text character by character
 * before handing it to strtod, and to_whole builds on it by rounding and checking the range.
 */
#include "shared/common/text.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

namespace common_text {

std::string trim(std::string_view s) {
    // Only the space character counts as a blank; tabs and newlines are kept.
    size_t b = 0, e = s.size();
    while (b < e && s[b] == ' ') ++b;
    while (e > b && s[e - 1] == ' ') --e;
    return std::string(s.substr(b, e - b));
}

std::string lower(std::string_view s) {
    std::string r(s);
    // The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values.
    for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
    // An empty pattern would match at every position without advancing, so the text is returned
    // unchanged.
    if (from.empty()) return std::string(s);
    std::string r;
    size_t pos = 0;
    for (;;) {
        size_t hit = s.find(from, pos);
        if (hit == std::string_view::npos) break;
        r.append(s.substr(pos, hit - pos));
        r.append(to);
        // Scanning resumes after each match, so matches never overlap: "aaa" with "aa" replaced by
        // "b" gives "ba".
        pos = hit + from.size();
    }
    r.append(s.substr(pos));
    return r;
}

std::optional<double> to_number(std::string_view in) {
    std::string s = trim(in);
    if (s.empty()) return std::nullopt;
    // A bare "&H" is too short for this branch and then fails the decimal checks below.
    if (s.size() > 2 && s[0] == '&' && (s[1] == 'h' || s[1] == 'H')) {
        // More than 8 hex digits are rejected, which also keeps v within 32 bits.
        if (s.size() > 10) return std::nullopt;
        uint64_t v = 0;
        for (size_t i = 2; i < s.size(); ++i) {
            if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
            v = v * 16 + static_cast<uint64_t>(std::isdigit(static_cast<unsigned char>(s[i]))
                                                   ? s[i] - '0'
                                                   : std::tolower(static_cast<unsigned char>(s[i])) - 'a' + 10);
        }
        // Hexadecimal literals of up to 8 digits are signed 32-bit (or 16-bit
        // for up to 4 digits), as the settings' writers produce them.
        if (s.size() - 2 <= 4) return static_cast<double>(static_cast<int16_t>(v));
        // Up to 4 digits: "&HFFFF" gives -1 and "&H8000" gives -32768; 5 to 8 digits: "&H10000"
        // gives 65536 and "&HFFFFFFFF" gives -1.
        return static_cast<double>(static_cast<int32_t>(static_cast<uint32_t>(v)));
    }
    // Only the characters of a plain decimal number: strtod alone would also
    // take "inf", "nan" and hexadecimal floats.
    size_t i = 0;
    if (s[i] == '+' || s[i] == '-') ++i;
    // Digits before and after the point are counted together, so "1." and ".5" pass but "." alone
    // does not.
    size_t digits = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        size_t exp_digits = 0;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++exp_digits;
        // An exponent needs at least one digit: "1e" and "1e+" are rejected.
        if (exp_digits == 0) return std::nullopt;
    }
    // Any trailing character, as in "12px", rejects the whole text.
    if (i != s.size()) return std::nullopt;
    double v = std::strtod(s.c_str(), nullptr);
    // A number too large for a double, such as "1e999", comes back infinite from strtod and is
    // rejected.
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

std::optional<int64_t> to_whole(std::string_view s, int64_t min, int64_t max) {
    auto v = to_number(s);
    if (!v) return std::nullopt;
    double r = std::nearbyint(*v);  // default rounding mode: halves to even
    // The range is checked after rounding: "2.5" with min 0 and max 2 rounds to 2 and is accepted,
    // while "3.5" rounds to 4 and is not.
    if (r < static_cast<double>(min) || r > static_cast<double>(max)) return std::nullopt;
    return static_cast<int64_t>(r);
}

}  // namespace common_text
