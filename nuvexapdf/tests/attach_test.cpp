// A signature that signit reports is one a reader finds: its widget sits in
// the page's own annotation array, where the stamp is drawn, whatever the
// page's layout; a file that another signer replaced meanwhile or that the
// user made read-only is left alone; the stamp shows the signer's name in
// any script; and a run where nobody can choose a certificate goes on.
#include <sys/stat.h>

#include <algorithm>
#include <future>
#include <optional>
#include <regex>

#include "nuvexapdf/tests/sign_test.h"
#include "platform/ui/unattended.h"

namespace nuvexapdf_tests {
namespace {

namespace com = platform::com;

class AttachTest : public SignTest {
protected:
    void SetUp() override {
        SignTest::SetUp();
        choose(add_certificate("Grace Hopper", "grace@example.org"));
        user_setting("dontencrypt", "0");
    }
    // pdfsig's count of valid signatures (it finds them through the pages'
    // widgets: a widget not on a page is not counted).
    static int valid_signatures(const std::string& pdfsig) {
        int n = 0;
        for (size_t at = pdfsig.find("Signature is Valid."); at != std::string::npos;
             at = pdfsig.find("Signature is Valid.", at + 1))
            ++n;
        return n;
    }
    // The text pdftotext finds in a part of the page (points from the top-left corner of its box).
    std::string text_in(const std::string& pdf, double x, double y, double w, double h) const {
        char area[128];
        std::snprintf(area, sizeof area, " -r 72 -x %d -y %d -W %d -H %d ", static_cast<int>(x), static_cast<int>(y),
                      static_cast<int>(w + 0.5), static_cast<int>(h + 0.5));
        return run_tool("pdftotext" + std::string(area) + quoted(host_path(pdf)) + " -");
    }
};

TEST_F(AttachTest, EveryPageLayoutGetsItsWidgetOrStaysAsItWas) {
    user_setting("signtext", "1");
    struct Row {
        const char* what;
        std::string page;
        bool signs;
        double llx = 0, lly = 0, urx = 595, ury = 842;
        bool rotated = false;
    } rows[] = {
        {"inline annotation with an inner array",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R " + kHelveticaResources +
             " /Annots [ 5 0 R << /Type /Annot /Subtype /Square /Rect [60 60 90 90] /C [1 0 0] /Border [0 0 2] >> ] >>",
         true},
        {"/Annots in a string, no /Annots entry",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R " + kHelveticaResources +
             " /PieceInfo << /Nvx << /Note (a page without /Annots [ 1 0 R ] of its own) /LastModified (D:2026) >> >> >>",
         true},
        {"one-line page dictionary",
         "<</Type/Page/Parent 2 0 R/MediaBox[0 0 595 842]/Contents 4 0 R/Annots[5 0 R]" + kHelveticaResources + ">>", true},
        {"/Annots after /MediaBox, held in an object of its own",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Annots 6 0 R /Contents 4 0 R " + kHelveticaResources + " >>",
         true},
        {"offset media box",
         "<< /Type /Page /Parent 2 0 R /MediaBox [100 200 695 1042] /Contents 4 0 R " + kHelveticaResources + " >>", true, 100,
         200, 695, 1042},
        {"rotated page",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Rotate 90 /Contents 4 0 R " + kHelveticaResources + " >>",
         true, 0, 0, 595, 842, true},
        {"/Annots that is no array",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Annots (none) /Contents 4 0 R " + kHelveticaResources + " >>",
         false},
    };
    int n = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string pdf = put_pdf("layout" + std::to_string(++n) + ".pdf", page_pdf(r.page));
        const Bytes before = read(pdf);
        log_lines().clear();
        const bool signed_ok = sign_in_place(pdf);
        EXPECT_EQ(signed_ok, r.signs);
        if (!signed_ok) {
            EXPECT_EQ(read(pdf), before);
            EXPECT_TRUE(logged("/Annots is no array")) << r.what;
            continue;
        }
        const Verdict v = verdict(pdf);
        EXPECT_EQ(valid_signatures(v.pdfsig), 1) << v.pdfsig;
        EXPECT_EQ(v.cms_status, 0) << v.cms_out;
        EXPECT_TRUE(v.qpdf_status == 0 || v.qpdf_status == 3) << v.qpdf_status;
        // The field lies on the page, and the stamp inside the field.
        const auto rect = widget_rect(read(pdf));
        ASSERT_EQ(rect.size(), 4u);
        EXPECT_GE(rect[0], r.llx);
        EXPECT_LE(rect[2], r.urx);
        EXPECT_GE(rect[1], r.lly);
        EXPECT_LE(rect[3], r.ury);
        if (!r.rotated) {
            const std::string in_field = text_in(pdf, rect[0] - r.llx, r.ury - rect[3], rect[2] - rect[0], rect[3] - rect[1]);
            EXPECT_NE(in_field.find("Signed at"), std::string::npos) << in_field;
        }
        // What the page held before is still there.
        EXPECT_NE(run_tool("pdftotext " + quoted(host_path(pdf)) + " -").find("Page of its own layout"),
                  std::string::npos);
    }
}

TEST_F(AttachTest, TheWidgetGoesIntoThePagesOwnArray) {
    // The byte editor alone, on the page texts the processing library writes.
    struct Row {
        const char* page;
        const char* expect;  // "" = refused
    } rows[] = {
        {"2 0 obj\n<<\n/Annots [ 5 0 R << /C [ 1 0 0 ] /Subtype /Square >> ]\n/Type /Page\n>>\nendobj\n",
         "/Annots [ 5 0 R << /C [ 1 0 0 ] /Subtype /Square >> 12 0 R ]\n"},
        {"2 0 obj\n<<\n/Note (/Annots [ 1 ])\n/Type /Page\n>>\nendobj\n",
         "<<\n/Annots [ 12 0 R ]\n/Note (/Annots [ 1 ])\n"},
        {"2 0 obj\n<< /Type /Page /Annots [4 0 R] /Rect [1 2 3 4] >>\nendobj\n",
         "<< /Type /Page /Annots [4 0 R 12 0 R ] /Rect [1 2 3 4] >>"},
        {"2 0 obj\n<< /Type /Page /X (a \\) /Annots [ 9 0 R ]) >>\nendobj\n",
         "<< /Annots [ 12 0 R ] /Type /Page /X (a \\) /Annots [ 9 0 R ]) >>"},
        {"2 0 obj\n<<\n/MediaBox [ 0 0 595 842 ]\n/Annots [ ]\n>>\nendobj\n", "\n/Annots [ 12 0 R ]\n"},
        {"2 0 obj\n<<\n/Annots 7 0 R\n/Type /Page\n>>\nendobj\n", ""},
        {"2 0 obj\n<<\n/Annots [ 4 0 R ]\n/Annots [ 5 0 R ]\n>>\nendobj\n", ""},
        {"2 0 obj\n<<\n/Type /Page\n/Broken (never closed\n>>\nendobj\n", ""},
    };
    for (const auto& r : rows) {
        bo::page_text = r.page;
        bo::xref_count = 12;
        const std::string out = bo::add_annot_ref();
        if (*r.expect == 0) {
            EXPECT_EQ(out, "") << r.page;
            EXPECT_EQ(bo::page_text, r.page);
        } else {
            EXPECT_NE(out.find(r.expect), std::string::npos) << out;
        }
    }
}

TEST_F(AttachTest, AReadOnlyPdfIsNotReplaced) {
    const std::string pdf = put_pdf("protected.pdf", pdftest::cairo_pdf(1));
    ASSERT_TRUE(platform::files::SetReadOnly(pdf, true));
    const Bytes before = read(pdf);
    EXPECT_FALSE(sign_in_place(pdf));
    EXPECT_EQ(read(pdf), before);
    struct stat st{};
    ASSERT_EQ(::stat(host_path(pdf).c_str(), &st), 0);
    EXPECT_FALSE(st.st_mode & S_IWUSR);
    EXPECT_TRUE(logged("(the file is read-only)"));
    // Writable again, it is signed.
    ASSERT_TRUE(platform::files::SetReadOnly(pdf, false));
    EXPECT_TRUE(sign_in_place(pdf));
}

TEST_F(AttachTest, AFileChangedSinceItWasReadIsNotReplaced) {
    const std::string pdf = put_pdf("changed.pdf", pdftest::cairo_pdf(1));
    auto e = com::make_object<nuvexapdf::edit>();
    e->pdfpath = pdf;
    e->savepath = pdf;
    // The object reads the file, then another program replaces it.
    ASSERT_TRUE(e->signit());
    const Bytes other = pdftest::cairo_pdf(2);
    write_file(pdf, other);
    log_lines().clear();
    EXPECT_FALSE(e->signit());
    EXPECT_EQ(read(pdf), other);
    EXPECT_TRUE(logged("changed since it was read"));
}

TEST_F(AttachTest, TwoProcessesSigningOneFileKeepEverySignatureTheyReport) {
    for (int round = 1; round <= 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string pdf = put_pdf("both" + std::to_string(round) + ".pdf", pdftest::cairo_pdf(1));
        auto sign = [&] {
            return platform::testing::run_program(
                platform::testing::built_binary("winhost"),
                {"com", "nuvexapdf.edit", "pdfpath=" + pdf, "savepath=" + pdf, "signit"});
        };
        auto first = std::async(std::launch::async, sign);
        auto second = std::async(std::launch::async, sign);
        int reported = 0;
        for (auto* f : {&first, &second}) {
            const auto out = f->get();
            ASSERT_EQ(out.exit_code, 0) << out.out;
            const size_t at = out.out.find("signit = ");
            ASSERT_NE(at, std::string::npos) << out.out;
            if (out.out.compare(at + 9, 4, "True") == 0) ++reported;
        }
        // The second waits for the first and signs the file as it left it.
        const Verdict v = verdict(pdf);
        EXPECT_EQ(reported, 2);
        EXPECT_EQ(valid_signatures(v.pdfsig), 2) << v.pdfsig;
        EXPECT_TRUE(v.qpdf_status == 0 || v.qpdf_status == 3) << v.qpdf_status;
    }
    // The signers' lock files went with them: none stays for the ten files.
    std::vector<std::string> left;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(machine_folder() / "locks", ec))
        left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{});
}

