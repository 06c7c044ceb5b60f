// Overlay papers in a real PDF: a watermark drawn once as a template and
// placed on every page, a layer played into every page.
#include <gtest/gtest.h>

#include <regex>

#include "folvane/tests/real_engine_test.h"
#include "platform/gdi/emf_writer.h"

namespace {

using namespace folvane_tests;
namespace com = platform::com;

size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    // The next search starts one character after the last match, so overlapping matches count:
    // "aa" occurs twice in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

using EngineOverlayPdfTest = RealEngineTest;

TEST_F(EngineOverlayPdfTest, WatermarkTemplateOnEveryPageAndLayerPerPage) {
    const std::string pages = "C:\\Program Files\\Nuvexa\\pages\\";
    for (const auto& [name, text] : {std::pair<std::string, std::string>{"mark", "CONFIDENTIAL"},
                                     std::pair<std::string, std::string>{"letterhead", "LETTERHEAD"}}) {
        // Both papers are A4 (0.01 mm) images at 300 dpi. Each INI names its image and repeats the
        // dpi, paper code 9 and measured size.
        write_file(pages + name + ".nvx", emf_page(text, 21000, 29700, 300));
        write_file(pages + name + ".ini", "[PAGE]\r\nemfname=" + pages + name +
                                              ".nvx\r\ndpi=300\r\npapersize=9\r\nemfx=21000\r\nemfy=29700\r\n");
    }
    // The mark goes behind each page as a watermark and the letterhead in front as a layer.
    setting("waterbehind", pages + "mark.ini");
    setting("layerfront", pages + "letterhead.ini");
    std::vector<Bytes> job;
    for (int i = 1; i <= 3; ++i) job.push_back(platform::gdi::demo_page(i, 3));
    const uint32_t id = submit(job);
    com::ObjectRef pdf = engine();
    pdf.put("dpi", 600);
    pdf.put("jobpagesize", 9);
    ASSERT_TRUE(convert(pdf, id, "C:\\out\\overlay.pdf"));

    const std::string file = host_path("C:\\out\\overlay.pdf");
    int status = 0;
    // A zero exit status means the structure check found no errors.
    run_tool("qpdf --check " + quoted(file), &status);
    EXPECT_EQ(status, 0);
    const std::string text = run_tool("pdftotext " + quoted(file) + " -");
    // Each paper's text is expected once per page, three times in all, while the page text "Page 3
    // of 3" appears only once.
    EXPECT_EQ(occurrences(text, "CONFIDENTIAL"), 3u) << text;
    EXPECT_EQ(occurrences(text, "LETTERHEAD"), 3u) << text;
    EXPECT_EQ(occurrences(text, "Page 3 of 3"), 1u);
    // The watermark's text is stored once: in one form object that every
    // page places.
    const std::string plain = host_path("C:\\out\\plain.pdf");
    // Decrypting with the document key and writing one uncompressed object per "N 0 obj" line,
    // with no object streams, makes the objects searchable as text.
    run_tool("qpdf --password=" + quoted(kDocumentKey) + " --decrypt --qdf --object-streams=disable " + quoted(file) +
             " " + quoted(plain));
    const std::string qdf = run_tool("cat " + quoted(plain));
    // Exactly one form object is required, because the lookup below reads the number of the first
    // one found.
    ASSERT_EQ(occurrences(qdf, "/Subtype /Form"), 1u);
    const size_t form = qdf.find("/Subtype /Form");
    // The search runs back from the form's dictionary to its " 0 obj" header and then to the start
    // of that line, so for the line "12 0 obj" the number is "12". If there is no newline before
    // it, npos + 1 wraps to 0, the start of the file.
    const size_t obj = qdf.rfind(" 0 obj", form);
    const size_t line = qdf.rfind('\n', obj) + 1;
    const std::string number = qdf.substr(line, obj - line);
    // Three references to that one form object, under resource names of the form /x<digits>, are
    // expected: one for each page.
    const std::regex reference("/x[0-9]+ " + number + " 0 R");
    const auto placed = std::distance(std::sregex_iterator(qdf.begin(), qdf.end(), reference), std::sregex_iterator());
    EXPECT_EQ(placed, 3) << "form object " << number;
}

}  // namespace
