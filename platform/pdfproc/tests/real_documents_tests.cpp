// Real documents print: the PDFs of other programs (the copies kept beside
// these tests, and the shared corpus where the checkout lies beside it),
// but for a document locked by a password and one whose cross-reference
// table is broken, which are refused with a cause a user understands; and
// the suite's own PDFs of pages as applications print them. Long content
// streams are read whole before anything they name is looked up.

#include <filesystem>
#include <map>
#include <random>

#include <gmock/gmock.h>

#include "platform/gdi/emf_writer.h"
#include "platform/pdfproc/tests/inflating_pdf.h"
#include "print_test.h"

namespace sp = platform::spooler;
using platform::pdfproc::Document;
using pdftest::HandMadePdf;

namespace {

const std::string kLocked = "the document is encrypted with a password to open it: it cannot be printed without that password";
const std::string kBrokenXref =
    "the file is damaged: its cross-reference table is broken, and the document cannot be read without it";

// The real documents by name: the copies kept beside this test and, where
// the checkout lies beside the shared corpus, every document there.
std::map<std::string, std::filesystem::path> real_documents() {
    const std::filesystem::path source = NUVEXA_SOURCE_DIR;
    std::map<std::string, std::filesystem::path> found;
    for (const auto& folder : {source / "platform/pdfproc/tests/corpus", source.parent_path() / "shared/corpus/pdf"}) {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
            if (entry.path().extension() == ".pdf") found[entry.path().filename().string()] = entry.path();
    }
    return found;
}

// The cause a real document is refused with ("" when it prints).
std::string refusal_of(const std::string& name) {
    if (name.rfind("005-", 0) == 0) return kLocked;
    if (name.rfind("017-", 0) == 0) return kBrokenXref;
    return "";
}

// A file like one whose last update was cut off: its page tree lies in an
// object stream that only the lost cross-reference stream lists, and its
// "startxref" points at nothing.
std::string broken_cross_reference_pdf() {
    std::string file = pdftest::packed_pages_pdf(0);
    const size_t at = file.rfind("startxref\n") + 10;
    file.replace(at, file.find('\n', at) - at, "17");
    return file;
}

std::string deflated(const std::string& data) { return pdftest::zlib(data, 6); }

// A page whose deflated content, some 400 KB of lines (far more than qpdf
// reads of a stream at once), selects the font /F1 (an object of its own,
// after the content in the file) at its start and ends with `last`; the
// form /Me draws itself, /Plain draws a square.
std::string long_content_pdf(const std::string& last) {
    return pdftest::one_page_pdf([&](HandMadePdf& pdf, std::string& contents, std::string& resources) {
        std::mt19937 gen(5);
        std::string content = "BT /F1 12 Tf 72 720 Td (Figures) Tj ET\n";
        while (content.size() < (1u << 20))
            content += std::to_string(gen() % 60000 / 100.0) + " " + std::to_string(gen() % 80000 / 100.0) + " m " +
                       std::to_string(gen() % 60000 / 100.0) + " " + std::to_string(gen() % 80000 / 100.0) + " l S\n";
        content += last + "\n";
        const int stream = pdf.add(HandMadePdf::stream("/Filter /FlateDecode", deflated(content)));
        const int font = pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
        const int me = pdf.add("");
        pdf.set(me, HandMadePdf::stream("/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << /XObject << /Me " +
                                            HandMadePdf::ref(me) + " >> >>",
                                        "/Me Do"));
        const int plain = pdf.add(HandMadePdf::stream("/Type /XObject /Subtype /Form /BBox [0 0 10 10]", "0 0 5 5 re f"));
        contents = HandMadePdf::ref(stream);
        resources = "<< /Font << /F1 " + HandMadePdf::ref(font) + " >> /XObject << /Me " + HandMadePdf::ref(me) +
                    " /Plain " + HandMadePdf::ref(plain) + " >> >>";
    });
}

}  // namespace

