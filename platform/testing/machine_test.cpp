/*
 * Gives each test its own machine folder and fake clock, and starts the project's programs as
 * child processes. ScopedMachine makes a temporary folder, exports it through NUVEXA_MACHINE so
 * children find it, and hands it to core; MachineTest creates one in SetUp and installs the fake
 * clock, and TearDown undoes both in reverse. run_program and BackgroundProgram share spawn, which
 * passes the current environment, so a ScopedEnvironment made before them reaches the child.
 * built_binary finds a program under the build folder and program_named copies one into the
 * machine folder; eventually, run_tool and quoted are helpers for the tests themselves.
 */
#include "platform/testing/machine_test.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>
#include <string>

#include "platform/core/core.h"

// The process environment, passed to posix_spawn so children see variables the test has set.
extern char** environ;

namespace platform::testing {

namespace fs = std::filesystem;

ScopedMachine::ScopedMachine() {
    // mkdtemp replaces the XXXXXX in place, so it needs the writable buffer of the string.
    std::string tmpl = (fs::temp_directory_path() / "nuvexa-machine-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    folder_ = tmpl;
    if (const char* old = std::getenv("NUVEXA_MACHINE")) {
        had_env_ = true;
        old_env_ = old;
    }
    // The overwrite flag replaces any outer value; the old one was saved above so the destructor
    // can put it back.
    setenv("NUVEXA_MACHINE", folder_.c_str(), 1);
    platform::core::set_machine_folder(folder_);
}

ScopedMachine::~ScopedMachine() {
    if (had_env_)
        setenv("NUVEXA_MACHINE", old_env_.c_str(), 1);
    else
        unsetenv("NUVEXA_MACHINE");
    // Any value, even an empty one, keeps the folder for inspection after the test.
    if (!std::getenv("NUVEXA_KEEP_MACHINE")) {
        std::error_code ec;
        // The error_code form keeps the destructor from throwing when removal fails.
        fs::remove_all(folder_, ec);
    }
}

fs::path ScopedMachine::host(const std::string& windows_path) const {
    return platform::core::to_host_path(windows_path);
}

void MachineTest::SetUp() {
    machine_ = std::make_unique<ScopedMachine>();
    // The fake clock is installed only once the machine exists; TearDown undoes the two in reverse
    // order.
    platform::core::set_clock(&fake_clock);
}

void MachineTest::TearDown() {
    platform::core::set_clock(nullptr);
    machine_.reset();
}

fs::path build_dir() {
    // A set, non-empty NUVEXA_BUILD_DIR overrides the search; an empty one is ignored.
    if (const char* b = std::getenv("NUVEXA_BUILD_DIR"); b && *b) return b;
    // tests live in <build>/tests
    char buf[4096];
    // readlink does not add a terminating zero, so one byte is kept for it; two parent_path steps
    // go from the test executable up to the build folder.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) {
        buf[n] = 0;
        return fs::path(buf).parent_path().parent_path();
    }
    // When the executable's path cannot be read, the working folder is taken as the build folder.
    return fs::current_path();
}

fs::path built_binary(const std::string& name) {
    // The suite's programs and libraries are in bin/; programs made only for
    // tests are in tests/.
    fs::path bin = build_dir() / "bin" / name;
    std::error_code ec;
    if (fs::exists(bin, ec)) return bin;
    fs::path tests = build_dir() / "tests" / name;
    // When neither exists the bin path is returned, so the later failure to run names that path.
    return fs::exists(tests, ec) ? tests : bin;
}

fs::path program_named(const std::string& built, const std::string& name) {
    const fs::path folder = platform::core::machine_folder() / "programs";
    fs::create_directories(folder);
    const fs::path copy = folder / name;
    // Overwriting lets a test call this twice with the same name.
    fs::copy_file(built_binary(built), copy, fs::copy_options::overwrite_existing);
    return copy;
}

namespace {

// Starts `program` with `args` and the test's environment, its standard
// output and error going to `out` (and `unused` closed in it); 0 when it
// could not be started.
pid_t spawn(const fs::path& program, const std::vector<std::string>& args, int out, int unused = -1) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output and error share one descriptor, so their writes keep the order they were
    // made in.
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, out, 2);
    if (unused >= 0) posix_spawn_file_actions_addclose(&actions, unused);
    std::vector<std::string> all{program.string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of all, so all must outlive the posix_spawn call.
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // 0 signals failure, so callers test pid > 0.
    return rc == 0 ? pid : 0;
}

}  // namespace

