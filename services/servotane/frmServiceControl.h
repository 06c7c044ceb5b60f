// The window of servotane: installs, uninstalls, starts and stops the print
// service, with the account it runs as and its start options. A timer keeps
// the buttons in step with the service, also when another tool changes it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ui/controls.h"
#include "platform/ui/form.h"

class frmServiceControl : public platform::ui::Form {
public:
    frmServiceControl();

    // True when the last refresh could read the service's configuration.
    bool installed = false;
    // The service state of the last refresh (0: missing or not readable).
    uint32_t last_state = 0;
    // servotane's own folder, ending in '\' ("" outside the machine).
    std::string program_folder;

    // Sets the buttons and the account controls after the service.
    void refresh_buttons();
    // True on a system of the NT family.
    static bool is_windows_nt();

    platform::ui::CommandButton cmdInstall{this, "cmdInstall"};
    platform::ui::CommandButton cmdStart{this, "cmdStart"};
    platform::ui::CheckBox chkSystem{this, "chkSystem"};
    platform::ui::Label lblAccount{this, "lblAccount"};
    platform::ui::TextBox txtAccount{this, "txtAccount"};
    platform::ui::Label lblPassword{this, "lblPassword"};
    platform::ui::TextBox txtPassword{this, "txtPassword"};
    platform::ui::CheckBox Check1{this, "Check1"};
    platform::ui::CheckBox autoserv{this, "autoserv"};
    platform::ui::Timer tmrCheck{this, "tmrCheck"};

protected:
    void design() override;
    void Form_Load() override;

private:
    void cmdInstall_Click();
    void cmdStart_Click();
    void chkSystem_Click();
    void tmrCheck_Timer();
    // Enables or disables the account and password boxes with their labels.
    void enable_account(bool enabled);
};