TEST_F(PrintTest, EveryRealDocumentPrintsButTheLockedOneAndTheOneWithABrokenCrossReferenceTable) {
    add_printer("Paper");
    auto documents = real_documents();
    ASSERT_GE(documents.size(), 7u);
    if (documents.size() < 31) std::printf("the shared corpus is not beside the checkout: %zu documents\n", documents.size());
    size_t printed = 0;
    for (const auto& [name, path] : documents) {
        SCOPED_TRACE(name);
        const std::string why = refusal_of(name);
        // Opened from its file, as the folder printing opens it.
        Document d;
        const bool opened = d.load_from_file(put("C:\\Docs\\" + name, pdftest::read_file(path))) == 1;
        if (why == kBrokenXref) {
            EXPECT_FALSE(opened);
            EXPECT_EQ(d.load_problem(), why);
            continue;
        }
        ASSERT_TRUE(opened) << d.load_problem();
        EXPECT_EQ(d.print_document("Paper", 1, d.page_count(), d.print_options(1, 1, name)), why.empty() ? 1 : 0);
        EXPECT_EQ(d.print_problem(), why);
        if (why.empty()) ++printed;
        EXPECT_EQ(sp::printer_jobs("Paper").size(), printed);
    }
    // A broken cross-reference table is named wherever the checkout lies.
    Document d;
    EXPECT_EQ(d.load_from_file(put("C:\\Docs\\broken.pdf", pdftest::as_bytes(broken_cross_reference_pdf()))), 0);
    EXPECT_EQ(d.load_problem(), kBrokenXref);
}

// Nothing a content stream names is looked up while the stream is read:
// looking up an object reads the file elsewhere, and the rest of the
// stream would be read from there. So a long content is read whole, from
// a file as from memory, and what it draws at its end is followed.
TEST_F(PrintTest, WhatALongContentDrawsAtItsEndIsFollowed) {
    add_printer("Paper");
    const std::string draws_itself = "page 1 is damaged: the form /Me (object 6) draws itself";
    const std::string refused = long_content_pdf("/Me Do"), plain = long_content_pdf("/Plain Do");
    EXPECT_EQ(print_pdf(refused), draws_itself);
    EXPECT_EQ(print_pdf(plain), "");
    Document d;
    ASSERT_EQ(d.load_from_file(put("C:\\Docs\\long.pdf", pdftest::as_bytes(refused))), 1);
    EXPECT_EQ(d.print_document("Paper", 1, 1, 0), 0);
    EXPECT_EQ(d.print_problem(), draws_itself);
}

// The suite's own PDF of 24 pages as a word processor prints them (each a
// long content naming fonts and images that are objects of their own) is
// printed whole: one job of 24 sheets holding every page's text.
TEST_F(PrintTest, TheSuitesOwnPdfOfReportPagesPrintsWhole) {
    add_printer("Paper");
    const int pages = 24;
    std::vector<std::string> args = {"emf", "pdf", "C:\\Docs\\report.pdf"};
    for (int page = 1; page <= pages; ++page) {
        const std::string emf = "C:\\Docs\\report" + std::to_string(page) + ".emf";
        put(emf, platform::gdi::report_page(page, pages));
        args.push_back(emf);
    }
    const auto drawn = platform::testing::run_program(platform::testing::built_binary("winhost"), args);
    ASSERT_EQ(drawn.exit_code, 0) << drawn.out;

    Document d;
    ASSERT_EQ(d.load_from_file("C:\\Docs\\report.pdf"), 1);
    ASSERT_EQ(d.page_count(), pages);
    // Each page's content is longer than qpdf reads of it at once, and
    // names its fonts and images as objects of their own.
    const std::string page = pdftest::run({"qpdf", "--show-object=4", host("C:\\Docs\\report.pdf").string()});
    EXPECT_THAT(page, ::testing::ContainsRegex("/Length [0-9]{5}"));
    EXPECT_THAT(pdftest::run({"qpdf", "--show-object=3", host("C:\\Docs\\report.pdf").string()}),
                ::testing::ContainsRegex("/Font << /f-0-0 [0-9]+ 0 R.*/XObject << /x[0-9]+ [0-9]+ 0 R"));

    ASSERT_EQ(d.print_document("Paper", 1, pages, d.print_options(1, 1, "Report")), 1) << d.print_problem();
    pdftest::write_file(host("C:\\Docs\\job.pdf"), pdftest::as_bytes(job_data("Paper")));
    EXPECT_EQ(pdftest::run({"qpdf", "--show-npages", host("C:\\Docs\\job.pdf").string()}), std::to_string(pages) + "\n");
    const std::string text = pdftest::pdf_text(host("C:\\Docs\\job.pdf"));
    for (int n : {1, 12, pages}) EXPECT_THAT(text, ::testing::HasSubstr("Report, page " + std::to_string(n) + " of 24"));
}
