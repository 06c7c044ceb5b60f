// Where the filtered data of an inline image ends, found as the data comes:
// at its first filter's own end of data (Flate's last block, LZW's end
// code, run-length's 128, ASCII hex's ">", ASCII base-85's "~>", a JPEG's
// end-of-image marker), as readers that decode it find it. Bytes that
// read "EI" inside the data end nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform::pdfproc::detail {

class InlineDataEnd {
public:
    virtual ~InlineDataEnd() = default;
    // Reads on in the data: how many of the `len` bytes belong to it
    // (fewer once its end is among them).
    virtual size_t take(const unsigned char* data, size_t len) = 0;
    // The end of the data was found.
    bool ended() const { return ended_; }
    // The data is not what its filter reads: no end of it can be found.
    bool failed() const { return failed_; }

protected:
    bool ended_ = false;
    bool failed_ = false;
};

// The end finder of data whose first filter is `filter` (its name as an
// inline image writes it, "/Fl" or "/FlateDecode"; `early_change` is
// LZW's /EarlyChange); `inflated` is told of the bytes Flate data inflates
// to. nullptr for a filter whose data has no end of its own this library
// finds (CCITT fax, or one it does not know).
std::unique_ptr<InlineDataEnd> inline_data_end(const std::string& filter, int early_change,
                                               std::function<void(uint64_t)> inflated);

}  // namespace platform::pdfproc::detail
