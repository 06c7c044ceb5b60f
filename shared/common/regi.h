// Settings store, debug log and system facts shared by every deliverable.
//
// A registry location is one text "HIVE\key\...\value" (a trailing '\' names
// the key's default value). The settings root is HKLM\SOFTWARE\Nuvexa\pdf\;
// when this process cannot write below HKLM it switches to per-user mode and
// keeps its settings under HKCU\SOFTWARE\Nuvexa\pdf\ instead, still seeing the
// machine's values where the user has none.
//
// State (per-user mode, the probe, the log object) lives in this module, one
// copy per deliverable. Nothing here throws.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace regi {

// Fixed texts of the settings store.
inline constexpr std::string_view kMachinePrefix = "HKLM\\SOFTWARE\\Nuvexa\\pdf";
inline constexpr std::string_view kUserPrefix = "HKCU\\SOFTWARE\\Nuvexa\\pdf";
inline constexpr std::string_view kSettingsRoot = "HKLM\\SOFTWARE\\Nuvexa\\pdf\\";
// The user's settings key, ending in a backslash: a value's path is this and its name.
inline constexpr std::string_view kUserRoot = "HKCU\\SOFTWARE\\Nuvexa\\pdf\\";
inline constexpr std::string_view kDefaultProbePath = "HKLM\\SOFTWARE\\Nuvexa\\ctest";

// Hive numbers of the provider functions.
inline constexpr uint32_t HKEY_CURRENT_USER = 0x80000001u;   // 2147483649
inline constexpr uint32_t HKEY_LOCAL_MACHINE = 0x80000002u;  // 2147483650

// ------------------------------------------------------------ path functions

// The value at `path` as text (REG_SZ as stored, REG_DWORD as decimal); ""
// when missing or not convertible. Applies per-user mode and its fall-back to
// the machine root.
std::string reg_read(std::string_view path);
// REG_SZ / REG_DWORD writes; true = written. Apply per-user mode (no
// fall-back). Missing keys of the path are created.
bool reg_write_string(std::string_view path, std::string_view value);
bool reg_write_dword(std::string_view path, int32_t value);
// As reg_write_dword, never rewritten and never probing (the probe's writer).
bool reg_write_dword_plain(std::string_view path, int32_t value);

// Writes the DWORD 1 at `path` (the first non-empty path given is remembered;
// default HKLM\SOFTWARE\Nuvexa\ctest). True = the write failed and the
// process is now in per-user mode. With machine_root_only set it writes
// nothing and gives false.
bool probe_per_user_mode(std::string_view path = "");

// The per-user mode switch of creator's windows opened with `useuser`; it
// counts as the probe (a process that switches first never probes).
void switch_to_per_user_mode();
bool per_user_mode();

// The machine-root-only switch (the print service sets it first thing):
// while set, nothing probes and no path is rewritten.
void set_machine_root_only(bool on);
bool machine_root_only();

// -------------------------------------------------------- provider functions

// A value of any type as the registry provider takes it.
using ProviderValue = std::variant<std::string, int64_t, std::vector<uint8_t>, std::vector<std::string>>;

// CreateKey through the registry provider: true = FAILURE.
bool reg_create_key(uint32_t hive, std::string_view subkey);
// Set*Value through the registry provider by type code (1 REG_SZ, 2
// REG_EXPAND_SZ, 3 REG_BINARY, 4 REG_DWORD, 7 REG_MULTI_SZ): true = FAILURE;
// another code writes nothing and gives true.
bool reg_set_value(uint32_t hive, std::string_view subkey, std::string_view name,
                   const ProviderValue& value, int32_t type_code);

// ------------------------------------------------------------------ debug log

// Hands `message` to logging.logme when the setting `debug` is on; see the
// module for the initialisation rules. Never fails.
void write_log(std::string_view message);
// Drops the log object (the main window releases it on closing; later
// messages are not logged). After this, write_log does nothing.
void release_log();

// ----------------------------------------------------------------- system facts

// Local date and time as "yyyymmddhhnnss" from one clock reading.
std::string get_timestamp();
// The printer the suite watches: setting `printmonitor`, else
// "Nuvexa Postscript Printer".
std::string get_monitor_printer_name();
// The user's temporary folder (else the deliverable's own folder), ending in '\'.
std::string get_temp_folder();
// The Windows folder, '\' added when the text has 3 or more characters.
std::string get_windows_folder();
// Setting `language` as a number (0 when empty or not a number).
int32_t get_language();
// The Windows major version (99 when 0 or less); logs the version record.
int32_t get_os_major_version();

// Deletes the file (read-only too) when the path is not empty, holds a '\'
// and names an existing file. Errors are ignored.
void delete_file_if_exists(std::string_view path);

// ------------------------------------------------------------------- for tests

// Forgets the module state (per-user mode, probe, remembered path, log state,
// machine-root-only), as a new process would start.
void reset_state_for_tests();

}  // namespace regi

namespace constants {
// Same as regi::get_timestamp.
std::string get_timestamp();
}  // namespace constants
