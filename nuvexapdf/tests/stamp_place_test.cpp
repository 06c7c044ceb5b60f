// The stamp and its widget where a reader looks: inside what the page
// shows (its crop box, within its media box), upright at the corner a
// reader sees as bottom right whatever the page's /Rotate; and text of a
// right-to-left script as its readers read it, its letters joined.
#include <climits>
#include <cstdlib>
#include <sstream>

#include "nuvexapdf/tests/sign_test.h"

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
    std::string page(const std::string& boxes) {
        return put_pdf("page" + std::to_string(++pages_) + ".pdf",
                       page_pdf("<< /Type /Page /Parent 2 0 R " + boxes + " /Contents 4 0 R " + kHelveticaResources + " >>"));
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

}  // namespace
}  // namespace nuvexapdf_tests
