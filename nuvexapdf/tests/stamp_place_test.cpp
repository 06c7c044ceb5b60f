// The stamp and its widget where a reader looks: inside what the page
// shows (its crop box, within its media box), upright at the corner a
// reader sees as bottom right whatever the page's /Rotate; and text of a
// right-to-left script as its readers read it, its letters joined.
#include <climits>
#include <cstdlib>
#include <sstream>

#include "nuvexapdf/tests/sign_test.h"
#include "platform/certstore/tests/name_rows.h"

namespace nuvexapdf_tests {
namespace {

namespace fs = std::filesystem;

// A rectangle of pixels (inclusive), empty while x2 < x1.
struct Box {
    int x1 = INT_MAX, y1 = INT_MAX, x2 = INT_MIN, y2 = INT_MIN;
    bool empty() const { return x2 < x1; }
    void add(int x, int y) {
        x1 = std::min(x1, x);
        y1 = std::min(y1, y);
        x2 = std::max(x2, x);
        y2 = std::max(y2, y);
    }
};

// Where `after` has ink that `before` has not.
Box added_ink(const Picture& before, const Picture& after) {
    Box b;
    if (before.width != after.width || before.height != after.height) return b;
    for (int y = 0; y < after.height; ++y)
        for (int x = 0; x < after.width; ++x)
            if (after.ink(x, y) && !before.ink(x, y)) b.add(x, y);
    return b;
}

Box ink_in(const Picture& p, const Box& area) {
    Box b;
    for (int y = std::max(0, area.y1); y <= std::min(p.height - 1, area.y2); ++y)
        for (int x = std::max(0, area.x1); x <= std::min(p.width - 1, area.x2); ++x)
            if (p.ink(x, y)) b.add(x, y);
    return b;
}

// The share of the ink of `a` (within `in_a`) that `b` (within `in_b`,
// laid at the same place from the top-left corner of its ink) has no ink
// near, within two pixels: what the one drawing shows and the other not,
// whatever the renderer makes of a stroke's edge.
double missing(const Picture& a, const Box& in_a, const Picture& b, const Box& in_b) {
    constexpr int kNear = 2;
    int ink = 0, lost = 0;
    for (int y = in_a.y1; y <= in_a.y2; ++y)
        for (int x = in_a.x1; x <= in_a.x2; ++x) {
            if (!a.ink(x, y)) continue;
            ++ink;
            bool near = false;
            for (int dy = -kNear; dy <= kNear && !near; ++dy)
                for (int dx = -kNear; dx <= kNear && !near; ++dx) {
                    const int bx = in_b.x1 + (x - in_a.x1) + dx, by = in_b.y1 + (y - in_a.y1) + dy;
                    near = bx >= in_b.x1 && bx <= in_b.x2 && by >= in_b.y1 && by <= in_b.y2 && b.ink(bx, by);
                }
            lost += !near;
        }
    return ink ? static_cast<double>(lost) / ink : 1;
}

// How much two drawings differ (0 alike): the larger share that one shows
// and the other not; 1 when their ink differs in size by more than a few
// pixels.
double difference(const Picture& a, const Box& in_a, const Picture& b, const Box& in_b) {
    if (in_a.empty() || in_b.empty() || std::abs((in_a.x2 - in_a.x1) - (in_b.x2 - in_b.x1)) > 4 ||
        std::abs((in_a.y2 - in_a.y1) - (in_b.y2 - in_b.y1)) > 4)
        return 1;
    return std::max(missing(a, in_a, b, in_b), missing(b, in_b, a, in_a));
}

class StampPlaceTest : public SignTest {
protected:
    void SetUp() override {
        SignTest::SetUp();
        choose(add_certificate("Grace Hopper"));
        user_setting("signtext", "1");
        // No date: stamps made one after the other are drawn alike.
        user_setting("signaturetext", "Signed by @@signature@@@@lf@@Upright stamp test");
    }
    std::string page(const std::string& boxes, const std::string& tree = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>") {
        return put_pdf("page" + std::to_string(++pages_) + ".pdf",
                       page_pdf("<< /Type /Page /Parent 2 0 R " + boxes + " /Contents 4 0 R " + kHelveticaResources + " >>",
                                tree));
    }
    int pages_ = 0;
};

TEST_F(StampPlaceTest, TheStampStandsUprightAtTheBottomRightOfWhatIsShown) {
    constexpr int kDpi = 144;
    constexpr double kScale = kDpi / 72.0;
    struct Row {
        const char* what;
        std::string boxes;
        double llx, lly, urx, ury;  // the visible box in user space
        // Where the widget lies, in shares of the visible box in user space
        // (from left, from bottom): the default corners (60-90 % of the
        // shown width, 2-7 % of the shown height from the reader's bottom)
        // as the reader's page lies on the page turned back.
        double x1, x2, y1, y2;
        bool turned;  // a quarter turn: the shown page is the box on its side
    } rows[] = {
        {"inner crop box", "/MediaBox [0 0 595 842] /CropBox [50 100 500 700]", 50, 100, 500, 700, .60, .90, .02, .07,
         false},
        {"/Rotate 90", "/MediaBox [0 0 595 842] /Rotate 90", 0, 0, 595, 842, .93, .98, .60, .90, true},
        {"/Rotate 180", "/MediaBox [0 0 595 842] /Rotate 180", 0, 0, 595, 842, .10, .40, .93, .98, false},
        {"/Rotate 270 and a crop box", "/MediaBox [0 0 595 842] /CropBox [20 40 580 800] /Rotate 270", 20, 40, 580,
         800, .02, .07, .10, .40, true},
        {"/Rotate -90 and a crop box beyond the media box", "/MediaBox [0 0 595 842] /CropBox [-50 -50 400 900] /Rotate -90",
         0, 0, 400, 842, .02, .07, .10, .40, true},
        // Readers show a page without a media box as US Letter.
        {"no media box", "", 0, 0, 612, 792, .60, .90, .02, .07, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string pdf = page(r.boxes);
        const Picture before = render(pdf, kDpi);
        if (!sign_in_place(pdf)) {
            ADD_FAILURE() << "not signed";
            continue;
        }
        EXPECT_NE(verdict(pdf).pdfsig.find("Signature is Valid."), std::string::npos);

        // The widget inside the visible box, where the reader's corner is.
        const auto rect = widget_rect(read(pdf));
        if (rect.size() != 4) {
            ADD_FAILURE() << "no widget";
            continue;
        }
        const double w = r.urx - r.llx, h = r.ury - r.lly;
        EXPECT_NEAR(rect[0], r.llx + r.x1 * w, 1.5);
        EXPECT_NEAR(rect[2], r.llx + r.x2 * w, 1.5);
        EXPECT_NEAR(rect[1], r.lly + r.y1 * h, 1.5);
        EXPECT_NEAR(rect[3], r.lly + r.y2 * h, 1.5);

        // The page as a reader sees it: the stamp in the stamp box at its
        // bottom right (x 60-90 %, 2-7 % above the bottom edge).
        const Picture after = render(pdf, kDpi);
        const double shown_w = r.turned ? h : w, shown_h = r.turned ? w : h;
        EXPECT_NEAR(after.width, shown_w * kScale, 2);
        EXPECT_NEAR(after.height, shown_h * kScale, 2);
        Box stamp_box;
        stamp_box.add(static_cast<int>(0.60 * after.width) - 1, static_cast<int>((1 - 0.07) * after.height) - 1);
        stamp_box.add(static_cast<int>(0.90 * after.width) + 1, static_cast<int>((1 - 0.02) * after.height) + 1);
        const Box ink = added_ink(before, after);
        if (ink.empty()) {
            ADD_FAILURE() << "no stamp on the page as shown";
            continue;
        }
        EXPECT_GE(ink.x1, stamp_box.x1);
        EXPECT_LE(ink.x2, stamp_box.x2);
        EXPECT_GE(ink.y1, stamp_box.y1);
        EXPECT_LE(ink.y2, stamp_box.y2);

        // Upright: drawn as the same stamp on an upright page of the shown
        // size is drawn.
        const std::string upright = page("/MediaBox [0 0 " + std::to_string(shown_w) + " " + std::to_string(shown_h) + "]");
        EXPECT_TRUE(sign_in_place(upright));
        const Picture reference = render(upright, kDpi);
        EXPECT_LT(difference(reference, ink_in(reference, stamp_box), after, ink), 0.1);
    }
}

TEST_F(StampPlaceTest, AStampThatCannotBeDrawnIsToldAndNothingIsSigned) {
    // A page that shows nothing has no place for the stamp: the file is
    // left as it was, and the log says why. Without a stamp it is signed.
    const std::string pdf = page("/MediaBox [0 0 200 0]");
    const Bytes before = read(pdf);
    log_lines().clear();
    EXPECT_FALSE(sign_in_place(pdf));
    EXPECT_EQ(read(pdf), before);
    EXPECT_TRUE(logged("signing: " + pdf + " cannot take its signature stamp (120, 58, 60, 42: the page shows "
                       "nothing (it measures 200.000 x 0.000 points)) - it is not signed"))
        << ::testing::PrintToString(log_messages());
    EXPECT_FALSE(logged("signature stamp: "));
    user_setting("signtext", "0");
    EXPECT_TRUE(sign_in_place(pdf));
}

TEST_F(StampPlaceTest, ASignatureIsToldOnlyWhereReadersFindItAndItsStamp) {
    // signit says True only where readers find the signature on a page they
    // show, with the stamp asked for drawn in its box; else False, the file
    // as it was and the cause in the log. On a page a few points wide the
    // stamp is drawn scaled to the page: where it stands on any page, as
    // large beside the page.
    struct Row {
        const char* what;
        std::string boxes;
        std::string tree = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
        std::string px;     // px1 and px2, "" for the defaults
        std::string cause;  // "" = signed
        bool turned = false;
        std::string stamp = "Signed by @@signature@@@@lf@@Upright stamp test";
    } rows[] = {
        {"a page of 1 x 1 point", "/MediaBox [0 0 1 1]"},
        {"a page of 1 x 1 point, the stamp in Cyrillic", "/MediaBox [0 0 1 1]",
         "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", "", "", false,
         "\xD0\x9F\xD0\xBE\xD0\xB4\xD0\xBF\xD0\xB8\xD1\x81\xD0\xB0\xD0\xBB @@signature@@@@lf@@Upright stamp test"},
        {"a page of 3.84 points, an image converter's pixel", "/MediaBox [0 0 3.84 3.84]"},
        {"a turned page of 2 x 5 points", "/MediaBox [0 0 2 5] /Rotate 90", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "", "", true},
        {"a strip of 600 x 40 points", "/MediaBox [0 0 600 40]"},
        {"a page tree counting more pages than it holds", "/MediaBox [0 0 595 842]",
         "<< /Type /Pages /Kids [3 0 R] /Count 3 >>"},
        {"a page tree counting no page", "/MediaBox [0 0 595 842]", "<< /Type /Pages /Kids [3 0 R] /Count 0 >>", "",
         "cannot show a signature: its page tree counts 0 pages (/Count) where it holds 1: readers show none of them "
         "and would find no signature on page 1 - it is not signed"},
        {"a page tree without a count", "/MediaBox [0 0 595 842]", "<< /Type /Pages /Kids [3 0 R] >>", "",
         "cannot show a signature: its page tree gives no count of its pages (/Count)"},
        // Readers take no count larger than the file's number of objects
        // (7 here, 0 to 6), nor one of 2^31 or more: they show no page.
        {"a page tree counting as many pages as the file has objects", "/MediaBox [0 0 595 842]",
         "<< /Type /Pages /Kids [3 0 R] /Count 7 >>"},
        {"a page tree counting one page more than the file has objects", "/MediaBox [0 0 595 842]",
         "<< /Type /Pages /Kids [3 0 R] /Count 8 >>", "",
         "cannot show a signature: its page tree counts 8 pages (/Count), more than the 7 objects the file holds: "
         "readers show none of them and would find no signature on page 1 - it is not signed"},
        {"a page tree counting 1000 pages, holding one", "/MediaBox [0 0 595 842]",
         "<< /Type /Pages /Kids [3 0 R] /Count 1000 >>", "",
         "cannot show a signature: its page tree counts 1000 pages (/Count), more than the 7 objects the file holds"},
        {"a page tree counting 2^31 pages", "/MediaBox [0 0 595 842]",
         "<< /Type /Pages /Kids [3 0 R] /Count 2147483648 >>", "",
         "cannot show a signature: its page tree counts 2147483648 pages (/Count), more than readers take a count "
         "for (at most 2147483647): readers show none of them"},
        {"a page tree counting a huge number of pages", "/MediaBox [0 0 595 842]",
         "<< /Type /Pages /Kids [3 0 R] /Count 1000000000000000000000000000000.0 >>", "",
         "cannot show a signature: its page tree counts 1000000000000000000000000000000.0 pages (/Count), more than "
         "readers take a count for"},
        // An integer beyond 64 bits is more than the processing library
        // reads: the file is not opened at all.
        {"a page tree counting more pages than 64 bits hold", "/MediaBox [0 0 595 842]",
         "<< /Type /Pages /Kids [3 0 R] /Count 99999999999999999999999 >>", "", "is no PDF that can be read"},
        {"a stamp box of no width (px1 = px2)", "/MediaBox [0 0 595 842]", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "50", "cannot take its signature stamp (297, 58, 0, 42: the box (297.000, 58.000, 0.000, 42.000) has no width"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        user_setting("px1", r.px);
        user_setting("px2", r.px);
        user_setting("signaturetext", r.stamp);
        const std::string pdf = page(r.boxes, r.tree);
        const Bytes before = read(pdf);
        log_lines().clear();
        if (!r.cause.empty()) {
            EXPECT_FALSE(sign_in_place(pdf));
            EXPECT_EQ(read(pdf), before);
            EXPECT_TRUE(logged("signing: " + pdf + " " + r.cause)) << ::testing::PrintToString(log_messages());
            continue;
        }
        // The page as shown, about 600 pixels on its shorter side.
        double shown_w = 0, shown_h = 0;
        {
            std::istringstream in(r.boxes.substr(r.boxes.find('[') + 1));
            double llx, lly, urx, ury;
            in >> llx >> lly >> urx >> ury;
            shown_w = r.turned ? ury - lly : urx - llx;
            shown_h = r.turned ? urx - llx : ury - lly;
        }
        const int dpi = static_cast<int>(72 * 600 / std::min(shown_w, shown_h));
        const Picture blank = render(pdf, dpi);
        ASSERT_TRUE(sign_in_place(pdf)) << ::testing::PrintToString(log_messages());
        const Verdict v = verdict(pdf);
        EXPECT_NE(v.pdfsig.find("Signature is Valid."), std::string::npos) << v.pdfsig;
        EXPECT_EQ(v.pdfsig.find("Signature #2"), std::string::npos) << v.pdfsig;
        EXPECT_TRUE(v.qpdf_status == 0 || v.qpdf_status == 3) << v.qpdf_status;
        // The field where the settings put it, in shares of the page.
        const auto rect = widget_rect(read(pdf));
        ASSERT_EQ(rect.size(), 4u);
        if (!r.turned) {
            const double tolerance = std::max(0.002, shown_h / 100);  // whole hundredths, or whole points
            EXPECT_NEAR(rect[0], 0.60 * shown_w, std::max(0.002, shown_w / 100));
            EXPECT_NEAR(rect[2], 0.90 * shown_w, std::max(0.002, shown_w / 100));
            EXPECT_NEAR(rect[1], 0.02 * shown_h, tolerance);
            EXPECT_NEAR(rect[3], 0.07 * shown_h, tolerance);
        }
        // The stamp drawn in its box at the bottom right of the page as
        // shown, filling a good part of the box's height, its text there.
        const Picture stamped = render(pdf, dpi);
        ASSERT_EQ(stamped.width, blank.width);
        Box stamp_box;
        stamp_box.add(static_cast<int>(0.60 * stamped.width) - 1, static_cast<int>(0.93 * stamped.height) - 1);
        stamp_box.add(static_cast<int>(0.90 * stamped.width) + 1, static_cast<int>(0.98 * stamped.height) + 1);
        const Box ink = added_ink(blank, stamped);
        ASSERT_FALSE(ink.empty()) << "no stamp to be seen";
        EXPECT_GE(ink.x1, stamp_box.x1);
        EXPECT_LE(ink.x2, stamp_box.x2);
        EXPECT_GE(ink.y1, stamp_box.y1);
        EXPECT_LE(ink.y2, stamp_box.y2);
        EXPECT_GT(ink.y2 - ink.y1, (stamp_box.y2 - stamp_box.y1) / 3);
        EXPECT_NE(run_tool("pdftotext " + quoted(host_path(pdf)) + " -").find("Upright stamp test"), std::string::npos);
        // As large beside the page as the stamp of the same page enlarged to
        // 100 points on its shorter side (the type sizes the two boxes fit
        // differ by a few per cent): scaled to the page, not cut short.
        const double k = 100 / std::min(shown_w, shown_h);
        if (k <= 1) continue;
        const std::string large =
            page("/MediaBox [0 0 " + std::to_string((r.turned ? shown_h : shown_w) * k) + " " +
                 std::to_string((r.turned ? shown_w : shown_h) * k) + "]" + (r.turned ? " /Rotate 90" : ""));
        ASSERT_TRUE(sign_in_place(large));
        const Picture reference = render(large, static_cast<int>(dpi / k));
        ASSERT_EQ(reference.width, stamped.width);
        const Box ref_ink = ink_in(reference, stamp_box);
        ASSERT_FALSE(ref_ink.empty());
        EXPECT_NEAR(ink.x2 - ink.x1, ref_ink.x2 - ref_ink.x1, 2 + (ref_ink.x2 - ref_ink.x1) / 10);
        EXPECT_NEAR(ink.y2 - ink.y1, ref_ink.y2 - ref_ink.y1, 2 + (ref_ink.y2 - ref_ink.y1) / 10)
            << ref_ink.x1 << "," << ref_ink.y1 << " " << ref_ink.x2 << "," << ref_ink.y2 << " vs " << ink.x1 << ","
            << ink.y1 << " " << ink.x2 << "," << ink.y2;
    }
}

TEST_F(StampPlaceTest, RightToLeftTextReadsAsItsReadersReadIt) {
    // "Signature of Ahmad Ali": the stamp text and the signer's name in
    // Arabic, written in reading order.
    const std::string name = "\xD8\xA3\xD8\xAD\xD9\x85\xD8\xAF \xD8\xB9\xD9\x84\xD9\x8A";
    const std::string line = "\xD8\xAA\xD9\x88\xD9\x82\xD9\x8A\xD8\xB9 " + name;
    bo::reset_state_for_tests();
    choose(add_certificate(name));
    user_setting("signaturetext", "\xD8\xAA\xD9\x88\xD9\x82\xD9\x8A\xD8\xB9 @@signature@@");
    const std::string pdf = put_pdf("arabic.pdf", pdftest::cairo_pdf(1));
    ASSERT_TRUE(sign_in_place(pdf));
    EXPECT_NE(verdict(pdf).pdfsig.find("Signature is Valid."), std::string::npos);

    // The text layer gives it in the order it is written.
    const std::string text = logical_text(run_tool("pdftotext " + platform::testing::quoted(host_path(pdf)) + " -"));
    EXPECT_NE(text.find(line), std::string::npos) << text;

    // Drawn as HarfBuzz's own viewer draws the line in the same font:
    // from right to left, its letters joined.
    const std::string fonts = run_tool("pdffonts " + platform::testing::quoted(host_path(pdf)));
    const size_t plus = fonts.find('+');
    ASSERT_NE(plus, std::string::npos) << fonts;
    const std::string postscript = fonts.substr(plus + 1, fonts.find_first_of(" \n", plus) - plus - 1);
    std::string font_file;
    std::istringstream list(run_tool("fc-list -f '%{postscriptname}\\t%{file}\\n'"));
    for (std::string l; std::getline(list, l);)
        if (l.rfind(postscript + "\t", 0) == 0) font_file = l.substr(postscript.size() + 1);
    ASSERT_FALSE(font_file.empty()) << postscript;
    // The reference, and the line as it was drawn before, left to right and
    // unjoined, which the comparison must tell apart from it.
    constexpr int kDpi = 300;
    const auto view = [&](const std::string& options) {
        const fs::path out = machine_folder() / "view.pdf";
        int status = 0;
        run_tool("hb-view --font-file=" + platform::testing::quoted(font_file) +
                     " --font-size=10 --margin=0 --output-format=pdf " + options + " -o " +
                     platform::testing::quoted(out.string()) + " " + platform::testing::quoted(line),
                 &status);
        EXPECT_EQ(status, 0);
        write_file("C:\\out\\view.pdf", pdftest::read_file(out));
        return render("C:\\out\\view.pdf", kDpi);
    };
    const Picture reference = view("");
    const Picture backwards = view("--direction=ltr");

    const Picture ours = render(pdf, kDpi);
    // The stamp box of an A4 page with the default corners: x 357..535, y 16..58.
    Box stamp_box;
    stamp_box.add(357 * kDpi / 72, (842 - 58) * kDpi / 72);
    stamp_box.add(535 * kDpi / 72, (842 - 16) * kDpi / 72);
    const Box drawn = ink_in(ours, stamp_box);
    ASSERT_FALSE(drawn.empty());
    // Flush with the box's right edge, as a right-to-left paragraph stands.
    EXPECT_GT(drawn.x2, stamp_box.x2 - 3 * kDpi / 72);
    const auto all = [](const Picture& p) {
        Box whole;
        whole.add(0, 0);
        whole.add(p.width - 1, p.height - 1);
        return ink_in(p, whole);
    };
    EXPECT_LT(difference(reference, all(reference), ours, drawn), 0.05);
    EXPECT_GT(difference(backwards, all(backwards), ours, drawn), 0.3);
}

// Every name the certificate store takes for a certificate signs with its
// stamp: the name drawn (what no text shows never reaches a name), the
// signature found valid. Those it refuses never make a certificate.
TEST_F(StampPlaceTest, EveryNameTheStoreTakesSignsWithItsStamp) {
    user_setting("signaturetext", "Signed by @@signature@@");
    for (const certstore_tests::NameRow& r : certstore_tests::certificate_name_rows()) {
        if (r.ca.empty()) continue;
        SCOPED_TRACE(r.name);
        bo::reset_state_for_tests();
        choose(add_certificate(r.name));
        const std::string pdf = page("/MediaBox [0 0 595 842]");
        log_lines().clear();
        ASSERT_TRUE(sign_in_place(pdf)) << ::testing::PrintToString(log_messages());
        EXPECT_EQ(bo::signer_name, r.name);
        EXPECT_TRUE(logged("signature stamp: ")) << ::testing::PrintToString(log_messages());
        const Verdict v = verdict(pdf);
        EXPECT_NE(v.pdfsig.find("Signature is Valid."), std::string::npos) << v.pdfsig;
    }
}

}  // namespace
}  // namespace nuvexapdf_tests
