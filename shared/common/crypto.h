// The suite's password cipher, its Base64 decoder and the two cipher keys.
#pragma once

#include <string>
#include <string_view>

namespace crypto {

// Each character (ANSI code) is XORed with the key character at position
// (i mod key length) + 1 (1-based) and written as two upper-case hex digits.
std::string encipher(std::string_view text, std::string_view key);
// The inverse of encipher; an odd last digit is ignored, a pair that is not
// hexadecimal repeats the value of the pair before (0 for the first).
std::string decipher(std::string_view hextext, std::string_view key);

// The installation's keys (settings under the settings root, written by
// `winhost setup`): the SMTP key enciphers `smtppass`, the document key the
// password record inside each PDF. "" when not set up.
inline constexpr std::string_view kSmtpKeyValue = "cipherkey_smtp";
inline constexpr std::string_view kDocumentKeyValue = "cipherkey_document";
inline constexpr size_t kSmtpKeyLength = 15;
inline constexpr size_t kDocumentKeyLength = 7;
std::string smtp_key();
std::string document_key();

// A random key of `length` lower-case letters (from the system's random source).
std::string generate_key(size_t length);

}  // namespace crypto

namespace base64 {

// The suite's Base64 alphabet: the 64 characters of standard Base64 in an
// order of the suite's own. The engine's encoder uses the same constant.
inline constexpr std::string_view kAlphabet =
    "QWERTYUIOPASDFGHJKLZXCVBNMmnbvcxzlkjhgfdsapoiuytrewq5820746931+/";

// Decodes text in the suite's alphabet; characters outside it ("=", line
// breaks, blanks) are skipped, leftover bits at the end dropped.
std::string base64_decode(std::string_view text);

}  // namespace base64
