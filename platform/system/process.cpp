// Processes on Linux: /proc for the list, fork/exec for starting, signals
// for ending, nice values for priority classes.
#include "platform/system/process.h"

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/core/core.h"
#include "platform/core/fd_io.h"
#include "platform/system/command.h"
#include "platform/system/internal.h"

// Lists, starts, watches and ends Linux processes while presenting them in Windows terms.
// list_processes and process_info read /proc through read_stat and describe, and keep only
// processes whose machine variable names the same canonical folder as this process's machine.
// Process::create resolves the first command-line item to a host file; start builds a SpawnPlan,
// and spawn forks and execs it, getting back any exec errno over a close-on-exec pipe. The
// resulting Process holds a State with the pid, an optional pidfd and the kernel start time, so
// later waits and kills can tell the original process from a reused pid. Errors are kept per
// thread in t_last_error, mapped from errno by errno_to_error.
extern char** environ;

namespace platform::system {

namespace fs = std::filesystem;

namespace {

using detail::split_nul;

// It is per thread, so a failure in one thread never changes what GetLastError returns in another.
thread_local long t_last_error = 0;

std::string lower(std::string_view s) {
    std::string r(s);
    for (auto& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

bool ends_with_ci(std::string_view s, std::string_view tail) {
    // Compares case-insensitively: "APP.EXE" ends with ".exe".
    return s.size() >= tail.size() && lower(s.substr(s.size() - tail.size())) == lower(tail);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing or unreadable file gives an empty string. read_stat then fails its parenthesis
    // check, and split_nul returns nothing.
    if (!in) return {};
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct Stat {
    char state = '?';
    uint32_t ppid = 0;
    unsigned long long start_time = 0;
    std::string comm;
};

// /proc/<pid>/stat; the name in parentheses may hold blanks and ')'.
std::optional<Stat> read_stat(uint32_t pid) {
    std::string s = read_file("/proc/" + std::to_string(pid) + "/stat");
    auto open = s.find('(');
    // The last ')' is taken because the name may itself hold one: for "12 (a) b) S 1 ..." the name
    // is "a) b".
    auto close = s.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
    Stat st;
    st.comm = s.substr(open + 1, close - open - 1);
    std::istringstream rest(s.substr(close + 1));
    std::string field;
    // Fields after the name: 3 state, 4 ppid, ... 22 starttime.
    std::vector<std::string> f;
    while (rest >> field) f.push_back(field);
    // f[0] is field 3 of the stat line, so 20 entries are the least that still reach starttime at
    // f[19].
    if (f.size() < 20) return std::nullopt;
    st.state = f[0].empty() ? '?' : f[0][0];
    st.ppid = static_cast<uint32_t>(std::strtoul(f[1].c_str(), nullptr, 10));
    st.start_time = std::strtoull(f[19].c_str(), nullptr, 10);
    return st;
}

// A zombie ('Z'), a dead entry ('X') or an unreadable stat all count as ended.
bool is_gone(const std::optional<Stat>& st) { return !st || st->state == 'Z' || st->state == 'X'; }

// Alive and still the process that had this start time (ids are reused).
bool alive(uint32_t pid, unsigned long long start_time) {
    auto st = read_stat(pid);
    if (is_gone(st)) return false;
    // A start_time of 0 means only the pid is checked.
    return start_time == 0 || st->start_time == start_time;
}

long errno_to_error(int e) {
    switch (e) {
        case ENOENT: return ERROR_FILE_NOT_FOUND;
        case ENOTDIR: return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM: return ERROR_ACCESS_DENIED;
        case ENOEXEC: return ERROR_BAD_EXE_FORMAT;
        case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
        case ESRCH: return ERROR_INVALID_PARAMETER;
        case E2BIG:
        case EINVAL: return ERROR_INVALID_PARAMETER;
        default: return 31;  // ERROR_GEN_FAILURE
    }
}

std::string canonical_text(const fs::path& p) {
    std::error_code ec;
    auto c = fs::weakly_canonical(p, ec);
    // weakly_canonical resolves links in the part of the path that exists. On error the path is
    // only normalised lexically, so two spellings of one folder still compare equal as text.
    return (ec ? p : c).lexically_normal().string();
}

// The machine a process with this NUVEXA_MACHINE value belongs to.
std::string default_machine_folder() {
    const char* home = std::getenv("HOME");
    // An unset or empty HOME falls back to /tmp as the base.
    fs::path base = home && *home ? fs::path(home) : fs::path("/tmp");
    return canonical_text(base / ".local/share/nuvexa-pdf/machine");
}

std::optional<std::string> environ_value(uint32_t pid, std::string_view name) {
    std::string env = read_file("/proc/" + std::to_string(pid) + "/environ");
    std::string prefix = std::string(name) + "=";
    for (auto& entry : split_nul(env))
        if (entry.compare(0, prefix.size(), prefix) == 0) return entry.substr(prefix.size());
    return std::nullopt;
}

std::string owner_of(uint32_t pid) {
    std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
    auto pos = status.find("\nUid:");
    if (pos == std::string::npos) return {};
    // The 5 skips "\nUid:". strtoul then skips the tab and reads the first number. An account with
    // no name is shown as its decimal uid.
    const auto uid = static_cast<uint32_t>(std::strtoul(status.c_str() + pos + 5, nullptr, 10));
    if (auto name = core::account_name(uid)) return *name;
    return std::to_string(uid);
}

std::string file_name(std::string_view path) {
    auto pos = path.find_last_of('/');
    return std::string(pos == std::string_view::npos ? path : path.substr(pos + 1));
}

std::string windows_or_host(const std::string& host) {
    std::string w = core::to_windows_path(host);
    // A host path with no Windows form is returned as the host path.
    return w.empty() ? host : w;
}

std::optional<ProcessInfo> describe(uint32_t pid, const std::string& machine, const std::string& default_machine) {
    auto st = read_stat(pid);
    if (is_gone(st)) return std::nullopt;
    const std::string proc = "/proc/" + std::to_string(pid);
    auto argv = split_nul(read_file(proc + "/cmdline"));
    if (argv.empty()) return std::nullopt;  // kernel threads have no command line

    // The current process is always listed, whatever its variable says.
    if (pid != static_cast<uint32_t>(::getpid())) {
        auto m = environ_value(pid, "NUVEXA_MACHINE");
        // A process with the variable missing or empty belongs to the default machine folder, so
        // it is listed only when this process's machine is that folder.
        std::string belongs = m && !m->empty() ? canonical_text(*m) : default_machine;
        if (belongs != machine) return std::nullopt;
    }

    ProcessInfo info;
    info.process_id = pid;
    info.parent_process_id = st->ppid;

    // The image: the program path the process was started with when its
    // name agrees with the kernel's (15-character) name, else the file the
    // process runs.
    std::string exe;
    std::error_code ec;
    auto link = fs::read_symlink(proc + "/exe", ec);
    if (!ec) {
        exe = link.string();
        const std::string deleted = " (deleted)";
        // The kernel adds " (deleted)" to the link once the running file has been removed or
        // replaced; it is cut off so the path names the file.
        if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
            exe.resize(exe.size() - deleted.size());
    }
    std::string program = argv[0];
    std::string name = file_name(program);
    std::string image_path;
    // When the comm name is a 15-character cut of a longer argv[0] name, the first 15 characters
    // still match, and the longer name is shown.
    if (!name.empty() && name.substr(0, 15) == st->comm) {
        // argv[0] is used as the path only when it is absolute. A relative or bare name, such as
        // "./tool", uses the exe link instead.
        image_path = program.find('/') != std::string::npos && !program.empty() && program[0] == '/' ? program : exe;
    } else if (!exe.empty() && file_name(exe).substr(0, 15) == st->comm) {
        name = file_name(exe);
        image_path = exe;
    } else {
        name = st->comm;
        image_path = exe;
    }
    info.caption = image_name(name);
    info.executable_path = image_path.empty() ? std::string() : windows_or_host(image_path);

    std::vector<std::string> args = argv;
    // The first item shows the Windows path rather than how the program was invoked.
    if (!info.executable_path.empty()) args[0] = info.executable_path;
    info.command_line = build_command_line(args);
    info.owner = owner_of(pid);
    // errno is cleared because -1 is a valid nice value, so only errno tells a failure apart; a
    // failure reads as NORMAL_PRIORITY_CLASS.
    errno = 0;
    int nice = ::getpriority(PRIO_PROCESS, pid);
    info.priority_class = errno ? NORMAL_PRIORITY_CLASS : priority_class_for_nice(nice);
    return info;
}

std::string current_machine() { return canonical_text(core::machine_folder()); }

// ---------------------------------------------------------------- spawning

struct SpawnPlan {
    // path is the host file passed to execve. argv and env become its NULL-ended arrays, cwd is
    // empty to keep the current folder, and nice is empty to leave the priority as it is.
    std::string path;
    std::vector<std::string> argv;
    std::vector<std::string> env;
    std::string cwd;
    std::optional<int> nice;
    bool detached = false;
    bool no_console = false;
    int max_fd = 1024;  // the highest descriptor number to close when close_range is missing
};

// Variables that describe one start and must never pass on to a child.
bool is_private_variable(std::string_view entry) {
    // Each name carries its '=' so only exact variable names match.
    static const char* names[] = {"NUVEXA_MACHINE=", "NUVEXA_COMMAND_LINE=", "NUVEXA_SHOW_WINDOW=",
                                  "NUVEXA_SERVICE_NAME=", "NUVEXA_SERVICE_TOKEN="};
    for (const char* n : names)
        if (entry.compare(0, std::strlen(n), n) == 0) return true;
    return false;
}

std::vector<std::string> child_environment(const std::string& command_line, const StartOptions& o) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e)
        if (!is_private_variable(*e)) env.emplace_back(*e);
    std::vector<std::pair<std::string, std::string>> add = {
        {"NUVEXA_MACHINE", core::machine_folder().string()},
        {"NUVEXA_COMMAND_LINE", command_line},
        {"NUVEXA_SHOW_WINDOW", std::to_string(o.show_window)},
    };
    // The caller's variables come after the three set here, so a caller entry with one of those
    // names replaces it.
    add.insert(add.end(), o.environment.begin(), o.environment.end());
    for (auto& [name, value] : add) {
        std::string prefix = name + "=";
        // Every existing entry of that name is removed before the new one is appended, so the
        // environment holds one entry per name and the later one wins.
        std::erase_if(env, [&](const std::string& e) { return e.compare(0, prefix.size(), prefix) == 0; });
        env.push_back(prefix + value);
    }
    return env;
}

// Runs in the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void exec_child(const SpawnPlan& plan, char* const* argv, char* const* envp, int error_fd) {
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    // Handlers and ignored signals from the parent are reset to the default, and all signals are
    // unblocked, because the mask and ignored dispositions would otherwise carry into the program.
    // KILL and STOP cannot be changed, so they are skipped.
    for (int s = 1; s < NSIG; ++s)
        if (s != SIGKILL && s != SIGSTOP) ::sigaction(s, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    int err = 0;
    if (plan.no_console) {
        // If /dev/null cannot be opened, the standard streams are inherited unchanged.
        int null_fd = ::open("/dev/null", O_RDWR);
        if (null_fd >= 0) {
            ::dup2(null_fd, 0);
            ::dup2(null_fd, 1);
            ::dup2(null_fd, 2);
            if (null_fd > 2) ::close(null_fd);
        }
    }
    // A chdir failure is reported through the pipe exactly like an exec failure.
    if (!plan.cwd.empty() && ::chdir(plan.cwd.c_str()) != 0) err = errno;
    if (!err && plan.nice) {
        errno = 0;
        ::setpriority(PRIO_PROCESS, 0, *plan.nice);  // a refused raise still starts the program
    }
    // CLOSE_RANGE_CLOEXEC only marks descriptors, so error_fd stays open until execve succeeds. A
    // failed exec can therefore still report its errno.
    if (!err) {
        // Nothing of the caller is inherited but the three standard streams
        // (kernels without close_range: every descriptor marked one by one).
        if (::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */) != 0)
            for (int fd = 3; fd <= plan.max_fd; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::execve(plan.path.c_str(), argv, envp);
        err = errno;
    }
    // The parent reads this errno; the exit status 127 is not read back.
    ssize_t w = ::write(error_fd, &err, sizeof err);
    (void)w;
    ::_exit(127);
}

struct Spawned {
    pid_t pid = -1;
    // error holds a Windows error code, and pid is -1 whenever error is set.
    long error = 0;
};

// Reads one 32-bit value from a pipe; false at its end.
bool read_int(int fd, int32_t& v) { return core::read_exactly(fd, &v, sizeof v); }

Spawned spawn(const SpawnPlan& plan) {
    std::vector<char*> argv;
    // The arrays are built before fork so the child needs no allocation, which is not
    // async-signal-safe. The strings stay owned by plan throughout.
    for (auto& a : plan.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : plan.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    // `fds` carries the exec error of the program; `pid_fds` (detached
    // starts) the id of the program from the intermediate child, on a pipe
    // of its own, so the two never mix.
    int fds[2];
    int pid_fds[2] = {-1, -1};
    // With O_CLOEXEC a successful exec closes the write end, so the parent reading end-of-file
    // means the program started.
    if (::pipe2(fds, O_CLOEXEC) != 0) return Spawned{-1, errno_to_error(errno)};
    if (plan.detached && ::pipe2(pid_fds, O_CLOEXEC) != 0) {
        int e = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        return Spawned{-1, errno_to_error(e)};
    }
    // Each end is set to -1 once closed, so a second call closes nothing.
    auto close_pid_pipe = [&] {
        for (int& fd : pid_fds) {
            if (fd >= 0) ::close(fd);
            fd = -1;
        }
    };
    pid_t pid = ::fork();
    if (pid < 0) {
        int e = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        close_pid_pipe();
        return Spawned{-1, errno_to_error(e)};
    }
    if (pid == 0) {
        ::close(fds[0]);
        // For a detached start, the first child begins a new session, forks the program's process,
        // reports its pid and exits. The program therefore runs in the new session and is not a
        // child of this process.
        if (plan.detached) {
            ::close(pid_fds[0]);
            ::setsid();
            pid_t grandchild = ::fork();
            if (grandchild < 0) {
                // A failed fork is reported as -1 followed by the errno, two values the parent
                // reads in that order.
                int32_t report[2] = {-1, errno};
                ssize_t w = ::write(pid_fds[1], report, sizeof report);
                (void)w;
                ::_exit(127);
            }
            if (grandchild > 0) {
                int32_t p = grandchild;
                ssize_t w = ::write(pid_fds[1], &p, sizeof p);
                (void)w;
                ::_exit(0);
            }
        }
        exec_child(plan, argv.data(), envp.data(), fds[1]);
    }
    ::close(fds[1]);
    // The parent's copies of the write ends must be closed, or the reads below would never see end
    // of file.
    if (pid_fds[1] >= 0) {
        ::close(pid_fds[1]);
        pid_fds[1] = -1;
    }
    Spawned result;
    result.pid = pid;
    if (plan.detached) {
        int32_t grandchild = -1;
        // For a report {-1, 12} the parent reads -1, then 12, and returns that errno mapped. A
        // plain pid is followed by end of file.
        bool have = read_int(pid_fds[0], grandchild);
        int32_t fork_error = 0;
        if (have && grandchild <= 0) read_int(pid_fds[0], fork_error);
        close_pid_pipe();
        int status = 0;
        // The intermediate child exits right after reporting and is reaped here.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (!have || grandchild <= 0) {
            ::close(fds[0]);
            // Without a pid, and with no errno sent, error 31 is returned.
            return Spawned{-1, fork_error ? errno_to_error(fork_error) : 31};
        }
        result.pid = grandchild;
    }
    int32_t exec_error = 0;
    // Any value read is an exec failure. Only a direct child is waited for here, since a detached
    // program is not this process's child.
    if (read_int(fds[0], exec_error)) {
        result.error = errno_to_error(exec_error);
        if (!plan.detached) {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        result.pid = -1;
    }
    ::close(fds[0]);
    return result;
}

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    // Without pidfd_open, at build time or in the running kernel, -1 is returned and wait falls
    // back to sleeping and checking.
    long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        return static_cast<int>(fd);
    }
#endif
    return -1;
}

std::optional<std::string> own_program_folder() {
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    // The folder of the running binary in Windows form; no Windows form means no folder to search.
    std::string w = core::to_windows_path(exe.parent_path());
    if (w.empty()) return std::nullopt;
    return w;
}

bool has_extension(std::string_view windows_path) {
    auto slash = windows_path.find_last_of("\\/");
    auto name = slash == std::string_view::npos ? windows_path : windows_path.substr(slash + 1);
    // Only the last path item is checked: "C:\dir.x\tool" has no extension.
    return name.find('.') != std::string_view::npos;
}

std::string join_folder(std::string folder, std::string_view name) {
    // A separator is added only when missing: "C:\" and "x" give "C:\x".
    if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder.push_back('\\');
    return folder + std::string(name);
}

}  // namespace

// ------------------------------------------------------------- last error

long GetLastError() { return t_last_error; }
void SetLastError(long error) { t_last_error = error; }

// ------------------------------------------------------- priority classes

std::optional<int> nice_for_priority_class(uint32_t c) {
    switch (c) {
        // Each value maps back to its class through priority_class_for_nice.
        case IDLE_PRIORITY_CLASS: return 19;
        case BELOW_NORMAL_PRIORITY_CLASS: return 10;
        case NORMAL_PRIORITY_CLASS: return 0;
        case ABOVE_NORMAL_PRIORITY_CLASS: return -5;
        case HIGH_PRIORITY_CLASS: return -10;
        case REALTIME_PRIORITY_CLASS: return -20;
        default: return std::nullopt;
    }
}

uint32_t priority_class_for_nice(int nice) {
    // Ranges: 15 and up idle, 1 to 14 below normal, 0 normal, -1 to -7 above normal, -8 to -14
    // high, lower still realtime. Nice 5 gives BELOW_NORMAL_PRIORITY_CLASS, and -10 gives
    // HIGH_PRIORITY_CLASS.
    if (nice >= 15) return IDLE_PRIORITY_CLASS;
    if (nice >= 1) return BELOW_NORMAL_PRIORITY_CLASS;
    if (nice == 0) return NORMAL_PRIORITY_CLASS;
    if (nice >= -7) return ABOVE_NORMAL_PRIORITY_CLASS;
    if (nice >= -14) return HIGH_PRIORITY_CLASS;
    return REALTIME_PRIORITY_CLASS;
}

int32_t base_priority(uint32_t c) {
    switch (c) {
        case IDLE_PRIORITY_CLASS: return 4;
        case BELOW_NORMAL_PRIORITY_CLASS: return 6;
        case ABOVE_NORMAL_PRIORITY_CLASS: return 10;
        case HIGH_PRIORITY_CLASS: return 13;
        case REALTIME_PRIORITY_CLASS: return 24;
        // NORMAL_PRIORITY_CLASS and any unknown class give 8.
        default: return 8;
    }
}

// ------------------------------------------------------------------ the list

std::string image_name(std::string_view program_path) {
    // Both separators count: "C:\bin\tool" gives "tool.exe", while "x.EXE" stays as it is.
    auto slash = program_path.find_last_of("\\/");
    std::string name(slash == std::string_view::npos ? program_path : program_path.substr(slash + 1));
    if (!ends_with_ci(name, ".exe")) name += ".exe";
    return name;
}

std::vector<ProcessInfo> list_processes() {
    std::vector<ProcessInfo> out;
    const std::string machine = current_machine();
    const std::string def = default_machine_folder();
    std::error_code ec;
    std::vector<uint32_t> pids;
    // The error_code form ends the walk quietly on an error. Non-numeric entries such as "self"
    // are skipped.
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string n = it->path().filename().string();
        if (n.empty() || n.find_first_not_of("0123456789") != std::string::npos) continue;
        pids.push_back(static_cast<uint32_t>(std::strtoul(n.c_str(), nullptr, 10)));
    }
    // Sorting makes the list come out in ascending pid order.
    std::sort(pids.begin(), pids.end());
    for (uint32_t pid : pids)
        if (auto info = describe(pid, machine, def)) out.push_back(std::move(*info));
    return out;
}

