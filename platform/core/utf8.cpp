/*
 * Decodes UTF-8 into scalar values, taking only the shortest form of each and refusing surrogates
 * and values past U+10FFFF, and encodes scalar values back to UTF-8 and UTF-16. next_character
 * does all the decoding; code_points stops at the first fault and reports where, while
 * code_points_or replaces the byte and tries again at the next one. The encoders do no checks of
 * their own on the values they are given.
 */
#include "platform/core/utf8.h"

namespace platform::core {

namespace {

// The character that begins at `at`: its length in bytes, its value in
// `cp`; 0 when the bytes there are no UTF-8 (why in `fault`).
size_t next_character(std::string_view utf8, size_t at, char32_t& cp, const char** fault) {
    const auto fail = [&](const char* what) {
        *fault = what;
        return size_t{0};
    };
    const unsigned char c = static_cast<unsigned char>(utf8[at]);
    // Continuation bytes (10xxxxxx) and leads of 11111xxx fit no pattern and give 0.
    const size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0) return fail("starts no character");
    // Keeps the lead's value bits: 0x7F >> n is 0x1F for two bytes, 0x0F for three and 0x07 for
    // four.
    cp = n == 1 ? c : c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
        // The bounds check comes first, so a character cut short at the end never reads past the
        // text.
        if (at + k >= utf8.size() || (static_cast<unsigned char>(utf8[at + k]) & 0xC0) != 0x80)
            return fail("starts a character cut short");
        cp = (cp << 6) | (static_cast<unsigned char>(utf8[at + k]) & 0x3F);
    }
    // The least value each length is for: a shorter form would do for
    // anything below it.
    static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    // Indexed by length, so 0x80 is the least a two-byte form may carry, 0x800 the least for three
    // and 0x10000 the least for four.
    if (cp < kLeast[n]) return fail("starts an overlong form");
    if (cp >= 0xD800 && cp <= 0xDFFF) return fail("starts an encoded surrogate");
    // Only four-byte forms can reach here with a large value; their 21 bits allow up to 0x1FFFFF.
    if (cp > 0x10FFFF) return fail("starts a value beyond U+10FFFF");
    return n;
}

}  // namespace

std::optional<std::u32string> code_points(std::string_view utf8, Utf8Fault* fault) {
    std::u32string out;
    for (size_t i = 0; i < utf8.size();) {
        char32_t cp = 0;
        const char* why = nullptr;
        const size_t n = next_character(utf8, i, cp, &why);
        if (n == 0) {
            if (fault) *fault = Utf8Fault{i, why};
            return std::nullopt;
        }
        out += cp;
        i += n;
    }
    return out;
}

std::u32string code_points_or(std::string_view text, char32_t replacement) {
    std::u32string out;
    for (size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const char* why = nullptr;
        const size_t n = next_character(text, i, cp, &why);
        out += n ? cp : replacement;
        // After a fault only one byte is consumed, so each following byte gets its own try.
        i += n ? n : 1;
    }
    return out;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string to_utf8(std::u32string_view code_points) {
    std::string out;
    // One byte per value is the least each value can take, so this is a lower bound.
    out.reserve(code_points.size());
    for (const char32_t c : code_points) append_utf8(out, c);
    return out;
}

std::u16string to_utf16(std::u32string_view code_points) {
    std::u16string out;
    out.reserve(code_points.size());
    for (const char32_t c : code_points) {
        if (c >= 0x10000) {
            // For U+1F600 the offset is 0xF600: its top ten bits (0x3D) give 0xD83D and its low
            // ten bits (0x200) give 0xDE00.
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

}  // namespace platform::core
