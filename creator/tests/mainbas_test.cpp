// Start-up: the switch table run in-process through mainbas::Main, and the
// printer installation of the main program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "creator/mainbas.h"
#include "creator/tests/creator_test.h"
#include "platform/core/core.h"
#include "platform/registry/registry.h"
#include "platform/system/service.h"
#include "shared/common/printer.h"
#include "shared/common/regi.h"
#include "shared/common/text.h"

namespace creator_test {
namespace {

namespace reg = platform::registry;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Routes mainbas's windows to counters and the fake window, and its commands to a recording
// runner.
class StartUpTest : public CreatorTest {
protected:
    void SetUp() override {
        CreatorTest::SetUp();
        mainbas::reset_state_for_tests();
        // While this scope lives, commands are recorded in `runner` rather than run.
        scoped_ = std::make_unique<sys::ScopedRunner>(runner);
        // The main-window getter counts its uses, so tests can prove that a switch never touched
        // the main window.
        mainbas::set_windows({[this]() -> creator::MainWindowCore& {
                                  ++main_window_uses;
                                  return *window;
                              },
                              [this] { ++settings_shown; }, [this] { ++letterheads_shown; }});
    }
    void TearDown() override {
        // Windows are cleared before the runner scope ends and before the fake window is dropped
        // by the base TearDown.
        mainbas::set_windows({});
        scoped_.reset();
        mainbas::reset_state_for_tests();
        CreatorTest::TearDown();
    }
    std::vector<std::string> commands() const {
        std::vector<std::string> out;
        for (const auto& r : runner.requests()) out.push_back(r.command_line);
        return out;
    }
    void act_as_windows(int major) { platform::core::set_machine_setting("version_major", std::to_string(major)); }
    static std::string install_command(const std::string& printer, const std::string& inf) {
        return "rundll32 printui.dll,PrintUIEntry /if /f C:\\Windows\\inf\\" + inf + " /r \"lpt1:\" /m \"" + printer +
               "\"";
    }

    sys::RecordingRunner runner;
    int main_window_uses = 0, settings_shown = 0, letterheads_shown = 0;

private:
    std::unique_ptr<sys::ScopedRunner> scoped_;
};

TEST_F(StartUpTest, SwitchTablePreparesTheMainWindow) {
    struct Case {
        const char* arguments;
        bool visible;
        bool timer;
        int64_t slept;
        bool dontkill;
    } cases[] = {
        {"", true, false, 500, false},           {"/SERVICE", false, true, 3500, false},
        {"/service now", false, true, 3500, false}, {"xyz", false, true, 3500, false},
        {"-Auto", false, true, 3500, true},
    };
    set("pinstalled", kNuvexa);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.arguments + "\"");
        window = std::make_unique<FakeMain>();
        mainbas::reset_state_for_tests();
        // Sleep is measured as a difference, since the fake clock accumulates over the cases.
        const int64_t slept_before = fake_clock.slept();
        mainbas::Main(c.arguments);
        EXPECT_EQ(fake_clock.slept() - slept_before, c.slept);
        EXPECT_TRUE(window->loaded);
        EXPECT_EQ(window->visible, c.visible);
        EXPECT_EQ(window->timer_enabled, c.timer);
        EXPECT_EQ(window->service, c.timer);
        EXPECT_EQ(window->dontkill, c.dontkill);
        EXPECT_FALSE(window->showit);
        // Without the timer, the interval is compared with itself, so it goes unchecked.
        EXPECT_EQ(window->timer_interval, c.timer ? 5000 : window->timer_interval);
        EXPECT_EQ(window->events, c.visible ? std::vector<std::string>{"show"} : std::vector<std::string>{});
        EXPECT_EQ(window->printername, kNuvexa);
        EXPECT_EQ(window->pcombo, kNuvexa);
    }
    // "pinstalled" names a printer, so none of the five runs installs anything.
    EXPECT_THAT(commands(), IsEmpty()) << "a recorded printer is not installed again";
}

TEST_F(StartUpTest, StoredInteractiveSettingTicksTheBox) {
    set("pinstalled", kNuvexa);
    // A stored "interactive" of 1 both ticks the box and sets the window's interactive flag.
    set_dword("interactive", 1);
    mainbas::Main("/service");
    EXPECT_EQ(window->intera, 1);
    EXPECT_TRUE(window->interactive);
}

