/*
 * Small helpers for the engine, sharing no state. They read settings from the registry under the
 * settings root, either general or per printer. They convert text to numbers through Variant
 * conversion, normalise the PDF version setting and parse job ids. They also locate spool folders
 * and spool files and provide plain ASCII string utilities.
 */
#include "folvane/engine_util.h"

#include <cmath>
#include <cstdio>

#include "platform/com/com.h"
#include "shared/common/fileapi.h"
#include "shared/common/printer.h"
#include "shared/common/regi.h"

namespace folvane::util {

namespace com = platform::com;

std::string setting(std::string_view name) {
    return regi::reg_read(std::string(regi::kSettingsRoot) + std::string(name));
}

// Builds the key as root, then "printer\", the printer name, "\" and the setting name; for example
// printer P1 and setting Dpi give root + printer\P1\Dpi.
std::string printer_setting(std::string_view printer, std::string_view name) {
    return regi::reg_read(std::string(regi::kSettingsRoot) + "printer\\" + std::string(printer) + "\\" +
                          std::string(name));
}

std::optional<double> number(std::string_view text) { return com::Variant(text).to_double(); }

std::optional<int32_t> whole(std::string_view text) { return com::Variant(text).to_int32(); }

// Clamps the setting to the range 0 to 1 as text. Empty reads as "0", unparsable or negative text
// gives "0", and anything above 1 gives "1". A value inside the range is returned exactly as
// typed, so "0.5" stays "0.5".
std::string normalise_pdfversion(std::string text) {
    if (text.empty()) text = "0";
    const auto v = number(text);
    if (!v || *v < 0) return "0";
    if (*v > 1) return "1";
    return text;
}

void apply_pdfversion(const std::string& normalised, int32_t& pdfversion, int32_t& keylength) {
    const auto v = number(normalised);
    if (!v) return;
    if (*v == 0) {
        pdfversion = 0;
        keylength = 0;
    } else if (*v == 1) {
        pdfversion = 1;
        keylength = 1;
    }
}

// Accepts one to ten decimal digits only, with no sign or spaces. It accumulates in 64 bits so ten
// digits cannot overflow, then rejects anything above the 32-bit maximum: "4294967296" gives
// nullopt and "007" gives 7.
std::optional<uint32_t> job_id(std::string_view text) {
    if (text.empty() || text.size() > 10) return std::nullopt;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<uint32_t>(v);
}

std::string spool_file_name(uint32_t id) { return fileapi::spool_file_name(id); }

std::string printer_spool_folder(std::string_view printer) { return printer::get_spool_directory(printer); }

// Makes sure the folder ends in a backslash so that a file name can be appended; an empty result
// becomes a single backslash.
std::string default_spool_folder() {
    std::string f = printer::get_default_spool_directory();
    if (f.empty() || f.back() != '\\') f += '\\';
    return f;
}

// Changes only ASCII A to Z and leaves every other byte as it is, so iequals compares
// case-insensitively for ASCII only.
std::string lower(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}

// Strips spaces only, not tabs or newlines; a string of nothing but spaces gives "".
std::string trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && s[b] == ' ') ++b;
    while (e > b && s[e - 1] == ' ') --e;
    return std::string(s.substr(b, e - b));
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

bool iequals(std::string_view a, std::string_view b) { return lower(a) == lower(b); }

std::string remove_all(std::string_view s, char c) {
    std::string r;
    r.reserve(s.size());
    for (char x : s)
        if (x != c) r.push_back(x);
    return r;
}

// A finite whole value below 1e15 in magnitude prints with no decimals, so 72.0 gives "72". Other
// values use up to 15 significant digits, so 0.1 gives "0.1" and 1e20 gives "1e+20".
std::string num(double v) {
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.0f", v);
        return buf;
    }
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.15g", v);
    return buf;
}

}  // namespace folvane::util

namespace folvane::util {

std::optional<std::string> meta_description(int32_t hemf) {
    // The platform keeps no table of metafile handles: no handle names a
    // metafile with a description.
    (void)hemf;
    return std::nullopt;
}

}  // namespace folvane::util
