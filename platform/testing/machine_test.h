// Test support: every test gets a machine folder of its own and a fake clock.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/clock.h"

namespace platform::testing {

// Creates a fresh, empty machine folder under the system's temporary folder
// and points the process (and, through NUVEXA_MACHINE, its children) at it.
// The folder is removed when the scope ends unless NUVEXA_KEEP_MACHINE is set.
class ScopedMachine {
public:
    ScopedMachine();
    ~ScopedMachine();
    ScopedMachine(const ScopedMachine&) = delete;
    ScopedMachine& operator=(const ScopedMachine&) = delete;
    const std::filesystem::path& folder() const { return folder_; }
    // Host path of a Windows path inside this machine.
    std::filesystem::path host(const std::string& windows_path) const;

private:
    std::filesystem::path folder_;
    std::string old_env_;
    bool had_env_ = false;
};

// Fixture: a fresh machine and a fake clock installed for the test.
class MachineTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::filesystem::path host(const std::string& windows_path) const { return machine_->host(windows_path); }
    const std::filesystem::path& machine_folder() const { return machine_->folder(); }

    platform::core::FakeClock fake_clock;

private:
    std::unique_ptr<ScopedMachine> machine_;
};

// The build folder (binaries under bin/), for tests that start programs.
std::filesystem::path build_dir();
// A program or library built by the project (bin/<name>, else tests/<name>).
std::filesystem::path built_binary(const std::string& name);
// A copy of the program `built` (see built_binary) named `name`, in the
// folder "programs" of the test's machine: for a stand-in that has to run
// under the name of the program it stands for.
std::filesystem::path program_named(const std::string& built, const std::string& name);

// What a program run by run_program did.
struct ProgramOutput {
    int exit_code = -1;  // -1 when it could not be started or did not exit
    std::string out;     // its standard output and standard error, as written
};
// Runs a program with arguments (argv[0] is the program) and the test's
// environment (so NUVEXA_MACHINE leads it to the test's machine), and waits
// for it to end.
ProgramOutput run_program(const std::filesystem::path& program, const std::vector<std::string>& args);

// Polls `done` every 50 ms until it holds; false when it still does not
// once `seconds` of real time passed (however long each poll took), after
// one last look. A guard against hangs, not a timing: a test that bounds
// how long something may take measures that itself.
bool eventually(const std::function<bool()>& done, int seconds = 60);

// A program started in the background with the test's environment, its
// standard output and error going to a file; killed, if it still runs,
// when the object goes. For tests that need another process of the
// machine beside them.
class BackgroundProgram {
public:
    BackgroundProgram(const std::filesystem::path& program, const std::vector<std::string>& args);
    ~BackgroundProgram();
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;

    bool started() const { return pid_ > 0; }
    uint32_t pid() const { return static_cast<uint32_t>(pid_); }
    // What it wrote so far.
    std::string output() const;
    // Kills it (SIGKILL) and waits for its end; false when it was not running.
    bool kill();
    // Waits up to `seconds` for its end: its exit code, or 128 + the signal
    // that ended it, as a shell gives it; -1 when it was not running or still
    // ran (it is then killed).
    int wait(int seconds);
    // The same up to a moment several programs' waits share.
    int wait_until(std::chrono::steady_clock::time_point deadline);

private:
    int pid_ = -1;
    std::filesystem::path output_;
};

// Sets (or, with nullopt, removes) environment variables for the programs
// a test starts, and puts them back when it goes.
class ScopedEnvironment {
public:
    explicit ScopedEnvironment(std::vector<std::pair<std::string, std::optional<std::string>>> values);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Runs a shell command line built by a test from fixed tools and quoted
// paths; gives its standard output and error, and its wait status in
// `status` when asked.
std::string run_tool(const std::string& command, int* status = nullptr);
// `s` quoted for the shell, as one word.
std::string quoted(const std::string& s);

}  // namespace platform::testing
