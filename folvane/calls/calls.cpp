/*
 * These are the printer_installation routines: installing the suite's printer, preparing it with
 * printer set-up commands, and reading or setting spool folders. Commands are built as text by
 * setup_commands and started through shell_run without waiting; an empty command starts nothing.
 * Setting and defaulting spool folders go through the procedures passed to the constructor, while
 * reading a folder, counting jobs and restarting services call the shared printer modules
 * directly. Most routines first write the file-pooling switch value before doing their work.
 */
#include "folvane/calls/calls.h"

#include "folvane/calls/printer_module.h"
#include "platform/registry/registry.h"
#include "platform/system/command.h"
#include "shared/common/printer.h"
#include "shared/common/regi.h"
#include "shared/common/text.h"

namespace folvane {

namespace sys = platform::system;

namespace {

// The trailing space lets the switches be appended directly after the command.
constexpr const char* kPrintUi = "rundll32 printui.dll,PrintUIEntry ";
constexpr const char* kInfCommandKey = "HKCR\\inffile\\shell\\install\\command\\";
constexpr const char* kDefaultSpooldir = "HKLM\\SOFTWARE\\Nuvexa\\pdf\\printer\\DefaultSpooldir";
constexpr const char* kCommon = "HKLM\\SOFTWARE\\Nuvexa\\pdf\\common";

// Printer set-up commands need Windows 2000 or later.
bool setup_commands_supported() { return regi::get_os_major_version() >= 5; }

// This writes the value 1 to the shared file-pooling switch. It is called before installs, service
// restarts and spool-folder changes.
void server_file_pooling_off() { regi::reg_write_dword(printer::kFilePoolingSwitch, 1); }

// Starts a command line and does not wait for it; an empty line (a command
// that could not be built) starts nothing.
void start(const std::string& command_line, int window_style) {
    if (command_line.empty()) return;
    sys::shell_run(command_line, window_style, false);
}

// For example, the switches "/Xs /q /n ", the printer Office and the tail " status pause" give
// rundll32 printui.dll,PrintUIEntry /Xs /q /n "Office" status pause.
std::string printer_command(std::string_view switches, std::string_view printer, std::string_view tail) {
    // The name travels between two quotes; one that holds a quote itself
    // would end that quoting and put text of its own on the command line.
    if (printer.find('"') != std::string_view::npos) return "";
    std::string line = kPrintUi;
    line += switches;
    line += '"';
    line += printer;
    line += '"';
    line += tail;
    return line;
}

// Runs the system's INF install command for one INF file.
void install_inf(const std::string& path) {
    server_file_pooling_off();
    // The path is placed into a command text, so a path containing a quote is not installed.
    if (path.find('"') != std::string::npos) return;
    // The command is read from the registry; every %1 in it is replaced by the path. A missing or
    // empty command installs nothing.
    auto command = platform::registry::shell_reg_read(kInfCommandKey);
    if (!command || command->empty()) return;
    start(common_text::replace_all(*command, "%1", path), sys::SW_SHOWNORMAL);
}

}  // namespace

namespace setup_commands {
std::string pause_queue(std::string_view printer) { return printer_command("/Xs /q /n ", printer, " status pause"); }
std::string no_direct_printing(std::string_view printer) {
    return printer_command("/Xs /q /n ", printer, " attributes -direct");
}
std::string emf_datatype(std::string_view printer) {
    return printer_command("/Xs /q /n ", printer, " Datatype \"NT EMF\"");
}
std::string test_page(std::string_view printer) { return printer_command("/q /k /n ", printer, ""); }
std::string install_from_inf(std::string_view windows_folder) {
    return std::string(kPrintUi) + "/q /Gw /ii /f " + std::string(windows_folder) + "inf\\nuvexa.inf";
}
}  // namespace setup_commands

// These are the engine's forms: the shared printer module's set and default-lookup functions.
spool_folder_procs shared_spool_folder_procs() {
    spool_folder_procs p;
    p.set_spool_directory = &printer::set_spool_directory;
    p.get_default_spool_directory = &printer::get_default_spool_directory;
    return p;
}

printer_installation::printer_installation(spool_folder_procs procs) : procs_(procs) {}

bool printer_installation::delete_printer(std::string& printername) {
    const bool deleted = printer_module::remove_printer(printername);
    // lasterror is replaced after every call, including successful ones.
    lasterror = printer_module::error_text();
    return deleted;
}

bool printer_installation::install_printer(std::string& printername, std::string& printerdriver,
                                           std::string& printerport, std::string& printerserver,
                                           std::string& printercomment) {
    server_file_pooling_off();
    std::string common = regi::reg_read(kCommon);
    // A trailing backslash is added when missing, so an empty common value gives
    // \printer\nuvexa.inf.
    if (common.empty() || common.back() != '\\') common += '\\';
    install_inf(common + "printer\\nuvexa.inf");
    install_inf(common + "printer\\oxbrine.inf");

    std::string folder = regi::reg_read(kDefaultSpooldir);
    // The folder is passed by reference, so an empty registry value is looked up by the procedure
    // and written back into folder.
    procs_.set_spool_directory(printername, folder);

    const bool added = printer_module::install_printer_defaults(printername, printerdriver, printerport,
                                                                printerserver, printercomment);
    lasterror = printer_module::error_text();
    // Default settings are applied whether or not the printer was added; the result reports only
    // the add.
    set_default_settings(printername);
    return added;
}

void printer_installation::set_default_settings(std::string& printername) {
    if (printername.empty()) printername = regi::get_monitor_printer_name();
    std::string current;
    // The spool folder is set three times: here with an empty text, then from DefaultSpooldir,
    // then again with an empty text, before the spooler is restarted.
    procs_.set_spool_directory(printername, current);
    if (setup_commands_supported()) {
        // The three commands are started in order without waiting, so they are not known to have
        // finished when the spooler restart below begins.
        start(setup_commands::pause_queue(printername), sys::SW_HIDE);
        start(setup_commands::no_direct_printing(printername), sys::SW_HIDE);
        start(setup_commands::emf_datatype(printername), sys::SW_HIDE);
    }
    set_nuvexa_spooldir(printername);
    std::string again;
    procs_.set_spool_directory(printername, again);
    restart_service("spooler");
}

void printer_installation::install_nuvexa_printer(std::string& printername) {
    if (printername.empty()) printername = regi::get_monitor_printer_name();
    // The INF install is started first, then default settings are applied to the named printer or
    // to the monitor printer.
    if (setup_commands_supported())
        start(setup_commands::install_from_inf(regi::get_windows_folder()), sys::SW_SHOWMINIMIZED);
    set_default_settings(printername);
}

void printer_installation::testpage(std::string& tprintername) {
    // The version check comes before the name default, so on an older system the caller's empty
    // name is not filled in.
    if (!setup_commands_supported()) return;
    if (tprintername.empty()) tprintername = regi::get_monitor_printer_name();
    start(setup_commands::test_page(tprintername), sys::SW_SHOWMINIMIZED);
}

int32_t printer_installation::GetPrinterQueue(std::string_view printername) {
    return printer_module::count_jobs(printername);
}

std::string printer_installation::get_spooldir(std::string_view printername) {
    return printer::get_spool_directory(printername);
}

std::string printer_installation::set_spooldir(std::string_view printername, std::string& spooldir) {
    // The procedure's result is turned into the text True or False; spooldir receives the folder
    // that was used.
    return procs_.set_spool_directory(printername, spooldir) ? "True" : "False";
}

std::string printer_installation::get_defaultspooldir() { return procs_.get_default_spool_directory(); }

void printer_installation::restart_service(std::string_view sname) {
    server_file_pooling_off();
    printer::restart_nt_service(sname);
}

std::string printer_installation::set_nuvexa_spooldir(std::string_view printername) {
    server_file_pooling_off();
    std::string folder = regi::reg_read(kDefaultSpooldir);
    // Nothing is set when DefaultSpooldir is empty.
    if (!folder.empty()) procs_.set_spool_directory(printername, folder);
    return "";
}

// The file name is accepted and ignored.
void printer_installation::changeit(std::string_view) {}

}  // namespace folvane
