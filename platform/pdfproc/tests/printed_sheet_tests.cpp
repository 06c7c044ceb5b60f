// The printed sheet against what poppler prints of the page: small pages
// as producers write them (layers, annotations, a filled form, a page tree
// handing its pages their resources, box and turn, turned pages, a page in
// larger units, a page without a box) are printed on paper of the page's
// size, and the job's sheet, drawn by pdftoppm, is compared pixel by pixel
// with the page as poppler prints it (pdftocairo's PDF output, which draws
// what printing draws: annotations with the Print flag, layers by their
// default state), or, where poppler does not print as readers do, with a
// reference page that draws by hand what prints.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "print_test.h"
#include "platform/pdfproc/tests/inflating_pdf.h"
#include "platform/spooler/spooler.h"

using namespace platform::pdfproc;
using pdftest::HandMadePdf;
namespace sp = platform::spooler;

namespace {

std::string ref(int n) { return HandMadePdf::ref(n); }
std::string stream(const std::string& entries, const std::string& data) { return HandMadePdf::stream(entries, data); }
std::string form(const std::string& box, const std::string& data, const std::string& more = "") {
    return stream("/Type /XObject /Subtype /Form /BBox " + box + (more.empty() ? "" : " " + more), data);
}

// A PDF of one page: the catalog's further entries, the page's own entries
// (its /Parent and /Type given), the page tree's further entries, and what
// `add` adds (numbered from 4 up) and gives as those entries' text.
template <class Add>
std::string page_pdf(Add add) {
    HandMadePdf pdf;
    pdf.add("");
    pdf.add("");
    pdf.add("");
    std::string catalog, page, tree;
    add(pdf, catalog, page, tree);
    pdf.set(1, "<< /Type /Catalog /Pages 2 0 R " + catalog + " >>");
    pdf.set(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 " + tree + " >>");
    pdf.set(3, "<< /Type /Page /Parent 2 0 R " + page + " >>");
    return pdf.text();
}

// A page of `box` whose content `content` is.
std::string plain_page(const std::string& box, const std::string& content) {
    return page_pdf([&](HandMadePdf& pdf, std::string&, std::string& page, std::string&) {
        page = "/MediaBox " + box + " /Contents " + ref(pdf.add(stream("", content)));
    });
}

// Content in a hidden layer, a shown one and membership dictionaries of
// both, marked and as forms: what is drawn red must not print.
std::string layers() {
    return page_pdf([](HandMadePdf& pdf, std::string& catalog, std::string& page, std::string&) {
        const int hidden = pdf.add("<< /Type /OCG /Name (Draft marks) >>");
        const int shown = pdf.add("<< /Type /OCG /Name (Text) >>");
        const int any = pdf.add("<< /Type /OCMD /OCGs [" + ref(hidden) + " " + ref(shown) + "] /P /AnyOn >>");
        const int all = pdf.add("<< /Type /OCMD /OCGs [" + ref(hidden) + " " + ref(shown) + "] /P /AllOn >>");
        const int red_form = pdf.add(form("[0 0 60 60]", "1 0 0 rg 0 0 60 60 re f", "/OC " + ref(hidden)));
        const int green_form = pdf.add(form("[0 0 60 60]", "0 0.6 0 rg 0 0 60 60 re f", "/OC " + ref(shown)));
        catalog = "/OCProperties << /OCGs [" + ref(hidden) + " " + ref(shown) + "] /D << /OFF [" + ref(hidden) +
                  "] /Order [" + ref(hidden) + " " + ref(shown) + "] >> >>";
        page = "/MediaBox [0 0 300 300] /Resources << /Properties << /Off " + ref(hidden) + " /On " + ref(shown) +
               " /Any " + ref(any) + " /All " + ref(all) + " >> /XObject << /FOff " + ref(red_form) + " /FOn " +
               ref(green_form) + " >> >> /Contents " +
               ref(pdf.add(stream("", "0 0 1 rg 20 220 60 60 re f\n"
                                      "/OC /Off BDC 1 0 0 rg 100 220 60 60 re f EMC\n"
                                      "/OC /On BDC 0 0.6 0 rg 180 220 60 60 re f EMC\n"
                                      "q 1 0 0 1 20 120 cm /FOff Do Q q 1 0 0 1 100 120 cm /FOn Do Q\n"
                                      "/OC /Any BDC 1 0.8 0 rg 20 20 60 60 re f EMC\n"
                                      "/OC /All BDC 1 0 0 rg 100 20 60 60 re f EMC\n")));
    });
}

// Layers whose print usage differs from their default state, applied for
// printing: one shown on screen and left out of print, one the other way
// round; and the page drawn by hand as it prints.
std::string print_usage() {
    return page_pdf([](HandMadePdf& pdf, std::string& catalog, std::string& page, std::string&) {
        const int screen = pdf.add("<< /Type /OCG /Name (Screen) /Usage << /Print << /PrintState /OFF >> >> >>");
        const int paper = pdf.add("<< /Type /OCG /Name (Paper) /Usage << /Print << /PrintState /ON >> >> >>");
        catalog = "/OCProperties << /OCGs [" + ref(screen) + " " + ref(paper) + "] /D << /OFF [" + ref(paper) +
                  "] /AS [ << /Event /Print /Category [/Print] /OCGs [" + ref(screen) + " " + ref(paper) +
                  "] >> ] >> >>";
        page = "/MediaBox [0 0 200 200] /Resources << /Properties << /S " + ref(screen) + " /P " + ref(paper) +
               " >> >> /Contents " +
               ref(pdf.add(stream("", "0 0 1 rg 20 20 60 60 re f /OC /S BDC 1 0 0 rg 120 20 60 60 re f EMC "
                                      "/OC /P BDC 0 0.6 0 rg 20 120 60 60 re f EMC")));
    });
}
const std::string kPrintUsagePrinted = plain_page("[0 0 200 200]", "0 0 1 rg 20 20 60 60 re f 0 0.6 0 rg 20 120 60 60 re f");

// Annotations as a form filler and a markup tool write them (appearances
// shared, one annotation listed twice), on a page whose content leaves a
// scaled state open: what is drawn red must not print.
std::string annotations() {
    return page_pdf([](HandMadePdf& pdf, std::string& catalog, std::string& page, std::string&) {
        const std::string green = ref(pdf.add(form("[0 0 40 40]", "0 0.6 0 rg 0 0 40 40 re f")));
        const std::string red = ref(pdf.add(form("[0 0 10 10]", "1 0 0 rg 0 0 10 10 re f")));
        const int hidden = pdf.add("<< /Type /OCG /Name (Review) >>");
        const int shown = pdf.add("<< /Type /OCG /Name (Stamps) >>");
        // Its box off the origin, scaled to the rectangle; turned a
        // quarter by its matrix, two colours to show which way.
        const std::string offset = ref(pdf.add(form("[10 10 50 50]", "0 0.6 0 rg 10 10 40 40 re f")));
        const std::string turned = ref(pdf.add(
            form("[0 0 40 80]", "0 0 1 rg 0 0 40 40 re f 1 0.8 0 rg 0 40 40 40 re f", "/Matrix [0 1 -1 0 0 0]")));
        const std::string field = ref(pdf.add(
            form("[0 0 180 40]", "/Tx BMC q 0 0 1 RG 1 w 0.5 0.5 179 39 re S BT /Helv 24 Tf 0 g 4 10 Td (Filled) Tj ET Q EMC",
                 "/Resources << /Font << /Helv << /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
                 "/Encoding /WinAnsiEncoding >> >> >>")));
        std::vector<std::string> annots = {
            "/Subtype /Square /F 4 /Rect [20 200 100 280] /AP << /N " + offset + " >>",
            "/Subtype /Square /Rect [120 200 200 280] /AP << /N " + red + " >>",
            "/Subtype /Square /F 6 /Rect [220 200 280 280] /AP << /N " + red + " >>",
            "/Subtype /Widget /FT /Tx /T (Name) /V (Filled) /F 4 /Rect [20 100 200 140] /AP << /N " + field + " >>",
            "/Subtype /Widget /FT /Btn /T (Agreed) /V /Yes /AS /Yes /F 4 /Rect [220 100 260 140] /AP << /N << /Yes " + green +
                " /Off " + red + " >> >>",
            "/Subtype /Square /F 4 /Rect [20 20 100 60] /OC " + ref(hidden) + " /AP << /N " + red + " >>",
            "/Subtype /Stamp /F 4 /Rect [220 20 280 80] /OC " + ref(shown) + " /AP << /N " + green + " >>",
            "/Subtype /Square /F 4 /Rect [120 20 200 60] /AP << /N " + turned + " >>",
        };
        std::string list, fields;
        for (const auto& a : annots) {
            const std::string r = ref(pdf.add("<< /Type /Annot " + a + " /P 3 0 R >>"));
            list += r + " ";
            if (a.find("/FT") != std::string::npos) fields += r + " ";
        }
        // One listed twice, as some producers do: drawn twice in one place.
        list += list.substr(0, list.find(' '));
        catalog = "/AcroForm << /Fields [" + fields + "] >> /OCProperties << /OCGs [" + ref(hidden) + " " +
                  ref(shown) + "] /D << /OFF [" + ref(hidden) + "] >> >>";
        page = "/MediaBox [0 0 300 300] /Annots [" + list + "] /Contents " +
               ref(pdf.add(stream("", "q 0.5 0 0 0.5 0 0 cm 0 g 0 0 20 20 re f")));
    });
}

// A page that takes its resources (a font and a form), media box and turn
// from its page tree.
std::string inherited() {
    return page_pdf([](HandMadePdf& pdf, std::string&, std::string& page, std::string& tree) {
        const int logo = pdf.add(form("[0 0 80 80]", "0 0.6 0 rg 0 0 80 40 re f 1 0 0 rg 0 40 80 40 re f"));
        tree = "/MediaBox [0 0 400 300] /Rotate 90 /Resources << /Font << /F1 << /Type /Font /Subtype /Type1 "
               "/BaseFont /Helvetica >> >> /XObject << /Logo " +
               ref(logo) + " >> >>";
        page = "/Contents " + ref(pdf.add(stream("", "BT /F1 36 Tf 20 200 Td (Inherited) Tj ET q 1 0 0 1 280 40 cm "
                                                     "/Logo Do Q 0 0 1 rg 20 20 80 60 re f")));
    });
}

// A page turned by `rotate`, its crop box within its media box.
std::string turned(int rotate) {
    return page_pdf([rotate](HandMadePdf& pdf, std::string&, std::string& page, std::string&) {
        page = "/MediaBox [0 0 300 200] /CropBox [20 10 280 190] /Rotate " + std::to_string(rotate) + " /Contents " +
               ref(pdf.add(stream("", "0 0 0 rg 0 0 300 200 re f 1 0 0 rg 20 10 60 40 re f 0 0 1 rg 200 120 80 70 re f "
                                      "0 0.6 0 rg 120 150 20 40 re f")));
    });
}

// A page in units of 2 points, its crop box within its media box.
std::string large_units() {
    return page_pdf([](HandMadePdf& pdf, std::string&, std::string& page, std::string&) {
        page = "/MediaBox [0 0 300 300] /CropBox [40 60 240 210] /UserUnit 2 /Contents " +
               ref(pdf.add(stream("", "0 0 1 rg 40 60 60 40 re f 1 0 0 rg 180 160 60 50 re f 0 0.6 0 rg 0 0 300 50 re f")));
    });
}

// A page without a media box anywhere: US Letter, as readers show it.
std::string without_box() {
    return page_pdf([](HandMadePdf& pdf, std::string&, std::string& page, std::string&) {
        page = "/Contents " + ref(pdf.add(stream("", "1 0 0 rg 500 700 80 80 re f 0 0 1 rg 20 20 80 80 re f")));
    });
}

// A page whose content is split between two streams, the first ending
// without a line break after an operator.
std::string split_content() {
    return page_pdf([](HandMadePdf& pdf, std::string&, std::string& page, std::string&) {
        page = "/MediaBox [0 0 200 200] /Contents [" + ref(pdf.add(stream("", "0 0 1 rg"))) + " " +
               ref(pdf.add(stream("", "40 40 120 120 re f"))) + "]";
    });
}

// A page drawn by pdftoppm (its crop box, no anti-aliasing) as RGB pixels.
struct Picture {
    int width = 0, height = 0;
    std::string rgb;
};

Picture render(const std::filesystem::path& pdf, double dpi) {
    char r[32];
    std::snprintf(r, sizeof r, "%g", dpi);
    const std::string ppm = pdftest::run(
        {"pdftoppm", "-r", r, "-cropbox", "-aa", "no", "-aaVector", "no", "-f", "1", "-l", "1", pdf.string()});
    Picture p;
    int max = 0, used = 0;
    if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &p.width, &p.height, &max, &used) != 3) return {};
    p.rgb = ppm.substr(static_cast<size_t>(used) + 1);
    if (p.rgb.size() != static_cast<size_t>(p.width) * p.height * 3) return {};
    return p;
}

