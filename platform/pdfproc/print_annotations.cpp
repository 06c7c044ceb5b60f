// The annotations a page prints with, as readers print them: those with the
// Print flag and without the Hidden flag, each drawn by its normal
// appearance (a form), fitted into its rectangle.
#include <cmath>
#include <optional>

#include "platform/pdfproc/internal.h"

namespace platform::pdfproc::detail {

namespace {

constexpr long long kHidden = 2, kPrint = 4;

std::optional<QPDFObjectHandle::Rectangle> rectangle(QPDFObjectHandle box) {
    if (!box.isRectangle()) return std::nullopt;
    auto r = box.getArrayAsRectangle();
    if (r.llx > r.urx) std::swap(r.llx, r.urx);
    if (r.lly > r.ury) std::swap(r.lly, r.ury);
    for (double v : {r.llx, r.lly, r.urx, r.ury})
        if (!std::isfinite(v)) return std::nullopt;
    return r;
}

// Where the appearance `form` goes to fill the annotation's `rect`: its box,
// turned by its own matrix, is scaled and moved onto the rectangle (a box of
// no width or height is moved, not scaled, that way).
std::optional<QPDFMatrix> placement(QPDFObjectHandle form, const QPDFObjectHandle::Rectangle& rect, PassingRead& read) {
    const auto bbox = rectangle(read.read(form.getDict().getKey("/BBox")));
    if (!bbox) return std::nullopt;
    QPDFMatrix own;
    if (auto m = read.read(form.getDict().getKey("/Matrix")); m.isMatrix()) own = QPDFMatrix(m.getArrayAsMatrix());
    const auto box = own.transformRectangle(*bbox);
    const double w = box.urx - box.llx, h = box.ury - box.lly;
    const double sx = w != 0 ? (rect.urx - rect.llx) / w : 1;
    const double sy = h != 0 ? (rect.ury - rect.lly) / h : 1;
    const QPDFMatrix m(sx, 0, 0, sy, rect.llx - sx * box.llx, rect.lly - sy * box.lly);
    for (double v : {m.a, m.b, m.c, m.d, m.e, m.f})
        if (!std::isfinite(v)) return std::nullopt;
    return m;
}

std::optional<PrintedAnnotation> printed(QPDF& document, QPDFObjectHandle annotation, PassingRead& read) {
    if (!annotation.isDictionary()) return std::nullopt;
    auto flags = read.read(annotation.getKey("/F"));
    const long long f = flags.isInteger() ? flags.getIntValue() : 0;
    if (!(f & kPrint) || (f & kHidden)) return std::nullopt;
    auto rect = rectangle(read.read(annotation.getKey("/Rect")));
    if (!rect) return std::nullopt;
    auto ap = read.read(annotation.getKey("/AP"));
    if (!ap.isDictionary()) return std::nullopt;
    auto normal = read.read(ap.getKey("/N"));
    if (normal.isDictionary()) {
        // Appearances by state: the one /AS chooses, none without it.
        auto state = read.read(annotation.getKey("/AS"));
        if (!state.isName()) return std::nullopt;
        normal = read.read(normal.getKey(state.getName()));
    }
    if (!normal.isStream()) return std::nullopt;
    auto where = placement(normal, *rect, read);
    if (!where) return std::nullopt;
    PrintedAnnotation a;
    a.appearance = read.own(normal);
    a.placement = *where;
    auto oc = annotation.getKey("/OC");
    if (oc.isIndirect()) a.optional_content = read.own(oc);
    else if (oc.isDictionary()) a.optional_content = fresh_copy(document, oc);
    return a;
}

}  // namespace

std::vector<PrintedAnnotation> printed_annotations(QPDF& document, QPDFObjectHandle page, PassingRead& read) {
    std::vector<PrintedAnnotation> out;
    const size_t start = read.held();
    auto annotations = read.read(page.getKey("/Annots"));
    if (annotations.isArray()) {
        for (auto entry : annotations.getArrayAsVector()) {
            // Each annotation is let go once looked at: a page of many
            // keeps only those it prints.
            const size_t mark = read.held();
            if (auto a = printed(document, read.read(entry), read)) out.push_back(std::move(*a));
            read.let_go(mark);
        }
    }
    read.let_go(start);
    return out;
}

}  // namespace platform::pdfproc::detail
