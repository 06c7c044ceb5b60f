/*
 * Finds where an inline image's filtered data ends by following, byte by byte as chunks arrive,
 * only as much of each filter's format as marks its end. inline_data_end picks a finder from the
 * filter's name, short or full. The caller feeds successive chunks to take(), which returns how
 * many of them belong to the data and sets the ended_ or failed_ flag of InlineDataEnd. Flate
 * really inflates but keeps nothing of its output, only passing the byte counts to a callback; the
 * other finders only track framing: codes, run lengths, delimiters or JPEG segments.
 */
#include "platform/pdfproc/inline_data.h"

#include <algorithm>

#include <zlib.h>

namespace platform::pdfproc::detail {

namespace {

// NUL counts as white space here, together with the usual blanks and line breaks.
bool is_space(unsigned char c) { return c == 0 || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Flate: the data ends with the zlib stream's last block and check.
class FlateEnd : public InlineDataEnd {
public:
    explicit FlateEnd(std::function<void(uint64_t)> inflated) : inflated_(std::move(inflated)) {
        // When zlib cannot be set up, failed_ is set and every take() claims no bytes.
        failed_ = inflateInit(&z_) != Z_OK;
    }
    ~FlateEnd() override { inflateEnd(&z_); }
    FlateEnd(const FlateEnd&) = delete;
    FlateEnd& operator=(const FlateEnd&) = delete;

    size_t take(const unsigned char* data, size_t len) override {
        if (failed_ || ended_) return 0;
        z_.next_in = const_cast<Bytef*>(data);
        z_.avail_in = static_cast<uInt>(len);
        // Output goes to a 16 KiB scratch buffer that is overwritten on each pass; only the count
        // produced reaches inflated_.
        unsigned char out[16 << 10];
        do {
            z_.next_out = out;
            z_.avail_out = sizeof out;
            const int r = inflate(&z_, Z_NO_FLUSH);
            inflated_(sizeof out - z_.avail_out);
            if (r == Z_STREAM_END) {
                ended_ = true;
            } else if (r == Z_BUF_ERROR) {
                break;  // all input taken, nothing more to give
            } else if (r != Z_OK) {
                failed_ = true;
            }
        } while (!ended_ && !failed_ && (z_.avail_in > 0 || z_.avail_out == 0));
        // Bytes zlib consumed; if the stream ends 60 bytes into a 100-byte chunk, avail_in is 40
        // and 60 is returned.
        return len - z_.avail_in;
    }

private:
    z_stream z_{};
    std::function<void(uint64_t)> inflated_;
};

// LZW: the data ends with the end code (257), read with the code widths
// the decoder uses (early change or not).
class LzwEnd : public InlineDataEnd {
public:
    explicit LzwEnd(bool early_change) : early_(early_change ? 1 : 0) {}
    size_t take(const unsigned char* data, size_t len) override {
        for (size_t i = 0; i < len; ++i) {
            // Only the last 24 bits are kept, enough since a code is at most 12 bits and fewer
            // than size_ bits wait before a byte is added.
            bits_ = ((bits_ << 8) | data[i]) & 0xFFFFFF;
            have_ += 8;
            if (have_ < size_) continue;
            have_ -= size_;
            // Takes the oldest size_ of the unread bits, most significant first.
            code(static_cast<unsigned>(bits_ >> have_) & ((1u << size_) - 1));
            if (ended_ || failed_) return i + 1;
        }
        return len;
    }

private:
    void code(unsigned c) {
        if (c == 256) {
            entries_ = 0;
            size_ = 9;
        } else if (c == 257) {
            ended_ = true;
        } else {
            // A code may name at most the entry about to be added, and not even that right after a
            // clear, when there is no previous code to build it from.
            if (c > 258 + entries_ || (c == 258 + entries_ && last_ == 256)) {
                failed_ = true;
                return;
            }
            // The first code after a clear (last_ 256) adds no entry.
            if (last_ != 256) {
                const unsigned added = 258 + entries_++;
                // 4096 entries is the 12-bit limit; a further entry without a clear is refused.
                if (added == 4096) {
                    failed_ = true;
                    return;
                }
                // Without early change, adding entry 511 makes the next code need 10 bits; with
                // early change the width grows one entry sooner, at 510.
                const unsigned change = added + early_;
                if (change == 511 || change == 1023 || change == 2047) ++size_;
            }
        }
        last_ = c;
    }

    unsigned early_;
    uint32_t bits_ = 0;
    unsigned have_ = 0, size_ = 9;
    unsigned entries_ = 0;  // codes added to the table since it was cleared
    // 256 stands for no previous code, as at the start or after a clear.
    unsigned last_ = 256;
};

// Run-length: lengths 0-127 copy that many bytes and one, 129-255 repeat
// the next byte; 128 ends the data.
class RunLengthEnd : public InlineDataEnd {
public:
    size_t take(const unsigned char* data, size_t len) override {
        for (size_t i = 0; i < len; ++i) {
            if (copy_ > 0) {
                --copy_;
            } else if (data[i] == 128) {
                ended_ = true;
                return i + 1;
            } else {
                // Counts the bytes that follow a length byte: 2 is followed by 3 literal bytes,
                // 200 by one byte to repeat.
                copy_ = data[i] < 128 ? data[i] + 1u : 1u;
            }
        }
        return len;
    }

private:
    unsigned copy_ = 0;
};

// ASCII hex: ">" ends the data.
class HexEnd : public InlineDataEnd {
public:
    size_t take(const unsigned char* data, size_t len) override {
        for (size_t i = 0; i < len; ++i) {
            const unsigned char c = data[i];
            if (c == '>') {
                ended_ = true;
                return i + 1;
            }
            const bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
            if (!digit && !is_space(c)) {
                failed_ = true;
                // The offending byte is not counted as part of the data.
                return i;
            }
        }
        return len;
    }
};

// ASCII base-85: "~>" ends the data.
class Base85End : public InlineDataEnd {
public:
    size_t take(const unsigned char* data, size_t len) override {
        for (size_t i = 0; i < len; ++i) {
            const unsigned char c = data[i];
            // After "~", only ">" completes the end; anything else fails and is not counted.
            if (tilde_) {
                if (c == '>') ended_ = true;
                else failed_ = true;
                return ended_ ? i + 1 : i;
            }
            if (c == '~') {
                tilde_ = true;
            } else if (!(c >= '!' && c <= 'u') && c != 'z' && !is_space(c)) {
                failed_ = true;
                return i;
            }
        }
        return len;
    }

private:
    bool tilde_ = false;
};

// JPEG: segments with their lengths, the entropy-coded data after a scan
// header (in which a marker byte is followed by 0 or a restart), up to the
// end-of-image marker.
class JpegEnd : public InlineDataEnd {
public:
    size_t take(const unsigned char* data, size_t len) override {
        for (size_t i = 0; i < len; ++i) {
            const unsigned char c = data[i];
            switch (state_) {
            case State::Between:  // bytes before a marker are skipped, as decoders do
                if (c == 0xFF) state_ = State::Marker;
                break;
            case State::Entropy:
                if (c == 0xFF) state_ = State::EntropyMarker;
                break;
            case State::EntropyMarker:
                // In entropy-coded data, FF 00 is a stuffed byte and FF D0 to D7 a restart; extra
                // FF fill bytes keep the state, and any other byte is a real marker.
                if (c == 0x00 || (c >= 0xD0 && c <= 0xD7)) state_ = State::Entropy;
                else if (c != 0xFF) marker(c);
                break;
            case State::Marker:
                if (c != 0xFF) marker(c);
                break;
            case State::Length1:
                // A big-endian two-byte length that counts its own two bytes.
                length_ = c << 8;
                state_ = State::Length2;
                break;
            case State::Length2:
                length_ |= c;
                if (length_ < 2) {
                    failed_ = true;
                    return i + 1;
                }
                skip_ = length_ - 2u;
                // A length of 17 leaves 15 segment bytes to skip; a length of 2 has none.
                state_ = skip_ > 0 ? State::Segment : after_segment_;
                break;
            case State::Segment: {
                // Skips as much of the segment as the chunk holds at once; n - 1 because the
                // loop's ++i adds the last one.
                const size_t n = std::min<size_t>(skip_, len - i);
                skip_ -= static_cast<unsigned>(n);
                i += n - 1;
                if (skip_ == 0) state_ = after_segment_;
                break;
            }
            }
            if (ended_) return i + 1;
        }
        return len;
    }

private:
    enum class State { Between, Marker, Length1, Length2, Segment, Entropy, EntropyMarker };

    void marker(unsigned char c) {
        if (c == 0xD9) {
            ended_ = true;
        } else if (c == 0xD8 || c == 0x01 || (c >= 0xD0 && c <= 0xD7)) {
            state_ = State::Between;  // markers without a length
        } else {
            // Only a start-of-scan segment is followed by entropy-coded data; after others a new
            // marker is looked for.
            after_segment_ = c == 0xDA ? State::Entropy : State::Between;
            state_ = State::Length1;
        }
    }

    State state_ = State::Between;
    State after_segment_ = State::Between;
    unsigned length_ = 0, skip_ = 0;
};

}  // namespace

// Returns nullptr for any name not listed here, such as CCITT fax.
std::unique_ptr<InlineDataEnd> inline_data_end(const std::string& filter, int early_change,
                                               std::function<void(uint64_t)> inflated) {
    if (filter == "/Fl" || filter == "/FlateDecode") return std::make_unique<FlateEnd>(std::move(inflated));
    if (filter == "/LZW" || filter == "/LZWDecode") return std::make_unique<LzwEnd>(early_change != 0);
    if (filter == "/RL" || filter == "/RunLengthDecode") return std::make_unique<RunLengthEnd>();
    if (filter == "/AHx" || filter == "/ASCIIHexDecode") return std::make_unique<HexEnd>();
    if (filter == "/A85" || filter == "/ASCII85Decode") return std::make_unique<Base85End>();
    if (filter == "/DCT" || filter == "/DCTDecode") return std::make_unique<JpegEnd>();
    return nullptr;
}

}  // namespace platform::pdfproc::detail
