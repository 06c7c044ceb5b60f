// One budget for all a document costs to decode: its own structure as it
// is opened and read, and, when it is printed, the pages as they are
// measured and made into the job, every page together; its time too.
#include <gmock/gmock.h>

#include "platform/pdfproc/tests/inflating_pdf.h"
#include "print_test.h"

using pdftest::HandMadePdf;
using platform::pdfproc::Document;

namespace {

const std::string kStructure =
    "a stream of the file's own structure (an object or cross-reference stream) decodes to more than 32 MB: such "
    "a stream may hold at most 32 MB";
const std::string kObjects =
    "the file's cross-reference streams list more than 2,000,000 objects: a document may have at most 2,000,000";
const std::string kDocument =
    "the document decodes to more than 300 MB (its structure, and its pages' content with the forms, patterns and "
    "glyphs they draw, as often as each is decoded): a document may decode at most 300 MB";
const std::string kTime = "decoding the document took longer than 30 seconds: a document may take at most 30 seconds "
                          "to decode";

constexpr uint64_t kMiB = uint64_t{1} << 20;

// While it lives, the process's clock runs a second at every reading.
class HastyClock : public platform::core::FakeClock {
public:
    explicit HastyClock(platform::core::Clock& restore) : restore_(restore) { platform::core::set_clock(this); }
    ~HastyClock() override { platform::core::set_clock(&restore_); }
    uint64_t tick_ms() override {
        step(1000);
        return FakeClock::tick_ms();
    }

private:
    platform::core::Clock& restore_;
};


// A document of one page whose resources lie in an object stream that
// inflates to 1 GiB: it opens, and its page is refused when it is read.
std::string resources_in_object_stream() {
    HandMadePdf pdf;
    pdf.add("<< /Type /Catalog /Pages 2 0 R >>");
    pdf.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    pdf.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Resources 5 0 R >>");
    pdf.add(HandMadePdf::stream("", "/F Do"));
    pdf.add("<< /XObject << >> >>");
    return pdf.text_with_streams({5}, 1024 * kMiB);
}

// A document of one page whose annotation lies in an object stream that
// inflates to 1 GiB, which opening it does not read.
std::string annotation_in_object_stream() {
    HandMadePdf pdf;
    pdf.add("<< /Type /Catalog /Pages 2 0 R >>");
    pdf.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    pdf.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Annots [5 0 R] >>");
    pdf.add(HandMadePdf::stream("", "0 0 10 10 re f"));
    pdf.add("<< /Type /Annot /Subtype /Square /Rect [0 0 10 10] /F 4 >>");
    return pdf.text_with_streams({5}, 1024 * kMiB);
}

}  // namespace

// The streams qpdf reads the file's structure from, and holds whole, are
// decoded within their bound as the file is opened; beyond it, or with
// more objects listed than a document may have, nothing is opened.
TEST_F(PdfTest, AFileWhoseStructureGoesBeyondItsBoundIsRefusedAtTheOpen) {
    struct Case {
        const char* name;
        std::string pdf;
        std::string why;  // "": opened
    } cases[] = {
        {"object and cross-reference streams", pdftest::packed_pages_pdf(0), ""},
        {"an object stream of 31 MB", pdftest::packed_pages_pdf(31 * kMiB), ""},
        {"an object stream of 33 MB", pdftest::packed_pages_pdf(33 * kMiB), kStructure},
        {"an object stream inflating to 1 GiB", pdftest::packed_pages_pdf(1024 * kMiB), kStructure},
        {"a cross-reference stream of 33 MB", pdftest::packed_pages_pdf(0, 33 * kMiB), kStructure},
        {"a cross-reference stream inflating to 1 GiB", pdftest::packed_pages_pdf(0, 1024 * kMiB), kStructure},
        // Seven objects and entries of its own, the rest free.
        {"2,000,000 objects listed", pdftest::packed_pages_pdf(0, 0, 2000000 - 7), ""},
        {"2,000,001 objects listed", pdftest::packed_pages_pdf(0, 0, 2000001 - 7), kObjects},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_LT(c.pdf.size(), 1200u * 1024);
        Document d;
        EXPECT_EQ(d.load_from_file(put("C:\\Docs\\in.pdf", pdftest::as_bytes(c.pdf))), c.why.empty() ? 1 : 0);
        EXPECT_EQ(d.load_problem(), c.why);
        EXPECT_EQ(d.page_count(), c.why.empty() ? 1 : 0);
    }
}

