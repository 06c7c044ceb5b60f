// A page's content stream passed on with the stand-ins of kept paths
// replaced by the paths they stand for.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <qpdf/Pipeline.hh>

#include "platform/pdfdraw/kept_paths.h"

namespace platform::pdfdraw::detail {

// Reads the content as it passes, operand by operator, and passes every
// byte on unchanged but for a stand-in of `kept`'s paths with its closing
// move and painting operator: in their place the real path goes, in the
// space the stand-in was written in, painted as the stand-in was (the line
// cap in force decides what a stroke leaves out). It holds back no more
// than a stand-in's text.
class ContentSplice final : public Pipeline {
public:
    ContentSplice(const KeptPaths& kept, Pipeline* next);
    void write(unsigned char const* data, size_t len) override;
    void finish() override;
    // Stand-ins replaced so far.
    uint32_t replaced() const { return replaced_; }

private:
    static constexpr size_t kNone = static_cast<size_t>(-1);
    void scan(bool last);
    void operand(size_t start, const std::string_view& token);
    void op(size_t end, const std::string_view& name);
    void pass_on(size_t upto);

    const KeptPaths& kept_;
    Pipeline* next_;
    std::string buf_;  // bytes not passed on yet
    size_t at_ = 0;    // the next byte of buf_ to read
    enum class Mode { Content, InlineData } mode_ = Mode::Content;

    // The operands since the last operator: where they start, the numbers
    // among them and whether anything else was.
    size_t operands_ = kNone;
    std::vector<double> numbers_;
    bool others_ = false;

    // A figure that may be a stand-in: where its text starts and ends, its
    // points, whether it was closed and its move to its start followed.
    size_t figure_ = kNone, figure_end_ = 0;
    int points_ = 0;
    bool closed_ = false, moved_ = false;
    KeptPaths::Written written_{};

    std::vector<int> caps_;  // line caps saved by q
    int cap_ = 0;            // the line cap in force
    uint32_t replaced_ = 0;
};

}  // namespace platform::pdfdraw::detail
