// Printing through the spooler stand-in.
#include <cmath>
#include <functional>

#include <gmock/gmock.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "print_test.h"
#include "platform/pdfproc/tests/inflating_pdf.h"
#include "platform/files/files.h"
#include "platform/spooler/spooler.h"

using namespace platform::pdfproc;
using namespace pdftest;
namespace sp = platform::spooler;

// Checks place_on_paper against matrices worked by hand. Each case gives a page box (llx, lly, w,
// h), the paper (pw, ph), the scaling, whether to turn and centre, and the six numbers a, b, c, d,
// e, f that should carry the box onto the sheet. Uncentred, the page sits at the sheet's top-left.
// For example, 612 x 792 unscaled on 595 x 842 gives f = 842 - 792 = 50. Fitted by 595/612, it
// gives f = 842 - 792 * 595/612.
TEST(PlaceOnPaper, ScalesTurnsAndPositionsPages) {
    struct Case {
        const char* name;
        double llx, lly, w, h, pw, ph;
        Scaling scaling;
        bool rotate_center;
        Matrix want;
    } cases[] = {
        {"none, top-left", 0, 0, 612, 792, 595, 842, Scaling::None, false, {1, 0, 0, 1, 0, 50}},
        {"fit, top-left", 0, 0, 612, 792, 595, 842, Scaling::Fit, false,
         {595.0 / 612, 0, 0, 595.0 / 612, 0, 842 - 792 * 595.0 / 612}},
        {"shrink keeps a smaller page", 0, 0, 420, 595, 595, 842, Scaling::Shrink, false, {1, 0, 0, 1, 0, 247}},
        {"fit enlarges it to the sheet's height", 0, 0, 420, 595, 595, 842, Scaling::Fit, false,
         {842.0 / 595, 0, 0, 842.0 / 595, 0, 0}},
        {"centred", 0, 0, 420, 595, 595, 842, Scaling::None, true, {1, 0, 0, 1, 87.5, 123.5}},
        {"box off the origin", 10, 20, 100, 200, 595, 842, Scaling::None, true, {1, 0, 0, 1, 247.5 - 10, 321 - 20}},
        // A landscape page on portrait paper is turned a quarter to the left.
        {"turned", 0, 0, 842, 595, 595, 842, Scaling::None, true, {0, 1, -1, 0, 595, 0}},
        {"turned and fitted", 0, 0, 1684, 1190, 595, 842, Scaling::Fit, true, {0, 0.5, -0.5, 0, 595, 0}},
        {"not turned without the option", 0, 0, 842, 595, 595, 842, Scaling::Fit, false,
         {595.0 / 842, 0, 0, 595.0 / 842, 0, 842 - 595 * 595.0 / 842}},
    };
    // Worked cases. "fit enlarges" could grow 420 x 595 by 595/420 ≈ 1.417 across but only by
    // 842/595 ≈ 1.415 down, so the smaller factor is expected and e = f = 0. "centred" moves the
    // page by (595 - 420)/2 = 87.5 and (842 - 595)/2 = 123.5; a box at (10, 20) is moved back by
    // those coordinates as well. "turned" sends (x, y) to (595 - y, x), so an 842 x 595 page
    // covers 595 x 842 exactly; at twice that size the same turn carries 0.5.
    for (const auto& c : cases) {
        PrintSettings s;
        s.scaling = c.scaling;
        s.auto_rotate_center = c.rotate_center;
        // Fractions such as 595/612 are compared within 1e-9 rather than for exact floating-point
        // equality.
        Matrix m = place_on_paper(c.llx, c.lly, c.w, c.h, c.pw, c.ph, s);
        EXPECT_NEAR(m.a, c.want.a, 1e-9) << c.name;
        EXPECT_NEAR(m.b, c.want.b, 1e-9) << c.name;
        EXPECT_NEAR(m.c, c.want.c, 1e-9) << c.name;
        EXPECT_NEAR(m.d, c.want.d, 1e-9) << c.name;
        EXPECT_NEAR(m.e, c.want.e, 1e-9) << c.name;
        EXPECT_NEAR(m.f, c.want.f, 1e-9) << c.name;
    }
}


