// The stream decoders this library gives qpdf in place of its own, so that
// every decoding qpdf does (also of the object and cross-reference streams
// it reads the file's structure from, which it holds in memory whole) is
// counted against the budget of the document being worked on (budget.h).
// They decode as qpdf's own do: Flate and LZW with the PNG and TIFF
// predictors, run-length, ASCII hex and ASCII base-85.
#include <qpdf/Pl_Flate.hh>
#include <qpdf/Pl_RunLength.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFStreamFilter.hh>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/pdfproc/budget.h"

namespace platform::pdfproc::detail {

namespace {

// A row of a predicted image longer than this is no image anyone made.
constexpr uint64_t kMaxRowBytes = uint64_t{1} << 24;

// Where a filter's decoding begins.
class Entry : public Pipeline {
public:
    explicit Entry(Pipeline* next) : Pipeline("decoding", next) {}
    void write(unsigned char const* data, size_t len) override { getNext()->write(data, len); }
    void finish() override { getNext()->finish(); }
};

// Counts what one decoding step gives, a block at a time: a step that
// gives its output in small pieces (a row of a predicted image, a code of
// LZW) is counted, and handed on, in blocks of kBlock bytes. The last step
// of a decoding whose end holds the result in memory also keeps that under
// its bound.
class Counted : public Pipeline {
public:
    static constexpr size_t kBlock = 64 << 10;

    explicit Counted(Pipeline* next)
        : Pipeline("decoded bytes", next),
          held_(!dynamic_cast<Entry*>(next) && !dynamic_cast<Streamed*>(next)) {}
    void write(unsigned char const* data, size_t len) override {
        if (!current_budget()) {
            getNext()->write(data, len);
            return;
        }
        if (pending_.empty() && len >= kBlock) {
            hand_on(data, len);
            return;
        }
        pending_.insert(pending_.end(), data, data + len);
        if (pending_.size() >= kBlock) flush();
    }
    void finish() override {
        flush();
        getNext()->finish();
    }

private:
    void flush() {
        if (pending_.empty()) return;
        hand_on(pending_.data(), pending_.size());
        pending_.clear();
    }
    void hand_on(unsigned char const* data, size_t len) {
        if (DecodeBudget* budget = current_budget()) {
            try {
                budget->decoded(len);
                total_ += len;
                if (held_) budget->held(total_);
            } catch (const BeyondBudget&) {
                if (held_) budget->cut_structure();
                throw;
            }
        }
        getNext()->write(data, len);
    }

    bool held_;
    uint64_t total_ = 0;
    std::vector<unsigned char> pending_;
};

// A filter whose pipelines live as long as it does.
class CountingFilter : public QPDFStreamFilter {
protected:
    template <class P, class... Args>
    Pipeline* own(Args&&... args) {
        pipelines_.push_back(std::make_unique<P>(std::forward<Args>(args)...));
        return pipelines_.back().get();
    }
    // The decoding, `first` its first step, as qpdf is given it.
    Pipeline* begin(Pipeline* first) { return own<Entry>(first); }

private:
    std::vector<std::unique_ptr<Pipeline>> pipelines_;
};

// ------------------------------------------------------------ predictors

// PNG predictors: each row starts with its filter type (none, sub, up,
// average, Paeth); a short last row is completed with zeros.
class PngPredictor : public Pipeline {
public:
    // Bytes per pixel and per row as qpdf's own predictor reckons them,
    // in unsigned 32-bit arithmetic: a row of a huge /Colors is as long as
    // qpdf makes it.
    static uint32_t pixel_bytes(uint32_t colors, uint32_t bits) { return (bits * colors + 7) / 8; }
    static uint32_t row_bytes(uint32_t columns, uint32_t colors, uint32_t bits) {
        return (columns * bits * colors + 7) / 8;
    }