std::optional<ProcessInfo> process_info(uint32_t pid) {
    return describe(pid, current_machine(), default_machine_folder());
}

uint32_t current_process_id() { return static_cast<uint32_t>(::getpid()); }

uint64_t process_start_time(uint32_t pid) { return detail::process_start_time(pid); }

bool process_running(uint32_t pid, uint64_t start_time) { return detail::process_alive(pid, start_time); }

// The exit-code parameter is unnamed and unused.
bool terminate_process(uint32_t pid, uint32_t) {
    // Only processes of this machine can be reached.
    if (pid == 0 || !process_info(pid)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (::kill(static_cast<pid_t>(pid), SIGKILL) != 0) {
        SetLastError(errno_to_error(errno));
        return false;
    }
    return true;
}

bool set_priority_class(uint32_t pid, uint32_t priority_class) {
    auto nice = nice_for_priority_class(priority_class);
    if (!nice) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (!process_info(pid)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // The nice value belongs to each thread on Linux: set every one.
    std::error_code ec;
    bool any = false;
    // Each entry under task is a thread id, and each one gets the nice value.
    for (fs::directory_iterator t("/proc/" + std::to_string(pid) + "/task", ec), end; !ec && t != end;
         t.increment(ec)) {
        id_t tid = static_cast<id_t>(std::strtoul(t->path().filename().c_str(), nullptr, 10));
        if (::setpriority(PRIO_PROCESS, tid, *nice) != 0) {
            if (errno == ESRCH) continue;  // the thread ended meanwhile
            SetLastError(errno_to_error(errno));
            return false;
        }
        any = true;
    }
    // No thread set, because all ended or the listing failed, counts as an invalid process.
    if (!any) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return true;
}

uint32_t get_priority_class(uint32_t pid) {
    if (is_gone(read_stat(pid))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // errno is cleared because -1 is a valid nice value.
    errno = 0;
    int nice = ::getpriority(PRIO_PROCESS, pid);
    if (errno) {
        SetLastError(errno_to_error(errno));
        return 0;
    }
    return priority_class_for_nice(nice);
}

// ---------------------------------------------------------- resolving programs

std::optional<ResolvedProgram> resolve_program(std::string_view item) {
    if (item.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return std::nullopt;
    }
    // A separator anywhere, or a drive form such as "C:tool", makes the item a path used as is.
    const bool has_folder = item.find_first_of("\\/") != std::string_view::npos ||
                            (item.size() >= 2 && item[1] == ':');
    std::vector<std::string> places;
    if (has_folder) {
        places.emplace_back(item);
    } else {
        // Search order: the running binary's folder, the current folder, System32, then the
        // Windows folder. The first existing file wins.
        if (auto own = own_program_folder()) places.push_back(join_folder(*own, item));
        places.push_back(join_folder(core::current_directory(), item));
        places.push_back(join_folder(core::windows_directory() + "\\System32", item));
        places.push_back(join_folder(core::windows_directory(), item));
    }
    const bool with_extension = has_extension(item);
    const std::string ext = [&] {
        if (!with_extension) return std::string();
        auto slash = item.find_last_of("\\/");
        auto name = slash == std::string_view::npos ? item : item.substr(slash + 1);
        // The extension is lowercased from the last dot: "Setup.EXE" gives ".exe".
        return lower(name.substr(name.find_last_of('.')));
    }();
    for (const auto& place : places) {
        std::vector<std::string> variants{place};
        // "tool.exe" also tries "tool", four characters shorter, so a host program without an
        // extension is found.
        if (ext == ".exe") variants.push_back(place.substr(0, place.size() - 4));
        // A name without an extension is tried as is and then with ".exe".
        if (!with_extension) variants.push_back(place + ".exe");
        for (const auto& v : variants) {
            fs::path host = core::to_host_path(v);
            std::error_code ec;
            if (!fs::is_regular_file(host, ec)) continue;
            ResolvedProgram r;
            r.host_path = host.string();
            r.windows_path = core::to_windows_path(host);
            // Batch files are refused only once found, so a missing one still gives
            // ERROR_FILE_NOT_FOUND.
            if (ext == ".bat" || ext == ".cmd") {
                // Batch files need a command interpreter, which this machine
                // does not run.
                SetLastError(ERROR_BAD_EXE_FORMAT);
                return std::nullopt;
            }
            // A file with another extension is still returned, with is_program false, and create
            // turns that into ERROR_BAD_EXE_FORMAT.
            r.is_program = ext == ".exe" || ext == ".com" || (ext.empty() && ::access(host.c_str(), X_OK) == 0);
            return r;
        }
    }
    std::error_code ec;
    // ERROR_PATH_NOT_FOUND is used only when a folder was given and it does not exist.
    SetLastError(has_folder && !fs::is_directory(core::to_host_path(std::string(item)).parent_path(), ec)
                     ? ERROR_PATH_NOT_FOUND
                     : ERROR_FILE_NOT_FOUND);
    return std::nullopt;
}

// ------------------------------------------------------------------ Process

struct Process::State {
    pid_t pid = -1;
    int pidfd = -1;
    // child is true only for non-detached starts, the only processes this one can reap with
    // waitpid.
    bool child = false;
    bool reaped = false;
    int status = 0;
    // Read right after the start; it stays 0 when unreadable, and then only the pid is checked.
    unsigned long long start_time = 0;
    std::optional<uint32_t> terminated_with;
    // m guards reaped, status and terminated_with across wait, exit_code and terminate.
    std::mutex m;

    ~State() {
        if (pidfd >= 0) ::close(pidfd);
        if (child && !reaped && pid > 0) {
            int st = 0;
            // waitpid returning 0 means the child still runs; any other result has already reaped
            // it or found it gone.
            if (::waitpid(pid, &st, WNOHANG) == 0) {
                // Still running: reap it once it ends, so no dead entry stays.
                pid_t p = pid;
                std::thread([p] {
                    int s = 0;
                    while (::waitpid(p, &s, 0) < 0 && errno == EINTR) {
                    }
                }).detach();
            }
        }
    }

    // Reaps a child without blocking; true once it has ended.
    bool try_reap() {
        if (reaped) return true;
        if (!child) return false;
        int st = 0;
        pid_t r = ::waitpid(pid, &st, WNOHANG);
        if (r == pid) {
            reaped = true;
            status = st;
            return true;
        }
        if (r < 0 && errno == ECHILD) {
            // ECHILD here means no child of that pid exists any more.
            reaped = true;  // reaped elsewhere; the status is lost
            status = 0;
            return true;
        }
        return false;
    }

    bool ended() {
        if (child) return try_reap();
        // A process that is not a child cannot be waited for, so liveness is judged from /proc
        // with the start time guarding against a reused pid.
        return !alive(static_cast<uint32_t>(pid), start_time);
    }
};

Process::Process() = default;
Process::~Process() = default;
Process::Process(Process&&) noexcept = default;
Process& Process::operator=(Process&&) noexcept = default;

Process Process::create(std::string_view command_line, const StartOptions& options) {
    Process p;
    auto argv = parse_command_line(command_line);
    if (argv.empty()) {
        p.error_ = ERROR_FILE_NOT_FOUND;
        SetLastError(p.error_);
        return p;
    }
    auto resolved = resolve_program(argv[0]);
    if (!resolved) {
        p.error_ = GetLastError();
        return p;
    }
    if (!resolved->is_program) {
        p.error_ = ERROR_BAD_EXE_FORMAT;
        SetLastError(p.error_);
        return p;
    }
    // The child's argv[0] is the host path, while the original text is passed on as the command
    // line.
    argv[0] = resolved->host_path;
    return start(resolved->host_path, argv, std::string(command_line), options);
}

Process Process::create_host(const std::string& host_program, const std::vector<std::string>& argv,
                             const StartOptions& options) {
    std::vector<std::string> items = argv;
    // Only the command-line text gets the Windows path; the argv handed to the program is
    // unchanged.
    if (!items.empty()) items[0] = windows_or_host(items[0]);
    return start(host_program, argv, build_command_line(items), options);
}

Process Process::start(const std::string& host_program, const std::vector<std::string>& argv,
                       const std::string& command_line, const StartOptions& options) {
    Process p;
    SpawnPlan plan;
    try {
        plan.path = host_program;
        plan.argv = argv;
        // An empty argv gets the program path as its only item.
        if (plan.argv.empty()) plan.argv.push_back(host_program);
        plan.env = child_environment(command_line, options);
        if (!options.current_directory.empty()) {
            fs::path cwd = core::to_host_path(options.current_directory);
            std::error_code ec;
            if (!fs::is_directory(cwd, ec)) {
                p.error_ = ERROR_PATH_NOT_FOUND;  // CreateProcess: ERROR_DIRECTORY
                SetLastError(p.error_);
                return p;
            }
            plan.cwd = cwd.string();
        }
        const uint32_t classes = IDLE_PRIORITY_CLASS | NORMAL_PRIORITY_CLASS | HIGH_PRIORITY_CLASS |
                                 REALTIME_PRIORITY_CLASS | BELOW_NORMAL_PRIORITY_CLASS |
                                 ABOVE_NORMAL_PRIORITY_CLASS;
        // Only a single class bit gives a nice value. A mix such as IDLE|HIGH matches no case in
        // nice_for_priority_class, so the priority is left unchanged.
        if (uint32_t c = options.creation_flags & classes) plan.nice = nice_for_priority_class(c);
        plan.detached = options.detached;
        plan.no_console = options.no_console;
        rlimit files{};
        // The fallback loop goes up to the soft descriptor limit, capped at 1 << 20 (1048576). An
        // unlimited or unreadable limit keeps 1024.
        if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
            plan.max_fd = static_cast<int>(std::min<rlim_t>(files.rlim_cur, 1 << 20));
    } catch (...) {
        // Allocation failures while building the plan end up here.
        p.error_ = ERROR_NOT_ENOUGH_MEMORY;
        SetLastError(p.error_);
        return p;
    }
    Spawned s = spawn(plan);
    if (s.pid <= 0) {
        p.error_ = s.error ? s.error : ERROR_FILE_NOT_FOUND;
        SetLastError(p.error_);
        return p;
    }
    auto st = std::make_shared<State>();
    st->pid = s.pid;
    // A detached program is not this process's child, so it is watched through /proc instead of
    // waitpid.
    st->child = !options.detached;
    st->pidfd = open_pidfd(s.pid);
    if (auto stat = read_stat(static_cast<uint32_t>(s.pid))) st->start_time = stat->start_time;
    p.state_ = std::move(st);
    return p;
}

Process Process::open(uint32_t pid) {
    Process p;
    auto info = process_info(pid);
    auto stat = read_stat(pid);
    // The process must belong to this machine and still be running.
    if (!info || is_gone(stat)) {
        p.error_ = ERROR_INVALID_PARAMETER;
        SetLastError(p.error_);
        return p;
    }
    auto st = std::make_shared<State>();
    st->pid = static_cast<pid_t>(pid);
    st->child = false;
    st->pidfd = open_pidfd(st->pid);
    st->start_time = stat->start_time;
    p.state_ = std::move(st);
    return p;
}

bool Process::valid() const { return state_ != nullptr; }
uint32_t Process::id() const { return state_ ? static_cast<uint32_t>(state_->pid) : 0; }

uint32_t Process::wait(uint32_t timeout_ms) {
    if (!state_) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    State& s = *state_;
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        {
            // Held only for the check, so terminate() from another thread
            // is not kept waiting.
            std::lock_guard<std::mutex> l(s.m);
            if (s.ended()) return WAIT_OBJECT_0;
        }
        // With a timeout of 0, one check of ended() is made and then WAIT_TIMEOUT is returned,
        // which makes running() a single non-blocking test.
        int slice = 20;
        if (timeout_ms != INFINITE) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
            if (left <= 0) return WAIT_TIMEOUT;
            slice = static_cast<int>(std::min<long long>(left, 20));
        }
        // The pidfd becomes readable when the process ends, so poll wakes early. An INFINITE wait
        // still wakes every second to check again. Without a pidfd the loop sleeps at most 10 ms a
        // round.
        if (s.pidfd >= 0) {
            struct pollfd pfd{s.pidfd, POLLIN, 0};
            ::poll(&pfd, 1, timeout_ms == INFINITE ? 1000 : slice);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(slice, 10)));
        }
    }
}