// With no printer, both the list and the default are empty strings. The list is comma-joined but
// not in the order added: "Basement", added second, comes first. The default is expected to be the
// first printer added until SetDefaultPrinter names another.
TEST_F(PrintTest, PrinterNamesAndDefaultPrinter) {
    EXPECT_EQ(printer_names_text(), "");
    EXPECT_EQ(default_printer_name(), "");
    add_printer("Office Laser");
    add_printer("Basement");
    EXPECT_EQ(printer_names_text(), "Basement,Office Laser");
    EXPECT_EQ(default_printer_name(), "Office Laser");  // the first one added
    ASSERT_TRUE(sp::SetDefaultPrinter("Basement"));
    EXPECT_EQ(default_printer_name(), "Basement");
}

// A three-page document is printed from page 2 to 7. The test expects one RAW job carrying the
// options' title. The job should have two sheets, pass qpdf's check, hold the text of pages 2 and
// 3 but not of page 1, and be laid on the printer's paper.
TEST_F(PrintTest, PrintDocumentQueuesTheChosenPagesAsARawJob) {
    add_printer("Paper");
    Document d;
    open(d, cairo_pdf(3));
    EXPECT_EQ(d.page_count(), 3);
    // print_options gives a number of at least 1 that print_document takes as its last argument.
    // Its third argument is expected as the job's document name and as the job PDF's /Info /Title.
    const int options = d.print_options(1, 1, "Invoice 42");
    EXPECT_GE(options, 1);
    // A last page beyond the count is cut to it, so 2 to 7 of 3 prints pages 2 and 3, and
    // TotalPages is 2. A first page outside the document is refused instead (see the failing cases
    // below).
    ASSERT_EQ(d.print_document("Paper", 2, 7, options), 1);  // the last page is limited to 3

    auto jobs = sp::printer_jobs("Paper");
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].pDatatype, "RAW");
    EXPECT_EQ(jobs[0].pDocument, "Invoice 42");
    EXPECT_EQ(jobs[0].TotalPages, 2u);
    std::string data = job_data("Paper");
    write_file(host("C:\\Docs\\job.pdf"), as_bytes(data));
    // An exit status of 0 means that qpdf reported not even warnings, since 3 would be warnings
    // only.
    EXPECT_EQ(qpdf_check(host("C:\\Docs\\job.pdf")), 0);
    std::string text = pdf_text(host("C:\\Docs\\job.pdf"));
    EXPECT_EQ(text.find("Page 1"), std::string::npos);
    EXPECT_NE(text.find("Page 2"), std::string::npos);
    EXPECT_NE(text.find("Page 3"), std::string::npos);

    // The raw job bytes are parsed in memory by qpdf to reach what pdftotext does not show: each
    // sheet's media box and the trailer's Info dictionary.
    QPDF q;
    q.processMemoryFile("job", data.data(), data.size());
    auto sheets = QPDFPageDocumentHelper(q).getAllPages();
    ASSERT_EQ(sheets.size(), 2u);
    auto box = sheets[0].getMediaBox().getArrayAsRectangle();
    // A printer added without a devmode is expected to print on A4, 595 x 842 points.
    EXPECT_EQ(box.urx, 595);  // the printer's default A4 paper
    EXPECT_EQ(box.ury, 842);
    EXPECT_EQ(q.getTrailer().getKey("/Info").getKey("/Title").getUTF8Value(), "Invoice 42");
}

