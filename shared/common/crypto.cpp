/*
 * Turns text into upper-case hex after XORing each byte with a repeating key, and turns it back.
 * It also reads the two installation keys from the settings, makes random letter keys, and decodes
 * Base64 written in the suite's own alphabet. encipher and decipher both count positions from 1
 * and go through key_code, so a text round-trips only under the same key.
 */
#include "shared/common/crypto.h"

#include <cstdint>
#include <fstream>
#include <random>

#include "shared/common/regi.h"

namespace crypto {

namespace {

// The key character that goes with text position i (1-based); 0 for an empty key.
uint8_t key_code(std::string_view key, size_t i) {
    // An empty key XORs with 0, leaving only the hex encoding.
    if (key.empty()) return 0;
    // With key "abc", position 1 takes 'b', 2 takes 'c' and 3 wraps to 'a'.
    return static_cast<uint8_t>(key[i % key.size()]);  // 0-based index of (i mod len) + 1
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

// Example: "A" (0x41) with key "abc" is XORed with 'b' (0x62) to 0x23 and gives "23".
std::string encipher(std::string_view text, std::string_view key) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 2);
    for (size_t i = 1; i <= text.size(); ++i) {
        // The inner cast keeps a signed char from widening to a negative value before the XOR.
        uint8_t x = static_cast<uint8_t>(static_cast<uint8_t>(text[i - 1]) ^ key_code(key, i));
        out += digits[x >> 4];
        out += digits[x & 0xF];
    }
    return out;
}

std::string decipher(std::string_view hextext, std::string_view key) {
    std::string out;
    uint8_t c = 0;
    // Integer halving drops an odd last digit.
    for (size_t i = 1; i <= hextext.size() / 2; ++i) {
        int hi = hex_value(hextext[2 * i - 2]);
        int lo = hex_value(hextext[2 * i - 1]);
        // c is left alone on a non-hex pair, which is how the previous value repeats.
        if (hi >= 0 && lo >= 0) c = static_cast<uint8_t>(hi * 16 + lo);
        out += static_cast<char>(c ^ key_code(key, i));
    }
    return out;
}

std::string smtp_key() { return regi::reg_read(std::string(regi::kSettingsRoot) + std::string(kSmtpKeyValue)); }

std::string document_key() {
    return regi::reg_read(std::string(regi::kSettingsRoot) + std::string(kDocumentKeyValue));
}

// random_device serves directly as the engine; length 0 gives "".
std::string generate_key(size_t length) {
    std::random_device rd;  // the system's random source
    std::uniform_int_distribution<int> letter(0, 25);
    std::string k;
    for (size_t i = 0; i < length; ++i) k += static_cast<char>('a' + letter(rd));
    return k;
}

}  // namespace crypto

namespace base64 {

static_assert(kAlphabet.size() == 64);

std::string base64_decode(std::string_view text) {
    int8_t pos[256];
    for (auto& p : pos) p = -1;
    // Reverse table: each alphabet byte maps to its index, every other byte to -1.
    for (size_t i = 0; i < kAlphabet.size(); ++i) pos[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (char ch : text) {
        int8_t v = pos[static_cast<uint8_t>(ch)];
        if (v < 0) continue;
        // Example: four alphabet characters give 24 bits and three bytes; two give 12 bits and one
        // byte, and the last 4 bits are dropped.
        bits = (bits << 6) | static_cast<uint32_t>(v);
        count += 6;
        while (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
        // Only the bits not yet written are kept, so at most 12 are ever held.
        bits &= (1u << count) - 1;
    }
    return out;
}

}  // namespace base64