// Pixels of which a colour differs by more than a quarter of its range.
int differing(const Picture& a, const Picture& b) {
    int n = 0;
    for (size_t i = 0; i + 2 < a.rgb.size(); i += 3)
        for (size_t c = 0; c < 3; ++c)
            if (std::abs(static_cast<unsigned char>(a.rgb[i + c]) - static_cast<unsigned char>(b.rgb[i + c])) > 64) {
                ++n;
                break;
            }
    return n;
}

class PrintedSheetTest : public PrintTest {
protected:
    // A paused printer whose paper is `width` x `height` points.
    std::string paper(double width, double height) {
        const std::string name = "Paper " + std::to_string(static_cast<int>(width)) + "x" +
                                 std::to_string(static_cast<int>(height));
        if (sp::printer_info(name)) return name;
        sp::DevMode dm = sp::default_devmode(name);
        dm.dmFields |= sp::DM_PAPERWIDTH | sp::DM_PAPERLENGTH | sp::DM_ORIENTATION;
        dm.dmPaperWidth = static_cast<int16_t>(std::lround(width * 254 / 72));
        dm.dmPaperLength = static_cast<int16_t>(std::lround(height * 254 / 72));
        dm.dmOrientation = 1;
        add_printer(name, dm);
        return name;
    }
};

}  // namespace

