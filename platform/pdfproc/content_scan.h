// Reads a content stream as it is decoded, piece by piece, for what it
// draws by name from its resources: forms and images (Do), shadings (sh),
// patterns (scn, SCN), graphics states (gs, which may carry a soft mask)
// and fonts (Tf, whose glyphs a Type 3 font draws), and the size of its
// inline images once decoded. An inline image's data ends where its first
// filter's data ends (inline_data.h); unfiltered data after its size;
// other data at the first "EI" between white space. Nothing of the stream
// is kept.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/pdfproc/budget.h"
#include "platform/pdfproc/inline_data.h"

namespace platform::pdfproc::detail {

enum class Use { XObject, Shading, Pattern, ExtGState, Font };

class ContentUses {
public:
    virtual ~ContentUses() = default;
    // The content uses the resource `name` ("/Name") of the kind.
    virtual void use(Use kind, const std::string& name) = 0;
    // An inline image of this many bytes once decoded.
    virtual void inline_image(uint64_t bytes) = 0;
    // This many bytes more of the content were decoded.
    virtual void decoded(uint64_t) {}
};

class ContentScanner : public Streamed {
public:
    explicit ContentScanner(ContentUses& uses) : uses_(uses) {}
    void write(unsigned char const* data, size_t len) override;
    // Ends a token that the stream ends with (the end of one content stream
    // of a page is a token's end too).
    void finish() override { end_token(); }
    // Bytes scanned so far.
    uint64_t bytes() const { return bytes_; }

private:
    enum class State { Space, Comment, String, Escape, Hex, Name, Word, Less, Greater, ImageData };

    void end_token();
    void start(unsigned char c);
    void operator_(const std::string& op);
    void value_done();
    void begin_image_data();
    // Inline image data read on to its end; where it ends, "EI" is looked for.
    size_t image_data(unsigned char const* data, size_t len);

    ContentUses& uses_;
    uint64_t bytes_ = 0;
    State state_ = State::Space;
    std::string token_;
    int string_depth_ = 0;
    std::string last_name_;

    // An inline image's dictionary (between BI and ID) and its data.
    bool in_image_dict_ = false;
    std::string key_;
    int nested_ = 0;  // arrays and dictionaries open inside a value
    int64_t width_ = -1, height_ = -1, bits_ = 8;
    std::string space_;
    bool mask_ = false, filtered_ = false;
    std::string filter_;       // the first filter of its data
    std::string inner_key_;    // the last key read inside a value (of /DecodeParms)
    int64_t early_change_ = 1;
    uint64_t data_left_ = 0;  // bytes of unfiltered data still to skip
    bool data_known_ = false;
    std::unique_ptr<InlineDataEnd> data_end_;  // finds where filtered data ends
    uint64_t declared_left_ = 0;  // of the image's decoded size, what its inflating has not reached
    int end_seen_ = 0;        // how much of " EI" was just read
    bool id_space_ = false;   // the one white-space byte after ID is still due
};

}  // namespace platform::pdfproc::detail
