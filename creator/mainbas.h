// Start-up of the main program: the write probe, the printer installation,
// the one command-line switch, and the main window prepared for a plain or
// a service start.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "creator/mainwin/mainwin_core.h"

namespace mainbas {

// The windows start-up opens. The program gives its forms; tests give
// their own. Unset entries open nothing.
struct Windows {
    // The main window's shared instance (made on first use; not loaded).
    std::function<creator::MainWindowCore&()> main_window;
    // The settings dialog alone, modeless, no member set.
    std::function<void()> settings_dialog;
    // The letterhead manager alone, modeless, no member set.
    std::function<void()> letterhead_manager;
};
void set_windows(Windows windows);

// Whether the argument text opens a window for a person (the main window,
// the settings dialog, the letterhead manager), rather than running
// unattended (auto, service) or ending after its action (install, null).
bool opens_window(std::string_view arguments);

// The program entry: reads the argument text of the command line.
void Main();
// The same with the argument text given (everything behind the program's
// own name).
void Main(std::string_view arguments);

// Prepares the main window from the module state (called by Main).
void set_inter();

// True when a suite printer is recorded (`pinstalled`) or present; a
// present one is recorded.
bool printer_installed();
// Installs the suite's printer (chosen by `vrk`, else `printmonitor`),
// records it, points it at the suite's spool folder and sets its queue.
void install_printer();

// The module's process state.
struct State {
    bool per_user = false;  // the write probe failed
    bool hidden = false;    // service mode
    bool end = false;       // the switch's own action is all
    bool autom = false;     // no check for the print service program
    std::string printer_name;
};
const State& state();
void reset_state_for_tests();

}  // namespace mainbas