TEST_F(PrintedSheetTest, APrintedSheetIsWhatPopplerPrintsOfThePage) {
    const struct {
        const char* name;
        std::string pdf;
        double width, height;  // the page as shown, in points: the paper
        std::string printed;   // the page as it prints, drawn by hand ("": as poppler prints the original)
        double unit = 1;       // /UserUnit, which poppler does not apply: its pages drawn larger to match
    } cases[] = {
        {"a hidden layer left out, a shown one printed", layers(), 300, 300, ""},
        {"layers by their print usage", print_usage(), 200, 200, kPrintUsagePrinted},
        {"annotations with the Print flag and without, a filled field", annotations(), 300, 300, ""},
        {"resources, media box and turn from the page tree", inherited(), 300, 400, ""},
        {"turned 90", turned(90), 180, 260, ""},
        {"turned 180", turned(180), 260, 180, ""},
        {"turned 270", turned(270), 180, 260, ""},
        {"turned -90", turned(-90), 180, 260, ""},
        {"units of 2 points, a crop box", large_units(), 400, 300, "", 2},
        {"no media box", without_box(), 612, 792, ""},
        {"content split between two streams", split_content(), 200, 200, ""},
    };
    constexpr double kDpi = 72;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto original = host("C:\\Docs\\original.pdf");
        pdftest::write_file(original, pdftest::as_bytes(c.pdf));
        const std::string printer = paper(c.width, c.height);
        const size_t before = sp::printer_jobs(printer).size();
        Document d;
        ASSERT_EQ(d.load_from_file("C:\\Docs\\original.pdf"), 1) << d.load_problem();
        ASSERT_EQ(d.print_document(printer, 1, 1, d.print_options(0, 0, c.name)), 1) << d.print_problem();
        auto jobs = sp::printer_jobs(printer);
        ASSERT_EQ(jobs.size(), before + 1);
        const auto data = platform::files::read_all(sp::job_spool_file(printer, jobs.back().JobId));
        ASSERT_TRUE(data);
        const auto job = host("C:\\Docs\\job.pdf");
        pdftest::write_file(job, *data);
        const Picture sheet = render(job, kDpi);

        const auto expected = host("C:\\Docs\\expected.pdf");
        if (c.printed.empty())
            pdftest::run({"pdftocairo", "-pdf", original.string(), expected.string()});
        else
            pdftest::write_file(expected, pdftest::as_bytes(c.printed));
        const Picture want = render(expected, kDpi * c.unit);
        ASSERT_GT(want.width, 0);
        ASSERT_EQ(sheet.width, want.width);
        ASSERT_EQ(sheet.height, want.height);
        // An edge may fall a pixel apart where the two are placed by other
        // numbers; what a page prints or leaves out is hundreds of pixels.
        EXPECT_LE(differing(sheet, want), (want.width + want.height) / 4);
    }
}

