// winhost reg query|add|delete: the shape of Windows' reg command, acting on
// the machine folder's hives.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/winhost/winhost.h"

namespace {

using namespace platform::registry;

// Any type not listed here is shown as REG_NONE.
const char* type_name(ValueType t) {
    switch (t) {
        case REG_SZ: return "REG_SZ";
        case REG_EXPAND_SZ: return "REG_EXPAND_SZ";
        case REG_BINARY: return "REG_BINARY";
        case REG_DWORD: return "REG_DWORD";
        case REG_MULTI_SZ: return "REG_MULTI_SZ";
        default: return "REG_NONE";
    }
}

// DWORDs are shown in lowercase hex (26 as "0x1a"). Multi-strings are joined with a literal
// backslash-zero ({"a","b"} as a\0b), the same form `add` splits. Any other type is shown as
// uppercase hex bytes ({0x0A,0xFF} as "0AFF").
std::string value_text(const Value& v) {
    char buf[16];
    std::string out;
    switch (v.type) {
        case REG_SZ:
        case REG_EXPAND_SZ: return v.text;
        case REG_DWORD: std::snprintf(buf, sizeof buf, "0x%x", static_cast<unsigned>(v.dword)); return buf;
        case REG_MULTI_SZ:
            for (size_t i = 0; i < v.multi.size(); ++i) out += (i ? "\\0" : "") + v.multi[i];
            return out;
        default:
            for (uint8_t b : v.binary) {
                std::snprintf(buf, sizeof buf, "%02X", b);
                out += buf;
            }
            return out;
    }
}

std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// For "A\B\C" the hive is looked up from "A" and the key is "B\C"; a hive name alone gives an
// empty key, which stands for the hive's root.
bool split_key(const std::string& full, Hive& hive, std::string& key) {
    auto p = full.find('\\');
    auto h = hive_from_name(full.substr(0, p));
    if (!h) return false;
    hive = *h;
    key = p == std::string::npos ? "" : full.substr(p + 1);
    return true;
}

// Prints a header line and the key's values, skipping any value whose query fails, then its
// subkeys; with `recurse` each subkey is printed in full, depth first, otherwise only its name
// line.
void print_key(Hive hive, const std::string& key, bool recurse) {
    std::printf("\n%s\\%s\n", hive_short_name(hive), key.c_str());
    std::vector<std::string> names;
    enum_values(hive, key, names);
    for (auto& n : names) {
        Value v;
        if (query_value(hive, key, n, v) == ERROR_SUCCESS)
            std::printf("    %s    %s    %s\n", n.empty() ? "(Default)" : n.c_str(), type_name(v.type),
                        value_text(v).c_str());
    }
    std::vector<std::string> kids;
    enum_keys(hive, key, kids);
    for (auto& k : kids) {
        std::string sub = key.empty() ? k : key + "\\" + k;
        if (recurse)
            print_key(hive, sub, true);
        else
            std::printf("\n%s\\%s\n", hive_short_name(hive), sub.c_str());
    }
}

// Every error, syntax ones included, prints "ERROR:" and exits with 1.
int usage_error(const char* msg) {
    std::fprintf(stderr, "ERROR: %s\n", msg);
    return 1;
}

int cmd_reg(const std::vector<std::string>& args) {
    if (args.size() < 2) return usage_error("usage: winhost reg query|add|delete KEY [/v NAME|/ve] [/t TYPE] [/d DATA] [/s] [/f]");
    const std::string op = args[0];
    Hive hive;
    std::string key;
    if (!split_key(args[1], hive, key)) return usage_error("Invalid key name.");
    std::string name, type = "REG_SZ", data;
    bool has_name = false, recurse = false;
    // `next` leaves its target unchanged when the switch stands last; for example, a trailing "/v"
    // keeps the name empty, which selects the default value.
    for (size_t i = 2; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto next = [&](std::string& out) {
            if (i + 1 < args.size()) out = args[++i];
        };
        const std::string sw = upper(a);  // switches and type names ignore letter case
        // "/v" and "/ve" both select a single value; when both are given, the later one decides
        // the name.
        if (sw == "/V") { next(name); has_name = true; }
        else if (sw == "/VE") { name.clear(); has_name = true; }
        else if (sw == "/T") { next(type); type = upper(type); }
        else if (sw == "/D") next(data);
        else if (sw == "/S") recurse = true;
        else if (sw == "/F") {}
        else return usage_error("Invalid syntax.");
    }
    if (op == "query") {
        // The key must exist for a query; with a name, only that one value is printed.
        if (open_key(hive, key) != ERROR_SUCCESS)
            return usage_error("The system was unable to find the specified registry key or value.");
        if (has_name) {
            Value v;
            if (query_value(hive, key, name, v) != ERROR_SUCCESS)
                return usage_error("The system was unable to find the specified registry key or value.");
            std::printf("\n%s\\%s\n    %s    %s    %s\n", hive_short_name(hive), key.c_str(),
                        name.empty() ? "(Default)" : name.c_str(), type_name(v.type), value_text(v).c_str());
            return 0;
        }
        print_key(hive, key, recurse);
        return 0;
    }
    if (op == "add") {
        // The key is created first; `add` without "/v" or "/ve" only creates the key.
        long rc = create_key(hive, key);
        if (rc == ERROR_SUCCESS && has_name) {
            Value v;
            if (type == "REG_SZ") v = Value::sz(data);
            else if (type == "REG_EXPAND_SZ") v = Value::expand_sz(data);
            else if (type == "REG_DWORD") {
                char* end = nullptr;
                errno = 0;
                // Base 0 accepts "16", "0x10" and "020" alike, and empty data means 0. Any value
                // from INT32_MIN up to UINT32_MAX is kept as its low 32 bits, so "-1" is stored as
                // 0xffffffff.
                long long n = std::strtoll(data.empty() ? "0" : data.c_str(), &end, 0);
                if (!end || *end || errno || n < INT32_MIN || n > static_cast<long long>(UINT32_MAX))
                    return usage_error("Invalid DWORD data.");
                v = Value::dw(static_cast<int32_t>(static_cast<uint32_t>(n)));
            }
            else if (type == "REG_MULTI_SZ") {
                v.type = REG_MULTI_SZ;
                // Data is split at each literal backslash-zero: "a\0b" gives {"a","b"}, and empty
                // data gives one empty string.
                size_t s = 0;
                while (true) {
                    auto p = data.find("\\0", s);
                    v.multi.push_back(data.substr(s, p == std::string::npos ? std::string::npos : p - s));
                    if (p == std::string::npos) break;
                    s = p + 2;
                }
            } else if (type == "REG_BINARY") {
                v.type = REG_BINARY;
                // Data must be an even number of hex digits in either case; "0aFF" gives the bytes
                // 0x0A and 0xFF.
                if (data.size() % 2 || data.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                    return usage_error("Invalid binary data.");
                for (size_t i = 0; i + 1 < data.size(); i += 2)
                    v.binary.push_back(static_cast<uint8_t>(std::strtoul(data.substr(i, 2).c_str(), nullptr, 16)));
            } else return usage_error("Invalid type.");
            rc = set_value(hive, key, name, v);
        }
        // Only "access denied" is told apart; every other failure of create or set is reported the
        // same way.
        if (rc != ERROR_SUCCESS) return usage_error(rc == ERROR_ACCESS_DENIED ? "Access is denied." : "The operation failed.");
        std::printf("The operation completed successfully.\n");
        return 0;
    }
    if (op == "delete") {
        // With a name, only that value is removed; without one, the key and everything under it is
        // removed.
        long rc = has_name ? delete_value(hive, key, name) : delete_tree(hive, key);
        if (rc != ERROR_SUCCESS)
            return usage_error(rc == ERROR_ACCESS_DENIED ? "Access is denied."
                                                         : "The system was unable to find the specified registry key or value.");
        std::printf("The operation completed successfully.\n");
        return 0;
    }
    // An unknown operation is reported only after the key and switches have been parsed, so a bad
    // key name is reported first.
    return usage_error("Invalid syntax.");
}

}  // namespace

WINHOST_COMMAND("reg", "reg query|add|delete KEY [/v NAME|/ve] [/t TYPE] [/d DATA] [/s] [/f]", cmd_reg);
