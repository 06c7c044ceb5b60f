// Windows command-line splitting, quoting and variable expansion.
#include <cctype>
#include <string>

#include "platform/core/core.h"
#include "platform/system/command.h"

namespace platform::system {

namespace {

// Turns Windows command-line text into argument lists and back, and expands %NAME% variables.
// parse_command_line reads the first item with read_program's simpler rules and every later item
// with read_argument's backslash and quote rules. arguments_text hands back the raw text after the
// first item. quote_argument and build_command_line go the other way, adding quotes only where
// blanks, quotes or an empty value need them. expand_environment_strings replaces only the names
// windows_variable knows and copies any other %...% text as written.
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Reads one argument at `i` (blanks before it already skipped) by the
// start-up code's rules; leaves `i` after it.
std::string read_argument(std::string_view s, size_t& i) {
    std::string out;
    bool quoted = false;
    while (i < s.size()) {
        char c = s[i];
        if (!quoted && is_blank(c)) break;
        // A run of backslashes counts only when a quote follows it. Each pair becomes one
        // backslash, and an odd one left over turns the quote into a literal: `\\\"` gives `\"`,
        // while `\\"` gives one backslash and then toggles quoting. Backslashes with no quote
        // after them stay as written, so `C:\dir\` is unchanged.
        if (c == '\\') {
            size_t n = 0;
            while (i < s.size() && s[i] == '\\') {
                ++n;
                ++i;
            }
            if (i < s.size() && s[i] == '"') {
                out.append(n / 2, '\\');
                if (n % 2 == 1) {
                    out.push_back('"');
                    ++i;
                }
                // An even count leaves the quote to the code below.
            } else {
                out.append(n, '\\');
            }
            continue;
        }
        if (c == '"') {
            if (quoted && i + 1 < s.size() && s[i + 1] == '"') {
                out.push_back('"');  // "" inside quotes: a literal quote
                i += 2;
                continue;
            }
            // A lone quote only switches grouping and is dropped, so `"a b"c` reads as the single
            // argument `a bc`.
            quoted = !quoted;
            ++i;
            continue;
        }
        out.push_back(c);
        ++i;
    }
    return out;
}

void skip_blanks(std::string_view s, size_t& i) {
    while (i < s.size() && is_blank(s[i])) ++i;
}

// The program item: quotes group and are dropped, no escapes; it ends at
// the first blank outside quotes.
std::string read_program(std::string_view s, size_t& i) {
    std::string out;
    bool quoted = false;
    // Backslashes are kept as they are here, so `"C:\Program Files\app.exe" -x` yields `C:\Program
    // Files\app.exe` and stops at the blank before -x.
    while (i < s.size() && (quoted || !is_blank(s[i]))) {
        if (s[i] == '"') {
            quoted = !quoted;
        } else {
            out.push_back(s[i]);
        }
        ++i;
    }
    return out;
}

std::string lower(std::string_view s) {
    std::string r(s);
    for (auto& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

std::string strip_trailing_backslash(std::string s) {
    while (s.size() > 3 && (s.back() == '\\' || s.back() == '/')) s.pop_back();
    return s;
}

std::optional<std::string> windows_variable(std::string_view name) {
    const std::string n = lower(name);
    if (n == "systemroot" || n == "windir") return core::windows_directory();
    if (n == "systemdrive") return std::string("C:");
    if (n == "programfiles") return std::string("C:\\Program Files");
    if (n == "temp" || n == "tmp") return strip_trailing_backslash(core::temp_path());
    if (n == "username") return core::user_name();
    if (n == "userdomain") return core::user_domain();
    if (n == "computername") return core::computer_name();
    if (n == "userprofile") return core::profile_directory();
    if (n == "allusersprofile" || n == "programdata") return std::string("C:\\ProgramData");
    return std::nullopt;
}

}  // namespace

std::vector<std::string> parse_arguments(std::string_view s) {
    std::vector<std::string> args;
    size_t i = 0;
    for (;;) {
        skip_blanks(s, i);
        if (i >= s.size()) break;
        args.push_back(read_argument(s, i));
    }
    return args;
}

std::vector<std::string> parse_command_line(std::string_view s) {
    std::vector<std::string> args;
    size_t i = 0;
    skip_blanks(s, i);
    if (i >= s.size()) return args;
    args.push_back(read_program(s, i));
    // parse_arguments skips the blanks after the program item by itself.
    auto rest = parse_arguments(s.substr(i));
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
}

std::string arguments_text(std::string_view s) {
    size_t i = 0;
    skip_blanks(s, i);
    read_program(s, i);
    skip_blanks(s, i);
    // The remainder is returned verbatim, quotes and escapes intact; it is empty when the line
    // holds only the program item.
    return std::string(s.substr(i));
}

std::string quote_argument(std::string_view a) {
    // An empty argument still falls through, so it comes out as `""` and survives a round trip.
    if (!a.empty() && a.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(a);
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : a) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // A backslash run before a quote is doubled and one more escapes the quote: `x\"y`
            // becomes `"x\\\"y"`, which read_argument turns back into `x\"y`.
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out.push_back(c);
    }
    // Trailing backslashes are doubled so they do not escape the closing quote: `C:\my dir\`
    // becomes `"C:\my dir\\"`.
    out.append(backslashes * 2, '\\');
    out.push_back('"');
    return out;
}

std::string build_command_line(const std::vector<std::string>& argv) {
    std::string out;
    for (size_t k = 0; k < argv.size(); ++k) {
        if (k) out.push_back(' ');
        if (k == 0) {
            // The program item takes no escapes when read back, so it is only wrapped in quotes,
            // and only when it is empty or holds a blank.
            const bool plain = !argv[0].empty() && argv[0].find_first_of(" \t") == std::string::npos;
            out += plain ? argv[0] : "\"" + argv[0] + "\"";
        } else {
            out += quote_argument(argv[k]);
        }
    }
    return out;
}

std::string expand_environment_strings(std::string_view text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '%') {
            size_t end = text.find('%', i + 1);
            // Adjacent percent signs name nothing: for `%%TEMP%` the first '%' is copied as plain
            // text, and the search then restarts at the second one and expands TEMP.
            if (end != std::string_view::npos && end > i + 1) {
                if (auto v = windows_variable(text.substr(i + 1, end - i - 1))) {
                    out += *v;
                    i = end + 1;
                    continue;
                }
                // Unknown: keep the text up to the second '%', which may
                // open the next name.
                out.append(text.substr(i, end - i));
                // For `%FOO%TEMP%`, `%FOO` is copied and `%TEMP%` then expands.
                i = end;
                continue;
            }
        }
        out.push_back(text[i++]);
    }
    return out;
}

}  // namespace platform::system
