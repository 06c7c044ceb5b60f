// Where nobody can choose a certificate (a service without a display, a
// program on the offscreen or minimal platform, on a display that is not
// there or one that never answers) the library and the engine sign nothing
// and wait for nobody;
// where a person sees the screen the certificate window opens and its
// choice signs.
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "nuvexapdf/tests/sign_test.h"
#include "platform/ui/test_displays.h"
#include "platform/ui/testing.h"
#include "platform/ui/ui.h"
#include "platform/ui/x_session.h"

namespace nuvexapdf_tests {
namespace {

namespace com = platform::com;
namespace pt = platform::testing;
namespace uit = platform::ui::testing;

const std::string kInstall = "C:\\Program Files\\Nuvexa\\";

class UnattendedTest : public SignTest {
protected:
    void SetUp() override {
        SignTest::SetUp();
        // The programs log through the logging library into the install folder.
        std::filesystem::create_directories(host(kInstall));
        std::string error;
        ASSERT_EQ(com::register_library(pt::built_binary("tessiro.dll").string(), &error), com::S_OK) << error;
        add_certificate("Nora Example");  // in the store, but not chosen
        choose("");
    }
    std::string program_log() const {
        const auto b = platform::files::read_all(kInstall + "pdf.log");
        return b ? std::string(b->begin(), b->end()) : "";
    }
};

TEST_F(UnattendedTest, NoScreenNoCertificateSignsNothingAtOnce) {
    const std::string absent = uit::absent_display();
    uit::SilentDisplay silent;
    ASSERT_TRUE(silent.ok()) << silent.failure();
    struct Session {
        const char* what;
        std::vector<std::pair<std::string, std::optional<std::string>>> environment;
    } sessions[] = {
        {"offscreen asked for", {{"QT_QPA_PLATFORM", "offscreen"}}},
        {"minimal asked for", {{"QT_QPA_PLATFORM", "minimal"}}},
        {"no display (a service)",
         {{"QT_QPA_PLATFORM", std::nullopt}, {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}}},
        {"a display that is not there",
         {{"QT_QPA_PLATFORM", std::nullopt}, {"DISPLAY", absent}, {"WAYLAND_DISPLAY", std::nullopt}}},
        {"X asked for on a display that is not there",
         {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", absent}, {"WAYLAND_DISPLAY", std::nullopt}}},
        {"a display that never answers",
         {{"QT_QPA_PLATFORM", std::nullopt}, {"DISPLAY", silent.name()}, {"WAYLAND_DISPLAY", std::nullopt}}},
    };
    const std::string nobody = "no certificate is chosen and nobody is there to choose one - nothing is signed";
    int n = 0;
    for (const auto& s : sessions) {
        SCOPED_TRACE(s.what);
        // The library, as the certificate chooser's neighbours call it, and
        // the engine converting with digisign, as creator has it convert.
        const std::string pdf = put_pdf("alone" + std::to_string(++n) + ".pdf", pdftest::cairo_pdf(1));
        const Bytes before = read(pdf);
        const uint32_t job = submit({folvane_tests::emf_page("Nobody there")});
        const std::string engine_out = "C:\\out\\engine" + std::to_string(n) + ".pdf";
        struct Run {
            std::vector<std::string> args;
            std::string result;
            int exit_code;  // winhost com's: 1 for a method's False
        } runs[] = {
            {{"com", "nuvexapdf.edit", "pdfpath=" + pdf, "savepath=" + pdf, "signit"}, "signit = False", 1},
            {{"com", "folvane.mypdf", "digisign=true", "convert_job2pdf", folvane_tests::kSuitePrinter, "NT EMF 1.003",
              "text:" + std::to_string(job), engine_out},
             "convert_job2pdf = True", 0},
        };
        for (const auto& r : runs) {
            std::filesystem::remove(host(kInstall + "pdf.log"));
            const auto started = std::chrono::steady_clock::now();
            std::optional<pt::BackgroundProgram> program;
            {
                pt::ScopedEnvironment env(s.environment);
                program.emplace(pt::built_binary("winhost"), r.args);
            }
            ASSERT_TRUE(program->started());
            // A guard against waiting for ever, not a measure of time.
            EXPECT_TRUE(pt::eventually([&] { return program->output().find(r.result) != std::string::npos; }, 45))
                << program->output();
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            RecordProperty(std::string(s.what) + ": " + r.args[1] + " seconds", std::to_string(seconds));
            EXPECT_NE(program_log().find(nobody), std::string::npos) << program_log() << program->output();
            // It answered and ended of itself, not aborted.
            EXPECT_EQ(program->wait(45), r.exit_code) << program->output();
        }
        EXPECT_EQ(read(pdf), before);
        EXPECT_NE(run_tool("pdfsig " + quoted(host_path(engine_out))).find("does not contain any signatures"),
                  std::string::npos);
    }
}

// On a display of its own, with a window manager: a person could answer.
class CertificateWindowOnScreenTest : public SignTest {
protected:
    void SetUp() override {
        // The display has to be there before the process makes its
        // application (ctest runs each test in a process of its own).
        if (QCoreApplication::instance()) GTEST_SKIP() << "the process has made its application already; run this test alone";
        x_ = std::make_unique<uit::XSession>();
        if (x_->missing()) GTEST_SKIP() << x_->reason();
        ASSERT_TRUE(x_->ok()) << x_->reason();
        x_->use_for_this_process();
        set_up_ = true;
        SignTest::SetUp();
    }
    void TearDown() override {
        if (set_up_) SignTest::TearDown();
    }
    // Once the certificate window is on the screen, counts it and runs `act`
    // on it.
    void when_shown(std::function<void(QWidget*)> act, int tries = 1000) {
        platform::ui::post([this, act, tries] {
            QWidget* w = uit::find_form("frmPrivKey");
            if (w && w->isVisible()) {
                ++shown_;
                return act(w);
            }
            if (tries > 0) QTimer::singleShot(20, [this, act, tries] { when_shown(act, tries - 1); });
        });
    }
    std::unique_ptr<uit::XSession> x_;
    bool set_up_ = false;
    int shown_ = 0;
};

TEST_F(CertificateWindowOnScreenTest, TheWindowOpensAndItsChoiceSigns) {
    add_certificate("Olga Example");
    choose("");
    const std::string pdf = put_pdf("chosen-on-screen.pdf", pdftest::cairo_pdf(1));
    const Bytes before = read(pdf);
    // Closed without a choice: nothing is signed.
    when_shown([](QWidget* w) { uit::close_window(w); });
    EXPECT_FALSE(sign_in_place(pdf));
    EXPECT_EQ(shown_, 1);
    EXPECT_EQ(read(pdf), before);
    EXPECT_TRUE(logged("no certificate is chosen - nothing is signed"));
    EXPECT_FALSE(logged("nobody is there"));
    // The certificate clicked and chosen: it signs.
    bo::reset_state_for_tests();
    when_shown([](QWidget* w) {
        uit::click_line(uit::find_control(w, "ListView1"), 0);
        uit::click(uit::find_control(w, "cmdExit"));
    });
    EXPECT_TRUE(sign_in_place(pdf));
    EXPECT_EQ(shown_, 2);
    EXPECT_NE(verdict(pdf).pdfsig.find("Signature is Valid."), std::string::npos);
}

}  // namespace
}  // namespace nuvexapdf_tests
