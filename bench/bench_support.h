// What the benchmark programs share: where the build's libraries are, the
// median of a run's timings and the peak memory of the process.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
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

}  // namespace bench
