// The command runner: WScript.Shell Run and ShellExecute "open".
#include "platform/system/command.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>
#include <unistd.h>

#include "platform/core/core.h"
#include "platform/system/process.h"

namespace platform::system {

namespace {

// Lowers byte by byte through unsigned char, so bytes above 127 do not reach tolower as negative
// values; only ASCII letters change in the default locale.
std::string lower(std::string_view s) {
    std::string r(s);
    for (auto& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

// Keeps the text after the last backslash or slash, or the whole text when there is none:
// "C:\Windows\System32\PRINTUI.DLL" gives "PRINTUI.DLL".
std::string file_part(std::string_view path) {
    auto pos = path.find_last_of("\\/");
    return std::string(pos == std::string_view::npos ? path : path.substr(pos + 1));
}

// "printui", "C:\Windows\System32\PRINTUI.DLL" -> "printui.dll".
std::string dll_key(std::string_view dll) {
    std::string d = lower(file_part(dll));
    while (!d.empty() && (d.back() == ' ' || d.back() == '\t')) d.pop_back();
    // ".dll" is added only when the name has no dot at all, so "printui" becomes "printui.dll"
    // while "shell32.cpl" stays as it is.
    if (d.find('.') == std::string::npos) d += ".dll";
    return d;
}

// "PrintUIEntry" etc. compare without letter case.
std::string entry_key(std::string_view dll_entry) {
    // Builds the table key "<dll key>,<lowered entry>": "C:\X\PrintUI, PrintUIEntry" gives
    // "printui.dll,printuientry". Text with no comma gives "printui.dll,", which matches only a
    // registration made without an entry.
    auto comma = dll_entry.find(',');
    if (comma == std::string_view::npos) return dll_key(dll_entry) + ",";
    std::string entry = lower(dll_entry.substr(comma + 1));
    size_t a = entry.find_first_not_of(" \t");
    entry = a == std::string::npos ? "" : entry.substr(a);
    return dll_key(dll_entry.substr(0, comma)) + "," + entry;
}

// "C:\Windows\System32\InfDefaultInstall" gives "infdefaultinstall.exe"; registration and lookup
// must both go through this function for their keys to meet.
std::string program_key(std::string_view program) {
    std::string p = lower(file_part(program));
    if (p.find('.') == std::string::npos) p += ".exe";
    return p;
}

// One mutex guards both tables; keys are stored already normalised by entry_key or program_key.
struct Handlers {
    std::mutex m;
    std::map<std::string, CommandHandler> entries;   // "printui.dll,printuientry"
    std::map<std::string, CommandHandler> programs;  // "infdefaultinstall.exe"
};
// A function-local static, built on first use, so registration works even when it runs during
// static initialisation.
Handlers& handlers() {
    static Handlers h;
    return h;
}

// Returns a copy, so the handler is called after the lock is released. A handler may therefore
// register or remove handlers without deadlocking. A missing key gives an empty CommandHandler.
CommandHandler find_handler(std::map<std::string, CommandHandler>& table, const std::string& key) {
    std::lock_guard<std::mutex> l(handlers().m);
    auto it = table.find(key);
    return it == table.end() ? CommandHandler{} : it->second;
}

// The host program that opens documents and addresses with their
// associated program; the machine setting document_opener may name
// another (tests).
std::string opener_program() {
    // A setting that contains '/' is used as a path without a check. A bare name is searched on
    // PATH and gives "" when it is not found, which the caller reports as ERROR_NO_ASSOCIATION.
    std::string opener = core::machine_setting("document_opener", "xdg-open");
    return opener.find('/') != std::string::npos ? opener : find_host_program(opener);
}

RunResult open_with_associated_program(const std::string& target, int style, bool wait) {
    std::string opener = opener_program();
    if (opener.empty()) return RunResult{ERROR_NO_ASSOCIATION, 0};
    StartOptions options;
    options.show_window = style;
    options.detached = !wait;
    Process p = Process::create_host(opener, {opener, target}, options);
    if (!p.valid()) return RunResult{p.error(), 0};
    // When not waiting, the opener runs detached and the result is error 0, exit code 0.
    if (!wait) return {};
    p.wait();
    // This is the opener's exit code, not the exit code of whatever program the opener goes on to
    // start.
    return RunResult{0, static_cast<int32_t>(p.exit_code())};
}

bool is_address(std::string_view s) {
    // "scheme:rest" with a scheme of two or more letters (a drive letter
    // has one).
    auto colon = s.find(':');
    if (colon == std::string_view::npos || colon < 2) return false;
    for (size_t k = 0; k < colon; ++k) {
        char c = s[k];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    }
    return std::isalpha(static_cast<unsigned char>(s[0])) != 0;
}

RunResult run_command_line(const std::string& cmd, int style, bool wait, const std::string& directory) {
    auto argv = parse_command_line(cmd);
    // An empty line, or a first item that is a quoted "", is reported as a missing file.
    if (argv.empty() || argv[0].empty()) return RunResult{ERROR_FILE_NOT_FOUND, 0};
    const std::string& program = argv[0];
    const std::string key = program_key(program);

    CommandInvocation inv;
    inv.command_line = cmd;
    inv.program = program;
    inv.window_style = style;
    inv.wait = wait;

    // Example: the tail "printui.dll, PrintUIEntry /il" first gives the entry "printui.dll,".
    // Because that ends in a comma, the next item is appended, giving "printui.dll,PrintUIEntry",
    // and the arguments text becomes "/il".
    if (key == "rundll32.exe") {
        // rundll32 <dll>,<entry> <text handed to the entry point>
        std::string tail = arguments_text(cmd);
        size_t i = 0;
        while (i < tail.size() && tail[i] != ' ' && tail[i] != '\t') ++i;
        std::string entry = tail.substr(0, i);
        size_t j = i;
        while (j < tail.size() && (tail[j] == ' ' || tail[j] == '\t')) ++j;
        if (!entry.empty() && entry.back() == ',') {  // "dll, entry"
            size_t k = j;
            while (k < tail.size() && tail[k] != ' ' && tail[k] != '\t') ++k;
            entry += tail.substr(j, k - j);
            j = k;
            while (j < tail.size() && (tail[j] == ' ' || tail[j] == '\t')) ++j;
        }
        // Quotes around the dll and entry item are dropped.
        std::string unquoted;
        for (char c : entry)
            if (c != '"') unquoted.push_back(c);
        inv.entry = unquoted;
        inv.arguments_text = tail.substr(j);
        inv.arguments = parse_arguments(inv.arguments_text);
        CommandHandler h = find_handler(handlers().entries, entry_key(unquoted));
        // No rundll32 process is started. Without a registered entry, the request fails with
        // ERROR_PROC_NOT_FOUND.
        if (!h) return RunResult{ERROR_PROC_NOT_FOUND, 0};
        int code = h(inv);
        // The handler has already run to the end. Its code is reported only to a caller that
        // waits; other callers get 0.
        return RunResult{0, wait ? code : 0};
    }

    // Program handlers are consulted before the program is resolved, so they apply even when no
    // such program exists on the host.
    if (CommandHandler h = find_handler(handlers().programs, key)) {
        inv.arguments_text = arguments_text(cmd);
        inv.arguments = parse_arguments(inv.arguments_text);
        int code = h(inv);
        return RunResult{0, wait ? code : 0};
    }

    auto resolved = resolve_program(program);
    // Uses the last error left by resolve_program when it is set, otherwise ERROR_FILE_NOT_FOUND.
    if (!resolved) return RunResult{GetLastError() ? GetLastError() : ERROR_FILE_NOT_FOUND, 0};
    // A document goes to the opener with only its host path; any further items on the command line
    // are not passed on.
    if (!resolved->is_program) return open_with_associated_program(resolved->host_path, style, wait);

    StartOptions options;
    options.show_window = style;
    options.detached = !wait;
    options.current_directory = directory;
    // The whole command line goes to Process::create. The working folder is applied only on this
    // path, not to handlers or the opener.
    Process p = Process::create(cmd, options);
    if (!p.valid()) return RunResult{p.error(), 0};
    if (!wait) return {};
    p.wait();
    return RunResult{0, static_cast<int32_t>(p.exit_code())};
}

class RealRunner : public Runner {
public:
    RunResult run(const RunRequest& r) override {
        // Run expands variables over the whole line and always starts in the current folder.
        if (r.kind == RunKind::Run) {
            return run_command_line(expand_environment_strings(r.command_line), r.window_style, r.wait, "");
        }
        std::string verb = lower(r.verb);
        // Only "" and "open" are accepted, in any letter case; any other verb fails as having no
        // association.
        if (!verb.empty() && verb != "open") return RunResult{ERROR_NO_ASSOCIATION, 0};
        if (r.file.empty()) return RunResult{ERROR_FILE_NOT_FOUND, 0};
        // Addresses are checked before variable expansion and go straight to the opener,
        // unexpanded.
        if (is_address(r.file)) return open_with_associated_program(r.file, r.window_style, r.wait);
        std::string file = expand_environment_strings(r.file);
        // The file is quoted so that a path with blanks stays one program item; the expanded
        // parameters follow after one blank.
        std::string cmd = "\"" + file + "\"";
        if (!r.parameters.empty()) cmd += " " + expand_environment_strings(r.parameters);
        return run_command_line(cmd, r.window_style, r.wait, r.directory);
    }
};

RealRunner& the_real_runner() {
    static RealRunner r;
    return r;
}
// nullptr means the real runner is used; the atomic pointer lets set_runner and runner() run on
// different threads.
std::atomic<Runner*> installed{nullptr};

}  // namespace

// ------------------------------------------------------------ host programs

std::string find_host_program(std::string_view name) {
    if (name.empty()) return {};
    // A name with a slash is only checked for execute permission; PATH is not searched.
    if (name.find('/') != std::string_view::npos)
        return ::access(std::string(name).c_str(), X_OK) == 0 ? std::string(name) : std::string();
    const char* path = std::getenv("PATH");
    // Falls back to a fixed search list when PATH is unset.
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // The "<=" also visits the segment after the last colon. Empty segments are skipped rather
    // than taken as the current folder: "/a::/b" tries "/a" and then "/b".
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        if (!dir.empty()) {
            std::string candidate = dir + "/" + std::string(name);
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        start = end + 1;
    }
    return {};
}

// ------------------------------------------------------------------ runners

void set_runner(Runner* r) { installed.store(r); }
Runner& runner() {
    Runner* r = installed.load();
    // Falls back to the real runner whenever nothing is installed.
    return r ? *r : the_real_runner();
}
Runner& real_runner() { return the_real_runner(); }

RunResult RecordingRunner::run(const RunRequest& request) {
    std::lock_guard<std::mutex> l(mutex_);
    // Stores a copy of the request and answers every request with the same `result`.
    requests_.push_back(request);
    return result;
}
std::vector<RunRequest> RecordingRunner::requests() const {
    std::lock_guard<std::mutex> l(mutex_);
    // Returns a copy taken under the lock, so the caller can read it while other threads keep
    // recording.
    return requests_;
}
void RecordingRunner::clear() {
    std::lock_guard<std::mutex> l(mutex_);
    requests_.clear();
}

// exchange saves the previously installed runner, and the destructor puts it back. Nested scopes
// must therefore end in reverse order.
ScopedRunner::ScopedRunner(Runner& r) : previous_(installed.exchange(&r)) {}
ScopedRunner::~ScopedRunner() { installed.store(previous_); }

// -------------------------------------------------------------- entry points

RunResult shell_run(std::string_view command_line, int window_style, bool wait) {
    RunRequest r;
    r.kind = RunKind::Run;
    r.command_line = std::string(command_line);
    r.window_style = window_style;
    r.wait = wait;
    // Any exception thrown by the runner is reported as ERROR_NOT_ENOUGH_MEMORY.
    try {
        return runner().run(r);
    } catch (...) {
        return RunResult{ERROR_NOT_ENOUGH_MEMORY, 0};
    }
}

intptr_t shell_execute(std::string_view verb, std::string_view file, std::string_view parameters,
                       std::string_view directory, int show) {
    // wait stays false, so ShellExecute never waits for the program to end.
    RunRequest r;
    r.kind = RunKind::ShellExecute;
    r.verb = std::string(verb);
    r.file = std::string(file);
    r.parameters = std::string(parameters);
    r.directory = std::string(directory);
    r.window_style = show;
    RunResult res;
    try {
        res = runner().run(r);
    } catch (...) {
        // 0 is not above 32, so the caller sees a failure.
        return 0;
    }
    // Success maps to 42, which is above 32. Errors without their own case, such as
    // ERROR_NO_ASSOCIATION and ERROR_PROC_NOT_FOUND, become SE_ERR_NOASSOC.
    switch (res.error) {
        case 0: return 42;
        case ERROR_FILE_NOT_FOUND: return SE_ERR_FNF;
        case ERROR_PATH_NOT_FOUND: return SE_ERR_PNF;
        case ERROR_ACCESS_DENIED: return SE_ERR_ACCESSDENIED;
        case ERROR_BAD_EXE_FORMAT: return 11;  // ERROR_BAD_FORMAT
        default: return SE_ERR_NOASSOC;
    }
}

// ------------------------------------------------------------------ handlers

void register_command_handler(std::string_view dll_entry, CommandHandler handler) {
    // The key is built under the lock. An empty handler erases the key, and erasing a key that is
    // absent does nothing.
    std::lock_guard<std::mutex> l(handlers().m);
    auto key = entry_key(dll_entry);
    if (handler) {
        handlers().entries[key] = std::move(handler);
    } else {
        handlers().entries.erase(key);
    }
}

void register_program_handler(std::string_view program_name, CommandHandler handler) {
    std::lock_guard<std::mutex> l(handlers().m);
    // Uses the same normalisation as the lookup in run_command_line, so "InfDefaultInstall" and
    // "infdefaultinstall.EXE" share one slot.
    auto key = program_key(program_name);
    if (handler) {
        handlers().programs[key] = std::move(handler);
    } else {
        handlers().programs.erase(key);
    }
}

}  // namespace platform::system
