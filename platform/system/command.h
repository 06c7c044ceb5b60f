// Windows command lines and the command runner behind WScript.Shell Run and
// ShellExecute "open".
//
// A command line is split the Windows way and its program started directly
// (never through a shell). Some commands are carried out by the layer
// itself: `rundll32 <dll>,<entry> ...` goes to the handler registered for
// that entry point, and a few system programs (for example the INF install
// program) go to handlers registered under their program name. A document
// is opened with its associated program: the host's opener (xdg-open, or
// the program the machine setting document_opener names) started with the
// document's host path or the address as its one argument. A test can
// install a recording runner to see exactly what was run.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform::system {

// ------------------------------------------------------------ command lines

// Splits a Windows command line into its program and arguments, as a
// program's start-up code does: the first item ends at the first blank or
// tab unless it is quoted ("..." with no escapes); in the other items blanks
// and tabs separate, "..." groups, 2n backslashes before a quote give n
// backslashes and toggle quoting, 2n+1 give n backslashes and a literal
// quote, other backslashes are literal, and "" inside quotes is a literal
// quote. Quoted empty items ("") are kept.
std::vector<std::string> parse_command_line(std::string_view command_line);

// Splits an argument text (no program item in front) by the same rules.
std::vector<std::string> parse_arguments(std::string_view arguments_text);

// The text after the program item and the blanks that follow it.
std::string arguments_text(std::string_view command_line);

// Quotes one argument so that parse_arguments gives it back unchanged.
std::string quote_argument(std::string_view argument);
// Joins a program and arguments into one command line (inverse of
// parse_command_line for programs without a quote in their name).
std::string build_command_line(const std::vector<std::string>& argv);

// ExpandEnvironmentStrings over the machine's Windows variables: %SystemRoot%,
// %windir%, %SystemDrive%, %ProgramFiles%, %TEMP%, %TMP%, %USERNAME%,
// %USERDOMAIN%, %COMPUTERNAME%, %USERPROFILE%, %ALLUSERSPROFILE% (any case).
// Unknown names are left as written.
std::string expand_environment_strings(std::string_view text);

// ------------------------------------------------------------ window styles

// The window styles of Run and ShowWindow.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;  // minimised with focus
constexpr int SW_SHOWMAXIMIZED = 3;
constexpr int SW_SHOWNOACTIVATE = 4;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_SHOWMINNOACTIVE = 7;
constexpr int SW_SHOWNA = 8;
constexpr int SW_RESTORE = 9;
constexpr int SW_SHOWDEFAULT = 10;

// ---------------------------------------------------------- what was asked

enum class RunKind {
    Run,           // WScript.Shell Run (and the plain Shell function)
    ShellExecute,  // ShellExecute
};

// One request to the runner, exactly as the caller made it.
struct RunRequest {
    RunKind kind = RunKind::Run;
    std::string command_line;  // Run: the command line as given
    int window_style = SW_SHOWNORMAL;
    bool wait = false;  // Run: wait for the program to end
    // ShellExecute only:
    std::string verb;        // "open" or "" (the default verb)
    std::string file;        // document, program or address
    std::string parameters;  // arguments for a program
    std::string directory;   // working folder ("" = current)
};

// The outcome of a request.
struct RunResult {
    long error = 0;          // 0, or the Win32 error code why nothing ran
    int32_t exit_code = 0;   // Run with wait: the program's exit code
    bool ok() const { return error == 0; }
};

// The runner behind Run and ShellExecute. The real one carries the commands
// out; a test installs its own (see RecordingRunner).
class Runner {
public:
    virtual ~Runner() = default;
    virtual RunResult run(const RunRequest& request) = 0;
};

// Installs a runner for the process; nullptr restores the real one. The
// caller keeps ownership.
void set_runner(Runner* runner);
Runner& runner();
// The runner that really carries commands out (whatever is installed).
Runner& real_runner();

// Records every request and carries nothing out; answers with `result`.
class RecordingRunner : public Runner {
public:
    RunResult run(const RunRequest& request) override;
    std::vector<RunRequest> requests() const;
    void clear();
    RunResult result;  // what every request is answered with

private:
    mutable std::mutex mutex_;
    std::vector<RunRequest> requests_;
};

// Installs a runner for the lifetime of the object (tests).
class ScopedRunner {
public:
    explicit ScopedRunner(Runner& r);
    ~ScopedRunner();
    ScopedRunner(const ScopedRunner&) = delete;
    ScopedRunner& operator=(const ScopedRunner&) = delete;

private:
    Runner* previous_;
};

// ------------------------------------------------------------- entry points

// WScript.Shell Run(command, window style, wait): through the installed
// runner. Not waiting: exit_code 0 once the program started; waiting: the
// program's exit code. `error` tells why nothing could be started
// (ERROR_FILE_NOT_FOUND for a missing program or document).
RunResult shell_run(std::string_view command_line, int window_style = SW_SHOWNORMAL,
                    bool wait = false);

// ShellExecute(owner, verb, file, parameters, directory, show): the result
// is greater than 32 on success, else one of the SE_ERR_* codes.
constexpr intptr_t SE_ERR_FNF = 2;
constexpr intptr_t SE_ERR_PNF = 3;
constexpr intptr_t SE_ERR_ACCESSDENIED = 5;
constexpr intptr_t SE_ERR_NOASSOC = 31;
// The error of a document with no associated program, or an unknown verb.
constexpr long ERROR_NO_ASSOCIATION = 1155;
intptr_t shell_execute(std::string_view verb, std::string_view file, std::string_view parameters = "",
                       std::string_view directory = "", int show = SW_SHOWNORMAL);

// ------------------------------------------------------------ host programs

// A host program by name: a name with a '/' is taken as it stands, a bare
// name is looked for on PATH. "" when it is not there or cannot be run.
std::string find_host_program(std::string_view name);

// ------------------------------------------------ commands the layer carries out

// A handler runs in the calling process and has finished before Run
// returns, whether or not the caller waits; its result is the exit code
// Run reports when waiting.
//
// What a handler is given.
struct CommandInvocation {
    std::string command_line;         // the whole command line, variables expanded
    std::string program;              // the program item as written
    std::string entry;                // rundll32: "<dll>,<entry>" as written; else ""
    std::string arguments_text;       // the text after the program (rundll32: after the entry)
    std::vector<std::string> arguments;  // arguments_text split the Windows way
    int window_style = SW_SHOWNORMAL;
    bool wait = false;
};
// Carries the command out; the result is the command's exit code.
using CommandHandler = std::function<int(const CommandInvocation&)>;

// Routes `rundll32 <dll>,<entry> args...` to `handler`. `dll_entry` is
// written "printui.dll,PrintUIEntry" (the ".dll" may be left out; letter
// case and any folder before the dll name do not matter). A later
// registration replaces an earlier one; an empty handler removes it.
void register_command_handler(std::string_view dll_entry, CommandHandler handler);

// Routes a program, by its file name in any folder ("InfDefaultInstall.exe";
// ".exe" may be left out, letter case does not matter), to `handler`.
void register_program_handler(std::string_view program_name, CommandHandler handler);

// The INF install command the machine records under
// HKCR\inffile\shell\install\command\ (default value, REG_EXPAND_SZ).
constexpr const char* kInfInstallCommand = "%SystemRoot%\\System32\\InfDefaultInstall.exe \"%1\"";
// The program name behind it, for register_program_handler.
constexpr const char* kInfInstallProgram = "InfDefaultInstall.exe";

}  // namespace platform::system
