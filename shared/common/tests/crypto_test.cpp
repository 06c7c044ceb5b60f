#include "shared/common/crypto.h"

#include <set>

#include "platform/registry/registry.h"
#include "shared/common/regi.h"
#include "shared/common/tests/common_test.h"

namespace {

using common_tests::CommonTest;

TEST(CipherTest, KeyCharacterAtPositionIModLenPlusOne) {
    struct Case {
        std::string text, key, hex;
    };
    const Case cases[] = {
        {"", "abc", ""},
        // 'A'^'b', 'A'^'c', 'A'^'a', 'A'^'b': text position i takes key (i mod 3) + 1.
        {"AAAA", "abc", "23222023"},
        // Same code as the key character: "00".
        {"b", "abc", "00"},
        // The second text character meets the third key character.
        {"xc", "abc", "1A00"},
        {"\x01", "a", "60"},
        // An empty key leaves the codes as they are.
        {"Az", "", "417A"},
        // Values below 16 get their leading zero.
        {"a", "ac", "02"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + "/" + c.key);
        EXPECT_EQ(crypto::encipher(c.text, c.key), c.hex);
        EXPECT_EQ(crypto::decipher(c.hex, c.key), c.text);
    }
}

TEST(CipherTest, RoundTripForEveryByteAndKeyLength) {
    std::string all;
    for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
    for (std::string key : {"k", "abcdefg", "abcdefghijklmno", ""}) {
        SCOPED_TRACE(key);
        std::string hex = crypto::encipher(all, key);
        EXPECT_EQ(hex.size(), 512u);
        EXPECT_EQ(crypto::decipher(hex, key), all);
    }
}

TEST(CipherTest, DecipherToleratesOddAndBadDigits) {
    EXPECT_EQ(crypto::decipher("", "key"), "");
    EXPECT_EQ(crypto::decipher("6", "a"), "");                          // an odd last digit is ignored
    EXPECT_EQ(crypto::decipher("60f", "a"), "\x01");
    EXPECT_EQ(crypto::decipher("23222023", "abc"), "AAAA");
    // A pair that is not hexadecimal repeats the pair before (0 first).
    EXPECT_EQ(crypto::decipher("zz", "a"), "a");
    EXPECT_EQ(crypto::decipher("60zz", "a"), std::string("\x01\x01"));
    // Lower- and upper-case digits alike: 0x2A ^ 'K' (0x4B) = 'a'.
    EXPECT_EQ(crypto::decipher("2a", "K"), "a");
    EXPECT_EQ(crypto::decipher("2A", "K"), "a");
}

TEST(Base64Test, AlphabetIsStandardCharactersInTheSuitesOrder) {
    // The order is part of every stored password record: written out here,
    // not taken from the constant, so that a change to it shows.
    EXPECT_EQ(base64::kAlphabet, "QWERTYUIOPASDFGHJKLZXCVBNMmnbvcxzlkjhgfdsapoiuytrewq5820746931+/");
    std::set<char> seen(base64::kAlphabet.begin(), base64::kAlphabet.end());
    EXPECT_EQ(seen.size(), 64u);
    for (char c = 'A'; c <= 'Z'; ++c) EXPECT_TRUE(seen.count(c));
    for (char c = 'a'; c <= 'z'; ++c) EXPECT_TRUE(seen.count(c));
    for (char c = '0'; c <= '9'; ++c) EXPECT_TRUE(seen.count(c));
    EXPECT_TRUE(seen.count('+') && seen.count('/'));
    EXPECT_FALSE(seen.count('='));
    EXPECT_NE(base64::kAlphabet, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
}

TEST(Base64Test, DecodesSixBitsPerCharacter) {
    // "Man" = 0x4D 0x61 0x6E = positions 19, 22, 5, 46 of the alphabet.
    const std::string man = "ZVYy";
    struct Case {
        std::string text, bytes;
    };
    const Case cases[] = {
        {"", ""},
        {man.substr(0, 1), ""},  // six bits make no byte
        {man.substr(0, 2), "M"},
        {man.substr(0, 3), "Ma"},
        {man, "Man"},
        {man.substr(0, 2) + "==", "M"},
        {man.substr(0, 2) + "\r\n" + man.substr(2) + "=", "Man"},
        {" " + man + " ", "Man"},
        {"////", "\xFF\xFF\xFF"},
        {"QQ", std::string("\0", 1)},
        // The password record of the document key "qzmxkvr", as stored.
        {"bBaucUu2bz==", "qzmxkvr"},
        {"ZdC2MBllOYWTKz==", "Nuvexa PDF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(base64::base64_decode(c.text), c.bytes);
    }
    // Letter case counts: another position, another result.
    std::string upper = man;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_NE(base64::base64_decode(upper), "Man");
}

class CipherKeysTest : public CommonTest {};

TEST_F(CipherKeysTest, GeneratedKeysAreLowerCaseLettersAndDiffer) {
    std::string a = crypto::generate_key(crypto::kSmtpKeyLength);
    std::string b = crypto::generate_key(crypto::kSmtpKeyLength);
    EXPECT_EQ(a.size(), 15u);
    EXPECT_EQ(crypto::generate_key(crypto::kDocumentKeyLength).size(), 7u);
    for (char c : a) EXPECT_TRUE(c >= 'a' && c <= 'z');
    EXPECT_NE(a, b);
}

TEST_F(CipherKeysTest, PasswordRoundTripThroughTheSettings) {
    EXPECT_EQ(crypto::smtp_key(), "");
    const std::string key = crypto::generate_key(crypto::kSmtpKeyLength);
    ASSERT_TRUE(regi::reg_write_string("HKLM\\SOFTWARE\\Nuvexa\\pdf\\cipherkey_smtp", key));
    ASSERT_TRUE(regi::reg_write_string("HKLM\\SOFTWARE\\Nuvexa\\pdf\\cipherkey_document", "abcdefg"));
    EXPECT_EQ(crypto::smtp_key(), key);
    EXPECT_EQ(crypto::document_key(), "abcdefg");

    const std::string password = "S3cret p\xE4ss";
    ASSERT_TRUE(regi::reg_write_string("HKLM\\SOFTWARE\\Nuvexa\\pdf\\smtppass", crypto::encipher(password, crypto::smtp_key())));
    std::string stored = regi::reg_read("HKLM\\SOFTWARE\\Nuvexa\\pdf\\smtppass");
    EXPECT_EQ(stored.size(), 2 * password.size());
    EXPECT_EQ(stored.find("S3cret"), std::string::npos);
    EXPECT_EQ(crypto::decipher(stored, crypto::smtp_key()), password);
    // In per-user mode the machine's keys are still found.
    regi::switch_to_per_user_mode();
    EXPECT_EQ(crypto::smtp_key(), key);
}

}  // namespace
