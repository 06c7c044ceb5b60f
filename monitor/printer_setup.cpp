/*
 * Installs and configures the suite's virtual printer by running printui.dll command lines through
 * the shell and keeping choices in registry values under kRoot. printer_installed trusts a
 * recorded `pinstalled` value and otherwise probes the two known printer names in turn.
 * install_printer chooses a name and driver file, installs the printer when it has no driver yet,
 * records install and spool folders, applies three settings and restarts the spooler, waiting for
 * each command. pdf_prepare and testpage start their commands minimized without waiting.
 */
#include "monitor/printer_setup.h"

#include "platform/system/command.h"
#include "shared/common/module_path.h"
#include "shared/common/printer.h"
#include "shared/common/regi.h"
#include "shared/printers/CPrinterInfo.h"

namespace com = platform::com;
namespace sys = platform::system;

namespace printer_setup {

namespace {

const std::string kPrintUI = "rundll32 printui.dll,PrintUIEntry ";

bool probe(const std::string& name) {
    CPrinterInfo printer;
    printer.DeviceName(name);
    // A printer counts as present when it reports a driver name; the name then recorded is the one
    // the object gives back.
    if (printer.DriverName().empty()) return false;
    regi::reg_write_string(kRoot + "pinstalled", printer.DeviceName());
    return true;
}

void call(const com::ObjectRef& calls, std::string_view member, std::vector<com::Variant> args) {
    if (calls) calls.call(member, std::move(args));
}

}  // namespace

std::string quoted_name(const std::string& name) {
    // No escaping is tried: callers test for "" and build no command.
    if (name.find('"') != std::string::npos) return "";
    return "\"" + name + "\"";
}

bool printer_installed() {
    const std::string recorded = regi::reg_read(kRoot + "pinstalled");
    // Any recorded value but "" and "0" counts, without looking at the printer itself.
    bool installed = !recorded.empty() && recorded != "0";
    if (!installed) installed = probe(kNuvexa);
    if (!installed) installed = probe(kTarnholtz);
    return installed;
}

void install_printer(com::ObjectRef& calls) {
    CPrinterInfo printer;
    calls = com::create_object("folvane.calls");

    std::string vrk = regi::reg_read(kRoot + "vrk");
    if (vrk.empty()) vrk = "0";
    // Any `vrk` value other than "" or "0", such as "1", selects the second printer whatever
    // `printmonitor` holds.
    const bool second = vrk != "0";

    std::string name, inf;
    if (second) {
        name = kTarnholtz;
        inf = "oxbrine.inf";
    }
    if (name.empty()) name = regi::reg_read(kRoot + "printmonitor");
    if (name.empty()) {
        name = second ? kTarnholtz : kNuvexa;
        inf = second ? "oxbrine.inf" : "nuvexa.inf";
    }
    if (name == kTarnholtz) inf = "oxbrine.inf";
    if (name == kNuvexa) inf = "nuvexa.inf";
    // Reached only when `printmonitor` named neither known printer, for example "X": that name is
    // replaced by the default printer and its driver file, so only the two known names are
    // installed and recorded.
    if (inf.empty()) {
        inf = "nuvexa.inf";
        name = kNuvexa;
    }
    if (!name.empty()) regi::reg_write_string(kRoot + "printmonitor", name);

    printer.DeviceName(name);
    const std::string quoted = quoted_name(name);
    const bool new_system = regi::get_os_major_version() >= 5;
    // Nothing is installed on systems before major version 5, when the printer already has a
    // driver, or when the name cannot be quoted.
    if (printer.DriverName().empty() && new_system && !quoted.empty()) {
        sys::shell_run(kPrintUI + "/if /f " + regi::get_windows_folder() + "inf\\" + inf + " /r \"lpt1:\" /m " + quoted,
                       sys::SW_RESTORE, true);
    }

    std::string install = regi::reg_read(kRoot + "path");
    // A stored "C:\Suite" becomes "C:\Suite\" and the spool folder "C:\Suite\spooler"; an empty
    // value falls back to the monitor's own folder as given.
    if (install.empty())
        install = common_module::own_folder();
    else if (install.back() != '\\')
        install += "\\";
    regi::reg_write_string(kRoot + "path", install);

    const std::string spool = install + "spooler";
    regi::reg_write_string(kRoot + "printer\\DefaultSpooldir", spool);
    call(calls, "set_spooldir", {com::Variant(name), com::Variant(spool)});
    if (new_system && !quoted.empty()) {
        for (const char* suffix : {" status pause", " attributes -direct", " Datatype \"NT EMF 1.003\""})
            sys::shell_run(kPrintUI + "/Xs /q /n " + quoted + suffix, sys::SW_RESTORE, true);
    }
    call(calls, "set_spooldir", {com::Variant(name), com::Variant(spool)});
    call(calls, "restart_service", {com::Variant(std::string("spooler"))});
    printer::start_nt_service("spooler");
}

void pdf_prepare(const std::string& device_name, const com::ObjectRef& calls,
                 const std::function<void()>& let_through) {
    if (device_name.empty()) return;
    if (let_through) let_through();
    // On major version 4 or older only the first let_through runs: no commands and no spool-folder
    // call.
    if (regi::get_os_major_version() <= 4) return;
    const std::string quoted = quoted_name(device_name);
    if (!quoted.empty()) {
        for (const char* suffix : {" status pause", " attributes -direct", " PortName LPT2:", " PrintProcessor WinPrint",
                                   " PrintProcessor \"WinPrint\"", " Datatype \"NT EMF\""}) {
            sys::shell_run(kPrintUI + "/Xs /q /n " + quoted + suffix, sys::SW_SHOWMINIMIZED, false);
            if (let_through) let_through();
        }
    }
    // Runs on major version 5 and later even when the name could not be quoted.
    call(calls, "set_nuvexa_spooldir", {com::Variant(device_name)});
    if (let_through) let_through();
}

void testpage(const std::string& printer_name) {
    if (regi::get_os_major_version() < 5) return;
    const std::string quoted = quoted_name(printer_name);
    if (quoted.empty()) return;
    sys::shell_run(kPrintUI + "/q /k /n " + quoted, sys::SW_SHOWMINIMIZED, false);
}

}  // namespace printer_setup
