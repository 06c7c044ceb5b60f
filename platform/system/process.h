// Processes of the machine: list, start from a Windows command line, wait,
// exit code, terminate, priority classes; the last-error value of this
// layer's calls.
//
// A process belongs to the machine whose folder its environment names
// (NUVEXA_MACHINE; none = the default machine), so tests that run side by
// side each see only their own processes. The calling process always
// belongs to the current machine.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::system {

// ------------------------------------------------------------ error codes

constexpr long ERROR_SUCCESS = 0;
constexpr long ERROR_FILE_NOT_FOUND = 2;
constexpr long ERROR_PATH_NOT_FOUND = 3;
constexpr long ERROR_ACCESS_DENIED = 5;
constexpr long ERROR_INVALID_HANDLE = 6;
constexpr long ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr long ERROR_INVALID_DATA = 13;
constexpr long ERROR_NOT_SUPPORTED = 50;
constexpr long ERROR_INVALID_PARAMETER = 87;
constexpr long ERROR_INSUFFICIENT_BUFFER = 122;
constexpr long ERROR_INVALID_NAME = 123;
constexpr long ERROR_PROC_NOT_FOUND = 127;
constexpr long ERROR_ALREADY_EXISTS = 183;
constexpr long ERROR_BAD_EXE_FORMAT = 193;

// GetLastError / SetLastError for the calls of this layer (per thread).
long GetLastError();
void SetLastError(long error);

// ------------------------------------------------------- priority classes

constexpr uint32_t NORMAL_PRIORITY_CLASS = 0x20;          // 32
constexpr uint32_t IDLE_PRIORITY_CLASS = 0x40;            // 64
constexpr uint32_t HIGH_PRIORITY_CLASS = 0x80;            // 128
constexpr uint32_t REALTIME_PRIORITY_CLASS = 0x100;       // 256
constexpr uint32_t BELOW_NORMAL_PRIORITY_CLASS = 0x4000;  // 16384
constexpr uint32_t ABOVE_NORMAL_PRIORITY_CLASS = 0x8000;  // 32768

// The nice value a priority class maps to (nullopt: not a priority class).
std::optional<int> nice_for_priority_class(uint32_t priority_class);
// The priority class a nice value falls in.
uint32_t priority_class_for_nice(int nice);
// The base priority of a class (4 idle, 6 below normal, 8 normal, 10 above
// normal, 13 high, 24 realtime).
int32_t base_priority(uint32_t priority_class);

// -------------------------------------------------------------- the list

struct ProcessInfo {
    uint32_t process_id = 0;
    uint32_t parent_process_id = 0;
    std::string caption;          // image name, "creator.exe"
    std::string executable_path;  // Windows path inside the machine, else the host path
    std::string command_line;     // program and arguments, Windows-quoted
    std::string owner;            // the user the process runs as
    uint32_t priority_class = NORMAL_PRIORITY_CLASS;
};

// The machine's running processes (ended ones and kernel threads left out),
// by ascending id.
std::vector<ProcessInfo> list_processes();
// One process of the machine.
std::optional<ProcessInfo> process_info(uint32_t pid);
// GetCurrentProcessId.
uint32_t current_process_id();

// When a running process started, as the kernel counts it; 0 when no
// process runs under that id. An id with its start time names one process
// for good, as ended processes' ids are given to new ones. Any process of
// the host counts, whatever machine it belongs to.
uint64_t process_start_time(uint32_t pid);
// True while the process with that id and start time runs (a start time of
// 0 accepts any process with that id).
bool process_running(uint32_t pid, uint64_t start_time);

// The image name of a host program path: its file name, ".exe" appended
// unless it ends in ".exe" (any case).
std::string image_name(std::string_view program_path);