    PngPredictor(Pipeline* next, uint32_t columns, uint32_t colors, uint32_t bits)
        : Pipeline("png predictor", next),
          pixel_(pixel_bytes(colors, bits)),
          row_(row_bytes(columns, colors, bits)),
          cur_(row_ + 1, 0),
          prev_(row_, 0),
          out_(std::max(kBlock, row_)) {}
    void write(unsigned char const* data, size_t len) override {
        while (len > 0) {
            // A whole row in what came is decoded where it lies.
            if (pos_ == 0 && len > row_) {
                row(data[0], data + 1);
                data += row_ + 1;
                len -= row_ + 1;
                continue;
            }
            const size_t take = std::min(len, cur_.size() - pos_);
            std::memcpy(cur_.data() + pos_, data, take);
            pos_ += take;
            data += take;
            len -= take;
            if (pos_ == cur_.size()) {
                row(cur_[0], cur_.data() + 1);
                pos_ = 0;
            }
        }
    }
    void finish() override {
        // A short last row is completed with zeros.
        if (pos_ > 0) {
            std::fill(cur_.begin() + static_cast<std::ptrdiff_t>(pos_), cur_.end(), 0);
            row(cur_[0], cur_.data() + 1);
            pos_ = 0;
        }
        flush();
        getNext()->finish();
    }

private:
    // Rows are handed on a block at a time: a row may be a byte long.
    static constexpr size_t kBlock = 64 << 10;

    void flush() {
        if (used_ == 0) return;
        // The rows after this block are decoded against its last.
        std::memcpy(prev_.data(), out_.data() + used_ - row_, row_);
        getNext()->write(out_.data(), used_);
        used_ = 0;
    }

    // Decodes a row of filter type `type` from `in` after the rows before.
    void row(unsigned char type, const unsigned char* in) {
        if (used_ + row_ > out_.size()) flush();
        unsigned char* b = out_.data() + used_;
        const size_t n = row_, px = pixel_;
        const unsigned char* up = used_ >= n ? b - n : prev_.data();
        switch (type) {
        case 1:
            for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(in[i] + (i >= px ? b[i - px] : 0));
            break;
        case 2:
            for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(in[i] + up[i]);
            break;
        case 3:
            for (size_t i = 0; i < n; ++i)
                b[i] = static_cast<unsigned char>(in[i] + ((i >= px ? b[i - px] : 0) + up[i]) / 2);
            break;
        case 4:
            for (size_t i = 0; i < n; ++i) {
                const int left = i >= px ? b[i - px] : 0, above = up[i], corner = i >= px ? up[i - px] : 0;
                const int p = left + above - corner;
                const int pa = std::abs(p - left), pb = std::abs(p - above), pc = std::abs(p - corner);
                b[i] = static_cast<unsigned char>(in[i] + (pa <= pb && pa <= pc ? left : pb <= pc ? above : corner));
            }
            break;
        default:  // none, and types no encoder writes: the row as it is
            if (n < 16) std::copy(in, in + n, b);
            else std::memcpy(b, in, n);
            break;
        }
        used_ += n;
        if (used_ >= kBlock) flush();
    }