TEST_F(StartUpTest, WindowSwitchesShowTheirWindowAloneAndLoadNoMainWindow) {
    set("pinstalled", kNuvexa);
    // German and English names, with "/", "-" or no prefix, each show only their own window; the
    // main window is never loaded and no engine is made.
    for (const char* sw : {"einstellungen", "/Settings", "-printer"}) mainbas::Main(sw);
    for (const char* sw : {"/letter", "brief", "-cover"}) mainbas::Main(sw);
    EXPECT_EQ(settings_shown, 3);
    EXPECT_EQ(letterheads_shown, 3);
    EXPECT_EQ(main_window_uses, 0);
    EXPECT_FALSE(window->loaded);
    EXPECT_FALSE(window->engine());
}

TEST_F(StartUpTest, NullWithThePrinterPresentInstallsNothing) {
    add_printer(kNuvexa);
    // With the printer present, "null" installs nothing and records the printer it found.
    mainbas::Main("null");
    EXPECT_THAT(commands(), IsEmpty());
    EXPECT_EQ(get("pinstalled"), kNuvexa);
    EXPECT_EQ(main_window_uses, 0);
}

TEST_F(StartUpTest, InstallWithoutAPrinterInstallsTwiceKeepingTheFirstPrinter) {
    set("printmonitor", kTarnholtz);
    mainbas::Main("install");
    // The first printer chosen (Tarnholtz, through printmonitor) is kept for the second pass, so
    // both passes start with the same install command: eight lines, four per pass.
    const std::string first = install_command(kTarnholtz, "oxbrine.inf");
    const auto lines = commands();
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], first);
    EXPECT_EQ(lines[4], first);
    EXPECT_EQ(get("printmonitor"), kTarnholtz);
    EXPECT_EQ(main_window_uses, 0);
}

TEST_F(StartUpTest, ReadOnlyMachineHiveMeansPerUserModeAndNoInstallation) {
    // With HKLM read-only, a first run switches to per-user mode and installs nothing. A second
    // run then marks the window useuser and creates the suite's keys under HKEY_CURRENT_USER.
    platform::core::set_machine_setting("hklm_readonly", "1");
    mainbas::Main("-null");
    EXPECT_THAT(commands(), IsEmpty());
    EXPECT_TRUE(mainbas::state().per_user);

    mainbas::reset_state_for_tests();
    regi::reset_state_for_tests();
    mainbas::Main("");
    EXPECT_THAT(commands(), IsEmpty());
    EXPECT_TRUE(window->useuser);
    for (const std::string& key : std::vector<std::string>{"SOFTWARE\\Nuvexa", "SOFTWARE\\Nuvexa\\pdf", "SOFTWARE\\Nuvexa\\pdf\\printer",
                                  "SOFTWARE\\Nuvexa\\pdf\\printer\\" + kNuvexa})
        EXPECT_EQ(reg::open_key(reg::Hive::CurrentUser, key), reg::ERROR_SUCCESS) << key;
}

// ---------------------------------------------------------- installation

TEST_F(StartUpTest, InstallationRunsTheFourSetUpCommandsWaited) {
    // The four commands run in this order, each with window style 9 and waited for. The chosen
    // printer is recorded as "printmonitor".
    mainbas::install_printer();
    const std::string n = "\"" + kNuvexa + "\"";
    EXPECT_THAT(commands(),
                ElementsAre(install_command(kNuvexa, "nuvexa.inf"),
                            "rundll32 printui.dll,PrintUIEntry /Xs /q /n " + n + " status pause",
                            "rundll32 printui.dll,PrintUIEntry /Xs /q /n " + n + " attributes -direct",
                            "rundll32 printui.dll,PrintUIEntry /Xs /q /n " + n + " Datatype \"NT EMF 1.003\""));
    for (const auto& r : runner.requests()) {
        EXPECT_EQ(r.window_style, 9);
        EXPECT_TRUE(r.wait);
    }
    EXPECT_EQ(get("printmonitor"), kNuvexa);
}

TEST_F(StartUpTest, InstallationOnVersionFourRunsNoCommand) {
    // On version 4, neither install_printer nor the "install" switch runs any command.
    act_as_windows(4);
    mainbas::install_printer();
    EXPECT_THAT(commands(), IsEmpty());
    mainbas::Main("install");
    EXPECT_THAT(commands(), IsEmpty());
}