TEST_F(PrintTest, ADocumentIsPrintedWithinOneBudgetForAllItsPages) {
    add_printer("Paper");
    struct Case {
        const char* name;
        std::string pdf;
        std::string why;  // "": printed
    } cases[] = {
        {"a page's resources in an object stream inflating to 1 GiB", resources_in_object_stream(), kStructure},
        // Measuring a page and making it into the job each decode it.
        {"a page of 145 MB", pdftest::heavy_pages_pdf(1, 145 * kMiB, false), ""},
        {"a page of 155 MB", pdftest::heavy_pages_pdf(1, 155 * kMiB, false), kDocument},
        {"two pages of 100 MB", pdftest::heavy_pages_pdf(2, 100 * kMiB, false), kDocument},
        {"five pages of 10 MB", pdftest::heavy_pages_pdf(5, 10 * kMiB, false), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(print_pdf(c.pdf), c.why);
    }
}


// Decoding stops when the document's time is up: on a clock that runs a
// second at every look, a page of a few megabytes takes longer than the
// 30 seconds a document may take, and is refused; a small one is printed.
TEST_F(PrintTest, TheDocumentsDecodingTimeIsKept) {
    add_printer("Paper");
    const std::string heavy = pdftest::heavy_pages_pdf(1, 8 * kMiB, false);
    const std::string light = pdftest::heavy_pages_pdf(1, 100, false);
    EXPECT_EQ(print_pdf(heavy), "");
    HastyClock hasty(fake_clock);
    EXPECT_EQ(print_pdf(light), "");
    EXPECT_EQ(print_pdf(heavy), kTime);
}

// What a refused print decoded is its own: the document is as it was and
// is saved whole, and prints later; unless the print left objects of the
// file unread, when nothing more is written of the document.
TEST_F(PrintTest, ARefusedPrintLeavesTheDocumentWholeOrNothingIsWrittenOfIt) {
    add_printer("Paper");
    Document whole;
    open(whole, pdftest::as_bytes(pdftest::heavy_pages_pdf(1, 8 * kMiB, false)));
    {
        HastyClock hasty(fake_clock);
        EXPECT_EQ(whole.print_document("Paper", 1, 1, 0), 0);
        EXPECT_EQ(whole.print_problem(), kTime);
    }
    ASSERT_EQ(whole.save_to_file("C:\\Docs\\saved.pdf"), 1);
    EXPECT_EQ(pdftest::qpdf_check(host("C:\\Docs\\saved.pdf")), 0);
    EXPECT_EQ(whole.print_document("Paper", 1, 1, 0), 1);

    Document cut;
    open(cut, pdftest::as_bytes(resources_in_object_stream()), "C:\\Docs\\cut.pdf");
    EXPECT_EQ(cut.print_document("Paper", 1, 1, 0), 0);
    EXPECT_EQ(cut.print_problem(), kStructure);
    EXPECT_EQ(cut.save_to_file("C:\\Docs\\cut-saved.pdf"), 0);
    EXPECT_FALSE(std::filesystem::exists(host("C:\\Docs\\cut-saved.pdf")));
    EXPECT_TRUE(cut.document_bytes().empty());
    EXPECT_EQ(cut.print_document("Paper", 1, 1, 0), 0);
    EXPECT_EQ(cut.print_problem(), "objects of the document were left unread for its budget");
    EXPECT_EQ(platform::spooler::printer_jobs("Paper").size(), 1u);
}

// A print reads what it only looks at (a page's annotations) in a second
// reading of the file: a structure cut short there refuses the print, and
// leaves the document, which read none of it, whole.
TEST_F(PrintTest, AStructureCutShortInASecondReadingLeavesTheDocumentWhole) {
    add_printer("Paper");
    Document d;
    open(d, pdftest::as_bytes(annotation_in_object_stream()));
    for (int again = 0; again < 2; ++again) {
        EXPECT_EQ(d.print_document("Paper", 1, 1, 0), 0);
        EXPECT_EQ(d.print_problem(), kStructure);
    }
    EXPECT_EQ(d.page_count(), 1);
    EXPECT_TRUE(platform::spooler::printer_jobs("Paper").empty());
}
