/*
 * Compresses each PDF stream into one zlib stream and picks the compressor by the stream's length.
 * feed appends a stream's bytes to held_ until they pass kLong; end then deflates held_ in one go
 * through zlib, which is reset for each stream rather than built anew. The first feed past kLong
 * sets long_, sets up ISA-L at level 3 with zlib framing, and pushes held_ and then the new bytes
 * through fast. Every later feed goes straight there, so that output reaches the sink while the
 * stream is still being fed. begin must come before a stream's first feed; it resets held_ and
 * long_, and the sink it stores serves until the next begin.
 */
#include "platform/flate/flate.h"

#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <vector>

namespace platform::flate {

namespace {

constexpr size_t kPiece = 64 << 10;  // compressed bytes handed on at a time

}  // namespace

struct Compressor::Zlib {
    z_stream z{};
    Zlib() {
        if (deflateInit(&z, Z_DEFAULT_COMPRESSION) != Z_OK) throw std::runtime_error("no compressor");
    }
    ~Zlib() { deflateEnd(&z); }
    Zlib(const Zlib&) = delete;
    Zlib& operator=(const Zlib&) = delete;
};

struct Compressor::Fast {
    isal_zstream stream{};
    // Scratch memory that ISA-L needs for level 3, sized by its default for that level and reused
    // by every long stream.
    std::vector<uint8_t> level_buffer = std::vector<uint8_t>(ISAL_DEF_LVL3_DEFAULT);
};

// The zlib state is made once here and reused for every short stream through deflateReset in end.
Compressor::Compressor() : zlib_(std::make_unique<Zlib>()) {}

Compressor::~Compressor() = default;

void Compressor::begin(Sink sink) {
    sink_ = std::move(sink);
    held_.clear();
    long_ = false;
}

void Compressor::feed(const unsigned char* data, size_t len) {
    if (long_) return fast(data, len, false);
    // Example: a stream of exactly kLong (4,194,304) bytes in all stays held for zlib; one byte
    // more switches it to the fast path.
    if (held_.size() + len <= kLong) {
        held_.append(reinterpret_cast<const char*>(data), len);
        return;
    }
    long_ = true;
    if (!fast_) fast_ = std::make_unique<Fast>();
    isal_zstream& s = fast_->stream;
    isal_deflate_init(&s);
    s.level = 3;
    s.level_buf = fast_->level_buffer.data();
    s.level_buf_size = static_cast<uint32_t>(fast_->level_buffer.size());
    s.gzip_flag = IGZIP_ZLIB;
    fast(reinterpret_cast<const unsigned char*>(held_.data()), held_.size(), false);
    // Swapping with an empty string gives back up to kLong bytes of capacity, which clear alone
    // would keep.
    std::string().swap(held_);
    fast(data, len, false);
}

void Compressor::end() {
    if (long_) {
        fast(nullptr, 0, true);
        return;
    }
    z_stream& z = zlib_->z;
    if (deflateReset(&z) != Z_OK) throw std::runtime_error("compression failed");
    z.next_in = reinterpret_cast<Bytef*>(held_.data());
    z.avail_in = static_cast<uInt>(held_.size());  // at most kLong
    unsigned char piece[kPiece];
    int r = Z_OK;
    while (r != Z_STREAM_END) {
        z.next_out = piece;
        z.avail_out = sizeof piece;
        r = deflate(&z, Z_FINISH);
        if (r == Z_STREAM_ERROR) throw std::runtime_error("compression failed");
        // Only a piece that received output is passed to the sink, so the sink never gets a zero
        // length from here.
        if (sizeof piece > z.avail_out) sink_(piece, sizeof piece - z.avail_out);
    }
    held_.clear();
}

void Compressor::fast(const unsigned char* data, size_t len, bool last) {
    isal_zstream& s = fast_->stream;
    unsigned char piece[kPiece];
    do {
        const size_t part = std::min<size_t>(len, std::numeric_limits<uint32_t>::max());
        s.next_in = const_cast<uint8_t*>(data);
        s.avail_in = static_cast<uint32_t>(part);
        // Only the last part of the final call marks the end, so input split for the 32-bit
        // avail_in still forms one stream; end passes no data, giving a single empty part.
        s.end_of_stream = last && part == len;
        do {
            s.next_out = piece;
            s.avail_out = sizeof piece;
            if (isal_deflate(&s) != COMP_OK) throw std::runtime_error("compression failed");
            if (sizeof piece > s.avail_out) sink_(piece, sizeof piece - s.avail_out);
        } while (s.avail_in > 0 || s.avail_out == 0 || (s.end_of_stream && s.internal_state.state != ZSTATE_END));
        data += part;
        len -= part;
    } while (len > 0);
}

}  // namespace platform::flate
