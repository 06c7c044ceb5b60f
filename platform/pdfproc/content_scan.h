// Reads a content stream as it is decoded, piece by piece, for what it
// draws by name from its resources: forms and images (Do), shadings (sh),
// patterns (scn, SCN), graphics states (gs, which may carry a soft mask)
// and fonts (Tf, whose glyphs a Type 3 font draws), and the size of its
// inline images once decoded. Nothing of the stream is kept.
#pragma once

#include <cstdint>
#include <string>

#include "platform/pdfproc/budget.h"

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
    uint64_t data_left_ = 0;  // bytes of unfiltered data still to skip
    bool data_known_ = false;
    int end_seen_ = 0;        // how much of " EI" was just read
    bool id_space_ = false;   // the one white-space byte after ID is still due
};

}  // namespace platform::pdfproc::detail
