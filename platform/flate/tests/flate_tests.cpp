// Streams compressed one after another by one compressor: each inflates to
// what went in, whatever its length and however it was fed.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "platform/flate/flate.h"

namespace {

using platform::flate::Compressor;

// Path text as a page of a long polygon holds it: points of a noisy trace.
std::string path_text(size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> coordinate(0, 842000);
    std::string text;
    text.reserve(size + 32);
    while (text.size() < size) text += std::to_string(coordinate(rng) / 1000.0).substr(0, 7) + " 421.5 l\n";
    text.resize(size);
    return text;
}

std::string inflated(const std::string& stream) {
    z_stream z{};
    EXPECT_EQ(inflateInit(&z), Z_OK);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
    z.avail_in = static_cast<uInt>(stream.size());
    std::string out;
    std::vector<unsigned char> piece(1 << 20);
    int r = Z_OK;
    while (r == Z_OK) {
        z.next_out = piece.data();
        z.avail_out = static_cast<uInt>(piece.size());
        r = inflate(&z, Z_FINISH);
        out.append(reinterpret_cast<const char*>(piece.data()), piece.size() - z.avail_out);
        if (r == Z_BUF_ERROR && z.avail_out == 0) r = Z_OK;  // more output to come
    }
    EXPECT_EQ(r, Z_STREAM_END) << "the stream is no whole zlib stream";
    EXPECT_EQ(z.avail_in, 0u) << "bytes after the stream's end";
    inflateEnd(&z);
    return out;
}

TEST(FlateTest, EveryStreamInflatesToWhatWentIn) {
    // Short and long streams in turn (the compressor serves a document),
    // at and just past the length that makes a stream long, fed whole, in
    // pieces as qpdf passes them on, and in odd small pieces.
    const struct {
        size_t size, piece;
    } cases[] = {
        {0, 1},
        {10'000, 7},
        {Compressor::kLong, 65536},
        {Compressor::kLong + 1, 65536},
        {3 * Compressor::kLong + 12345, 65536},
        {1000, 1000},
        {Compressor::kLong + 1, Compressor::kLong + 1},
        {2 * Compressor::kLong, 4093},
        {5, 1},
    };
    Compressor compressor;
    unsigned seed = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes in pieces of " + std::to_string(c.piece));
        const std::string text = path_text(c.size, seed++);
        std::string stream;
        compressor.begin(
            [&stream](const unsigned char* d, size_t n) { stream.append(reinterpret_cast<const char*>(d), n); });
        for (size_t at = 0; at < text.size(); at += c.piece) {
            const size_t n = std::min(c.piece, text.size() - at);
            compressor.feed(reinterpret_cast<const unsigned char*>(text.data() + at), n);
        }
        const bool is_long = c.size > Compressor::kLong;
        EXPECT_EQ(compressor.long_stream(), is_long);
        // A long stream is handed on as it comes, not held until its end.
        if (is_long) {
            EXPECT_GT(stream.size(), 0u);
        } else {
            EXPECT_EQ(stream.size(), 0u);
        }
        compressor.end();
        EXPECT_LT(stream.size(), text.size() / 2 + 64);
        EXPECT_TRUE(inflated(stream) == text);
    }
}

}  // namespace