// TerminateProcess by id (SIGKILL), for processes of this machine. False
// with GetLastError() set when there is no such process of the machine
// (ERROR_INVALID_PARAMETER) or it may not be ended (ERROR_ACCESS_DENIED).
bool terminate_process(uint32_t pid, uint32_t exit_code = 0);
// SetPriorityClass by id (processes of this machine): every thread of the
// process gets the nice value.
bool set_priority_class(uint32_t pid, uint32_t priority_class);
// GetPriorityClass by id; 0 on failure.
uint32_t get_priority_class(uint32_t pid);

// ------------------------------------------------------ starting programs

constexpr uint32_t INFINITE = 0xFFFFFFFFu;
constexpr uint32_t WAIT_OBJECT_0 = 0;
constexpr uint32_t WAIT_TIMEOUT = 258;
constexpr uint32_t WAIT_FAILED = 0xFFFFFFFFu;
constexpr uint32_t STILL_ACTIVE = 259;

struct StartOptions {
    std::string current_directory;  // Windows folder; "" = the caller's
    int show_window = 1;            // window style handed to the program (SW_*)
    uint32_t creation_flags = 0;    // a priority class may be given here
    // Ends the bond to the caller: the program is not the caller's child
    // and keeps running on its own (Run without waiting, services). Such a
    // process can still be found, ended and waited for by its id.
    bool detached = false;
    // The program gets no standard streams of the caller (/dev/null in
    // their place), as a service has no console.
    bool no_console = false;
    // Environment additions ("NAME", "value").
    std::vector<std::pair<std::string, std::string>> environment;
};

// Where a Windows program item of a command line leads on the host.
struct ResolvedProgram {
    std::string host_path;     // the program or document on the host
    std::string windows_path;  // its Windows path ("" outside the machine)
    bool is_program = false;   // false: a document to open with its associated program
};
// Finds the program item of a command line: a path is mapped into the
// machine (".exe" is tried with and without, "name" also as "name.exe"); a
// bare name is looked for in the caller's own folder, the current folder,
// C:\Windows\System32 and C:\Windows. nullopt with GetLastError() set when
// nothing is found.
std::optional<ResolvedProgram> resolve_program(std::string_view program_item);

// A handle to a process.
class Process {
public:
    Process();
    ~Process();
    Process(Process&&) noexcept;
    Process& operator=(Process&&) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // CreateProcess: starts the program of a Windows command line directly,
    // with the parsed arguments; no handle of the caller is inherited.
    // An invalid handle with error() set on failure.
    static Process create(std::string_view command_line, const StartOptions& options = {});
    // Starts a host program with an argument vector (argv[0] included).
    static Process create_host(const std::string& host_program, const std::vector<std::string>& argv,
                               const StartOptions& options = {});
    // OpenProcess: a handle to a running process of the machine.
    static Process open(uint32_t pid);

    bool valid() const;
    uint32_t id() const;
    long error() const { return error_; }

    // WaitForSingleObject: WAIT_OBJECT_0 once the process has ended,
    // WAIT_TIMEOUT after `timeout_ms` of real time. A process is a real
    // thing; its waits do not follow the fake clock of tests.
    uint32_t wait(uint32_t timeout_ms = INFINITE);
    bool running();
    // GetExitCodeProcess: STILL_ACTIVE while it runs; the exit status once
    // it ended (the code given to terminate() when this handle ended it; 1
    // when a signal ended it otherwise; 0 when the status cannot be known).
    uint32_t exit_code();
    // TerminateProcess.
    bool terminate(uint32_t exit_code = 0);
    // CloseHandle (the process goes on).
    void close();

private:
    static Process start(const std::string& host_program, const std::vector<std::string>& argv,
                         const std::string& command_line, const StartOptions& options);
    struct State;
    std::shared_ptr<State> state_;
    long error_ = 0;
};

// ---------------------------------------------------- the program's command line

// The Windows command line the current process was started with
// (GetCommandLine): the one handed over by Process::create, else one built
// from the process's arguments.
std::string get_command_line();
// The argument text of that command line (the text after the program item).
std::string get_command_arguments();

}  // namespace platform::system
