/*
 * Runs a byte-level state machine over content-stream pieces as write receives them. State is kept
 * between pieces, so a token may straddle two writes. A name is remembered, and the operator that
 * follows reports it to ContentUses by kind. BI starts collecting an inline image's dictionary. ID
 * works out the image's decoded size and enters ImageData, which skips the data by its known
 * length, by an InlineDataEnd for its first filter, or up to an "EI" preceded by white space.
 */
#include "platform/pdfproc/content_scan.h"

#include <algorithm>

namespace platform::pdfproc::detail {

namespace {

// Names and operators are far shorter; a longer token matches nothing.
constexpr size_t kMaxToken = 256;

bool is_space(unsigned char c) { return c == 0 || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool is_delimiter(unsigned char c) {
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == '/' ||
           c == '%';
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A name as written ("/A#20B") as the name it is ("/A B").
std::string name_of(const std::string& written) {
    std::string out;
    for (size_t i = 0; i < written.size(); ++i) {
        // A "#" needs two hex digits after it, so "#4" at the end of a name or "#zz" stays as
        // written.
        const int hi = i + 2 < written.size() && written[i] == '#' ? hex_digit(written[i + 1]) : -1;
        const int lo = hi >= 0 ? hex_digit(written[i + 2]) : -1;
        if (lo >= 0) {
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += written[i];
        }
    }
    return out;
}

bool is_number(const std::string& word) {
    const char c = word.empty() ? 'x' : word[0];
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Takes the integer part and skips non-digits: "12.5" gives 12, "-3" gives -3. It is only called
// on words is_number accepted, so word[0] exists.
int64_t whole(const std::string& word) {
    int64_t v = 0;
    for (char c : word) {
        if (c == '.') break;
        if (c < '0' || c > '9') continue;
        // Capping at 2^31 keeps v * 10 from overflowing on long runs of digits.
        v = std::min<int64_t>(v * 10 + (c - '0'), int64_t{1} << 31);
    }
    return word[0] == '-' ? -v : v;
}

// The components per pixel of an inline image's colour space.
uint64_t inline_components(const std::string& space) {
    if (space == "/G" || space == "/DeviceGray" || space == "/I" || space == "/Indexed" || space == "/CalGray")
        return 1;
    if (space == "/CMYK" || space == "/DeviceCMYK") return 4;
    // Any other colour space, including named or array ones, counts as three components.
    return 3;
}

}  // namespace

void ContentScanner::start(unsigned char c) {
    if (is_space(c)) {
        state_ = State::Space;
    } else if (c == '%') {
        state_ = State::Comment;
    } else if (c == '(') {
        state_ = State::String;
        string_depth_ = 1;
    } else if (c == '<') {
        state_ = State::Less;
    } else if (c == '>') {
        state_ = State::Greater;
    } else if (c == '[') {
        // An array counts as nested only when a key is pending; the ']' that brings nested_ back
        // to 0 ends that value.
        if (in_image_dict_ && !key_.empty()) ++nested_;
        state_ = State::Space;
    } else if (c == ']') {
        if (in_image_dict_ && nested_ > 0 && --nested_ == 0) value_done();
        state_ = State::Space;
    } else if (c == '/') {
        state_ = State::Name;
        token_.assign(1, '/');
    } else if (c == '{' || c == '}' || c == ')') {
        state_ = State::Space;
    } else {
        state_ = State::Word;
        token_.assign(1, static_cast<char>(c));
    }
}

void ContentScanner::value_done() {
    // Inside an array or dictionary value the key stays, so each element is read against it.
    if (nested_ == 0) key_.clear();
}

void ContentScanner::end_token() {
    const State was = state_;
    state_ = State::Space;
    if (was == State::Name) {
        const std::string name = name_of(token_);
        if (!in_image_dict_) {
            // Outside an image dictionary only the latest name is kept: in "/F1 12 Tf" the number
            // does not clear it, so Tf reports /F1.
            last_name_ = name;
        } else if (key_.empty()) {
            key_ = name;
        } else {
            // Only the first colour space and filter are kept: with /Filter [/A85 /Fl], filter_ is
            // /A85 and filtered_ is set.
            if ((key_ == "/CS" || key_ == "/ColorSpace") && space_.empty()) space_ = name;
            if (key_ == "/F" || key_ == "/Filter") {
                filtered_ = true;
                if (filter_.empty()) filter_ = name;
            }
            if (nested_ > 0) inner_key_ = name;
            value_done();
        }
    } else if (was == State::Word) {
        if (in_image_dict_) {
            if (token_ == "ID") {
                begin_image_data();
            } else if (!key_.empty() && nested_ == 0) {
                if (is_number(token_)) {
                    const int64_t v = whole(token_);
                    if (key_ == "/W" || key_ == "/Width") width_ = v;
                    else if (key_ == "/H" || key_ == "/Height") height_ = v;
                    else if (key_ == "/BPC" || key_ == "/BitsPerComponent") bits_ = v;
                } else if (key_ == "/IM" || key_ == "/ImageMask") {
                    mask_ = token_ == "true";
                }
                value_done();
            } else if (nested_ > 0 && (key_ == "/DP" || key_ == "/DecodeParms") && inner_key_ == "/EarlyChange" &&
                       is_number(token_)) {
                early_change_ = whole(token_);
            }
        } else if (!is_number(token_) && token_ != "true" && token_ != "false" && token_ != "null") {
            operator_(token_);
        }
    }
}

void ContentScanner::operator_(const std::string& op) {
    if (!last_name_.empty()) {
        if (op == "Do") uses_.use(Use::XObject, last_name_);
        else if (op == "sh") uses_.use(Use::Shading, last_name_);
        else if (op == "gs") uses_.use(Use::ExtGState, last_name_);
        else if (op == "scn" || op == "SCN") uses_.use(Use::Pattern, last_name_);
        else if (op == "Tf") uses_.use(Use::Font, last_name_);
    }
    // Cleared after every operator, so a name counts only for the first operator after it.
    last_name_.clear();
    if (op == "BI") {
        in_image_dict_ = true;
        key_.clear();
        nested_ = 0;
        // Each BI resets the dictionary fields, so values from an earlier image do not carry over.
        width_ = height_ = -1;
        bits_ = 8;
        space_.clear();
        mask_ = filtered_ = false;
        filter_.clear();
        inner_key_.clear();
        early_change_ = 1;
    }
}

void ContentScanner::begin_image_data() {
    in_image_dict_ = false;
    const uint64_t components = mask_ ? 1 : inline_components(space_);
    // Bits per component are clamped to 1..16; a mask is one bit of one component.
    const uint64_t bits = mask_ ? 1 : static_cast<uint64_t>(std::clamp<int64_t>(bits_, 1, 16));
    uint64_t bytes = 0;
    if (width_ > 0 && height_ > 0)
        bytes = (static_cast<uint64_t>(width_) * components * bits + 7) / 8 * static_cast<uint64_t>(height_);
    uses_.inline_image(bytes);
    // Data without a filter has a known length, filtered data its filter's
    // end; other data ends at the first "EI" between white space.
    data_known_ = !filtered_ && bytes > 0;
    data_left_ = data_known_ ? bytes : 0;
    declared_left_ = bytes;
    data_end_ = filtered_ ? inline_data_end(filter_, static_cast<int>(early_change_), [this](uint64_t n) {
        // What Flate data inflates to beyond the image's own size is
        // decoded content too.
        const uint64_t within = std::min(n, declared_left_);
        declared_left_ -= within;
        if (n > within) uses_.decoded(n - within);
    })
                          : nullptr;
    // After data of known length, "EI" may follow at once, so it is treated as if white space had
    // just been read.
    end_seen_ = data_known_ ? 1 : 0;
    state_ = State::ImageData;
}

size_t ContentScanner::image_data(unsigned char const* data, size_t len) {
    if (data_left_ > 0) {
        const size_t skip = static_cast<size_t>(std::min<uint64_t>(data_left_, len));
        data_left_ -= skip;
        return skip;
    }
    const size_t taken = data_end_->take(data, len);
    // Dropping the finder when it takes nothing also stops the ImageData loop, which advances i
    // only by what was taken, from spinning on the same byte.
    if (data_end_->ended() || data_end_->failed() || taken == 0) {
        // At the data's end "EI" may follow at once; data its filter
        // cannot read ends at the next "EI" between white space.
        end_seen_ = data_end_->ended() ? 1 : 0;
        data_end_.reset();
    }
    return taken;
}

void ContentScanner::write(unsigned char const* data, size_t len) {
    // Every byte counts as decoded content, inline image data included.
    bytes_ += len;
    uses_.decoded(len);
    size_t i = 0;
    while (i < len) {
        const unsigned char c = data[i];
        switch (state_) {
        case State::Space: start(c); break;
        case State::Comment:
            if (c == '\n' || c == '\r') state_ = State::Space;
            break;
        case State::String:
            if (c == '\\') {
                state_ = State::Escape;
            } else if (c == '(') {
                ++string_depth_;
            } else if (c == ')' && --string_depth_ == 0) {
                state_ = State::Space;
                if (in_image_dict_) value_done();
            }
            break;
        case State::Escape: state_ = State::String; break;
        case State::Hex:
            if (c == '>') {
                state_ = State::Space;
                if (in_image_dict_) value_done();
            }
            break;
        case State::Less:
            // "<<" opens a nested dictionary, "<>" is an empty hex string, and any other byte
            // begins a hex string.
            if (c == '<') {
                if (in_image_dict_ && !key_.empty()) ++nested_;
                state_ = State::Space;
            } else if (c == '>') {
                state_ = State::Space;
                if (in_image_dict_) value_done();
            } else {
                state_ = State::Hex;
            }
            break;
        case State::Greater:
            state_ = State::Space;
            if (c == '>') {
                if (in_image_dict_ && nested_ > 0 && --nested_ == 0) value_done();
            } else {
                // After a lone '>', the current byte is handled as the start of a new token.
                start(c);
            }
            break;
        case State::Name:
        case State::Word:
            if (is_space(c) || is_delimiter(c)) {
                end_token();
                // The one white-space byte after ID belongs to no token.
                if (state_ == State::ImageData) {
                    // A delimiter right after ID is already image data, so it is read again in
                    // ImageData without advancing; a white-space byte is consumed.
                    if (!is_space(c)) continue;
                } else {
                    start(c);
                }
            } else if (token_.size() < kMaxToken) {
                token_ += static_cast<char>(c);
            }
            break;
        case State::ImageData:
            if (data_left_ > 0 || data_end_) {
                i += image_data(data + i, len - i);
                continue;
            }
            // end_seen_ steps through white space, 'E' and 'I'. Only a white-space or delimiter
            // byte after "EI" ends the data, and start then handles that byte as a new token.
            if (end_seen_ == 3) {
                if (is_space(c) || is_delimiter(c)) {
                    start(c);
                    break;
                }
                end_seen_ = 0;
            } else if (end_seen_ == 1 && c == 'E') {
                end_seen_ = 2;
                break;
            } else if (end_seen_ == 2 && c == 'I') {
                end_seen_ = 3;
                break;
            }
            // Any other byte restarts the search, which needs white space before the 'E'.
            end_seen_ = is_space(c) ? 1 : 0;
            break;
        }
        ++i;
    }
}

}  // namespace platform::pdfproc::detail