    size_t pixel_, row_;
    std::vector<unsigned char> cur_;   // a row that came in pieces
    std::vector<unsigned char> prev_;  // the last row handed on
    std::vector<unsigned char> out_;   // decoded rows not yet handed on, one after another
    size_t used_ = 0;
    size_t pos_ = 0;
};

// The TIFF predictor: each sample is the difference to the one of its
// component before it in the row.
class TiffPredictor : public Pipeline {
public:
    TiffPredictor(Pipeline* next, unsigned columns, unsigned colors, unsigned bits)
        : Pipeline("tiff predictor", next),
          columns_(columns),
          colors_(colors),
          bits_(bits),
          row_((static_cast<size_t>(columns) * bits * colors + 7) / 8),
          cur_(row_, 0),
          out_(row_, 0) {}
    void write(unsigned char const* data, size_t len) override {
        while (len > 0) {
            const size_t take = std::min(len, row_ - pos_);
            std::memcpy(cur_.data() + pos_, data, take);
            pos_ += take;
            data += take;
            len -= take;
            if (pos_ == row_) row();
        }
    }
    void finish() override {
        if (pos_ > 0) row();
        getNext()->finish();
    }

private:
    uint32_t sample(size_t index) const {
        if (bits_ == 8) return cur_[index];
        if (bits_ == 16) return (uint32_t{cur_[2 * index]} << 8) | cur_[2 * index + 1];
        const size_t bit = index * bits_;
        return (cur_[bit / 8] >> (8 - bits_ - bit % 8)) & ((1u << bits_) - 1);
    }
    void put(size_t index, uint32_t v) {
        if (bits_ == 8) {
            out_[index] = static_cast<unsigned char>(v);
        } else if (bits_ == 16) {
            out_[2 * index] = static_cast<unsigned char>(v >> 8);
            out_[2 * index + 1] = static_cast<unsigned char>(v);
        } else {
            const size_t bit = index * bits_;
            const unsigned shift = 8 - bits_ - bit % 8;
            out_[bit / 8] = static_cast<unsigned char>(out_[bit / 8] | ((v & ((1u << bits_) - 1)) << shift));
        }
    }
    void row() {
        std::fill(out_.begin(), out_.end(), 0);
        const uint32_t mask = bits_ == 16 ? 0xFFFF : (1u << bits_) - 1;
        std::vector<uint32_t> previous(colors_, 0);
        size_t index = 0;
        for (unsigned c = 0; c < columns_; ++c)
            for (unsigned k = 0; k < colors_; ++k, ++index) {
                previous[k] = (sample(index) + previous[k]) & mask;
                put(index, previous[k]);
            }
        getNext()->write(out_.data(), row_);
        std::fill(cur_.begin(), cur_.end(), 0);
        pos_ = 0;
    }

    unsigned columns_, colors_, bits_;
    size_t row_;
    std::vector<unsigned char> cur_, out_;
    size_t pos_ = 0;
};

// ------------------------------------------------------------------- LZW

class LzwDecoder : public Pipeline {
public:
    LzwDecoder(Pipeline* next, bool early_change) : Pipeline("lzw decode", next), early_(early_change ? 1 : 0) {}
    void write(unsigned char const* data, size_t len) override {
        for (size_t i = 0; i < len; ++i) {
            bits_ = ((bits_ << 8) | data[i]) & 0xFFFFFF;
            have_ += 8;
            if (have_ >= size_) {
                have_ -= size_;
                code(static_cast<unsigned>(bits_ >> have_) & ((1u << size_) - 1));
            }
        }
    }
    void finish() override { getNext()->finish(); }

private:
    unsigned char first(unsigned c) const {
        if (c < 256) return static_cast<unsigned char>(c);
        if (c > 257 && c - 258 < table_.size()) return static_cast<unsigned char>(table_[c - 258][0]);
        throw std::runtime_error("LZW: bad code received");
    }
    void code(unsigned c) {
        if (end_) return;
        if (c == 256) {
            table_.clear();
            size_ = 9;
        } else if (c == 257) {
            end_ = true;
        } else {
            if (last_ != 256) {
                const size_t idx = c > 257 ? c - 258 : 0;
                if (c > 257 && idx > table_.size()) throw std::runtime_error("LZW: bad code received");
                const unsigned char next = c < 256 ? static_cast<unsigned char>(c)
                                           : idx == table_.size() ? first(last_)
                                                                  : first(c);
                const size_t new_idx = 258 + table_.size();
                if (new_idx == 4096) throw std::runtime_error("LZW: table full");
                std::string entry;
                if (last_ < 256) entry.assign(1, static_cast<char>(last_));
                else if (last_ > 257 && last_ - 258 < table_.size()) entry = table_[last_ - 258];
                else throw std::runtime_error("LZW: bad code received");
                entry += static_cast<char>(next);
                table_.push_back(std::move(entry));
                const size_t change = new_idx + early_;
                if (change == 511 || change == 1023 || change == 2047) ++size_;
            }
            if (c < 256) {
                const unsigned char ch = static_cast<unsigned char>(c);
                getNext()->write(&ch, 1);
            } else {
                if (c - 258 >= table_.size()) throw std::runtime_error("LZW: table overflow");
                const std::string& s = table_[c - 258];
                getNext()->write(reinterpret_cast<const unsigned char*>(s.data()), s.size());
            }
        }
        last_ = c;
    }

