// servotane's window, offscreen, against the real service control manager
// and the real print service.
#include "services/servotane/frmServiceControl.h"

#include <cstdlib>

#include "platform/ui/ui.h"
#include "platform/ui/testing.h"
#include "services/servotane/ntservicecontrol.h"
#include "services/servotane/tests/servotane_test.h"
#include "shared/common/printer.h"

namespace {

namespace sys = platform::system;
namespace core = platform::core;
namespace ui = platform::ui;
namespace uit = platform::ui::testing;
using servotane_test::ServotaneTest;
using systest::eventually;

// The user domain CORP makes bare account names come out as "CORP\name".
class ServotaneWindowTest : public ServotaneTest {
protected:
    void SetUp() override {
        ServotaneTest::SetUp();
        core::set_machine_setting("user_domain", "CORP");
    }
    void TearDown() override {
        // Unloads the last opened window so no form outlives its test.
        if (form_) form_->Unload();
        form_.reset();
        ServotaneTest::TearDown();
    }
    frmServiceControl& open() {
        form_ = ui::Form::New<frmServiceControl>();
        form_->Show();
        return *form_;
    }
    // What a user sees of the controls: enabled state (and caption).
    struct Layout {
        std::string install;
        bool install_enabled;
        std::string start;
        bool start_enabled;
        bool account_enabled;
        bool system_enabled;
        bool operator==(const Layout&) const = default;
    };
    Layout layout() {
        frmServiceControl& f = *form_;
        // Members follow the order of Layout's fields: install caption and state, start caption
        // and state, account box, system box.
        return {f.cmdInstall.Caption(), f.cmdInstall.Enabled(), f.cmdStart.Caption(), f.cmdStart.Enabled(),
                f.txtAccount.Enabled(), f.chkSystem.Enabled()};
    }
    void click(platform::ui::Control& c) { uit::click(c.widget()); }
    // Lets the window's timer run once (a second of the fake clock).
    void tick() {
        // 1000 is the window timer's interval, so DoEvents then runs tmrCheck_Timer, and thereby
        // refresh_buttons, once.
        fake_clock.advance(1000);
        ui::DoEvents();
    }

