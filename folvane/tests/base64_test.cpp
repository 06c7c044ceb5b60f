// The engine's Base64 encoder against the shared decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "folvane/base64.h"
#include "shared/common/crypto.h"

namespace {

std::string all_codes(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>((i * 37 + 11) % 256));
    return s;
}

size_t count_of(const std::string& s, char c) { return static_cast<size_t>(std::count(s.begin(), s.end(), c)); }

TEST(EngineBase64Encode, LengthsAndMarks) {
    struct Case {
        size_t n;
        size_t alphabet;  // ceil(4n / 3)
        size_t marks;     // one "=" after every 76th alphabet character
        size_t closing;   // 0, 2, 1 for n mod 3 = 0, 1, 2
    };
    const Case cases[] = {
        {0, 0, 0, 0},   {1, 2, 0, 2},   {2, 3, 0, 1},    {3, 4, 0, 0},     {7, 10, 0, 2},
        {56, 75, 0, 1}, {57, 76, 1, 0}, {58, 78, 1, 2},  {114, 152, 2, 0}, {200, 267, 3, 1},
    };
    for (const auto& c : cases) {
        const std::string e = base64::base64_encode(all_codes(c.n));
        SCOPED_TRACE("n = " + std::to_string(c.n) + ": " + e);
        EXPECT_EQ(e.size(), c.alphabet + c.marks + c.closing);
        EXPECT_EQ(count_of(e, '='), c.marks + c.closing);
        EXPECT_EQ(e.substr(e.size() - c.closing), std::string(c.closing, '='));
        // The marks follow each 76th alphabet character.
        for (size_t m = 1; m <= c.marks; ++m) EXPECT_EQ(e[m * 77 - 1], '=') << m;
    }
    // 57 characters: 76 alphabet characters and one "=" right after them.
    const std::string e57 = base64::base64_encode(all_codes(57));
    EXPECT_EQ(count_of(e57.substr(0, 76), '='), 0u);
    EXPECT_EQ(e57.substr(76), "=");
}

TEST(EngineBase64Encode, UsesTheSuitesAlphabetMostSignificantBitsFirst) {
    // Known encodings, written out: the alphabet's order is part of every
    // password record the engine stores.
    const struct {
        std::string text, encoded;
    } cases[] = {
        {std::string(3, '\0'), "QQQQ"},        // four times the first character
        {std::string(3, '\xFF'), "////"},      // four times the last
        {std::string(1, '\x04'), "WQ=="},      // 000001 00(0000): positions 1 and 0
        {"Man", "ZVYy"},                       // positions 19, 22, 5, 46
        {"qzmxkvr", "bBaucUu2bz=="},           // the record of a document key
        {"Nuvexa PDF", "ZdC2MBllOYWTKz=="},
        {"\xFF\xFE", "//7="},
    };
    for (const auto& c : cases) EXPECT_EQ(base64::base64_encode(c.text), c.encoded) << c.encoded;
}

TEST(EngineBase64Encode, RoundTripsThroughTheSharedDecoder) {
    // Every byte value, at every position of a group of three, and texts
    // past the first line mark.
    std::string every;
    for (int i = 0; i < 256; ++i) every.push_back(static_cast<char>(i));
    for (size_t shift = 0; shift < 3; ++shift) {
        const std::string t = std::string(shift, 'x') + every;
        EXPECT_EQ(base64::base64_decode(base64::base64_encode(t)), t) << shift;
    }
    for (size_t n : {0u, 1u, 2u, 7u, 56u, 57u, 58u, 77u, 300u}) {
        const std::string t = all_codes(n);
        EXPECT_EQ(base64::base64_decode(base64::base64_encode(t)), t) << n;
    }
}

}  // namespace