    unsigned early_;
    uint32_t bits_ = 0;
    unsigned have_ = 0;
    unsigned size_ = 9;
    unsigned last_ = 256;
    bool end_ = false;
    std::vector<std::string> table_;
};

// ------------------------------------------------------------- ASCII hex

class HexDecoder : public Pipeline {
public:
    explicit HexDecoder(Pipeline* next) : Pipeline("ascii hex decode", next) {}
    void write(unsigned char const* data, size_t len) override {
        for (size_t i = 0; i < len && !end_; ++i) {
            const int ch = std::toupper(data[i]);
            if (ch == ' ' || ch == '\f' || ch == '\v' || ch == '\t' || ch == '\r' || ch == '\n') continue;
            if (ch == '>') {
                end_ = true;
                flush();
            } else if ((ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F')) {
                digits_[pos_++] = static_cast<unsigned char>(ch >= 'A' ? ch - 'A' + 10 : ch - '0');
                if (pos_ == 2) flush();
            } else {
                throw std::runtime_error("character out of range during base Hex decode");
            }
        }
    }
    void finish() override {
        flush();
        getNext()->finish();
    }

private:
    void flush() {
        if (pos_ == 0) return;
        const unsigned char ch = static_cast<unsigned char>((digits_[0] << 4) + digits_[1]);
        pos_ = 0;
        digits_[0] = digits_[1] = 0;
        getNext()->write(&ch, 1);
    }
    unsigned char digits_[2] = {0, 0};
    int pos_ = 0;
    bool end_ = false;
};

// --------------------------------------------------------- ASCII base-85

class Base85Decoder : public Pipeline {
public:
    explicit Base85Decoder(Pipeline* next) : Pipeline("ascii85 decode", next) { std::memset(group_, 'u', 5); }
    void write(unsigned char const* data, size_t len) override {
        for (size_t i = 0; i < len && end_ < 2; ++i) {
            const unsigned char ch = data[i];
            if (end_ == 1) {
                if (ch != '>') throw std::runtime_error("broken end-of-data sequence in base 85 data");
                flush();
                end_ = 2;
            } else if (ch == ' ' || ch == '\f' || ch == '\v' || ch == '\t' || ch == '\r' || ch == '\n') {
            } else if (ch == 'z') {
                if (pos_ != 0) throw std::runtime_error("unexpected z during base 85 decode");
                static const unsigned char zeroes[4] = {0, 0, 0, 0};
                getNext()->write(zeroes, 4);
            } else if (ch == '~') {
                end_ = 1;
            } else if (ch < 33 || ch > 117) {
                throw std::runtime_error("character out of range during base 85 decode");
            } else {
                group_[pos_++] = ch;
                if (pos_ == 5) flush();
            }
        }
    }
    void finish() override {
        flush();
        getNext()->finish();
    }

private:
    void flush() {
        if (pos_ == 0) return;
        uint64_t v = 0;
        for (unsigned char c : group_) v = v * 85 + (c - 33u);
        unsigned char out[4];
        for (int i = 3; i >= 0; --i) {
            out[i] = static_cast<unsigned char>(v & 0xFF);
            v >>= 8;
        }
        const size_t n = pos_ - 1;
        pos_ = 0;
        std::memset(group_, 'u', 5);
        getNext()->write(out, n);
    }
    unsigned char group_[5];
    size_t pos_ = 0;
    int end_ = 0;
};

// --------------------------------------------------------------- filters

class FlateLzw : public CountingFilter {
public:
    explicit FlateLzw(bool lzw) : lzw_(lzw) {}
    bool setDecodeParms(QPDFObjectHandle parms) override {
        if (!parms.isDictionary()) return true;
        for (const auto& key : parms.getKeys()) {
            auto v = parms.getKey(key);
            const bool known = key == "/Predictor" || key == "/Columns" || key == "/Colors" ||
                               key == "/BitsPerComponent" || (lzw_ && key == "/EarlyChange");
            if (!known) continue;
            if (!v.isInteger()) return false;
            // qpdf takes these numbers as an int, a larger one as the largest.
            const long long n = std::clamp<long long>(v.getIntValue(), INT_MIN, INT_MAX);
            if (key == "/Predictor") predictor_ = n;
            else if (key == "/Columns") columns_ = n;
            else if (key == "/Colors") colors_ = n;
            else if (key == "/BitsPerComponent") bits_ = n;
            else early_ = n;
        }
        if (predictor_ != 1 && predictor_ != 2 && (predictor_ < 10 || predictor_ > 15)) return false;
        if (early_ != 0 && early_ != 1) return false;
        if (predictor_ == 1) return true;
        if (columns_ < 1 || colors_ < 1) return false;
        if (bits_ != 1 && bits_ != 2 && bits_ != 4 && bits_ != 8 && bits_ != 16) return false;
        if (predictor_ >= 10) {
            const uint32_t row = PngPredictor::row_bytes(static_cast<uint32_t>(columns_), static_cast<uint32_t>(colors_),
                                                         static_cast<uint32_t>(bits_));
            return row > 0 && row <= kMaxRowBytes;
        }
        return colors_ <= 256 && static_cast<uint64_t>(columns_) * static_cast<uint64_t>(colors_) *
                                         static_cast<uint64_t>(bits_) / 8 <= kMaxRowBytes;
    }
    Pipeline* getDecodePipeline(Pipeline* next) override {
        Pipeline* p = own<Counted>(next);
        const auto columns = static_cast<uint32_t>(columns_), colors = static_cast<uint32_t>(colors_),
                   bits = static_cast<uint32_t>(bits_);
        if (predictor_ >= 10) p = own<PngPredictor>(p, columns, colors, bits);
        else if (predictor_ == 2) p = own<TiffPredictor>(p, columns, colors, bits);
        if (lzw_) p = own<LzwDecoder>(p, early_ == 1);
        else p = own<Pl_Flate>("inflate", p, Pl_Flate::a_inflate);
        return begin(p);
    }

private:
    bool lzw_;
    long long predictor_ = 1, columns_ = 0, colors_ = 1, bits_ = 8, early_ = 1;
};

class RunLength : public CountingFilter {
public:
    Pipeline* getDecodePipeline(Pipeline* next) override {
        return begin(own<Pl_RunLength>("run-length decode", own<Counted>(next), Pl_RunLength::a_decode));
    }
    bool isSpecializedCompression() override { return true; }
};

template <class Decoder>
class Plain : public CountingFilter {
public:
    Pipeline* getDecodePipeline(Pipeline* next) override { return begin(own<Decoder>(own<Counted>(next))); }
};

}  // namespace

void use_counting_decoders() {
    static std::once_flag once;
    std::call_once(once, [] {
        QPDF::registerStreamFilter("/FlateDecode", [] { return std::make_shared<FlateLzw>(false); });
        QPDF::registerStreamFilter("/LZWDecode", [] { return std::make_shared<FlateLzw>(true); });
        QPDF::registerStreamFilter("/RunLengthDecode", [] { return std::make_shared<RunLength>(); });
        QPDF::registerStreamFilter("/ASCIIHexDecode", [] { return std::make_shared<Plain<HexDecoder>>(); });
        QPDF::registerStreamFilter("/ASCII85Decode", [] { return std::make_shared<Plain<Base85Decoder>>(); });
    });
}

}  // namespace platform::pdfproc::detail