    std::shared_ptr<frmServiceControl> form_;
};

TEST_F(ServotaneWindowTest, FirstLayoutAndTheSystemAccountBox) {
    frmServiceControl& f = open();
    EXPECT_EQ(f.Caption(), "Scribora Service Control");
    EXPECT_EQ(layout(), (Layout{"Install Service", true, "Start Service", false, false, true}));
    EXPECT_EQ(f.txtAccount.Text(), "LocalSystem");
    EXPECT_FALSE(f.txtPassword.Enabled());
    EXPECT_FALSE(f.lblAccount.Enabled());
    EXPECT_FALSE(f.lblPassword.Enabled());
    EXPECT_TRUE(f.Check1.Enabled());
    EXPECT_EQ(f.Check1.Value(), ui::vbUnchecked);
    EXPECT_EQ(f.autoserv.Value(), ui::vbChecked);
    EXPECT_FALSE(f.installed);
    uit::screenshot(f, "servotane-not-installed");

    // Ticking the desktop box before unticking the system box shows that the disabled box keeps
    // its value.
    f.Check1.Value(ui::vbChecked);
    click(f.chkSystem);
    EXPECT_EQ(f.txtAccount.Text(), "");
    EXPECT_TRUE(f.txtAccount.Enabled());
    EXPECT_TRUE(f.txtPassword.Enabled());
    EXPECT_TRUE(f.lblAccount.Enabled());
    EXPECT_TRUE(f.lblPassword.Enabled());
    EXPECT_FALSE(f.Check1.Enabled());
    EXPECT_EQ(f.Check1.Value(), ui::vbChecked);  // disabled, keeps its tick
    // With the service missing, refresh_buttons follows the unticked system box and keeps the
    // account boxes enabled.
    tick();  // the timer's refresh keeps the account boxes open
    EXPECT_TRUE(f.txtAccount.Enabled());

    click(f.chkSystem);
    EXPECT_EQ(f.txtAccount.Text(), "LocalSystem");
    EXPECT_FALSE(f.txtAccount.Enabled());
    EXPECT_TRUE(f.Check1.Enabled());
}

TEST_F(ServotaneWindowTest, InstallRecordsTheBoxesAndEmptiesThePassword) {
    struct Case {
        bool system;
        const char* user;
        bool has_domain;
        bool desktop, automatic;
        const char* account;
        int32_t type, start;
        const char* interactive;
    } cases[] = {
        {true, "", true, true, true, "LocalSystem", 272, 2, "1"},
        {true, "", true, false, false, "LocalSystem", 16, 3, "0"},
        {false, "bob", true, false, true, "CORP\\bob", 16, 2, "0"},
        {false, "bob", false, false, true, ".\\bob", 16, 2, "0"},
        // The desktop box ticked, then "System Account" unticked: still 272.
        {false, "bob", true, true, false, "CORP\\bob", 272, 3, "1"},
    };
    for (const auto& c : cases) {
        // "1" leaves no logon domain, so a bare "bob" gets "." and becomes ".\bob".
        core::set_machine_setting("no_logon_domain", c.has_domain ? "" : "1");
        frmServiceControl& f = open();
        f.Check1.Value(c.desktop ? ui::vbChecked : ui::vbUnchecked);
        f.autoserv.Value(c.automatic ? ui::vbChecked : ui::vbUnchecked);
        if (!c.system) {
            click(f.chkSystem);
            uit::type_text(f.txtAccount.widget(), c.user);
            uit::type_text(f.txtPassword.widget(), "secret");
        }
        click(f.cmdInstall);
        EXPECT_EQ(f.txtPassword.Text(), "") << c.account;
        EXPECT_EQ(f.txtAccount.Text(), c.account);
        EXPECT_TRUE(f.installed);
        // A new service is stopped, so uninstall and start are both enabled, and the account and
        // system boxes are locked.
        EXPECT_EQ(layout(), (Layout{"Uninstall Service", true, "Start Service", true, false, false}));
        // The program is always quoted and followed by /service, whichever account was chosen.
        EXPECT_EQ(service_value("ImagePath")->text, "\"C:\\Program Files\\Nuvexa\\merrowin.exe\" /service");
        EXPECT_EQ(service_value("ObjectName")->text, c.account);
        EXPECT_EQ(service_value("Type")->dword, c.type) << c.account;
        EXPECT_EQ(service_value("Start")->dword, c.start);
        EXPECT_EQ(setting("interactive"), c.interactive);

        // The same button now uninstalls, because the refresh saw an installed service.
        click(f.cmdInstall);  // uninstall
        EXPECT_FALSE(sys::query_service("Merrowin").has_value());
        EXPECT_EQ(layout().install, "Install Service");
        EXPECT_TRUE(layout().install_enabled);
        EXPECT_FALSE(layout().start_enabled);
        f.Unload();
    }
}

TEST_F(ServotaneWindowTest, StartsAndStopsTheRealServiceAndFollowsItsState) {
    frmServiceControl& f = open();
    click(f.cmdInstall);
    ASSERT_TRUE(f.installed);
    click(f.cmdStart);
    // Starting is asynchronous, so the state is polled through refresh_buttons until it reads
    // running.
    ASSERT_TRUE(eventually([&] {
        f.refresh_buttons();
        return f.last_state == sys::SERVICE_RUNNING;
    }));
    EXPECT_EQ(layout(), (Layout{"Uninstall Service", false, "Stop Service", true, false, false}));
    uit::screenshot(f, "servotane-running");
    // A running service must also have started at least one creator process.
    ASSERT_TRUE(eventually([] {
        auto creators = printer::creator_processes();
        return creators && !creators->empty();
    }));

    // Uninstall is disabled while running; the handler's refresh and enabled check turn the click
    // into nothing.
    click(f.cmdInstall);  // disabled while running: nothing happens
    EXPECT_TRUE(sys::query_service("Merrowin").has_value());

    click(f.cmdStart);
    ASSERT_TRUE(eventually([&] {
        f.refresh_buttons();
        return f.last_state == sys::SERVICE_STOPPED;
    }));
    EXPECT_EQ(layout(), (Layout{"Uninstall Service", true, "Start Service", true, false, false}));

    // Started by another tool: the timer shows it.
    ASSERT_EQ(NTServiceControl::service_start(), 0);
    ASSERT_TRUE(eventually([] { return NTServiceControl::query_service_state() == sys::SERVICE_RUNNING; }));
    tick();
    EXPECT_EQ(layout().start, "Stop Service");
    ASSERT_EQ(NTServiceControl::service_stop(), 0);
    ASSERT_TRUE(eventually([] { return NTServiceControl::query_service_state() == sys::SERVICE_STOPPED; }));
    tick();
    EXPECT_EQ(layout().start, "Start Service");
}

TEST_F(ServotaneWindowTest, PendingServiceDisablesBothButtons) {
    // The fixture's install of servotane_pending_service under merrowin lets the service sit in
    // start-pending, which the next checks rely on.
    install("servotane_pending_service", "merrowin");
    frmServiceControl& f = open();
    click(f.cmdInstall);
    ASSERT_EQ(NTServiceControl::service_start(), 0);
    tick();
    EXPECT_EQ(f.last_state, sys::SERVICE_START_PENDING);
    // A pending state disables both buttons and keeps the start caption from the form's design.
    EXPECT_EQ(layout(), (Layout{"Uninstall Service", false, "Start Service", false, false, false}));
    click(f.cmdStart);  // disabled: nothing happens
    EXPECT_EQ(NTServiceControl::query_service_state(), sys::SERVICE_START_PENDING);
}

TEST_F(ServotaneWindowTest, FailedInstallLeavesNoServiceValues) {
    // Another service already holding the display name "Merrowin" makes CreateService fail.
    sys::SC_HANDLE m = sys::OpenSCManager("", "", sys::SC_MANAGER_ALL_ACCESS);
    sys::SC_HANDLE other = sys::CreateService(m, "Other", "Merrowin", sys::SERVICE_ALL_ACCESS,
                                              sys::SERVICE_WIN32_OWN_PROCESS, sys::SERVICE_DEMAND_START,
                                              sys::SERVICE_ERROR_NORMAL, "other.exe");
    ASSERT_NE(other, 0u);
    sys::CloseServiceHandle(other);
    sys::CloseServiceHandle(m);

    frmServiceControl& f = open();
    f.Check1.Value(ui::vbChecked);
    click(f.cmdInstall);
    EXPECT_FALSE(service_value("Type").has_value());
    EXPECT_FALSE(service_value("Start").has_value());
    // interactive is written even though the install failed.
    EXPECT_EQ(setting("interactive"), "1");
    EXPECT_FALSE(f.installed);
    EXPECT_EQ(layout(), (Layout{"Install Service", true, "Start Service", false, false, true}));
    // The failed install left no service, so the button still installs, and the second failure
    // records nothing either.
    click(f.cmdInstall);  // and again: the same, nothing recorded
    EXPECT_FALSE(service_value("Type").has_value());
}

TEST_F(ServotaneWindowTest, OnASystemOutsideTheNTFamilyItSaysSoAndEnds) {
    // Platform id 1 makes is_windows_nt false, so Form_Load shows its box and unloads the form.
    core::set_machine_setting("version_platform", "1");
    uit::ScriptedAnswers answers;
    answers.button(ui::vbOK);
    frmServiceControl& f = open();
    ASSERT_EQ(answers.records().size(), 1u);
    EXPECT_EQ(answers.records()[0].prompt, "This program requires Windows NT/2000/XP");
    EXPECT_EQ(answers.records()[0].buttons, ui::vbOKOnly);
    EXPECT_FALSE(f.Loaded());
    EXPECT_TRUE(ui::Form::loaded_forms().empty());

    // The program itself ends once the box is answered (offscreen, where
    // nobody can answer, it gets its OK at once).
    const char* display = std::getenv("QT_QPA_PLATFORM");
    const std::string old_platform = display ? display : "";
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    auto run = platform::testing::run_program(platform::testing::built_binary("servotane"), {});
    if (display) ::setenv("QT_QPA_PLATFORM", old_platform.c_str(), 1);
    else ::unsetenv("QT_QPA_PLATFORM");
    EXPECT_EQ(run.exit_code, 0) << run.out;
    // The message must appear in the program's output.
    EXPECT_NE(run.out.find("This program requires Windows NT/2000/XP"), std::string::npos) << run.out;
}

}  // namespace
