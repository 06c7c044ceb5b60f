/*
 * Covers selcarvo in two ways. The first test registers the three libraries and runs selcarvo::run
 * in process. A callback posted beforehand checks that selcarvo's own form is hidden and that the
 * frmPrivKey chooser is visible, then closes the chooser. The second test starts the built binary
 * without registering anything and expects exit code 0 with no output.
 */
#include <QWidget>

#include <cstdlib>
#include <filesystem>

#include "platform/com/com.h"
#include "platform/testing/machine_test.h"
#include "platform/ui/testing.h"
#include "platform/ui/ui.h"
#include "services/selcarvo/Selcarvo.h"

namespace {

namespace com = platform::com;
namespace ui = platform::ui;
namespace uit = platform::ui::testing;
namespace pt = platform::testing;

using SelcarvoTest = pt::MachineTest;

TEST_F(SelcarvoTest, OpensOnlyTheCertificateWindowAndEndsWithIt) {
    for (const char* lib : {"pdfproc.dll", "capicom.dll", "nuvexapdf.dll"}) {
        std::string error;
        // Each library must register before the run, or nuvexapdf.edit cannot be created.
        ASSERT_EQ(com::register_library(pt::built_binary(lib).string(), &error), com::S_OK) << lib << ": " << error;
    }
    bool own_hidden = false, chooser_shown = false;
    // Posted before run() and executed while events are processed during the run. Closing the
    // chooser is what lets run return.
    ui::post([&] {
        QWidget* own = uit::find_form("Selcarvo");
        own_hidden = own && !own->isVisible() && own->windowTitle() == "Choose Digital Certificate";
        QWidget* chooser = uit::find_form("frmPrivKey");
        chooser_shown = chooser && chooser->isVisible();
        if (chooser) uit::close_window(chooser);
    });
    EXPECT_EQ(selcarvo::run(), 0);
    EXPECT_TRUE(own_hidden);
    EXPECT_TRUE(chooser_shown);
    // Both selcarvo's form and the chooser must be unloaded once run returns.
    EXPECT_TRUE(ui::Form::loaded_forms().empty());
}

TEST_F(SelcarvoTest, WithoutTheSigningLibraryEndsAtOnceSilently) {
    // A session's runtime folder, so that Qt has nothing to note either.
    const auto runtime = machine_folder() / "run";
    std::filesystem::create_directories(runtime);
    // Owner-only access on the folder.
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = old ? old : "";
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    const pt::ProgramOutput r = pt::run_program(pt::built_binary("selcarvo"), {});
    EXPECT_EQ(r.exit_code, 0);
    // The exit code above uses EXPECT rather than ASSERT, so this restore of the caller's value
    // always runs.
    if (old) ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(r.out, "");
}

}  // namespace
