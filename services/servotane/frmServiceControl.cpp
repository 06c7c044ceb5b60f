/*
 * Sets up the service-control window. The constructor wires each button, box and timer to its
 * handler. Form_Load refuses systems outside the NT family, then records the program folder,
 * applies the system-account box and reads the service. refresh_buttons is the only place the
 * service's state is read, filling installed and last_state. It runs on load, on every timer tick,
 * and before and after each button action. Because handlers refresh first and then check whether
 * their button is still enabled, a click on a stale button does nothing.
 */
#include "services/servotane/frmServiceControl.h"

#include "platform/core/core.h"
#include "platform/system/service.h"
#include "platform/ui/dialogs.h"
#include "services/servotane/ntservicecontrol.h"
#include "shared/common/module_path.h"

namespace ui = platform::ui;
namespace sys = platform::system;

frmServiceControl::frmServiceControl() : Form("frmServiceControl") {
    cmdInstall.on_click = [this] { cmdInstall_Click(); };
    cmdStart.on_click = [this] { cmdStart_Click(); };
    chkSystem.on_click = [this] { chkSystem_Click(); };
    tmrCheck.on_timer = [this] { tmrCheck_Timer(); };
}

void frmServiceControl::design() {
    Caption("Scribora Service Control");
    FixedSize(true);
    Move(0, 0, 372, 236);
    chkSystem.Move(16, 14, 340, 22);
    chkSystem.Caption("System Account");
    chkSystem.Value(ui::vbChecked);
    lblAccount.Move(16, 48, 80, 20);
    lblAccount.Caption("Account:");
    txtAccount.Move(100, 46, 256, 24);
    lblPassword.Move(16, 80, 80, 20);
    lblPassword.Caption("Password:");
    txtPassword.Move(100, 78, 256, 24);
    txtPassword.PasswordChar("*");
    Check1.Move(16, 114, 340, 22);
    Check1.Caption("Allow Service to interact with Desktop");
    Check1.Value(ui::vbUnchecked);
    autoserv.Move(16, 140, 340, 22);
    autoserv.Caption("Install Service in 'Automatic Startup' Mode");
    autoserv.Value(ui::vbChecked);
    cmdInstall.Move(16, 184, 164, 34);
    cmdInstall.Caption("Install Service");
    cmdStart.Move(192, 184, 164, 34);
    cmdStart.Caption("Start Service");
    // One refresh per second.
    tmrCheck.Interval(1000);
    tmrCheck.Enabled(true);
}

bool frmServiceControl::is_windows_nt() { return platform::core::get_version().platform_id == 2; }

void frmServiceControl::Form_Load() {
    if (!is_windows_nt()) {
        ui::MsgBox("This program requires Windows NT/2000/XP", ui::vbOKOnly);
        Unload();
        return;
    }
    program_folder = common_module::own_folder();
    // The backslash is only added to a non-empty folder, so "" stays "".
    if (!program_folder.empty() && program_folder.back() != '\\') program_folder += '\\';
    // Applies the initial ticked system box: the account becomes "LocalSystem" and the account
    // boxes are disabled before the first refresh.
    chkSystem_Click();
    refresh_buttons();
}

void frmServiceControl::enable_account(bool enabled) {
    txtAccount.Enabled(enabled);
    txtPassword.Enabled(enabled);
    lblAccount.Enabled(enabled);
    lblPassword.Enabled(enabled);
}

void frmServiceControl::chkSystem_Click() {
    if (chkSystem.Value() == ui::vbChecked) {
        txtAccount.Text("LocalSystem");
        enable_account(false);
        Check1.Enabled(true);
    } else {
        txtAccount.Text("");
        enable_account(true);
        Check1.Enabled(false);  // keeps its tick
    }
}

void frmServiceControl::refresh_buttons() {
    std::string account;
    // A non-zero code means the configuration could not be read, and the service is treated as not
    // installed. The account boxes follow the system box here, so a tick does not close boxes the
    // user opened.
    if (NTServiceControl::read_service_account(account) != 0) {
        installed = false;
        cmdInstall.Caption("Install Service");
        enable_account(chkSystem.Value() != ui::vbChecked);
        chkSystem.Enabled(true);
        cmdStart.Enabled(false);
        cmdInstall.Enabled(true);
        return;
    }
    // An installed service shows the account it actually runs as.
    txtAccount.Text(account);
    installed = true;
    cmdInstall.Caption("Uninstall Service");
    enable_account(false);
    chkSystem.Enabled(false);
    // Kept for cmdStart_Click, which decides between start and stop from it.
    last_state = NTServiceControl::query_service_state();
    if (last_state == sys::SERVICE_STOPPED) {
        cmdInstall.Enabled(true);
        cmdStart.Caption("Start Service");
        cmdStart.Enabled(true);
    } else if (last_state == sys::SERVICE_RUNNING) {
        cmdInstall.Enabled(false);
        cmdStart.Caption("Stop Service");
        cmdStart.Enabled(true);
    } else {
        cmdInstall.Enabled(false);
        cmdStart.Enabled(false);
    }
}

void frmServiceControl::cmdInstall_Click() {
    // Refreshing first means the decision below uses the service's current state, not what the
    // buttons showed when clicked.
    refresh_buttons();
    if (!cmdInstall.Enabled()) return;
    // Disabled during the call so a second click cannot start another action.
    cmdInstall.Enabled(false);
    if (installed) {
        NTServiceControl::uninstall_service();
    } else {
        std::string account = txtAccount.Text();
        // install_service may rewrite the account, for example "bob" with logon domain CORP
        // becomes "CORP\bob". That rewritten name is put back in the box.
        const long result = NTServiceControl::install_service(account, txtPassword.Text(), program_folder);
        txtAccount.Text(account);
        txtPassword.Text("");
        // Runs even when the install failed. It writes the service's values only when result is 0.
        NTServiceControl::write_install_options(Check1.Value() == ui::vbChecked, autoserv.Value() == ui::vbChecked,
                                                result);
    }
    refresh_buttons();
}

void frmServiceControl::cmdStart_Click() {
    refresh_buttons();
    if (!cmdStart.Enabled()) return;
    cmdStart.Enabled(false);
    // Any state other than running or stopped does nothing, matching a disabled button.
    if (last_state == sys::SERVICE_RUNNING) NTServiceControl::service_stop();
    else if (last_state == sys::SERVICE_STOPPED) NTServiceControl::service_start();
    refresh_buttons();
}

void frmServiceControl::tmrCheck_Timer() { refresh_buttons(); }
