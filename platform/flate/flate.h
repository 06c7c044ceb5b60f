// Flate compression of PDF streams (FlateDecode: one zlib stream a
// stream), shared by the two PDF libraries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform::flate {

// Compresses one stream after another, each fed in pieces, handing the
// compressed bytes to the stream's sink as they come. A stream that ends
// within kLong bytes is compressed at zlib's default level; a longer one (a
// page of millions of points) with a deflate many times faster that makes a
// somewhat larger stream (ISA-L's igzip, level 3): compressing 117 MB of
// path text took 3.7 s of CPU at zlib's default level against 0.45 s, for
// 20% of it against 17%. A stream's first kLong bytes are held until it is
// known which it is. One compressor serves a whole document: setting zlib up
// anew for each of many small streams costs more than compressing them.
class Compressor {
public:
    static constexpr size_t kLong = 4 << 20;
    using Sink = std::function<void(const unsigned char* data, size_t len)>;

    Compressor();
    ~Compressor();
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    // Starts a stream whose compressed bytes go to `sink`.
    void begin(Sink sink);
    void feed(const unsigned char* data, size_t len);
    // Ends the stream: what is left goes to the sink.
    void end();
    // Whether the stream went beyond kLong bytes (so far).
    bool long_stream() const { return long_; }

private:
    struct Zlib;
    struct Fast;
    void fast(const unsigned char* data, size_t len, bool last);

    std::unique_ptr<Zlib> zlib_;
    std::unique_ptr<Fast> fast_;  // set up at the first long stream
    Sink sink_;
    std::string held_;
    bool long_ = false;
};

}  // namespace platform::flate
