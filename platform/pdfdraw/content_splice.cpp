#include "platform/pdfdraw/content_splice.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace platform::pdfdraw::detail {

namespace {

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }
bool is_delimiter(char c) { return std::strchr("()<>[]{}/%", c) != nullptr && c != '\0'; }
bool is_regular(char c) { return !is_space(c) && !is_delimiter(c); }

// The painting operators cairo writes after a path it fills or strokes.
bool is_paint(std::string_view op) { return op == "f" || op == "f*" || op == "S" || op == "B" || op == "B*"; }

// A figure's text is held back while it may be a stand-in; one longer than
// this is not (a stand-in's text is a few hundred characters).
constexpr size_t kMostHeld = 64 << 10;

}  // namespace

ContentSplice::ContentSplice(const KeptPaths& kept, Pipeline* next)
    : Pipeline("kept paths", next), kept_(kept), next_(next) {}

void ContentSplice::write(unsigned char const* data, size_t len) {
    buf_.append(reinterpret_cast<const char*>(data), len);
    scan(false);
}

void ContentSplice::finish() {
    scan(true);
    pass_on(buf_.size());
    next_->finish();
}

// Passes bytes on up to `upto`; what is held back moves to the front.
void ContentSplice::pass_on(size_t upto) {
    if (upto == 0) return;
    next_->write(reinterpret_cast<unsigned char*>(buf_.data()), upto);
    buf_.erase(0, upto);
    at_ -= upto;
    if (operands_ != kNone) operands_ -= upto;
    if (figure_ != kNone) figure_ -= upto, figure_end_ -= upto;
}

void ContentSplice::operand(size_t start, const std::string_view& token) {
    if (operands_ == kNone) operands_ = start;
    double v = 0;
    const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), v);
    if (ec == std::errc() && end == token.data() + token.size())
        numbers_.push_back(v);
    else
        others_ = true;
}

void ContentSplice::op(size_t end, const std::string_view& name) {
    const bool two = numbers_.size() == 2 && !others_, none = numbers_.empty() && !others_;
    if (name == "q") {
        caps_.push_back(cap_);
    } else if (name == "Q") {
        if (!caps_.empty()) cap_ = caps_.back(), caps_.pop_back();
    } else if (name == "J" && numbers_.size() == 1 && !others_) {
        cap_ = static_cast<int>(numbers_[0]);
    } else if (name == "BI") {
        figure_ = kNone;
    } else if (name == "ID") {
        // An inline image's data, after one white-space character (looked
        // at with the data: an end right after it ends empty data).
        mode_ = Mode::InlineData;
    }
    bool ends_figure = figure_ != kNone;
    if (figure_ != kNone) {
        if (name == "l" && two && !closed_ && points_ < KeptPaths::kStandInPoints) {
            written_[static_cast<size_t>(points_++)] = {numbers_[0], numbers_[1]};
            ends_figure = false;
        } else if (name == "h" && none && !closed_ && points_ == KeptPaths::kStandInPoints) {
            closed_ = true;
            figure_end_ = end;
            ends_figure = false;
        } else if (name == "m" && two && closed_ && !moved_ && numbers_[0] == written_[0][0] &&
                   numbers_[1] == written_[0][1]) {
            moved_ = true;
            figure_end_ = end;
            ends_figure = false;
        } else if (closed_ && none && is_paint(name)) {
            if (const auto match = kept_.recognise(written_)) {
                // The text before the stand-in goes on, then the real path
                // with its painting in place of the stand-in and its painting.
                const size_t held = end - figure_;
                pass_on(figure_);
                buf_.erase(0, held);
                at_ -= held;
                kept_.write(match->path, match->map, name, cap_ == 1, *next_);
                ++replaced_;
            }
        }
    }
    if (ends_figure) figure_ = kNone;
    if (figure_ == kNone && name == "m" && two) {
        figure_ = operands_;
        figure_end_ = end;
        points_ = 1;
        closed_ = moved_ = false;
        written_[0] = {numbers_[0], numbers_[1]};
    }
    operands_ = kNone;
    numbers_.clear();
    others_ = false;
}

void ContentSplice::scan(bool last) {
    while (at_ < buf_.size()) {
        if (mode_ == Mode::InlineData) {
            // The data ends at "EI" after a white-space character, before
            // white space, a delimiter or the end.
            size_t i = at_;
            bool found = false;
            for (; i + 2 <= buf_.size(); ++i) {
                if (buf_[i] != 'E' || buf_[i + 1] != 'I' || i == 0 || !is_space(buf_[i - 1])) continue;
                if (i + 2 == buf_.size() ? last : !is_regular(buf_[i + 2])) {
                    found = true;
                    break;
                }
                if (i + 2 == buf_.size()) break;
            }
            if (!found) {
                if (last) {
                    at_ = buf_.size();
                } else {
                    // Its end may begin in the last three bytes.
                    at_ = buf_.size() > 3 ? buf_.size() - 3 : 0;
                    pass_on(at_);
                    return;
                }
                break;
            }
            at_ = i + 2;
            mode_ = Mode::Content;
            continue;
        }
        const char c = buf_[at_];
        if (is_space(c)) {
            ++at_;
            continue;
        }
        const size_t start = at_;
        size_t end = start + 1;
        if (c == '%') {
            while (end < buf_.size() && buf_[end] != '\n' && buf_[end] != '\r') ++end;
            if (end == buf_.size() && !last) break;
            at_ = end;
            continue;
        }
        if (c == '(') {
            int depth = 1;
            for (; end < buf_.size() && depth > 0; ++end) {
                if (buf_[end] == '\\')
                    ++end;
                else if (buf_[end] == '(')
                    ++depth;
                else if (buf_[end] == ')')
                    --depth;
            }
            if (depth > 0 && !last) break;
            end = std::min(end, buf_.size());
        } else if (c == '<' || c == '>') {
            if (end < buf_.size() && buf_[end] == c) {
                ++end;
            } else if (c == '<') {
                while (end < buf_.size() && buf_[end] != '>') ++end;
                if (end == buf_.size() && !last) break;
                end = std::min(end + 1, buf_.size());
            } else if (end == buf_.size() && !last) {
                break;
            }
        } else if (c == '/') {
            while (end < buf_.size() && is_regular(buf_[end])) ++end;
            if (end == buf_.size() && !last) break;
        } else if (is_delimiter(c)) {
            // [ ] { } and a lone ) : operands of no interest here.
        } else {
            while (end < buf_.size() && is_regular(buf_[end])) ++end;
            if (end == buf_.size() && !last) break;
            const std::string_view token(buf_.data() + start, end - start);
            at_ = end;
            const char first = token[0];
            if ((first >= '0' && first <= '9') || first == '-' || first == '+' || first == '.') {
                operand(start, token[0] == '+' ? token.substr(1) : token);
            } else {
                const std::string name(token);
                op(end, name);
            }
            continue;
        }
        at_ = end;
        operand(start, std::string_view(buf_.data() + start, end - start));
    }
    // What cannot belong to a stand-in goes on.
    size_t keep = at_;
    if (figure_ != kNone) {
        if (at_ - figure_ > kMostHeld)
            figure_ = kNone;
        else
            keep = std::min(keep, figure_);
    }
    if (operands_ != kNone) {
        if (at_ - operands_ > kMostHeld) {
            // A run of operands this long starts no stand-in.
            operands_ = kNone;
            others_ = true;
        } else {
            keep = std::min(keep, operands_);
        }
    }
    if (!last) pass_on(keep);
}

}  // namespace platform::pdfdraw::detail
