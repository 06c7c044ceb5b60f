// The main window's load and teardown, its service-mode switches and the
// end of the program when the print service program is gone.
#include <algorithm>

#include "creator/mainwin/mainwin_core.h"
#include "platform/system/process.h"
#include "platform/system/wmi.h"
#include "shared/common/printer.h"
#include "shared/common/regi.h"
#include "shared/common/text.h"
#include "shared/printers/printers.h"

namespace creator {

namespace com = platform::com;
namespace wmi = platform::system::wmi;

namespace {

// Every setting name is appended to this root.
const std::string kRoot(regi::kSettingsRoot);
// 272 is 0x110: an own-process service (0x10) that may interact with the desktop (0x100).
constexpr uint32_t kInteractiveOwnProcess = 272;

}  // namespace

MainWindowCore::MainWindowCore() = default;
MainWindowCore::~MainWindowCore() = default;

// Switches to per-user settings, when useuser is set, before the engine objects are made and
// reload_all runs.
void MainWindowCore::Form_Load() {
    printerlist_.assign(1, "");
    showit = false;
    dontkill = false;
    oriantation = 0;
    printer_cursor_ = 0;
    unloaded_ = false;
    if (useuser) regi::switch_to_per_user_mode();
    engine_ = com::create_object("folvane.mypdf");
    calls = com::create_object("folvane.calls");
    reload_all();
}

// unloaded_ is set before any window unloads; the engine objects go after the windows, the log
// last.
void MainWindowCore::release_all() {
    unloaded_ = true;
    if (previewit_) previewit_->Unload();
    if (letterh_) letterh_->Unload();
    unload_child_windows();
    printer_.reset();
    calls = com::ObjectRef();
    engine_ = com::ObjectRef();
    regi::release_log();
}

// E.g. 2000 gives 5000, 90000 gives 60000, and an absent setting with intervall still 0 gives
// 5000.
int32_t MainWindowCore::read_intervall() {
    if (auto v = common_text::to_whole(regi::reg_read(kRoot + "intervall"), INT32_MIN, INT32_MAX))
        intervall = static_cast<int32_t>(*v);
    intervall = std::clamp<int32_t>(intervall, 5000, 60000);
    return intervall;
}

void MainWindowCore::intera_Click() {
    const int value = intera_Value();
    regi::reg_write_dword(kRoot + "interactive", value);
    // The print service may interact with the desktop, whatever the box says.
    regi::reg_set_value(regi::HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\Merrowin", "Type",
                        int64_t{kInteractiveOwnProcess}, 4);
    // noauto is written as 1 when the box is set, 0 otherwise, in step with interactive.
    if (value == 1) {
        interactive = true;
        regi::reg_write_dword(kRoot + "noauto", 1);
    } else {
        interactive = false;
        regi::reg_write_dword(kRoot + "noauto", 0);
    }
}

void MainWindowCore::monitorall_Click() { regi::reg_write_dword(kRoot + "monitorall", monitorall_Value()); }

// Any nonzero value sets the box to 1; a change of the box also runs intera_Click, which stores
// it.
void MainWindowCore::set_intera(int32_t& myvalue) {
    if (myvalue != 0) {
        intera_Value(1);
        interactive = true;
    } else {
        intera_Value(0);
        interactive = false;
    }
}

// Each switch-on rereads the interval setting.
void MainWindowCore::setservice(bool& sStatus) {
    if (sStatus) {
        service = true;
        Timer1_Interval(read_intervall());
        Timer1_Enabled(true);
    } else {
        service = false;
        Timer1_Enabled(false);
    }
}

void MainWindowCore::set_killing(bool& killitthen) { dontkill = killitthen; }

// In service mode, when no merrowin.exe process is found, other creator processes are terminated,
// then this one.
void MainWindowCore::killme() {
    regi::write_log("should I?");
    if (!service) return;
    // A failing query does not show that the print service program is gone:
    // the next tick asks again.
    auto c = wmi::connect("winmgmts://localhost");
    if (!c) return;
    for (const auto& p : c->processes()) {
        if (common_text::lower(p.Caption) == "merrowin.exe") return;
    }
    auto creators = printer::creator_processes();
    // When the creator processes cannot be listed, nothing is ended.
    if (!creators) return;
    const uint32_t self = platform::system::current_process_id();
    bool self_found = false;
    for (const auto& p : *creators) {
        if (p.ProcessId == self) {
            self_found = true;
            continue;
        }
        // The others go first, since ending this process stops the loop.
        p.Terminate();
    }
    if (self_found) {
        regi::write_log("print service gone: ending");
        platform::system::terminate_process(self);
    }
}

}  // namespace creator