bool Process::running() { return wait(0) == WAIT_TIMEOUT; }

uint32_t Process::exit_code() {
    if (!state_) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    State& s = *state_;
    std::lock_guard<std::mutex> l(s.m);
    if (!s.ended()) return STILL_ACTIVE;
    // A code given to terminate() wins over the status the kill itself produced.
    if (s.terminated_with) return *s.terminated_with;
    // The exit status of a process that is not a child cannot be collected, so it reads 0.
    if (!s.child) return 0;
    if (WIFEXITED(s.status)) return static_cast<uint32_t>(WEXITSTATUS(s.status));
    // A child ended by a signal reports 1.
    if (WIFSIGNALED(s.status)) return 1;
    return 0;
}

bool Process::terminate(uint32_t code) {
    if (!state_) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    State& s = *state_;
    std::lock_guard<std::mutex> l(s.m);
    if (s.ended()) {
        SetLastError(ERROR_ACCESS_DENIED);  // as for a process that has already ended
        return false;
    }
    if (::kill(s.pid, SIGKILL) != 0) {
        SetLastError(errno_to_error(errno));
        return false;
    }
    // Recorded only after the kill succeeds, so exit_code reports it.
    s.terminated_with = code;
    return true;
}

void Process::close() { state_.reset(); }

// --------------------------------------------------------- own command line

