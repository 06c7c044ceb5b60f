// The names a certificate may have and those it may not, with the issuer's
// name the store gives an accepted one and part of the error a refused one
// gets: the store's tests make a certificate of each, the signing tests
// sign with a stamp under each accepted one.
#pragma once

#include <string>
#include <vector>

namespace certstore_tests {

struct NameRow {
    std::string name;
    std::string ca;     // the issuer's name; "" = refused
    std::string error;  // part of the error when refused
};

inline std::vector<NameRow> certificate_name_rows() {
    const std::string alef = "\xD8\xA7";          // two bytes
    const std::string smile = "\xF0\x9F\x98\x80";  // beyond the Basic Multilingual Plane
    const auto times = [](const std::string& s, size_t n) {
        std::string out;
        for (size_t i = 0; i < n; ++i) out += s;
        return out;
    };
    const std::string one_line = "; a certificate's name is one line of characters that can be shown.";
    return {
        {times("a", 56), times("a", 56) + " Test CA", ""},
        {times("b", 57), times("b", 56) + " Test CA", ""},
        {times("c", 64), times("c", 56) + " Test CA", ""},
        {times("d", 65), "", "The name has 65 characters; a certificate's name holds at most 64."},
        {times(alef, 64), times(alef, 56) + " Test CA", ""},
        {times(alef, 65), "", "The name has 65 characters"},
        {"Ali " + smile, "Ali " + smile + " Test CA", ""},
        {times(smile, 64), times(smile, 56) + " Test CA", ""},
        {times(smile, 65), "", "The name has 65 characters"},
        {"Broken \xC3", "", "The name is no UTF-8 text: byte 8 starts a character cut short."},
        {"", "", "The certificate needs a name."},
        {"   ", "", "The certificate needs a name; blanks alone show none."},
        {"\t\xC2\xA0\xE3\x80\x80\xE2\x80\x8B", "", "blanks alone show none"},  // tab, no-break, ideographic, zero-width
        // No UTF-8: only the shortest form of a character, no surrogate.
        {"\xC0\xA0\xC0\xA0", "", "The name is no UTF-8 text: byte 1 starts an overlong form."},  // two blanks, overlong
        {"Al\xC0\x80i", "", "The name is no UTF-8 text: byte 3 starts an overlong form."},        // an overlong NUL
        {"Ali \xED\xA0\xBD\xED\xB8\x80", "", "The name is no UTF-8 text: byte 5 starts an encoded surrogate."},
        // One line of characters that show: no noncharacter, no control
        // character; what lies just beside them is a name.
        {"Ali \xEF\xBF\xBF", "", "The name holds a noncharacter (U+FFFF)" + one_line},
        {"Ali \xEF\xB7\x90", "", "The name holds a noncharacter (U+FDD0)"},
        {"Ali \xF4\x8F\xBF\xBF", "", "The name holds a noncharacter (U+10FFFF)"},
        // (Not last: OpenSSL 3.0 reads a container's friendly name that ends
        // in a character of three UTF-8 bytes as other bytes.)
        {"Ali \xEF\xBF\xBD.", "Ali \xEF\xBF\xBD. Test CA", ""},                  // U+FFFD, the replacement character
        {"Ali \xEF\xB7\x8F\xEF\xB7\xB0.", "Ali \xEF\xB7\x8F\xEF\xB7\xB0. Test CA", ""},  // U+FDCF and U+FDF0
        {"Ali \xF4\x8F\xBF\xBD", "Ali \xF4\x8F\xBF\xBD Test CA", ""},          // U+10FFFD, private use
        {"Alice\nSmith", "", "The name holds a line break (U+000A)" + one_line},
        {"Alice\r\nSmith", "", "The name holds a line break (U+000D)"},
        {"Alice\xE2\x80\xA8Smith", "", "The name holds a line break (U+2028)"},
        {"Alice\tSmith", "", "The name holds a tab (U+0009)"},
        {"Alice\x1B[31m", "", "The name holds a control character (U+001B)"},
        {"Alice\xC2\x9B", "", "The name holds a control character (U+009B)"},
        {"Alice ~ \xC2\xA0Smith", "Alice ~ \xC2\xA0Smith Test CA", ""},  // beside DEL and the C1 controls
    };
}

}  // namespace certstore_tests