ProgramOutput run_program(const fs::path& program, const std::vector<std::string>& args) {
    ProgramOutput r;
    int pipefd[2];
    // When no pipe can be made, the result keeps exit_code -1 and no output.
    if (pipe(pipefd) != 0) return r;
    const pid_t pid = spawn(program, args, pipefd[1], pipefd[0]);
    const int rc = pid > 0 ? 0 : 1;
    // The parent's write end is closed first, so read reaches end of file once every process
    // holding the write end, the child and any it started, has closed it.
    close(pipefd[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(n));
    close(pipefd[0]);
    // A program that never started is not waited for; exit_code stays -1.
    if (rc != 0) return r;
    int status = 0;
    // waitpid is retried only when a signal interrupted it.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A program ended by a signal gives -1.
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

BackgroundProgram::BackgroundProgram(const fs::path& program, const std::vector<std::string>& args) {
    // mkstemp replaces the X's in place, so the name must be a writable array; the file is kept
    // for output() and removed in the destructor.
    char name[] = "/tmp/nuvexa-background-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return;
    output_ = name;
    const pid_t pid = spawn(program, args, fd);
    if (pid > 0) pid_ = pid;
    // The child has its own copy of the descriptor, so the parent's is no longer needed.
    close(fd);
}

bool eventually(const std::function<bool()>& done, int seconds) {
    // Bounded by the clock, not by a count of polls: on a busy machine a
    // poll (often a look at processes or files) may take longer than the
    // pause between two.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // One last look after the deadline counts a condition that became true during the final pause.
    return done();
}

BackgroundProgram::~BackgroundProgram() {
    kill();
    std::error_code ec;
    if (!output_.empty()) fs::remove(output_, ec);
}

std::string BackgroundProgram::output() const {
    std::ifstream f(output_, std::ios::binary);
    // Reads the whole file as it stands; empty when nothing was written or the file cannot be
    // opened.
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool BackgroundProgram::kill() {
    if (pid_ <= 0) return false;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return true;
}

int BackgroundProgram::wait(int seconds) {
    return wait_until(std::chrono::steady_clock::now() + std::chrono::seconds(seconds));
}

int BackgroundProgram::wait_until(std::chrono::steady_clock::time_point deadline) {
    if (pid_ <= 0) return -1;
    int status = 0;
    bool ended = false;
    do {
        // Polled with WNOHANG every 50 ms until the child ends or the deadline passes.
        ended = waitpid(pid_, &status, WNOHANG) == pid_;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (!ended && std::chrono::steady_clock::now() < deadline);
    // One last check after the deadline, so a child that ended during the final pause is not
    // killed.
    if (!ended) ended = waitpid(pid_, &status, WNOHANG) == pid_;
    if (!ended) {
        kill();
        return -1;
    }
    pid_ = -1;
    // Example: a child killed by SIGKILL, signal 9, gives 137, as a shell would report it.
    return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

namespace {
void set_environment(const std::string& name, const std::optional<std::string>& value) {
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
}
}  // namespace

ScopedEnvironment::ScopedEnvironment(std::vector<std::pair<std::string, std::optional<std::string>>> values) {
    for (auto& [name, value] : values) {
        const char* old = std::getenv(name.c_str());
        // The value before the change is saved, or nullopt when the variable was unset.
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        set_environment(name, value);
    }
}

ScopedEnvironment::~ScopedEnvironment() {
    // Restored in reverse, so a name listed twice gets its original value back last. Example with
    // A unset and {A=1, A=2}: saved holds (A, none) then (A, "1"); A is set to "1", then removed.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) set_environment(it->first, it->second);
}

std::string run_tool(const std::string& command, int* status) {
    std::string out;
    // "2>&1" is appended so standard error is captured in the same text.
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // pclose gives the command's wait status, not its bare exit code.
    const int rc = ::pclose(p);
    if (status) *status = rc;
    return out;
}

std::string quoted(const std::string& s) {
    std::string r = "'";
    // Each single quote becomes '\'' (close the quote, an escaped quote, reopen), so "it's" gives
    // 'it'\''s'.
    for (char c : s) r += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return r + "'";
}

}  // namespace platform::testing