TEST_F(AttachTest, EachStampNamesItsSignerInAnyScript) {
    user_setting("signtext", "1");
    user_setting("signaturetext", "Signed by @@signature@@");
    const std::string cyrillic = "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD \xD0\x9F\xD0\xB5\xD1\x82\xD1\x80\xD0\xBE\xD0\xB2";
    const std::string greek = "\xCE\x95\xCE\xBB\xCE\xAD\xCE\xBD\xCE\xB7 \xCE\x9A\xCE\xB1\xCF\x81\xCE\xAC";
    const std::string arabic = "\xD8\xA3\xD8\xAD\xD9\x85\xD8\xAF \xD8\xB9\xD9\x84\xD9\x8A";  // right to left
    // Two signers one after the other: the second stamp comes in the update,
    // and the first one keeps showing its own signer.
    struct Row {
        std::string first, second;
    } rows[] = {{cyrillic, greek}, {greek, arabic}, {arabic, cyrillic}};
    int n = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.first + " / " + r.second);
        bo::reset_state_for_tests();
        user_setting("py1", "");
        user_setting("py2", "");
        const std::string pdf = put_pdf("script" + std::to_string(++n) + ".pdf", pdftest::cairo_pdf(1));
        choose(add_certificate(r.first));
        ASSERT_TRUE(sign_in_place(pdf));
        // The font that draws it is in the file, as a subset.
        const std::string fonts = run_tool("pdffonts " + quoted(host_path(pdf)));
        EXPECT_TRUE(std::regex_search(fonts, std::regex("[A-Z]{6}\\+\\S+.* yes +yes +yes"))) << fonts;
        // The second stamp above the first (y 84..126 of the A4 page).
        bo::reset_state_for_tests();
        user_setting("py1", "15");
        user_setting("py2", "10");
        choose(add_certificate(r.second));
        ASSERT_TRUE(sign_in_place(pdf));
        const Verdict v = verdict(pdf);
        EXPECT_EQ(valid_signatures(v.pdfsig), 2) << v.pdfsig;
        EXPECT_TRUE(v.qpdf_status == 0 || v.qpdf_status == 3) << v.qpdf_status;
        // Each stamp with its own name, in the order it is written.
        const std::string first = logical_text(text_in(pdf, 357, 842 - 58, 178, 42));
        const std::string second = logical_text(text_in(pdf, 357, 842 - 126, 178, 42));
        EXPECT_NE(first.find("Signed by " + r.first), std::string::npos) << first;
        EXPECT_NE(second.find("Signed by " + r.second), std::string::npos) << second;
    }
}

TEST_F(AttachTest, NobodyToChooseACertificateSignsNothingAndWaitsForNobody) {
    // Unattended, and on the offscreen platform of the tests, where nobody
    // sees a window: the certificate window is not shown.
    choose("");
    close_certificate_window_when_shown();
    const std::string pdf = put_pdf("unattended.pdf", pdftest::cairo_pdf(1));
    const Bytes before = read(pdf);
    for (const bool guard : {true, false}) {
        SCOPED_TRACE(guard ? "unattended" : "offscreen");
        if (!guard && !on_no_screen()) continue;  // a screenshot run's X server: see the unattended tests
        bo::reset_state_for_tests();
        log_lines().clear();
        {
            std::optional<platform::ui::Unattended> nobody;
            if (guard) nobody.emplace();
            EXPECT_FALSE(sign_in_place(pdf));
        }
        EXPECT_EQ(window_shown_, 0);
        EXPECT_EQ(read(pdf), before);
        EXPECT_TRUE(logged("no certificate is chosen and nobody is there to choose one - nothing is signed"));
    }
}

}  // namespace
}  // namespace nuvexapdf_tests