std::string get_command_line() {
    auto argv = split_nul(read_file("/proc/self/cmdline"));
    // The inherited text is used only when its arguments after the first match this process's own.
    // A program that received the variable but was started with other arguments falls back to
    // /proc.
    if (const char* cl = std::getenv("NUVEXA_COMMAND_LINE")) {
        auto parsed = parse_command_line(cl);
        // Only when it still describes this process (a program started by
        // other means may have inherited it).
        if (parsed.size() == argv.size() && std::equal(parsed.begin() + (parsed.empty() ? 0 : 1), parsed.end(),
                                                      argv.begin() + (argv.empty() ? 0 : 1)))
            return cl;
    }
    if (argv.empty()) return {};
    // The first item is shown in Windows form when it has one.
    argv[0] = windows_or_host(argv[0]);
    return build_command_line(argv);
}

std::string get_command_arguments() { return arguments_text(get_command_line()); }

}  // namespace platform::system

namespace platform::system::detail {

unsigned long long process_start_time(uint32_t pid) {
    auto st = read_stat(pid);
    return is_gone(st) ? 0 : st->start_time;
}

// Pid 0 is never treated as running.
bool process_alive(uint32_t pid, unsigned long long start_time) { return pid != 0 && alive(pid, start_time); }

std::string lower(std::string_view s) { return platform::system::lower(s); }

// Sizes are compared first so unequal lengths skip the lowercasing.
bool iequals(std::string_view a, std::string_view b) { return a.size() == b.size() && lower(a) == lower(b); }

std::vector<std::string> split_nul(const std::string& s) {
    std::vector<std::string> out;
    size_t start = 0;
    // A final NUL adds no empty entry, but two in a row do: "a\0\0b" gives a, "", b.
    while (start < s.size()) {
        size_t end = s.find('\0', start);
        if (end == std::string::npos) end = s.size();
        out.push_back(s.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

bool is_this_machine(std::string_view name) {
    while (!name.empty() && name.front() == '\\') name.remove_prefix(1);
    // Any number of leading backslashes is dropped, so "\\HOST" is compared as "HOST".
    return name.empty() || name == "." || iequals(name, "localhost") || iequals(name, core::computer_name());
}

}  // namespace platform::system::detail
