// Printer drivers from INF files, ports, print processors and data types.
#include <map>

#include "platform/files/files.h"
#include "platform/spooler/spooler.h"
#include "platform/spooler/store.h"

namespace platform::spooler {

using namespace detail;

namespace {

// Filled only by parse_inf. A model listed twice appears twice in models but only once in
// sections["models"], where the later value wins.
struct Inf {
    // lower-cased section name -> (lower-cased key -> value), and the
    // models in file order with their install sections.
    std::map<std::string, std::map<std::string, std::string>> sections;
    std::vector<std::pair<std::string, std::string>> models;
};

// Strips only spaces, tabs and carriage returns. The carriage return matters because parse_inf
// splits lines on '\n' alone, so a CRLF file leaves a trailing '\r' on each line: " [Version]\r"
// becomes "[Version]".
std::string trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
    return std::string(s.substr(b, e - b));
}

// Removes one pair of quotes only when both ends are quotes. "\"Laser 1\"" gives "Laser 1", and
// "\"Laser" stays as it is. Inner quotes are kept. A lone '"' (size 1) is returned unchanged.
std::string unquote(std::string s) {
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return s.substr(1, s.size() - 2);
    return s;
}

// Reads an INF of our format; nullopt when it is not one.
std::optional<Inf> parse_inf(std::string_view text) {
    Inf inf;
    std::string section;
    size_t pos = 0;
    // The condition is <= rather than < so that text after the last '\n' is still read. When the
    // text ends with '\n', the last pass sees an empty line and skips it.
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string line = trim(text.substr(pos, end - pos));
        // When end was text.size(), pos passes the end and the loop stops.
        pos = end + 1;
        // A ';' counts as a comment only at the start of the trimmed line. A ';' later in a line
        // stays part of the value.
        if (line.empty() || line[0] == ';') continue;
        if (line.front() == '[') {
            auto close = line.find(']');
            // A header line with '[' but no ']' rejects the whole file. Text after the ']' is
            // ignored.
            if (close == std::string::npos) return std::nullopt;
            section = lower(trim(line.substr(1, close - 1)));
            // Registers the section even when no keys follow it.
            inf.sections[section];
            continue;
        }
        auto eq = line.find('=');
        // Lines without '=' are dropped, and so are key lines that come before the first section
        // header.
        if (eq == std::string::npos || section.empty()) continue;
        // Keys are lower-cased only as map keys. The models list keeps the key's original case: a
        // line "Laser 1" = laser_install yields model "Laser 1" with install section
        // "laser_install".
        std::string key = unquote(trim(line.substr(0, eq)));
        std::string value = unquote(trim(line.substr(eq + 1)));
        inf.sections[section][lower(key)] = value;
        // section is already lower-cased, so a [MODELS] header matches too.
        if (section == "models" && !key.empty()) inf.models.emplace_back(key, value);
    }
    auto version = inf.sections.find("version");
    if (version == inf.sections.end()) return std::nullopt;
    // operator[] yields an empty string for a missing key, which fails both tests. The signature
    // must match exactly, case included, while Class is compared ignoring case.
    if (version->second["signature"] != "$Nuvexa-Printer$" || !iequals(version->second["class"], "Printer"))
        return std::nullopt;
    return inf;
}

// Sets error only on failure: ERROR_FILE_NOT_FOUND for any read failure, ERROR_INVALID_DATA when
// parse_inf rejects the text. Callers start error at 0.
std::optional<Inf> load_inf(std::string_view path, uint32_t& error) {
    auto data = platform::files::read_all(path);
    if (!data) {
        error = ERROR_FILE_NOT_FOUND;
        return std::nullopt;
    }
    // The bytes are viewed as chars with no encoding conversion.
    auto inf = parse_inf(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
    if (!inf) error = ERROR_INVALID_DATA;
    return inf;
}

}  // namespace

// Returns model names in file order, duplicates included. A missing or rejected INF gives an empty
// list and its error is discarded, so an empty result cannot be told apart from an INF with no
// models.
std::vector<std::string> inf_models(std::string_view inf_path) {
    uint32_t error = 0;
    std::vector<std::string> out;
    if (auto inf = load_inf(inf_path, error)) {
        for (const auto& [model, section] : inf->models) out.push_back(model);
    }
    return out;
}

