// The logging library's product word (from proxy.ini beside the library),
// its default log file and its own debug switch.
#pragma once

#include <string>

namespace constant {

// The word named by proxy.ini in the library's folder ("Nuvexa" when the
// file is missing, empty or names no plain word); loaded once per process.
const std::string& product_word();
// Reads proxy.ini again into the cached word.
void load_proxy_ini();
// "HKLM\SOFTWARE\<word>\debug".
std::string debug_key_path();
// The library's folder, ending in '\'.
std::string library_folder();
// "<library folder><word>.log".
std::string default_log_file();

}  // namespace constant