TEST_F(StartUpTest, VrkChoosesThePrinter) {
    struct Case {
        const char* vrk;
        const char* printmonitor;
        std::string printer;
        const char* inf;
    } cases[] = {
        {"", "", kNuvexa, "nuvexa.inf"},           {"0", "", kNuvexa, "nuvexa.inf"},
        {"1", "", kTarnholtz, "oxbrine.inf"},      {"00", "", kTarnholtz, "oxbrine.inf"},
        {"1", "Other", kTarnholtz, "oxbrine.inf"}, {"0", "Tarnholtz PDF Printer", kTarnholtz, "oxbrine.inf"},
        {"0", "Other", kNuvexa, "nuvexa.inf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("vrk \"") + c.vrk + "\", printmonitor \"" + c.printmonitor + "\"");
        // Each case starts with fresh mainbas state and an empty command record.
        mainbas::reset_state_for_tests();
        runner.clear();
        set("vrk", c.vrk);
        set("printmonitor", c.printmonitor);
        mainbas::install_printer();
        ASSERT_FALSE(commands().empty());
        EXPECT_EQ(commands()[0], install_command(c.printer, c.inf));
        EXPECT_EQ(get("printmonitor"), c.printer);
    }
}

TEST_F(StartUpTest, InstallationRecordsTheInstallAndSpoolFolders) {
    set("path", "C:\\Suite");
    // A path without a trailing backslash gets one. The spool folder is that path plus "spooler",
    // set both in the registry and on the printer.
    mainbas::install_printer();
    EXPECT_EQ(get("path"), "C:\\Suite\\");
    EXPECT_EQ(get("printer\\DefaultSpooldir"), "C:\\Suite\\spooler");
    EXPECT_EQ(sp::printer_spool_directory(kNuvexa), "C:\\Suite\\spooler");
}

TEST_F(StartUpTest, PresenceIsRecordedTarnholtzFirst) {
    set("pinstalled", "0");
    // "0" counts as no printer and is left as it is. With both printers present, Tarnholtz is the
    // one recorded.
    EXPECT_FALSE(mainbas::printer_installed());
    EXPECT_EQ(get("pinstalled"), "0");

    add_printer(kNuvexa);
    add_printer(kTarnholtz);
    EXPECT_TRUE(mainbas::printer_installed());
    EXPECT_EQ(get("pinstalled"), kTarnholtz);

    // A recorded printer counts even when it is gone.
    set("pinstalled", "Deleted Printer");
    EXPECT_TRUE(mainbas::printer_installed());
}

// With the real runner the commands install and prepare the printer.
class RealInstallTest : public CreatorTest {};

// No ScopedRunner here, so the commands really run on the test machine.
TEST_F(RealInstallTest, InstalledPrinterIsReadyForTheSuite) {
    mainbas::reset_state_for_tests();
    std::vector<std::string> service_events;
    // The observer records each service state change while installing; it is removed before the
    // checks.
    const int observer = sys::add_service_observer(
        [&](const std::string& name, uint32_t state) { service_events.push_back(name + " " + std::to_string(state)); });
    mainbas::install_printer();
    sys::remove_service_observer(observer);

    auto p = sp::printer_info(kNuvexa);
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->Status & sp::PRINTER_STATUS_PAUSED);
    EXPECT_FALSE(p->Attributes & sp::PRINTER_ATTRIBUTE_DIRECT);
    EXPECT_EQ(p->pDatatype, "NT EMF 1.003");
    EXPECT_EQ(common_text::lower(p->pPortName), "lpt1:");
    // The printer's spool folder reads back with a trailing backslash.
    EXPECT_EQ(printer::get_spool_directory(kNuvexa), kInstall + "spooler\\");
    EXPECT_THAT(service_events, ::testing::Contains(::testing::StartsWith("Spooler 1")));  // stopped
    EXPECT_FALSE(service_events.empty());
    // The last recorded event is the spooler running again after a stop.
    EXPECT_EQ(service_events.back().rfind("Spooler 4", 0), 0u) << "running again";
    // This fixture's TearDown does not reset mainbas, so the test resets it itself.
    mainbas::reset_state_for_tests();
}

}  // namespace
}  // namespace creator_test