// What a file encrypted with an empty password to open prints is what the
// same file prints plain: what the print reads of it again is deciphered.
TEST_F(PrintedSheetTest, AnEncryptedDocumentPrintsWhatThePlainOnePrints) {
    const std::string printer = paper(300, 300);
    const auto sheet_of = [&](const std::string& windows_path) {
        Document d;
        EXPECT_EQ(d.load_from_file(windows_path), 1);
        EXPECT_EQ(d.print_document(printer, 1, 1, d.print_options(0, 0, "t")), 1) << d.print_problem();
        const auto jobs = sp::printer_jobs(printer);
        const auto data = platform::files::read_all(sp::job_spool_file(printer, jobs.back().JobId));
        pdftest::write_file(host("C:\\Docs\\job.pdf"), data ? *data : std::vector<uint8_t>());
        return render(host("C:\\Docs\\job.pdf"), 72);
    };
    put("C:\\Docs\\plain.pdf", pdftest::as_bytes(annotations()));
    {
        Document d;
        ASSERT_EQ(d.load_from_file("C:\\Docs\\plain.pdf"), 1);
        ASSERT_EQ(d.encrypt("owner", "", 1, permission_value(1, 1, 1, 1, 1, 1, 1, 1)), 1);
        ASSERT_EQ(d.save_to_file("C:\\Docs\\encrypted.pdf"), 1);
    }
    ASSERT_NE(pdftest::show_encryption(host("C:\\Docs\\encrypted.pdf")).find("R = 4"), std::string::npos);
    const Picture plain = sheet_of("C:\\Docs\\plain.pdf");
    const Picture encrypted = sheet_of("C:\\Docs\\encrypted.pdf");
    ASSERT_GT(plain.width, 0);
    EXPECT_EQ(plain.rgb, encrypted.rgb);
}
