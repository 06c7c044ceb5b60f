// Fuzz target: the printing's measuring of a PDF, as printing opens and
// measures it: the cross-reference chain read before qpdf reads the file,
// the page tree walked, the annotations each page prints and the layers
// printed looked at, every page's content scanned and what it and those
// annotations' appearances draw followed (forms, patterns, glyphs, masks,
// shadings, functions, colour spaces, inline images), every stream
// decoded by the library's own decoders within a budget. Any input must be
// measured or refused without crashing, hanging, reading out of bounds or
// running the stack out.
#include <cstdint>
#include <cstdlib>
#include <set>

#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "platform/pdfproc/budget.h"
#include "platform/pdfproc/internal.h"

namespace pd = platform::pdfproc::detail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    pd::use_counting_decoders();
    // A smaller budget than a document's, so a run takes at most a few
    // seconds; the same bounds otherwise.
    pd::DecodeBudget budget(uint64_t{64} << 20, 5000, uint64_t{8} << 20);
    pd::BudgetScope scope(budget);
    auto input = std::make_shared<BufferInputSource>(
        "fuzz", new Buffer(const_cast<unsigned char*>(data), size), true);
    if (!pd::read_cross_references(input, static_cast<qpdf_offset_t>(size)).problem().empty()) return 0;
    try {
        QPDF q;
        q.setSuppressWarnings(true);
        q.processInputSource(input);
        auto root = q.getRoot();
        std::set<QPDFObjGen> nodes;
        if (!root.isDictionary() || !pd::page_tree_problem(root, nodes).empty() || budget.beyond()) return 0;
        // Each page with the annotations it prints, and the layers the job
        // would carry.
        const std::set<QPDFObjGen> changed;
        pd::PassingRead read(q, nullptr, changed, budget);
        std::vector<pd::PrintedPage> pages;
        for (auto& page : QPDFPageDocumentHelper(q).getAllPages())
            pages.push_back({page.getObjectHandle(), pd::printed_annotations(q, page.getObjectHandle(), read)});
        (void)pd::printed_optional_content(q, read);
        if (budget.structure_cut()) return 0;
        (void)pd::measure_pages(pages, 1, budget);
    } catch (const std::exception&) {
        // A file qpdf cannot read is refused at the open.
    }
    return 0;
}
