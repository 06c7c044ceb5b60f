// The Windows registry: HKLM (the machine hive), HKCU (the user's hive),
// HKCR (the merged classes view). Each hive is one SQLite database; every
// write is one transaction, so several processes can use a hive at once.
//
// Key and value names compare case-insensitively and keep their case.
// Key paths are written with '\' (a leading or trailing '\' is ignored).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::registry {

enum class Hive { ClassesRoot, CurrentUser, LocalMachine, Users };

// The hive numbers of the registry provider (HKEY_* constants).
constexpr uint32_t HKEY_CLASSES_ROOT = 0x80000000u;
constexpr uint32_t HKEY_CURRENT_USER = 0x80000001u;   // 2147483649
constexpr uint32_t HKEY_LOCAL_MACHINE = 0x80000002u;  // 2147483650
constexpr uint32_t HKEY_USERS = 0x80000003u;

std::optional<Hive> hive_from_number(uint32_t number);
// "HKLM", "HKEY_LOCAL_MACHINE", "HKCU", "HKEY_CURRENT_USER", "HKCR",
// "HKEY_CLASSES_ROOT", "HKU", "HKEY_USERS" (any case).
std::optional<Hive> hive_from_name(std::string_view name);
const char* hive_short_name(Hive h);

// Value kinds (the REG_* numbers).
enum ValueType : uint32_t {
    REG_NONE = 0,
    REG_SZ = 1,
    REG_EXPAND_SZ = 2,
    REG_BINARY = 3,
    REG_DWORD = 4,
    REG_MULTI_SZ = 7,
};

struct Value {
    ValueType type = REG_NONE;
    std::string text;                    // REG_SZ, REG_EXPAND_SZ
    int32_t dword = 0;                   // REG_DWORD (signed 32-bit)
    std::vector<uint8_t> binary;         // REG_BINARY
    std::vector<std::string> multi;      // REG_MULTI_SZ

    static Value sz(std::string s) { Value v; v.type = REG_SZ; v.text = std::move(s); return v; }
    static Value expand_sz(std::string s) { Value v; v.type = REG_EXPAND_SZ; v.text = std::move(s); return v; }
    static Value dw(int32_t d) { Value v; v.type = REG_DWORD; v.dword = d; return v; }
    static Value bin(std::vector<uint8_t> b) { Value v; v.type = REG_BINARY; v.binary = std::move(b); return v; }
    static Value multi_sz(std::vector<std::string> m) { Value v; v.type = REG_MULTI_SZ; v.multi = std::move(m); return v; }
    bool operator==(const Value&) const = default;
};

// Win32 error codes returned by the Reg* calls.
constexpr long ERROR_SUCCESS = 0;
constexpr long ERROR_FILE_NOT_FOUND = 2;
constexpr long ERROR_ACCESS_DENIED = 5;
constexpr long ERROR_INVALID_PARAMETER = 87;
constexpr long ERROR_MORE_DATA = 234;
constexpr long ERROR_NO_MORE_ITEMS = 259;
constexpr long ERROR_KEY_HAS_CHILDREN = 1020;
constexpr long ERROR_CANTWRITE = 1013;

// ---------------------------------------------------------------- Reg* calls

// RegOpenKeyEx: ERROR_SUCCESS when the key exists.
long open_key(Hive hive, std::string_view key);
// RegCreateKeyEx: creates the key and its missing parents.
long create_key(Hive hive, std::string_view key);
// RegQueryValueEx: "" names the key's default value.
long query_value(Hive hive, std::string_view key, std::string_view name, Value& out);
// RegSetValueEx: the key must exist (ERROR_FILE_NOT_FOUND otherwise).
long set_value(Hive hive, std::string_view key, std::string_view name, const Value& value);
// RegDeleteValue.
long delete_value(Hive hive, std::string_view key, std::string_view name);
// RegDeleteKey: fails with ERROR_ACCESS_DENIED when the key has subkeys.
long delete_key(Hive hive, std::string_view key);
// RegDeleteTree: the key, its values and all its subkeys.
long delete_tree(Hive hive, std::string_view key);
// RegEnumKeyEx / RegEnumValue, whole lists (names as stored).
long enum_keys(Hive hive, std::string_view key, std::vector<std::string>& names);
long enum_values(Hive hive, std::string_view key, std::vector<std::string>& names);

// Convenience: the value, or nothing.
std::optional<Value> get(Hive hive, std::string_view key, std::string_view name);
// Convenience: creates the key when missing, then sets the value.
long put(Hive hive, std::string_view key, std::string_view name, const Value& value);

// True when this process cannot write the machine hive (its file is not
// writable, or the machine setting hklm_readonly=1 forces it).
bool machine_hive_read_only();

// ------------------------------------------------- WScript.Shell registry

// RegRead(path): one text "HIVE\key\value"; a trailing '\' names the key's
// default value. REG_SZ/REG_EXPAND_SZ read as stored, REG_DWORD as its
// decimal text, REG_MULTI_SZ as its texts joined by "\n"; REG_BINARY has
// no text form and reads as an error.
// nullopt = the error RegRead raises (missing key or value, bad hive).
std::optional<std::string> shell_reg_read(std::string_view path);
// Reads the raw value behind a shell path (for callers that want the type).
std::optional<Value> shell_reg_read_value(std::string_view path);
// RegWrite(path, value, type): type "REG_SZ" (default), "REG_EXPAND_SZ" or
// "REG_DWORD" (the value text converted to a number). Missing keys are
// created. false = the error RegWrite raises.
bool shell_reg_write(std::string_view path, std::string_view value, std::string_view type = "REG_SZ");
// RegDelete(path): a value, or a key when the path ends in '\'.
bool shell_reg_delete(std::string_view path);

// ------------------------------------------------------------- StdRegProv

// The registry provider: hive numbers HKEY_*; 0 = success, else a Win32
// error code.
namespace stdregprov {
uint32_t CreateKey(uint32_t hive, std::string_view subkey);
uint32_t SetStringValue(uint32_t hive, std::string_view subkey, std::string_view name, std::string_view value);
uint32_t SetExpandedStringValue(uint32_t hive, std::string_view subkey, std::string_view name, std::string_view value);
uint32_t SetBinaryValue(uint32_t hive, std::string_view subkey, std::string_view name, const std::vector<uint8_t>& value);
uint32_t SetDWORDValue(uint32_t hive, std::string_view subkey, std::string_view name, uint32_t value);
uint32_t SetMultiStringValue(uint32_t hive, std::string_view subkey, std::string_view name, const std::vector<std::string>& value);
uint32_t GetStringValue(uint32_t hive, std::string_view subkey, std::string_view name, std::string& value);
uint32_t GetDWORDValue(uint32_t hive, std::string_view subkey, std::string_view name, uint32_t& value);
uint32_t EnumKey(uint32_t hive, std::string_view subkey, std::vector<std::string>& names);
uint32_t DeleteKey(uint32_t hive, std::string_view subkey);
uint32_t DeleteValue(uint32_t hive, std::string_view subkey, std::string_view name);
}  // namespace stdregprov

// Closes the hive databases this process holds (tests switching machines).
void close_all();

}  // namespace platform::registry
