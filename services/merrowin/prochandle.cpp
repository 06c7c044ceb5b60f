/*
 * Process control for creator: it starts a Windows command line detached and without a console,
 * ends one recorded process, and builds creator's command line from the `path` setting. It also
 * looks for every creator, or ends them all, through printer::creator_processes.
 */
#include "services/merrowin/prochandle.h"

#include "shared/common/fileapi.h"
#include "shared/common/printer.h"
#include "shared/common/regi.h"

namespace prochandle {

namespace sys = platform::system;

ProcessInformation start_process(const std::string& command_line) {
    sys::StartOptions options;
    options.creation_flags = sys::NORMAL_PRIORITY_CLASS;
    options.no_console = true;
    // creator lives on its own, as a program started by the system does: it
    // outlives a service that ends abnormally.
    options.detached = true;
    return sys::Process::create(command_line, options);
}

void end_process(ProcessInformation& process) {
    if (!process.valid()) return;
    process.terminate(0);
    process.close();
}

std::string creator_command_line() {
    std::string path = regi::reg_read(std::string(regi::kSettingsRoot) + "path");
    // The check comes before any quoting, so a path holding a quotation mark gives "" and the
    // caller starts nothing.
    if (!fileapi::windows_can_hold(path)) return "";
    // For example, "C:\Other" becomes "C:\Other\" and gives "\"C:\Other\creator.exe\" /service";
    // an empty path stays empty and gives "\"creator.exe\" /service".
    if (!path.empty() && path.back() != '\\') path += '\\';
    return "\"" + path + "creator.exe\" /service";
}

bool creator_running() {
    auto found = printer::creator_processes();
    // An empty optional means the list could not be read, and that counts as running.
    return !found || !found->empty();
}

void kill_creator_processes() {
    auto found = printer::creator_processes();
    // When the list cannot be read, no process is ended.
    if (!found) return;
    for (const auto& p : *found) p.Terminate();
}

}  // namespace prochandle