uint32_t install_inf(std::string_view inf_path, std::string_view model) {
    uint32_t error = 0;
    auto inf = load_inf(inf_path, error);
    // The INF is loaded before the administrator check, so a bad path reports its own error even
    // to a non-administrator.
    if (!inf) return fail(error), error;
    if (!is_admin()) return fail(ERROR_ACCESS_DENIED), ERROR_ACCESS_DENIED;
    std::vector<DriverInfo> chosen;
    for (const auto& [name, section] : inf->models) {
        // An empty model selects every model. Otherwise every entry whose name matches ignoring
        // case is taken, so duplicates each produce a row.
        if (!model.empty() && !iequals(name, model)) continue;
        // The install section name is lowered to match parse_inf's keys. A missing section yields
        // an empty key map through operator[], so the fields fall back to their defaults.
        auto& keys = inf->sections[lower(section)];
        DriverInfo d;
        d.name = name;
        // The default environment applies only when the key is absent. A key that is present but
        // empty keeps the empty value.
        d.environment = keys.count("environment") ? keys["environment"] : "Windows x64";
        d.description = keys["description"];
        d.default_datatype = keys["defaultdatatype"];
        d.inf_path = std::string(inf_path);
        chosen.push_back(d);
    }
    // Decided before the store is touched, so an unknown model never opens a transaction.
    if (chosen.empty()) return fail(ERROR_UNKNOWN_PRINTER_DRIVER), ERROR_UNKNOWN_PRINTER_DRIVER;
    Lock lock;
    if (!lock.db()) return fail(RPC_S_SERVER_UNAVAILABLE), RPC_S_SERVER_UNAVAILABLE;
    WriteTx tx(lock.db());
    if (!tx.begun()) return fail(ERROR_BUSY), ERROR_BUSY;
    // All chosen rows go into one write transaction. A failed insert returns before tx.commit() is
    // reached.
    for (const auto& d : chosen) {
        Stmt s(lock.db(),
               "INSERT OR REPLACE INTO drivers(name, environment, inf_path, default_datatype, description) "
               "VALUES(?,?,?,?,?)");
        s.bind(1, d.name).bind(2, d.environment).bind(3, d.inf_path).bind(4, d.default_datatype).bind(5, d.description);
        if (!s.done()) return fail(ERROR_WRITE_FAULT), ERROR_WRITE_FAULT;
    }
    if (!tx.commit()) return fail(ERROR_WRITE_FAULT), ERROR_WRITE_FAULT;
    succeed();
    return ERROR_SUCCESS;
}

// Sorted by name; empty when the store cannot be opened. The DriverInfo initializer relies on the
// SELECT column order matching its field order.
std::vector<DriverInfo> installed_drivers() {
    Lock lock;
    std::vector<DriverInfo> out;
    if (!lock.db()) return out;
    Stmt s(lock.db(), "SELECT name, environment, inf_path, default_datatype, description FROM drivers ORDER BY name");
    while (s.step() == SQLITE_ROW) out.push_back(DriverInfo{s.text(0), s.text(1), s.text(2), s.text(3), s.text(4)});
    return out;
}

// The matching rule for name is whatever canonical_driver applies.
bool driver_installed(std::string_view name) {
    Lock lock;
    return lock.db() && canonical_driver(lock.db(), name).has_value();
}

// Checks run in this order: store, administrator, transaction, driver exists, driver unused. The
// store-unavailable and busy cases return their code without calling fail(), so last error is not
// set for them.
uint32_t delete_driver(std::string_view name) {
    Lock lock;
    if (!lock.db()) return RPC_S_SERVER_UNAVAILABLE;
    if (!is_admin()) return fail(ERROR_ACCESS_DENIED), ERROR_ACCESS_DENIED;
    WriteTx tx(lock.db());
    if (!tx.begun()) return ERROR_BUSY;
    if (!canonical_driver(lock.db(), name)) return fail(ERROR_UNKNOWN_PRINTER_DRIVER), ERROR_UNKNOWN_PRINTER_DRIVER;
    // A printer blocks deletion when its driver column equals name ignoring case.
    Stmt used(lock.db(), "SELECT 1 FROM printers WHERE driver = ? COLLATE NOCASE");
    used.bind(1, name);
    if (used.step() == SQLITE_ROW) return fail(ERROR_PRINTER_DRIVER_IN_USE), ERROR_PRINTER_DRIVER_IN_USE;
    Stmt(lock.db(), "DELETE FROM drivers WHERE name = ?").bind(1, name).done();
    tx.commit();
    succeed();
    return ERROR_SUCCESS;
}

std::vector<std::string> ports() {
    Lock lock;
    std::vector<std::string> out;
    if (!lock.db()) return out;
    Stmt s(lock.db(), "SELECT name FROM ports ORDER BY name");
    while (s.step() == SQLITE_ROW) out.push_back(s.text(0));
    return out;
}

// The port name ends up in the comma-separated device value that write_default builds, so commas
// are refused, as are double quotes. Duplicates are judged by canonical_port, inside the
// transaction.
uint32_t add_port(std::string_view name) {
    Lock lock;
    if (!lock.db()) return RPC_S_SERVER_UNAVAILABLE;
    if (!is_admin()) return fail(ERROR_ACCESS_DENIED), ERROR_ACCESS_DENIED;
    if (name.empty() || name.find_first_of(",\"") != std::string_view::npos) {
        return fail(ERROR_INVALID_PARAMETER), ERROR_INVALID_PARAMETER;
    }
    WriteTx tx(lock.db());
    if (!tx.begun()) return ERROR_BUSY;
    if (canonical_port(lock.db(), name)) return fail(ERROR_ALREADY_EXISTS), ERROR_ALREADY_EXISTS;
    Stmt(lock.db(), "INSERT INTO ports(name) VALUES(?)").bind(1, name).done();
    tx.commit();
    succeed();
    return ERROR_SUCCESS;
}

std::vector<std::string> print_processors() {
    Lock lock;
    std::vector<std::string> out;
    if (!lock.db()) return out;
    Stmt s(lock.db(), "SELECT name FROM processors ORDER BY name");
    while (s.step() == SQLITE_ROW) out.push_back(s.text(0));
    return out;
}

// Returned in insertion order (rowid), not sorted. An unknown processor yields an empty list, not
// an error.
std::vector<std::string> datatypes(std::string_view print_processor) {
    Lock lock;
    std::vector<std::string> out;
    if (!lock.db()) return out;
    Stmt s(lock.db(), "SELECT name FROM datatypes WHERE processor = ? ORDER BY rowid");
    s.bind(1, print_processor);
    while (s.step() == SQLITE_ROW) out.push_back(s.text(0));
    return out;
}

}  // namespace platform::spooler
