// The emulated Windows machine: its folder, Windows paths, version facts,
// user and computer names, temporary and Windows folders.
//
// All state of the machine lives in one folder named by NUVEXA_MACHINE
// (default ~/.local/share/nuvexa-pdf/machine). Drive C: is its drive_c/.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform::core {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- machine

// The machine folder (created with its standard tree on first use).
fs::path machine_folder();

// Points the process at another machine folder (tests); empty = from the
// environment again. Creates the tree.
void set_machine_folder(const fs::path& folder);

// Creates the standard tree of the machine folder when missing:
// drive_c\Windows, Windows\inf, Windows\Temp, Program Files\Nuvexa,
// the user's profile and its owner-only temporary folder.
void ensure_machine_tree();

// Machine settings of the platform layer: <machine>/machine.ini, plain
// "key=value" lines ('#' comments). Used for version overrides, the
// read-only machine hive, the directory server and similar switches.
std::string machine_setting(std::string_view key, std::string_view fallback = "");
void set_machine_setting(std::string_view key, std::string_view value);  // "" removes

// ------------------------------------------------------------------ paths

// Maps a Windows path to the host file system:
//  - "C:\x\y" and "C:/x/y" are drive paths (drive letter -> drive_<l>/);
//  - "\\server\share\x" is a UNC path (-> unc/<server>/<share>/x);
//  - "\x" is rooted on the current drive, "x" relative to the current
//    directory (C:\ unless changed);
//  - every existing component is found case-insensitively, missing ones are
//    used as written; "." is dropped and ".." never climbs above the root.
fs::path to_host_path(std::string_view windows_path);

// The name of the entry of the folder open as `folder_fd` that is `name`
// in any letter case, as to_host_path finds a component: spelt exactly so
// when there is one, else the first entry that differs in case only.
// nullopt when the folder holds none or cannot be read.
std::optional<std::string> entry_named(int folder_fd, std::string_view name);

// The Windows form of a host path inside the machine folder ("" when the
// path lies outside it).
std::string to_windows_path(const fs::path& host_path);

// Normalises a Windows path without touching the disk: separators become
// '\', "." and ".." are resolved (never above the root), the drive letter
// is upper-cased. A trailing separator is kept.
std::string normalize_windows_path(std::string_view windows_path);

// The process's current Windows directory ("C:\" by default).
std::string current_directory();
void set_current_directory(std::string_view windows_path);

// ------------------------------------------------------------ system facts

struct VersionInfo {
    uint32_t platform_id = 2;  // VER_PLATFORM_WIN32_NT
    int32_t major = 10;
    int32_t minor = 0;
    uint32_t build = 19045;
    std::string csd;  // service pack text
};

// GetVersionEx: machine settings version_major, version_minor, version_build
// and version_platform override the defaults (tests act as Windows 4 or as a
// system reporting major 0).
VersionInfo get_version();

std::string user_name();      // GetUserName: NUVEXA_USER, else the login name
std::string computer_name();  // GetComputerName: machine setting computer_name, else host name, upper case
std::string user_domain();    // the user's logon domain: machine setting user_domain, else computer_name()
// The account name of a user id from the user database; nullopt when the id
// has none.
std::optional<std::string> account_name(uint32_t uid);

// GetWindowsDirectory: "C:\Windows" (no trailing backslash).
std::string windows_directory();
// GetTempPath: the user's temporary folder, with a trailing backslash,
// created owner-only when missing.
std::string temp_path();
// Whether a host path (as to_host_path gives it) lies inside one of the
// machine's temporary folders: C:\Windows\Temp or a user's
// AppData\Local\Temp. Looks at the names only, never at the disk.
bool is_temporary_host_path(const fs::path& host_path);
// The user's profile folder "C:\Users\<user>" (no trailing backslash).
std::string profile_directory();
// The suite's install folder "C:\Program Files\Nuvexa\" (trailing backslash).
std::string install_directory();
// GetTempFileName: creates a unique empty file "<folder><prefix up to 3>XXXX.tmp"
// and returns its Windows path ("" on failure).
std::string temp_file_name(std::string_view folder, std::string_view prefix);

}  // namespace platform::core
