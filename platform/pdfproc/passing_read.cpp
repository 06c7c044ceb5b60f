// Objects of a document looked at once and let go, read from a second
// reading of its file.
#include "platform/pdfproc/internal.h"

namespace platform::pdfproc::detail {

PassingRead::PassingRead(QPDF& document, std::shared_ptr<QPDF> again, const std::set<QPDFObjGen>& changed,
                         DecodeBudget& budget)
    : document_(document), again_(std::move(again)), changed_(changed), budget_(budget) {
    if (!again_) return;
    for (const auto& [og, entry] : again_->getXRefTable()) {
        if (entry.getType() == 0 || og.getObj() < 1) continue;
        const auto n = static_cast<size_t>(og.getObj());
        if (n >= generation_.size()) generation_.resize(n + 1, -1);
        generation_[n] = og.getGen();
    }
    gone_.resize(generation_.size(), false);
}

QPDFObjectHandle PassingRead::read(QPDFObjectHandle h) {
    if (!h.isIndirect()) return h;
    const QPDFObjGen og = h.getObjGen();
    const auto n = static_cast<size_t>(og.getObj());
    // What the document changed, made anew, or what was let go (qpdf keeps a
    // null in its place) is the document's.
    if (!again_ || n >= generation_.size() || generation_[n] != og.getGen() || gone_[n] || changed_.count(og)) {
        // Read here, against the document's own budget (what it holds
        // directly is read with it).
        auto own = document_.getObject(og);
        BudgetScope scope(budget_, false);
        (void)own.isNull();
        return own;
    }
    held_.push_back(og);
    return again_->getObject(og);
}

QPDFObjectHandle PassingRead::own(QPDFObjectHandle h) const {
    return h.isIndirect() ? document_.getObject(h.getObjGen()) : h;
}

void PassingRead::let_go(size_t from) {
    for (size_t i = from; i < held_.size(); ++i) {
        again_->replaceObject(held_[i], QPDFObjectHandle::newNull());
        gone_[static_cast<size_t>(held_[i].getObj())] = true;
    }
    if (from < held_.size()) held_.resize(from);
}

}  // namespace platform::pdfproc::detail
