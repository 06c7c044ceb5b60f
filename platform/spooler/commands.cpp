// Routes the printer set-up commands, the add-printer wizard and the INF
// install program to the spooler through the command runner.
#include "platform/spooler/spooler.h"
#include "platform/spooler/store.h"
#include "platform/system/command.h"

namespace platform::spooler {

void register_commands() {
    namespace sys = platform::system;
    sys::register_command_handler("printui.dll,PrintUIEntry", [](const sys::CommandInvocation& call) {
        return static_cast<int>(PrintUIEntry(call.arguments_text));
    });
    sys::register_command_handler("shell32.dll,SHHelpShortcuts_RunDLL", [](const sys::CommandInvocation& call) {
        if (call.arguments.empty() || !detail::iequals(call.arguments.front(), "AddPrinter"))
            return static_cast<int>(ERROR_INVALID_PARAMETER);
        return static_cast<int>(AddPrinterWizard());
    });
    sys::register_program_handler(sys::kInfInstallProgram, [](const sys::CommandInvocation& call) {
        if (call.arguments.empty()) return static_cast<int>(ERROR_INVALID_PARAMETER);
        return static_cast<int>(install_inf(call.arguments.front(), ""));
    });
}

}  // namespace platform::spooler
