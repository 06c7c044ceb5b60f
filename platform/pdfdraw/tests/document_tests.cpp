/*
 * Tests Document from metafiles to finished PDF inside a test machine. Metafiles are written into
 * the machine's files or parsed in memory, then played onto pages and templates. The written file
 * is checked with qpdf and read back for page sizes, Info entries, form objects, extracted text
 * and a greyscale render. Other cases cover the paper table, refused settings and failed plays,
 * both compression values, fonts, a document long enough to pass through scratch files, and
 * opening the file when it is written.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/core.h"
#include "platform/files/files.h"
#include "platform/gdi/emf.h"
#include "platform/gdi/emf_writer.h"
#include "platform/pdfdraw/pdfdraw.h"
#include "platform/pdfdraw/tests/pdf_inspect.h"
#include "platform/system/command.h"
#include "platform/testing/machine_test.h"

namespace {

using namespace platform;
using pdfdraw::Document;

class DrawingTest : public platform::testing::MachineTest {
protected:
    // Writes a metafile into the machine and returns its Windows path.
    std::string put(const std::string& path, const std::vector<uint8_t>& emf) {
        // Writes atomically and returns the same path, so a test can write and name a page in one
        // expression.
        EXPECT_TRUE(files::write_all_atomic(path, emf.data(), emf.size()));
        return path;
    }
    void SetUp() override {
        MachineTest::SetUp();
        // Every test writes its metafiles and PDFs into this folder.
        files::CreateFolder("C:\\job");
    }
    static constexpr double kScale = 72.0 / 600;  // 600 dpi pages onto points
};

// One line of text. The height -200 is 200 device units, which is 24 points at kScale (200 × 72 /
// 600). TA_BASELINE puts the baseline at y 1200, which is 144 points down.
std::vector<uint8_t> text_page(const std::string& text, int32_t w = 21000, int32_t h = 29700) {
    gdi::EmfWriter e(w, h, 600);
    gdi::LogFont lf;
    lf.height = -200;
    lf.face_name = "Arial";
    e.select_object(e.create_font(lf));
    e.set_text_align(gdi::TA_BASELINE);
    e.text_out(600, 1200, text);
    return e.finish();
}

// Three pages of three sizes. Settings made after new_page apply to the page it began, so Letter
// followed by orientation 1 gives 792 by 612, and orientation 0 set before A3 keeps A3 portrait.
TEST_F(DrawingTest, ThreePageJobBecomesACheckedPdfWithItsSizesTextAndInformation) {
    const std::string pages[] = {
        put("C:\\job\\0body.emf", gdi::demo_page(1, 3)),
        put("C:\\job\\1body.emf", gdi::demo_page(2, 3, 27940, 21590)),  // Letter landscape
        put("C:\\job\\2body.emf", gdi::demo_page(3, 3, 29700, 42000)),  // A3
    };
    Document d;
    d.first_switch(0);
    d.set_document_date({2026, 3, 14, 9, 26, 53, 0, 6});
    d.set_author("Ada");
    d.set_machine_name("WORKSTATION7");
    d.set_document_name("Quarterly report.docx");
    d.set_extra1("Quarterly report.docx");
    d.set_printer_name("Nuvexa Postscript Printer");
    d.set_extra2("PDF created by Nuvexa");
    d.set_output_file("C:\\job\\out.pdf");
    d.set_compression(1);
    ASSERT_TRUE(d.begin_document());
    ASSERT_TRUE(d.set_paper_size(pdfdraw::psA4));
    EXPECT_TRUE(d.play_emf_file(pages[0], 0, 0, 0, 0, kScale, kScale));
    ASSERT_TRUE(d.new_page());
    d.set_paper_size(pdfdraw::psLetter);
    d.set_orientation(1);
    EXPECT_TRUE(d.play_emf_file(pages[1], 0, 0, 0, 0, kScale, kScale));
    ASSERT_TRUE(d.new_page());
    d.set_orientation(0);
    d.set_paper_size(pdfdraw::psA3);
    EXPECT_TRUE(d.play_emf_file(pages[2], 0, 0, 0, 0, kScale, kScale));
    // The count includes the page still open before end_document.
    EXPECT_EQ(d.page_count(), 3);
    ASSERT_TRUE(d.end_document()) << d.last_error();

    const auto file = host("C:\\job\\out.pdf");
    EXPECT_TRUE(pdf_inspect::qpdf_check(file));
    const auto pdf = pdf_inspect::read(file);
    ASSERT_TRUE(pdf.ok);
    EXPECT_EQ(pdf.sizes, (std::vector<std::pair<int, int>>{{595, 842}, {792, 612}, {842, 1191}}));
    EXPECT_EQ(pdf.info.at("/Title"), "Quarterly report.docx");
    EXPECT_EQ(pdf.info.at("/Author"), "Ada");
    EXPECT_EQ(pdf.info.at("/Subject"), "Quarterly report.docx");
    EXPECT_EQ(pdf.info.at("/Creator"), "PDF created by Nuvexa");
    EXPECT_EQ(pdf.info.at("/Machine"), "WORKSTATION7");
    EXPECT_EQ(pdf.info.at("/Printer"), "Nuvexa Postscript Printer");
    // Only the first 16 characters, the date and time to the second, are compared. What a PDF date
    // may add after them, its time zone, is left unchecked.
    EXPECT_EQ(pdf.info.at("/CreationDate").substr(0, 16), "D:20260314092653");

    const std::string text = pdf_inspect::text(file);
    // Each page's footer and the body of the first page are found in page order, so the body lies
    // between the first and second footers.
    const size_t p1 = text.find("Page 1 of 3"), p2 = text.find("Page 2 of 3"), p3 = text.find("Page 3 of 3");
    ASSERT_NE(p1, std::string::npos) << text;
    ASSERT_NE(p2, std::string::npos) << text;
    ASSERT_NE(p3, std::string::npos) << text;
    EXPECT_LT(p1, p2);
    EXPECT_LT(p2, p3);
    const size_t body = text.find("This demonstration page was printed to the Nuvexa PDF printer.");
    EXPECT_GT(body, p1);
    EXPECT_LT(body, p2);
    EXPECT_NE(text.find("Its text stays text: it can be searched and selected in the PDF."), std::string::npos);
}

// The drawn document passes through a scratch file in pieces of about a
// megabyte; a document of several pieces comes out whole, and nothing of it
// stays in the temporary folder.
TEST_F(DrawingTest, LongDocumentComesOutWholeAndLeavesNoScratchFile) {
    // 160 uncompressed pages make a file of more than a megabyte, more than one piece of the
    // scratch file.
    constexpr int kPages = 160;
    // A folder that cannot be listed counts as empty, so before and after can still be compared.
    const auto temp_files = [] { return files::FolderFiles(core::temp_path()).value_or(std::vector<std::string>{}); };
    const auto before = temp_files();
    Document d;
    d.first_switch(0);
    d.set_output_file("C:\\job\\long.pdf");
    d.set_compression(0);
    ASSERT_TRUE(d.begin_document());
    for (int p = 1; p <= kPages; ++p) {
        if (p > 1) {
            ASSERT_TRUE(d.new_page());
        }
        // The metafile is parsed in memory and handed over shared, with no file in the machine.
        auto emf = std::make_shared<gdi::EmfFile>(gdi::EmfFile::parse(gdi::demo_page(p, kPages)));
        ASSERT_TRUE(d.play_emf(std::move(emf), 0, 0, kScale, kScale));
    }
    ASSERT_TRUE(d.end_document()) << d.last_error();
    // The temporary folder lists the same files after the document as before it.
    EXPECT_EQ(temp_files(), before);

    const auto file = host("C:\\job\\long.pdf");
    // 1u << 20 is 1,048,576 bytes.
    EXPECT_GT(std::filesystem::file_size(file), 1u << 20);
    EXPECT_TRUE(pdf_inspect::qpdf_check(file));
    const auto pdf = pdf_inspect::read(file);
    ASSERT_TRUE(pdf.ok);
    EXPECT_EQ(pdf.sizes.size(), static_cast<size_t>(kPages));
    const std::string text = pdf_inspect::text(file);
    EXPECT_NE(text.find("Page 1 of 160"), std::string::npos);
    EXPECT_NE(text.find("Page 160 of 160"), std::string::npos);
}

// `count` small triangles, each a polygon record of its own (no path long
// enough to be kept apart from cairo), in rows over the middle third of an
// A4 page at 600 dpi.
std::vector<uint8_t> small_triangles_page(int count) {
    // With 400 triangles to a row, 100,000 triangles make 250 rows. The middle third of the page
    // is split into 400 columns and that many rows, so each triangle fills one cell with its apex
    // at the middle of the cell's top.
    gdi::EmfWriter w(21000, 29700, 600);
    const int per_row = 400, rows = (count + per_row - 1) / per_row;
    const int32_t left = w.device_width() / 3, top = w.device_height() / 3;
    const int32_t side = w.device_width() / 3 / per_row, high = w.device_height() / 3 / rows;
    // A solid brush and the null pen, so each triangle is filled and not outlined.
    w.select_object(w.create_brush(gdi::BS_SOLID, gdi::RGB(0x20, 0x40, 0xC0)));
    w.select_object(gdi::EmfWriter::stock(gdi::NULL_PEN));
    for (int i = 0; i < count; ++i) {
        // Column i % 400 and row i / 400: triangle 401 sits in column 1 of row 1.
        const int32_t x = left + i % per_row * side, y = top + i / per_row * high;
        w.polygon({{x, y + high}, {x + side / 2, y}, {x + side, y + high}}, true);
    }
    return w.finish();
}

// A page whose content stream runs past what is held while it is written
// (4 MB) goes into the file as it comes, its length after it: a long
// polygon of 400,000 points filled and outlined (a kept path, written by
// the finishing pass), uncompressed and compressed (as a long stream), and
// ordinary drawing of cairo's (100,000 small triangles). The page shows its
// drawing, and the page after it is found where the file says.
TEST_F(DrawingTest, APageOfALongStreamShowsItsDrawing) {
    // The two polygon cases differ only in compression. The third draws many short paths that stay
    // with cairo.
    const struct {
        const char* what;
        std::vector<uint8_t> page;
        bool compressed;
    } cases[] = {
        {"a polygon of 400,000 points", gdi::star_polygon_page(400'000), false},
        {"a polygon of 400,000 points, compressed", gdi::star_polygon_page(400'000), true},
        {"100,000 triangles", small_triangles_page(100'000), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Document d;
        d.first_switch(0);
        d.set_output_file("C:\\job\\long-stream.pdf");
        d.set_compression(c.compressed ? 1 : 0);
        ASSERT_TRUE(d.begin_document());
        ASSERT_TRUE(d.play_emf(std::make_shared<gdi::EmfFile>(gdi::EmfFile::parse(c.page)), 0, 0, kScale, kScale));
        ASSERT_TRUE(d.new_page());
        auto after = std::make_shared<gdi::EmfFile>(gdi::EmfFile::parse(text_page("The page after the long one")));
        ASSERT_TRUE(d.play_emf(std::move(after), 0, 0, kScale, kScale));
        ASSERT_TRUE(d.end_document()) << d.last_error();

        const auto file = host("C:\\job\\long-stream.pdf");
        // The first page's content must pass 4u << 20 bytes (4,194,304), so it is one of the
        // streams written as it comes.
        EXPECT_GT(pdf_inspect::page_content(file, 1).size(), 4u << 20);
        EXPECT_TRUE(pdf_inspect::qpdf_check(file));
        // Blue inside the middle of the page, white at its corners.
        const pdf_inspect::Grey g = pdf_inspect::grey_page(file, 1, 10);
        // The middle of the page must be dark (below 200) where drawing lies, and its corners near
        // white (above 250), three pixels in from the edges.
        ASSERT_FALSE(g.px.empty());
        EXPECT_LT(g.at(g.width / 2, g.height / 2), 200);
        EXPECT_GT(g.at(2, 2), 250);
        EXPECT_GT(g.at(g.width - 3, g.height - 3), 250);
        // The second page's text is found, so its object lies where the file says it does.
        EXPECT_NE(pdf_inspect::text(file).find("The page after the long one"), std::string::npos);
        // Removed so the next case cannot pass on the file of the case before.
        std::filesystem::remove(file);
    }
}

TEST_F(DrawingTest, TemplateIsStoredOnceAndPlacedOnEveryPage) {
    const std::string mark = put("C:\\job\\mark.emf", text_page("CONFIDENTIAL"));
    Document d;
    d.set_output_file("C:\\job\\t.pdf");
    ASSERT_TRUE(d.begin_document());
    d.set_paper_size(pdfdraw::psA4);
    // The template number is handed out as template drawing starts: 1 before, 2 once drawing is
    // on, and still 2 after it is turned off.
    const int32_t n = d.next_template_number();
    EXPECT_EQ(n, 1);
    ASSERT_TRUE(d.set_template_drawing(true));
    EXPECT_EQ(d.next_template_number(), 2);
    // These sizes go to the template, since template drawing is on.
    d.set_page_width(595);
    d.set_page_height(842);
    EXPECT_TRUE(d.play_emf_file(mark, 0, 0, 0, 0, kScale, kScale));
    ASSERT_TRUE(d.set_template_drawing(false));
    EXPECT_EQ(d.next_template_number(), 2);
    for (int i = 0; i < 3; ++i) {
        if (i) {
            ASSERT_TRUE(d.new_page());
        }
        // The template is placed before each page's body, so it lies beneath that body.
        EXPECT_TRUE(d.place_template(n));
        // The same metafile path is rewritten each time with the page's own body text before it is
        // played.
        put("C:\\job\\p.emf", text_page("Body " + std::to_string(i + 1)));
        EXPECT_TRUE(d.play_emf_file("C:\\job\\p.emf", 0, 0, 0, 0, kScale, kScale));
    }
    // Template 2 was never drawn, so placing it fails.
    EXPECT_FALSE(d.place_template(2));
    ASSERT_TRUE(d.end_document()) << d.last_error();

    const auto file = host("C:\\job\\t.pdf");
    EXPECT_TRUE(pdf_inspect::qpdf_check(file));
    const auto pdf = pdf_inspect::read(file);
    // Each of the three pages names the same single form. That form holds the mark, whose text is
    // then found once per page.
    ASSERT_EQ(pdf.page_forms.size(), 3u);
    EXPECT_EQ(pdf.forms, 1);
    for (const auto& forms : pdf.page_forms) EXPECT_EQ(forms, pdf.page_forms[0]);
    EXPECT_EQ(pdf.page_forms[0].size(), 1u);
    const std::string text = pdf_inspect::text(file);
    size_t count = 0;
    for (size_t at = text.find("CONFIDENTIAL"); at != std::string::npos; at = text.find("CONFIDENTIAL", at + 1)) ++count;
    EXPECT_EQ(count, 3u);
    EXPECT_NE(text.find("Body 3"), std::string::npos);
}

TEST_F(DrawingTest, PaperCodesOrientationAndSizesReadBack) {
    // Every paper code of the library with its portrait size in points.
    const std::pair<int32_t, pdfdraw::PointSize> papers[] = {
        {1, {612, 792}},   // Letter
        {2, {595, 842}},   // A4
        {3, {842, 1191}},  // A3
        {4, {612, 1008}},  // Legal
        {5, {516, 729}},   // B5
        {6, {459, 649}},   // C5 envelope
        {7, {576, 792}},   // 8 x 11 in
        {8, {729, 1032}},  // B4
        {9, {420, 595}},   // A5
        {10, {612, 936}},  // Folio
        {11, {522, 756}},  // Executive
        {12, {709, 1001}}, // B4 envelope
        {13, {499, 709}},  // B5 envelope
        {14, {323, 459}},  // C6 envelope
        {15, {312, 624}},  // DL envelope
        {16, {279, 540}},  // Monarch envelope
        {17, {279, 639}},  // #9 envelope
        {18, {297, 684}},  // #10 envelope
        {19, {324, 747}},  // #11 envelope
    };
    for (const auto& [code, size] : papers) {
        auto p = pdfdraw::paper_points(code);
        ASSERT_TRUE(p) << code;
        EXPECT_EQ(p->width, size.width) << code;
        EXPECT_EQ(p->height, size.height) << code;
    }
    // 0, the user-defined code, and 20, past the last code, have no size.
    EXPECT_FALSE(pdfdraw::paper_points(0));
    EXPECT_FALSE(pdfdraw::paper_points(20));

    Document d;
    EXPECT_FALSE(d.set_page_width(100));  // no document yet
    ASSERT_TRUE(d.begin_document());
    EXPECT_EQ(d.page_width(), 595);  // A4 portrait to begin with
    EXPECT_EQ(d.used_dc_resolution(), 72);
    for (const auto& [code, size] : papers) {
        SCOPED_TRACE(code);
        // Orientation goes back to portrait before each code, so the size read first is the
        // portrait one. Orientation 1 then swaps width and height.
        d.set_orientation(0);
        ASSERT_TRUE(d.set_paper_size(code));
        EXPECT_EQ(d.page_width(), size.width);
        EXPECT_EQ(d.page_height(), size.height);
        d.set_orientation(1);
        EXPECT_EQ(d.page_width(), size.height);
        EXPECT_EQ(d.page_height(), size.width);
        ASSERT_TRUE(d.set_paper_size(code));  // a paper size in landscape stays landscape
        EXPECT_EQ(d.page_width(), size.height);
    }
    d.set_orientation(0);
    ASSERT_TRUE(d.set_page_width(700));
    ASSERT_TRUE(d.set_page_height(500));
    ASSERT_TRUE(d.set_paper_size(pdfdraw::psUserDefined));  // keeps the size set by hand
    EXPECT_EQ(d.page_width(), 700);
    EXPECT_EQ(d.page_height(), 500);
    // Width 0, height 20000, code 20 and orientation 2 are all refused, and the refusals leave the
    // page at 700 points wide.
    EXPECT_FALSE(d.set_page_width(0));
    EXPECT_FALSE(d.set_page_height(20000));
    EXPECT_FALSE(d.set_paper_size(20));
    EXPECT_FALSE(d.set_orientation(2));
    EXPECT_EQ(d.page_width(), 700);
}

TEST_F(DrawingTest, NewPageKeepsTheSettingsAndFailuresLeaveThePageEmpty) {
    ASSERT_TRUE(files::write_all_atomic("C:\\job\\junk.emf", "not a metafile"));
    Document d;
    d.set_output_file("C:\\job\\k.pdf");
    // Before begin_document there is no page to finish and no document to end.
    EXPECT_FALSE(d.new_page());
    EXPECT_FALSE(d.end_document());
    ASSERT_TRUE(d.begin_document());
    d.set_paper_size(pdfdraw::psLetter);
    d.set_orientation(1);
    // A missing file, a file that is no metafile and a zero x scale each fail to play and leave
    // the page empty. new_page still succeeds on that page.
    EXPECT_FALSE(d.play_emf_file("C:\\job\\missing.emf", 0, 0, 0, 0, kScale, kScale));
    EXPECT_FALSE(d.play_emf_file("C:\\job\\junk.emf", 0, 0, 0, 0, kScale, kScale));
    const std::string page = put("C:\\job\\ok.emf", text_page("Kept"));
    EXPECT_FALSE(d.play_emf_file(page, 0, 0, 0, 0, 0, kScale));  // a zero scale draws nothing
    ASSERT_TRUE(d.new_page());
    // The new page took Letter landscape from the page before it: 792 wide.
    EXPECT_EQ(d.page_width(), 792);
    EXPECT_TRUE(d.play_emf_file(page, 0, 0, 0, 0, kScale, kScale));
    ASSERT_TRUE(d.end_document());
    // The document has ended, so a second end_document fails.
    EXPECT_FALSE(d.end_document());
    const auto pdf = pdf_inspect::read(host("C:\\job\\k.pdf"));
    // Both pages, the empty first one included, are Letter landscape.
    EXPECT_EQ(pdf.sizes, (std::vector<std::pair<int, int>>{{792, 612}, {792, 612}}));

    Document nowhere;
    // A document can begin without an output file; only end_document refuses it.
    ASSERT_TRUE(nowhere.begin_document());
    EXPECT_FALSE(nowhere.end_document());
    EXPECT_EQ(nowhere.last_error(), "no output file");
    // A folder that does not exist fails at end_document, not at begin_document.
    nowhere.set_output_file("C:\\no such folder\\x.pdf");
    ASSERT_TRUE(nowhere.begin_document());
    EXPECT_FALSE(nowhere.end_document());
}

TEST_F(DrawingTest, CompressionAndFontEmbeddingAsTheBackendAllows) {
    const std::string page = put("C:\\job\\c.emf", text_page("Compressed or not"));
    // Compression 1 must show /FlateDecode and hide the text operators. Compression 0 must leave a
    // font selection (Tf) readable in the raw file.
    for (int32_t compression : {0, 1}) {
        SCOPED_TRACE(compression);
        Document d;
        d.set_output_file("C:\\job\\c.pdf");
        d.set_compression(compression);
        // Value 3 asks for no embedding, which cannot be honoured, so pdffonts must still report
        // an embedded font.
        d.set_font_embedding(3);
        ASSERT_TRUE(d.begin_document());
        d.play_emf_file(page, 0, 0, 0, 0, kScale, kScale);
        ASSERT_TRUE(d.end_document());
        const auto file = host("C:\\job\\c.pdf");
        EXPECT_TRUE(pdf_inspect::qpdf_check(file));
        auto bytes = files::read_all("C:\\job\\c.pdf");
        ASSERT_TRUE(bytes);
        const std::string raw(bytes->begin(), bytes->end());
        EXPECT_EQ(raw.find("/FlateDecode") != std::string::npos, compression == 1);
        EXPECT_EQ(raw.find(" Tf") != std::string::npos, compression == 0);  // the text operators in plain sight
        EXPECT_NE(pdf_inspect::text(file).find("Compressed or not"), std::string::npos);
        // Fonts are embedded whatever the setting.
        EXPECT_NE(pdf_inspect::run("pdffonts '" + file.string() + "'").find(" yes "), std::string::npos);
    }
}

TEST_F(DrawingTest, ShowWhenWrittenOpensTheFile) {
    // The runner records ShellExecute requests instead of carrying them out, so the times the file
    // is opened can be counted.
    system::RecordingRunner runner;
    system::ScopedRunner scoped(runner);
    Document d;
    d.set_output_file("C:\\job\\s.pdf");
    // Two documents are written from one Document, and only the pass with show on should make a
    // request.
    for (bool show : {false, true}) {
        d.set_show_when_written(show);
        ASSERT_TRUE(d.begin_document());
        ASSERT_TRUE(d.end_document());
    }
    const auto requests = runner.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].kind, system::RunKind::ShellExecute);
    EXPECT_EQ(requests[0].verb, "open");
    EXPECT_EQ(requests[0].file, "C:\\job\\s.pdf");
    d.first_switch(0);  // everything back to the defaults
    // The reset clears the output file and the show setting, and sets compression back to its
    // default of 1.
    EXPECT_EQ(d.output_file(), "");
    EXPECT_FALSE(d.show_when_written());
    EXPECT_EQ(d.compression(), 1);
}

}  // namespace
