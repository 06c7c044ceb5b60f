// Helpers shared by the sources of platform_system (not part of its API).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::system::detail {

// The kernel's start time of a running process (0 when it is not running).
unsigned long long process_start_time(uint32_t pid);
// True while the process runs and, when `start_time` is not 0, is still the
// one that started then (process ids are reused).
bool process_alive(uint32_t pid, unsigned long long start_time);

std::string lower(std::string_view s);
bool iequals(std::string_view a, std::string_view b);

// The texts of a NUL-separated list ("a\0b\0" -> a, b).
std::vector<std::string> split_nul(const std::string& s);

// Whether a machine name given to a call means this machine: "", ".",
// "localhost" or the computer name, with or without leading "\\".
bool is_this_machine(std::string_view name);

}  // namespace platform::system::detail
