// What the benchmark programs share: where the build's libraries are, the
// median of a run's timings, the peak memory of the process, and a run in a
// process of its own.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <vector>

namespace bench {

// The folder of the running program.
inline std::filesystem::path own_folder() {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::filesystem::current_path();
    buf[n] = 0;
    return std::filesystem::path(buf).parent_path();
}

// A library of the build: in <build>/bin, beside <build>/bench where the
// benchmarks live (or beside the program itself).
inline std::filesystem::path built_library(const char* name) {
    const std::filesystem::path own = own_folder();
    const std::filesystem::path bin = own.parent_path() / "bin" / name;
    std::error_code ec;
    return std::filesystem::exists(bin, ec) ? bin : own / name;
}

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The process's peak resident memory so far, in MB (getrusage gives
// kilobytes on Linux).
inline double peak_mb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024.0;
}

// What a run in a process of its own did: its exit status (-1 when it did
// not exit), wall and CPU time (user and system), and peak memory.
struct Run {
    int exit_code = -1;
    double seconds = 0, cpu_seconds = 0;
    double peak_mb = 0;
};

// Runs `child` in a process of its own, its return value the exit status.
inline Run in_own_process(const std::function<int()>& child) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(child());
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    Run r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.cpu_seconds = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    r.peak_mb = usage.ru_maxrss / 1024.0;
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

}  // namespace bench