// A devmode for Letter in landscape should give a sheet of 792 x 612 points. An unknown printer
// still reports a paper, expected to be A4.
TEST_F(PrintTest, LandscapePaperTurnsPortraitPagesWhenAsked) {
    sp::DevMode dm = sp::default_devmode("Wide");
    dm.dmFields |= sp::DM_PAPERSIZE | sp::DM_ORIENTATION;
    // Clearing the width and length bits, whatever default_devmode set them to, leaves dmPaperSize
    // alone to fix the sheet's size.
    dm.dmFields &= ~(sp::DM_PAPERWIDTH | sp::DM_PAPERLENGTH);
    dm.dmPaperSize = 1;  // Letter
    dm.dmOrientation = 2;
    add_printer("Wide", dm);
    auto paper = printer_paper("Wide");
    EXPECT_EQ(paper.width, 792);
    EXPECT_EQ(paper.height, 612);
    EXPECT_EQ(printer_paper("No such printer").width, 595);

    Document d;
    open(d, cairo_pdf(1));
    // These options are what asks for the turn. The page is a portrait A4 page from cairo_pdf(1),
    // placed on the landscape Letter sheet.
    ASSERT_EQ(d.print_document("Wide", 1, 1, d.print_options(2, 1, "t")), 1);
    std::string data = job_data("Wide");
    QPDF q;
    q.processMemoryFile("job", data.data(), data.size());
    auto sheet = QPDFPageDocumentHelper(q).getAllPages().at(0);
    auto box = sheet.getMediaBox().getArrayAsRectangle();
    EXPECT_EQ(box.urx, 792);
    EXPECT_EQ(box.ury, 612);
    // Shrunk to the sheet's height and turned: "0 s -s 0 e f cm".
    auto buf = sheet.getObjectHandle().getKey("/Contents").getStreamData();
    std::string content(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
    // rfind with position 0 is a prefix test. The content must open with a saved state whose
    // matrix starts with a = 0, as the quarter-turned matrices of place_on_paper's cases do;
    // unturned scaling would start with a positive a.
    EXPECT_EQ(content.rfind("q 0 ", 0), 0u) << content;
}

// Each refused print returns 0, names its cause in print_problem and queues nothing. The refusals
// cover a Document with nothing loaded, an unknown printer, an empty printer name, a first page of
// 0, a first page past the count (3 of 2) and a reversed range (2 to 1).
TEST_F(PrintTest, FailingPrintsLeaveNoJobAndSayWhy) {
    add_printer("Paper");
    Document none;
    EXPECT_EQ(none.print_document("Paper", 1, 1, 0), 0);
    EXPECT_EQ(none.print_problem(), "no document is open");

    Document d;
    open(d, cairo_pdf(2));
    const struct {
        const char* printer;
        int first, last;
        const char* why;
    } refused[] = {
        {"Nowhere", 1, 2, "the printer Nowhere did not take the job"},
        {"", 1, 2, "no printer was named"},
        {"Paper", 0, 2, "no pages to print (0 to 2 of 2)"},
        {"Paper", 3, 3, "no pages to print (3 to 2 of 2)"},
        {"Paper", 2, 1, "no pages to print (2 to 1 of 2)"},
    };
    for (const auto& r : refused) {
        EXPECT_EQ(d.print_document(r.printer, r.first, r.last, 0), 0) << r.why;
        EXPECT_EQ(d.print_problem(), r.why);
    }
    // None of the refused calls may have left a job on the queue.
    EXPECT_TRUE(sp::printer_jobs("Paper").empty());

    // A file that forbids printing prints for the owner of its password only.
    ASSERT_EQ(d.encrypt("owner", "", 1, permission_value(0, 1, 1, 1, 1, 1, 1, 1)), 1);
    // The permissions differ from the all-ones value used for the encrypted sheet test only in
    // their first flag, which this case treats as forbidding printing.
    ASSERT_EQ(d.save_to_file("C:\\Docs\\noprint.pdf"), 1);
    Document r;
    // The file opens with its empty user password, yet printing it is refused with its own cause
    // and no job.
    ASSERT_EQ(r.load_from_file("C:\\Docs\\noprint.pdf"), 1);
    EXPECT_EQ(r.print_document("Paper", 1, 2, 0), 0);
    EXPECT_EQ(r.print_problem(), "the document forbids printing");
    EXPECT_TRUE(sp::printer_jobs("Paper").empty());
    // After unlocking with the owner password, which is expected to return 2, the same print goes
    // through despite the permission.
    ASSERT_EQ(r.unlock("owner"), 2);
    EXPECT_EQ(r.print_document("Paper", 1, 2, 0), 1);  // unknown options: defaults
    EXPECT_EQ(r.print_problem(), "");
    EXPECT_EQ(sp::printer_jobs("Paper").size(), 1u);
}

// A page is printed only when what printing decodes of it stays within the
// budget: its content, the forms it draws (a paper laid on it is one), its
// images at their decoded size, its shadings and their functions; each
// object once on every page that draws it, however often the page does.
// Beyond it, or with a stream that cannot be decoded, nothing is printed
// and the cause is named.
TEST_F(PrintTest, APageBeyondThePrintingBudgetIsRefusedWithItsCause) {
    // The bound is 256 MiB, 268,435,456 bytes. Each case is a whole PDF, together with the cause
    // expected at its start or "" when it should print. Every case prints on the one paused
    // printer "Paper", so its jobs pile up from case to case.
    add_printer("Paper");
    using pdftest::HandMadePdf;
    // A content stream of 4 MB of blanks, some 4 KB deflated.
    const std::string blanks = pdftest::deflated_blanks(4u << 20);
    // 4u << 20 is 4,194,304 bytes once inflated. Listed 80 times in /Contents this makes
    // 335,544,320 bytes, over the bound, and the test expects each listing to count; listed twice
    // it is 8,388,608.
    const std::string four_mb = HandMadePdf::stream("/Filter /FlateDecode", blanks);
    // The page names that stream `times` times over.
    const auto named = [&](int times) {
        // times is copied because named has returned before one_page_pdf calls this. four_mb is
        // taken by reference and lives for the whole test.
        return [&, times](HandMadePdf& pdf, std::string& contents, std::string&) {
            const int s = pdf.add(four_mb);
            contents = "[";
            for (int i = 0; i < times; ++i) contents += " " + HandMadePdf::ref(s);
            contents += " ]";
        };
    };
    // The page draws a paper: a form that draws `forms` forms of its own,
    // each of those stream's content.
    const auto paper = [&](int forms) {
        // Each inner form is its own object holding 4 MiB of blanks, so nothing is shared. 80
        // forms make 335,544,320 bytes, over the bound, while 2 forms make 8,388,608.
        return [&, forms](HandMadePdf& pdf, std::string& contents, std::string& resources) {
            std::string inner, draws;
            for (int i = 0; i < forms; ++i) {
                const int f = pdf.add(
                    HandMadePdf::stream("/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Filter /FlateDecode", blanks));
                inner += " /F" + std::to_string(i) + " " + HandMadePdf::ref(f);
                draws += "/F" + std::to_string(i) + " Do ";
            }
            // The outer form has no filter. It names its inner forms /F0, /F1, ... and its content
            // is only their Do operators, each drawn once.
            const int outer = pdf.add(HandMadePdf::stream(
                "/Type /XObject /Subtype /Form /BBox [0 0 595 842] /Resources << /XObject <<" + inner + " >> >>", draws));
            contents = HandMadePdf::ref(pdf.add(HandMadePdf::stream("", "/Paper Do")));
            resources = "<< /XObject << /Paper " + HandMadePdf::ref(outer) + " >> >>";
        };
    };
    // The page shows an image of `side` x `side` RGB pixels.
    const auto image = [&](int side) {
        // The stream holds a few deflated bytes, yet the expected outcomes follow the declared
        // size of side x side x 3. A side of 10,000 gives 300,000,000, over the bound; a side of
        // 5,000 gives 75,000,000.
        return [&, side](HandMadePdf& pdf, std::string& contents, std::string& resources) {
            const int i = pdf.add(HandMadePdf::stream("/Type /XObject /Subtype /Image /Width " + std::to_string(side) +
                                                          " /Height " + std::to_string(side) +
                                                          " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode",
                                                      pdftest::deflated_blanks(16)));
            contents = HandMadePdf::ref(pdf.add(HandMadePdf::stream("", "q 500 0 0 500 0 0 cm /Im Do Q")));
            resources = "<< /XObject << /Im " + HandMadePdf::ref(i) + " >> >>";
        };
    };
    // The page shows an 8,000 x 8,000 RGB image (192 MB once decoded),
    // with a soft mask of `mask` x `mask` grey pixels when `mask` is set;
    // through a graphics state's soft mask when `in_state`.
    const auto masked = [&](int mask, bool in_state) {
        // The 8,000 x 8,000 image alone is 192,000,000 bytes, within the bound. With a 9,000 x
        // 9,000 grey mask it adds 81,000,000 bytes, making 273,000,000, which is over.
        return [&, mask, in_state](HandMadePdf& pdf, std::string& contents, std::string& resources) {
            std::string soft;
            if (mask > 0)
                soft = " /SMask " + HandMadePdf::ref(pdf.add(HandMadePdf::stream(
                                        "/Type /XObject /Subtype /Image /Width " + std::to_string(mask) + " /Height " +
                                            std::to_string(mask) +
                                            " /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode",
                                        pdftest::deflated_blanks(16))));
            const int i = pdf.add(HandMadePdf::stream("/Type /XObject /Subtype /Image /Width 8000 /Height 8000 "
                                                      "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode" +
                                                          soft,
                                                      pdftest::deflated_blanks(16)));
            if (!in_state) {
                contents = HandMadePdf::ref(pdf.add(HandMadePdf::stream("", "q 500 0 0 500 0 0 cm /Im Do Q")));
                resources = "<< /XObject << /Im " + HandMadePdf::ref(i) + " >> >>";
                return;
            }
            // With in_state the content never names /Im. The image is reached only through
            // /ExtGState, then /GS, /SMask and /G into this group form, so the count must follow
            // gs into the state's soft mask to find it.
            const int group = pdf.add(HandMadePdf::stream(
                "/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Group << /S /Transparency >> /Resources << /XObject << "
                "/Im " + HandMadePdf::ref(i) + " >> >>",
                "/Im Do"));
            contents = HandMadePdf::ref(pdf.add(HandMadePdf::stream("", "/GS gs 0 0 500 500 re f")));
            resources = "<< /ExtGState << /GS << /SMask << /S /Luminosity /G " + HandMadePdf::ref(group) + " >> >> >> >>";
        };
    };
    // The page's content holds an inline image of `side` x `side` RGB
    // pixels: its data deflated, or, when `plain`, as it is, holding
    // " EI /Big Do " over and over. /Big is an image of 10,000 x 10,000
    // pixels, which the content draws after the inline image when `big`.
    const auto inline_image = [&](int side, bool plain, bool big) {
        // Deflated, a 10,000 x 10,000 inline image declares 300,000,000 bytes, over the bound.
        // Plain, its 100 x 100 x 3 = 30,000 data bytes repeat " EI /Big Do ". The within-budget
        // case expects those bytes to be read as image data, not as a draw of the 300,000,000-byte
        // /Big. With big, /Big Do follows the real EI and is expected to push the page over.
        return [&, side, plain, big](HandMadePdf& pdf, std::string& contents, std::string& resources) {
            const int i = pdf.add(HandMadePdf::stream("/Type /XObject /Subtype /Image /Width 10000 /Height 10000 "
                                                      "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode",
                                                      pdftest::deflated_blanks(16)));
            std::string data = pdftest::deflated_blanks(16);
            if (plain) {
                data.clear();
                while (data.size() < static_cast<size_t>(side) * side * 3) data += " EI /Big Do ";
                data.resize(static_cast<size_t>(side) * side * 3);
            }
            contents = HandMadePdf::ref(pdf.add(HandMadePdf::stream(
                "", "q 500 0 0 500 0 0 cm BI /W " + std::to_string(side) + " /H " + std::to_string(side) +
                        " /CS /RGB /BPC 8" + (plain ? "" : " /F /Fl") + " ID " + data + " EI Q" +
                        (big ? " /Big Do" : ""))));
            resources = "<< /XObject << /Big " + HandMadePdf::ref(i) + " >> >>";
        };
    };
    // The page's resources name a form of 1 GiB that its content does not draw.
    const auto unused = [&](HandMadePdf& pdf, std::string& contents, std::string& resources) {
        // A 1 GiB form that is named in the resources but never drawn is expected to print, so
        // resources alone do not count.
        const int f = pdf.add(HandMadePdf::stream("/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Filter /FlateDecode",
                                                  pdftest::deflated_blanks(uint64_t{1} << 30)));
        contents = HandMadePdf::ref(pdf.add(HandMadePdf::stream("", "0 0 10 10 re f")));
        resources = "<< /XObject << /Unused " + HandMadePdf::ref(f) + " >> >>";
    };
    // Near the bound of 256 MB (268,435,456 bytes): the page shows an image
    // of 9,000 x 9,000 RGB pixels (243,000,000 bytes once decoded) and,
    // through `more`, what it draws besides (resources and content added).
    const auto near_the_bound = [&](std::function<std::pair<std::string, std::string>(HandMadePdf&)> more) {
        // The 9,000 x 9,000 RGB image takes 243,000,000 bytes, leaving 25,435,456 under the bound.
        // more returns resource entries to append after the image's and operators to draw after
        // it.
        return pdftest::one_page_pdf([&, more](HandMadePdf& pdf, std::string& contents, std::string& resources) {
            const int i = pdf.add(HandMadePdf::stream("/Type /XObject /Subtype /Image /Width 9000 /Height 9000 "
                                                      "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode",
                                                      pdftest::deflated_blanks(16)));
            const auto [own, draws] = more(pdf);
            contents = HandMadePdf::ref(pdf.add(HandMadePdf::stream("", "q 500 0 0 500 0 0 cm /Im Do Q " + draws)));
            resources = "<< /XObject << /Im " + HandMadePdf::ref(i) + " >> " + own + " >>";
        });
    };
    // ... and a mesh shading whose stream decodes to `bytes`.
    const auto mesh = [&](uint64_t bytes) {
        // 25 MiB is 26,214,400 bytes, more than the 25,435,456 left, so the page goes over. 24 MiB
        // is 25,165,824 bytes and fits.
        return near_the_bound([bytes](HandMadePdf& pdf) {
            const int sh = pdf.add(HandMadePdf::stream(
                "/ShadingType 4 /ColorSpace /DeviceGray /BitsPerCoordinate 8 /BitsPerComponent 8 /BitsPerFlag 8 "
                "/Decode [0 1 0 1 0 1] /Filter /FlateDecode",
                pdftest::deflated_blanks(bytes)));
            return std::make_pair("/Shading << /Sh " + HandMadePdf::ref(sh) + " >>", std::string("/Sh sh"));
        });
    };
    // ... and an axial shading whose function stitches `distinct` sampled
    // functions of 1 MB each, under `levels` levels of stitching functions
    // that each name the one below twice (2^levels times in all).
    const auto functions = [&](int distinct, int levels) {
        // Each sampled function is 1,048,576 samples of 8 bits, which is 1 MiB. 25 distinct ones
        // make 26,214,400 bytes, over what is left. With one function under 10 levels of stitching
        // it is reached 2^10 = 1,024 times. The test expects it counted once (1,048,576 bytes)
        // rather than as 1 GiB.
        return near_the_bound([distinct, levels](HandMadePdf& pdf) {
            const auto stitching = [&](const std::string& parts, const std::string& bounds, const std::string& encode) {
                return HandMadePdf::ref(pdf.add("<< /FunctionType 3 /Domain [0 1] /Functions [" + parts + "] /Bounds [" +
                                                bounds + "] /Encode [" + encode + "] >>"));
            };
            std::string parts, bounds, encode;
            for (int i = 0; i < distinct; ++i) {
                parts += HandMadePdf::ref(pdf.add(HandMadePdf::stream("/FunctionType 0 /Domain [0 1] /Range [0 1] "
                                                                      "/Size [1048576] /BitsPerSample 8 /Filter /FlateDecode",
                                                                      pdftest::deflated_blanks(1 << 20)))) +
                         " ";
                // A stitching function of k parts needs k - 1 increasing bounds inside [0 1], so
                // 25 parts get i/25, from 0.04 to 0.96.
                if (i > 0) bounds += std::to_string(static_cast<double>(i) / distinct) + " ";
                encode += "0 1 ";
            }
            std::string f = stitching(parts, bounds, encode);
            // Each level wraps the function below twice, split at 0.5, and maps each half back
            // onto [0 1].
            for (int level = 0; level < levels; ++level) f = stitching(f + " " + f, "0.5", "0 1 0 1");
            const int sh = pdf.add("<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 100 0] /Function " + f + " >>");
            return std::make_pair("/Shading << /Sh " + HandMadePdf::ref(sh) + " >>", std::string("/Sh sh"));
        });
    };
    // Two pages that show one image of 9,000 x 9,000 RGB pixels; the
    // second shows one of `side` x `side` as well.
    const auto shared_image = [](int side) {
        // The objects are numbered in the order added: 1 catalog, 2 page tree, 3 and 4 pages, 5
        // the 9,000 image, 6 the side x side one, 7 and 8 contents. Both pages name both images,
        // but only page 2 draws /Small. Page 2 is expected to count the shared image again:
        // 243,000,000 plus 27,000,000 for 3,000 makes 270,000,000, over the bound; 2,800 adds
        // 23,520,000, making 266,520,000.
        HandMadePdf pdf;
        pdf.add("<< /Type /Catalog /Pages 2 0 R >>");
        pdf.add("<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
        for (const char* content : {"7 0 R", "8 0 R"})
            pdf.add(std::string("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /XObject << /Im 5 0 R "
                                "/Small 6 0 R >> >> /Contents ") +
                    content + " >>");
        for (int width : {9000, side})
            pdf.add(HandMadePdf::stream("/Type /XObject /Subtype /Image /Width " + std::to_string(width) + " /Height " +
                                            std::to_string(width) +
                                            " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode",
                                        pdftest::deflated_blanks(16)));
        pdf.add(HandMadePdf::stream("", "q 500 0 0 500 0 0 cm /Im Do Q"));
        pdf.add(HandMadePdf::stream("", "q 500 0 0 500 0 0 cm /Im Do Q q 10 0 0 10 0 0 cm /Small Do Q"));
        return pdf.text();
    };
    constexpr uint64_t kMiB = uint64_t{1} << 20;
    // The page has an annotation with the flags `flags` whose appearance
    // inflates to 300 MB: counted where the annotation prints.
    const auto annotated = [&](int flags) {
        // The objects are added as 1 to 6, so 5 is the annotation and 6 its appearance. The
        // appearance alone inflates to 314,572,800 bytes, over the bound. Flag 4 is Print, and 6
        // adds Hidden (2); only flag 4 is expected over.
        HandMadePdf pdf;
        pdf.add("<< /Type /Catalog /Pages 2 0 R >>");
        pdf.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        pdf.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Annots [5 0 R] >>");
        pdf.add(HandMadePdf::stream("", "0 0 10 10 re f"));
        pdf.add("<< /Type /Annot /Subtype /Square /Rect [0 0 100 100] /F " + std::to_string(flags) +
                " /AP << /N 6 0 R >> >>");
        pdf.add(HandMadePdf::stream("/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Filter /FlateDecode",
                                    pdftest::deflated_blanks(uint64_t{300} << 20)));
        return pdf.text();
    };
    // Causes are matched with StartsWith, so print_problem may say more after this. The page
    // number is the page that went over, and shared_image expects page 2.
    const std::string beyond = "page 1 decodes to more than 256 MB";
    struct Case {
        const char* name;
        std::string pdf;
        std::string why;  // "": printed
    } cases[] = {
        {"its content, 4 MB named 80 times", pdftest::one_page_pdf(named(80)), beyond},
        {"a paper of 80 forms of 4 MB", pdftest::one_page_pdf(paper(80)), beyond},
        {"an image of 10,000 x 10,000 pixels", pdftest::one_page_pdf(image(10000)), beyond},
        {"a content stream that does not inflate",
         pdftest::one_page_pdf([](HandMadePdf& pdf, std::string& contents, std::string&) {
             // Data that is not deflated but marked /FlateDecode cannot be inflated. The test
             // expects a cause of damage here, not the budget one.
             contents = HandMadePdf::ref(pdf.add(HandMadePdf::stream("/Filter /FlateDecode", "not deflated at all")));
         }),
         "page 1 is damaged: its content cannot be decoded"},
        {"an image with a soft mask of 9,000 x 9,000 pixels", pdftest::one_page_pdf(masked(9000, false)), beyond},
        {"a graphics state whose soft mask shows that image", pdftest::one_page_pdf(masked(9000, true)), beyond},
        {"an inline image of 10,000 x 10,000 pixels", pdftest::one_page_pdf(inline_image(10000, false, false)), beyond},
        {"an image of 10,000 x 10,000 pixels drawn after an inline image",
         pdftest::one_page_pdf(inline_image(100, false, true)), beyond},
        {"an annotation that prints, its appearance of 300 MB", annotated(4), beyond},
        {"within the budget: 4 MB named twice", pdftest::one_page_pdf(named(2)), ""},
        {"within the budget: that annotation hidden", annotated(6), ""},
        {"within the budget: that annotation not for print", annotated(0), ""},
        {"within the budget: the image without its soft mask", pdftest::one_page_pdf(masked(0, false)), ""},
        {"within the budget: the soft mask of a graphics state, the image without its own",
         pdftest::one_page_pdf(masked(0, true)), ""},
        {"within the budget: an inline image of 100 x 100 pixels whose data reads \" EI /Big Do\"",
         pdftest::one_page_pdf(inline_image(100, true, false)), ""},
        {"within the budget: a form of 1 GiB named but not drawn", pdftest::one_page_pdf(unused), ""},
        {"within the budget: a paper of 2 forms", pdftest::one_page_pdf(paper(2)), ""},
        {"within the budget: an image of 5,000 x 5,000 pixels", pdftest::one_page_pdf(image(5000)), ""},
        {"the image of 9,000 x 9,000 pixels and a shading of 25 MB", mesh(25 * kMiB), beyond},
        {"within the budget: that image and a shading of 24 MB", mesh(24 * kMiB), ""},
        {"the image of 9,000 x 9,000 pixels and 25 functions of 1 MB", functions(25, 0), beyond},
        {"within the budget: that image and a function of 1 MB that stitching functions share 1,024 times",
         functions(1, 10), ""},
        {"a second page that shows the first's image of 9,000 x 9,000 pixels and one of 3,000 x 3,000",
         shared_image(3000), "page 2 decodes to more than 256 MB"},
        {"within the budget: a second page that shows the first's image and one of 2,800 x 2,800", shared_image(2800),
         ""},
    };
    // The jobs are counted before each print because "Paper" keeps the jobs of earlier cases.
    // Success must add exactly one job with an empty cause; a refusal must add none.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Document d;
        ASSERT_EQ(d.load_bytes(std::vector<uint8_t>(c.pdf.begin(), c.pdf.end())), 1);
        const size_t before = sp::printer_jobs("Paper").size();
        EXPECT_EQ(d.print_document("Paper", 1, d.page_count(), d.print_options(1, 1, "t")), c.why.empty() ? 1 : 0);
        if (c.why.empty()) {
            EXPECT_EQ(d.print_problem(), "");
            EXPECT_EQ(sp::printer_jobs("Paper").size(), before + 1);
        } else {
            EXPECT_THAT(d.print_problem(), ::testing::StartsWith(c.why));
            EXPECT_EQ(sp::printer_jobs("Paper").size(), before);
        }
    }
}

// A job carries the sheets it prints and none of the document's own pages,
// even where what a page draws names another page (a form naming one as
// its destination): the job of the first page holds one page, its sheet.
TEST_F(PrintTest, AJobCarriesNoPageOfTheDocument) {
    // The form drawn by page 1 carries /Dest [4 0 R /Fit], a reference to page 2's object. A job
    // holding only page 1's sheet must not take page 2 along through that reference.
    add_printer("Paper");
    pdftest::HandMadePdf pdf;
    pdf.add("<< /Type /Catalog /Pages 2 0 R >>");
    pdf.add("<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
    pdf.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 5 0 R /Resources << /XObject << /F 6 0 R "
            ">> >> >>");
    pdf.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 7 0 R >>");
    pdf.add(pdftest::HandMadePdf::stream("", "/F Do"));
    pdf.add(pdftest::HandMadePdf::stream("/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Dest [4 0 R /Fit]",
                                         "0 0 10 10 re f"));
    pdf.add(pdftest::HandMadePdf::stream("", "0 0 200 200 re f"));
    const std::string text = pdf.text();
    Document d;
    ASSERT_EQ(d.load_bytes(std::vector<uint8_t>(text.begin(), text.end())), 1);
    ASSERT_EQ(d.print_document("Paper", 1, 1, d.print_options(1, 1, "t")), 1) << d.print_problem();
    const std::string data = job_data("Paper");
    QPDF q;
    q.processMemoryFile("job", data.data(), data.size());
    int pages = 0;
    // The job's objects are scanned rather than its page tree, so a page object that is carried
    // along without being listed as a page still counts.
    for (auto& o : q.getAllObjects())
        if (o.isDictionary() && o.getKey("/Type").isNameAndEquals("/Page")) ++pages;
    EXPECT_EQ(pages, 1);
}
