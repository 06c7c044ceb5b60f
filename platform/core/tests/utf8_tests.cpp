// The UTF-8 decoder takes the shortest form of each scalar value and
// nothing else: every form one byte short of a rule's edge is refused,
// the one on the edge taken.
#include <gtest/gtest.h>

#include "platform/core/utf8.h"

namespace {

using namespace platform::core;

TEST(Utf8Test, OnlyTheShortestFormOfAScalarValueIsUtf8) {
    // A row with an empty fault must decode to chars and encode back to the same bytes; any other
    // row must be refused with exactly that fault.
    struct Row {
        const char* what;
        std::string bytes;
        std::u32string chars;  // when taken
        std::string fault;     // when refused: at which byte (from 0) and why
    } rows[] = {
        {"ASCII and a NUL", std::string("a\0b", 3), std::u32string(U"a\0b", 3), ""},
        {"the least of each length", "\xC2\x80\xE0\xA0\x80\xF0\x90\x80\x80", U"\u0080\u0800\U00010000", ""},
        {"the most of each length", "\x7F\xDF\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF", U"\x7F\u07FF\uFFFF\U0010FFFF", ""},
        {"beside the surrogates", "\xED\x9F\xBF\xEE\x80\x80", U"\uD7FF\uE000", ""},
        {"noncharacters are UTF-8", "\xEF\xB7\x90\xEF\xBF\xBE", U"\uFDD0\uFFFE", ""},
        {"an overlong NUL", "a\xC0\x80", U"", "1 starts an overlong form"},
        {"an overlong blank, twice", "\xC0\xA0\xC0\xA0", U"", "0 starts an overlong form"},
        {"the most overlong of two bytes", "\xC1\xBF", U"", "0 starts an overlong form"},
        {"the most overlong of three", "\xE0\x9F\xBF", U"", "0 starts an overlong form"},
        {"the most overlong of four", "\xF0\x8F\xBF\xBF", U"", "0 starts an overlong form"},
        {"the first surrogate", "ok\xED\xA0\x80", U"", "2 starts an encoded surrogate"},
        {"the last surrogate", "\xED\xBF\xBF", U"", "0 starts an encoded surrogate"},
        {"a surrogate pair as two characters", "\xED\xA0\xBD\xED\xB8\x80", U"", "0 starts an encoded surrogate"},
        {"one beyond U+10FFFF", "\xF4\x90\x80\x80", U"", "0 starts a value beyond U+10FFFF"},
        {"a lead byte of five", "\xF8\x88\x80\x80\x80", U"", "0 starts no character"},
        {"a stray continuation byte", "a\x80", U"", "1 starts no character"},
        {"cut short at the end", "ab\xE2\x82", U"", "2 starts a character cut short"},
        {"cut short by another character", "\xE2\x82" "a", U"", "0 starts a character cut short"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Filled only on a refusal; for a row that should decode, its text shows in the failure
        // message.
        Utf8Fault fault;
        const auto chars = code_points(r.bytes, &fault);
        if (r.fault.empty()) {
            ASSERT_TRUE(chars) << fault.at << " " << fault.what;
            EXPECT_EQ(*chars, r.chars);
            // And back to the same bytes.
            EXPECT_EQ(to_utf8(*chars), r.bytes);
            continue;
        }
        EXPECT_FALSE(chars);
        // The byte offset of the refused character, a blank, then the reason next_character gives.
        EXPECT_EQ(std::to_string(fault.at) + " " + fault.what, r.fault);
    }
}

TEST(Utf8Test, TextWithBytesThatAreNoUtf8KeepsItsCharactersAndReplacesEachOtherByte) {
    // A lead byte followed by no continuation byte is replaced on its own, so the ASCII letter
    // after it still decodes.
    EXPECT_EQ(code_points_or("Gr\xFC\xDF" "e \xE2\x82\xAC", U'?'), U"Gr??e \u20AC");
    // A refused sequence yields one replacement per byte, because after a fault the decoder moves
    // on by one byte and each continuation byte that follows is then stray.
    EXPECT_EQ(code_points_or("\xC0\xA0x\xED\xA0\x80", U'\uFFFD'), U"\uFFFD\uFFFDx\uFFFD\uFFFD\uFFFD");
    // A valid four-byte character stays one character.
    EXPECT_EQ(code_points_or("\xF0\x9F\x98\x80", U'?'), U"\U0001F600");
}

TEST(Utf8Test, NoncharactersAreTheSixtySixOfUnicode) {
    int count = 0;
    // Every value up to U+10FFFF is tried, surrogates included; each true adds one. The 66 are the
    // 32 from U+FDD0 to U+FDEF and the last two values of each of the 17 planes.
    for (char32_t c = 0; c <= 0x10FFFF; ++c) count += noncharacter(c);
    EXPECT_EQ(count, 66);
    for (const char32_t c : {U'\uFDD0', U'\uFDEF', U'\uFFFE', U'\uFFFF', U'\U0001FFFE', U'\U0010FFFF'})
        EXPECT_TRUE(noncharacter(c)) << static_cast<unsigned>(c);
    for (const char32_t c : {U'\uFDCF', U'\uFDF0', U'\uFFFD', U'\U00010000', U'\U0010FFFD'})
        EXPECT_FALSE(noncharacter(c)) << static_cast<unsigned>(c);
}

TEST(Utf8Test, CharactersBeyondThePlaneTakeASurrogatePairInUtf16) {
    // Only values from U+10000 up become a pair; U+FFFF stays one unit.
    EXPECT_EQ(to_utf16(U"a\uFFFF\U00010000\U0001F600\U0010FFFF"), u"a\uFFFF\xD800\xDC00\xD83D\xDE00\xDBFF\xDFFF");
}

}  // namespace
