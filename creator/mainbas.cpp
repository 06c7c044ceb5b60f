/*
 * Runs the program's start-up and keeps its process state in module globals: g_state for the
 * switches, g_windows for the window factories set_windows supplies, and the vrk flag and inf name
 * install_printer chooses. Main probes whether settings can be written for the machine, falling
 * back to per-user keys, or else installs the printer when none is found. It then acts on the one
 * lowercased command-line switch; switches whose own action is all return before set_inter, which
 * hands the monitored printer, the service flag and the interactive setting to the main window.
 * set_windows has to run before Main for any window to open.
 */
#include "creator/mainbas.h"

#include "platform/core/clock.h"
#include "platform/system/command.h"
#include "platform/system/process.h"
#include "shared/common/module_path.h"
#include "shared/common/printer.h"
#include "shared/common/regi.h"
#include "shared/common/text.h"
#include "shared/printers/printers.h"

namespace mainbas {

namespace {

const std::string kRoot(regi::kSettingsRoot);
const std::string kNuvexaPrinter = "Nuvexa Postscript Printer";
const std::string kTarnholtzPrinter = "Tarnholtz PDF Printer";

State g_state;
Windows g_windows;
std::string g_inf_name;
bool g_vrk = false;

// A printer exists when its driver name can be read.
bool printer_exists(const std::string& name) {
    CPrinterInfo info;
    info.DeviceName(name);
    return !info.DriverName().empty();
}

void run_setup_command(const std::string& pieces) {
    // Every setup step goes through rundll32 with a restored window.
    platform::system::shell_run("rundll32 " + pieces, platform::system::SW_RESTORE, true);
}

// Matches the whole text against each word, bare or with a leading "/" or "-": "-auto" and "auto"
// match, "autox" and "auto now" do not.
bool is_one_of(const std::string& text, std::initializer_list<const char*> words) {
    for (const char* w : words) {
        if (text == w || text == std::string("/") + w || text == std::string("-") + w) return true;
    }
    return false;
}

// The switches that open a window for a person.
const std::initializer_list<const char*> kSettingsSwitch = {"printer", "settings", "einstellungen"};
const std::initializer_list<const char*> kLetterheadSwitch = {"cover", "brief", "letter"};

// Null when no main-window factory was set, so callers skip the window work.
creator::MainWindowCore* main_window() { return g_windows.main_window ? &g_windows.main_window() : nullptr; }

}  // namespace

void set_windows(Windows windows) { g_windows = std::move(windows); }

const State& state() { return g_state; }

void reset_state_for_tests() {
    g_state = State{};
    g_inf_name.clear();
    g_vrk = false;
}

bool printer_installed() {
    const std::string recorded = regi::reg_read(kRoot + "pinstalled");
    // Any recorded value other than "0" counts, without checking that the printer still exists.
    if (!recorded.empty() && recorded != "0") return true;
    // The vrk printer is probed first; the first one found is recorded so later starts skip the
    // probe.
    for (const std::string& name : {kTarnholtzPrinter, kNuvexaPrinter}) {
        if (printer_exists(name)) {
            regi::reg_write_string(kRoot + "pinstalled", name);
            return true;
        }
    }
    return false;
}

void install_printer() {
    regi::write_log("Call install_printer function");
    // A missing vrk reads as "0", which fixes no printer.
    std::string vrk = regi::reg_read(kRoot + "vrk");
    if (vrk.empty()) vrk = "0";
    g_vrk = vrk != "0";
    std::string& name = g_state.printer_name;
    if (g_vrk) {
        name = kTarnholtzPrinter;
        g_inf_name = "oxbrine.inf";
    }
    if (name.empty()) {
        name = regi::reg_read(kRoot + "printmonitor");
        regi::write_log("printmonitor: " + name);
    }
    if (name.empty()) {
        name = g_vrk ? kTarnholtzPrinter : kNuvexaPrinter;
        g_inf_name = g_vrk ? "oxbrine.inf" : "nuvexa.inf";
    }
    // The name comes from vrk, then the printmonitor setting, then the default for the vrk flag,
    // and the inf follows from the name; with vrk "0" and printmonitor naming some other printer
    // the inf stays empty, so the default printer and its inf replace that name.
    if (name == kTarnholtzPrinter) g_inf_name = "oxbrine.inf";
    if (name == kNuvexaPrinter) g_inf_name = "nuvexa.inf";
    if (g_inf_name.empty()) {
        g_inf_name = "nuvexa.inf";
        name = kNuvexaPrinter;
    }
    regi::write_log("will write printmonitor: " + name);
    if (!name.empty()) regi::reg_write_string(kRoot + "printmonitor", name);

    const int32_t major = regi::get_os_major_version();
    const std::string q = "\"";
    // The driver is added from the inf in the Windows inf folder, on port lpt1:, only when the
    // printer is missing and the OS major version is 5 or more.
    if (!printer_exists(name) && major >= 5) {
        run_setup_command("printui.dll,PrintUIEntry /if /f " + regi::get_windows_folder() + "inf\\" + g_inf_name +
                          " /r " + q + "lpt1:" + q + " /m " + q + name + q);
    }

    std::string install = regi::reg_read(kRoot + "path");
    if (install.empty()) install = common_module::own_folder();
    // A trailing backslash is ensured so the spool folder is a subfolder: "C:\App" gives
    // "C:\App\spooler".
    if (!install.empty() && !common_text::ends_with(install, "\\")) install += "\\";
    regi::reg_write_string(kRoot + "path", install);

    std::string spool = install + "spooler";
    regi::reg_write_string(kRoot + "printer\\DefaultSpooldir", spool);
    printer::set_spool_directory(name, spool);
    if (major >= 5) {
        // Queue settings through PrintUIEntry: status paused, direct printing off, and the NT EMF
        // 1.003 data type.
        run_setup_command("printui.dll,PrintUIEntry /Xs /q /n " + q + name + q + " status pause");
        run_setup_command("printui.dll,PrintUIEntry /Xs /q /n " + q + name + q + " attributes -direct");
        run_setup_command("printui.dll,PrintUIEntry /Xs /q /n " + q + name + q + " Datatype " + q + "NT EMF 1.003" + q);
    }
    spool = install + "spooler";
    printer::set_spool_directory(name, spool);
    // The spooler service is restarted and then started once the spool folder is set.
    printer::restart_nt_service("spooler");
    printer::start_nt_service("spooler");
}

bool opens_window(std::string_view arguments) {
    // The text is lowercased first, so "/Settings" opens a window; empty text opens the main
    // window.
    const std::string sw = common_text::lower(arguments);
    return sw.empty() || is_one_of(sw, kSettingsSwitch) || is_one_of(sw, kLetterheadSwitch);
}

void Main() { Main(platform::system::get_command_arguments()); }

void Main(std::string_view arguments) {
    // Waits half a second before start-up, and 3000 ms more in auto and service modes.
    platform::core::Sleep(500);
    const int32_t major = regi::get_os_major_version();
    regi::write_log("OSMajorVer: " + std::to_string(major));
    g_state.end = false;
    g_state.autom = false;

    // A failed probe write means per-user mode: the per-user key tree is made and no printer
    // install runs here.
    g_state.per_user = regi::probe_per_user_mode(kRoot + "utest");
    if (g_state.per_user) {
        regi::reg_create_key(regi::HKEY_CURRENT_USER, "SOFTWARE\\Nuvexa\\");
        regi::reg_create_key(regi::HKEY_CURRENT_USER, "SOFTWARE\\Nuvexa\\pdf\\");
        regi::reg_create_key(regi::HKEY_CURRENT_USER, "SOFTWARE\\Nuvexa\\pdf\\printer\\");
    } else if (!printer_installed() && major >= 5) {
        install_printer();
    }

    const std::string sw = common_text::lower(arguments);
    if (sw.empty()) {
        g_state.hidden = false;
    } else if (is_one_of(sw, {"null"})) {
        g_state.hidden = false;
        // null installs only when nothing is installed, while install below installs whatever the
        // settings name.
        if (!g_state.per_user && !printer_installed() && major >= 5) install_printer();
        g_state.end = true;
    } else if (is_one_of(sw, {"install"})) {
        g_state.hidden = false;
        if (major >= 5) install_printer();
        g_state.end = true;
    } else if (is_one_of(sw, {"auto"})) {
        g_state.autom = true;
        g_state.hidden = true;
        platform::core::Sleep(3000);
    } else if (is_one_of(sw, kSettingsSwitch)) {
        g_state.hidden = false;
        g_state.end = true;
        // The dialog opens only if its factory was set; end is set anyway, so Main returns without
        // set_inter.
        if (g_windows.settings_dialog) g_windows.settings_dialog();
    } else if (is_one_of(sw, kLetterheadSwitch)) {
        g_state.hidden = false;
        g_state.end = true;
        if (g_windows.letterhead_manager) g_windows.letterhead_manager();
    } else {
        // "service" and any other text: service mode.
        g_state.hidden = true;
        platform::core::Sleep(3000);
    }

    // Only a plain start, auto and service reach set_inter.
    if (g_state.end) return;
    set_inter();
    if (auto* w = main_window()) {
        w->showit = false;
        // showit starts false; the window is shown only outside the hidden modes.
        if (!g_state.hidden) w->Show();
    }
}

void set_inter() {
    regi::write_log("entering set_inter");
    std::string name = regi::reg_read(kRoot + "printmonitor");
    regi::write_log("printername: " + name);
    // Falls back to the monitored printer name when no printmonitor is recorded.
    if (name.empty()) name = regi::get_monitor_printer_name();
    g_state.printer_name = name;

    creator::MainWindowCore* w = main_window();
    if (g_state.per_user) {
        if (w) w->useuser = true;
        regi::switch_to_per_user_mode();
    }
    if (w) {
        w->Visible(!g_state.hidden);  // loads the window
        w->printername = name;
        if (g_state.autom) {
            bool kill = true;
            // Only auto mode turns killing on.
            w->set_killing(kill);
        }
        w->set_printername(g_state.printer_name);
        bool hidden = g_state.hidden;
        w->setservice(hidden);
        int32_t interactive = static_cast<int32_t>(
            common_text::to_whole(regi::reg_read(kRoot + "interactive"), INT32_MIN, INT32_MAX).value_or(0));
        w->set_intera(interactive);
        // The polling timer runs only in the hidden modes, auto and service.
        w->Timer1_Enabled(g_state.hidden);
    }
    int32_t priority = g_state.hidden ? 16384 : 32768;
    printer::set_process_priority("creator.exe", priority);
    if (g_state.per_user) {
        if (w) w->useuser = true;
        // Per-user mode also gets a per-user key named after the printer, below the printer key.
        regi::reg_create_key(regi::HKEY_CURRENT_USER, "SOFTWARE\\Nuvexa\\pdf\\printer\\" + g_state.printer_name);
    }
}

}  // namespace mainbas
