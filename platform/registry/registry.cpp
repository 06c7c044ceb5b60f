/*
 * A Windows-style registry kept in SQLite files: one machine hive and one user hive, each a
 * database with a `keys` table and a `vals` table whose rows are looked up by lower-cased paths
 * and names. Every public call takes `g_mutex`, turns the hive and key into a `Location` (HKCR
 * reads prefer the user's `Software\Classes` and fall back to the machine's), then reads through
 * cached prepared statements or writes inside a `Tx`. Each `Tx` also moves the hive's shared
 * change count. `query_in` uses that count to keep earlier reads valid until someone writes. The
 * WScript.Shell and StdRegProv front ends only parse paths or hive numbers and forward to these
 * calls.
 */
#include "platform/registry/registry.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>

#include "platform/core/core.h"
#include "platform/registry/changes.h"

namespace platform::registry {

namespace fs = std::filesystem;

namespace {

// Lowers byte by byte, going through unsigned char so bytes of 0x80 and up never reach tolower as
// negative values. The length never changes, which `list_children` relies on when it cuts a prefix
// off a stored path.
std::string lower(std::string_view s) {
    std::string r(s);
    for (auto& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

// "\A\\B\" -> "A\B"
std::string clean_key(std::string_view key) {
    // Both '\' and '/' count as separators. A separator only adds a '\' in front of the next
    // character, and only once `out` holds something, so runs collapse and leading or trailing
    // separators vanish: "a/b\\\c/" gives "a\b\c", and "\\" gives "".
    std::string out;
    bool sep = false;
    for (char c : key) {
        if (c == '\\' || c == '/') {
            sep = true;
            continue;
        }
        if (sep && !out.empty()) out += '\\';
        sep = false;
        out += c;
    }
    return out;
}

// "A\B\C" gives "A\B" and "A" gives "", which is how `insert_key_chain` knows it has reached the
// top.
std::string parent_of(const std::string& key) {
    auto p = key.rfind('\\');
    return p == std::string::npos ? std::string() : key.substr(0, p);
}

// ------------------------------------------------------------- storage

std::recursive_mutex g_mutex;

// What one process read from a hive, kept while the hive's change count
// shows that nobody wrote to it since: a process reads the same few
// settings again and again (the log switch before every log line), and a
// read from the database takes its locks each time.
struct ReadValue {
    // ERROR_FILE_NOT_FOUND is kept as well, so a value that is missing is remembered as missing
    // and not asked for again.
    long rc = 0;
    Value value;
};
struct ReadValues {
    // Every entry in `values` is valid only for this stamp; a different stamp throws all of them
    // away.
    uint64_t stamp = 0;  // the change count the values were read at
    std::unordered_map<std::string, ReadValue> values;
};
// Enough for every setting a program reads; a process listing more starts
// over.
constexpr size_t kMaxReadValues = 1024;

// One open hive, kept in `g_dbs` under its file path as a string. Map nodes never move, so `Db*`
// pointers from `db_entry` stay valid until `close_all` clears the map.
struct Db {
    sqlite3* db = nullptr;
    fs::path file;
    std::unique_ptr<detail::ChangeCount> changes;
    ReadValues read;
};
std::map<std::string, Db> g_dbs;

// A linear scan, which is enough for the two hive files that `physical` opens.
Db* db_entry(sqlite3* db) {
    for (auto& [key, d] : g_dbs)
        if (d.db == db) return &d;
    return nullptr;
}

// `machine_folder()` is asked on every call, outside the lock. The path is only rebuilt when the
// folder's text differs from the folder it was last built for.
fs::path machine_hive_file() {
    // Built once per machine folder: every registry call asks for it.
    static std::mutex m;
    static fs::path folder, file;
    fs::path now = platform::core::machine_folder();
    std::lock_guard<std::mutex> l(m);
    if (file.empty() || now.native() != folder.native()) {
        file = now / "drive_c" / "Windows" / "System32" / "config" / "SOFTWARE.hive";
        folder = std::move(now);
    }
    return file;
}

fs::path user_hive_file() {
    return platform::core::to_host_path(platform::core::profile_directory()) / "NTUSER.hive";
}

void exec(sqlite3* db, const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

// INSERT OR IGNORE makes seeding repeatable: a key that is already there keeps its row and the
// spelling it was stored with.
void seed_key(sqlite3* db, const std::string& k) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "INSERT OR IGNORE INTO keys(path_lc, path) VALUES(?, ?)", -1, &s, nullptr) != SQLITE_OK)
        return;
    std::string lc = lower(k);
    sqlite3_bind_text(s, 1, lc.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 2, k.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(s);
    sqlite3_finalize(s);
}

// Returns the connection that is already open for this file. Otherwise it opens read-write
// (creating the file) and falls back to read-only. A failed open is not remembered, so the next
// call tries again.
sqlite3* open_db(const fs::path& file) {
    std::string key = file.string();
    auto it = g_dbs.find(key);
    if (it != g_dbs.end()) return it->second.db;
    std::error_code ec;
    // The error is ignored; if the folder cannot be made, the open below fails and nullptr is
    // returned.
    fs::create_directories(file.parent_path(), ec);
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        if (db) sqlite3_close(db);
        db = nullptr;
        rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr);
        if (rc != SQLITE_OK) {
            if (db) sqlite3_close(db);
            return nullptr;
        }
    }
    // Waits up to 30000 ms for another connection's lock before a statement returns SQLITE_BUSY.
    sqlite3_busy_timeout(db, 30000);
    exec(db, "PRAGMA journal_mode=WAL");
    exec(db, "PRAGMA synchronous=NORMAL");
    exec(db,
         "CREATE TABLE IF NOT EXISTS keys(path_lc TEXT PRIMARY KEY, path TEXT NOT NULL);"
         "CREATE TABLE IF NOT EXISTS vals(path_lc TEXT NOT NULL, name_lc TEXT NOT NULL, name TEXT NOT NULL,"
         " type INTEGER NOT NULL, data BLOB, PRIMARY KEY(path_lc, name_lc));");
    // The keys every Windows machine has.
    const bool machine = file == machine_hive_file();
    static const char* const machine_keys[] = {
        "SOFTWARE", "SOFTWARE\\Classes", "SOFTWARE\\Microsoft", "SYSTEM", "SYSTEM\\CurrentControlSet",
        "SYSTEM\\CurrentControlSet\\Services", "SYSTEM\\CurrentControlSet\\Control",
        "SYSTEM\\CurrentControlSet\\Control\\Print", "SYSTEM\\CurrentControlSet\\Control\\Print\\Printers"};
    static const char* const user_keys[] = {"Software", "Software\\Classes", "Environment"};
    // The entry is only registered after the schema exists, so a connection that failed to open
    // never appears in `g_dbs`.
    Db& entry = g_dbs[key];
    entry.db = db;
    entry.file = file;
    entry.changes = std::make_unique<detail::ChangeCount>(file);
    // Seeding runs in autocommit, one insert per transaction. This Write spans all of them, so the
    // count moves on every first open of a hive, even when every key already existed.
    detail::ChangeCount::Write seeding(entry.changes.get());
    if (machine) {
        for (const char* k : machine_keys) seed_key(db, k);
    } else {
        for (const char* k : user_keys) seed_key(db, k);
    }
    return db;
}

// Prepared statements are kept per hive connection and reused, since
// preparing is most of the cost of a small query. A statement is reset when
// its use ends, so no read transaction outlives the query and every query
// sees what other processes have written. Used under g_mutex only.
struct CachedStmt {
    // The cached statement itself, or null while it has never been prepared.
    sqlite3_stmt* s = nullptr;
    // True while a live `Stmt` holds it.
    bool busy = false;
};
// Keyed by connection and SQL text, so the same text on the machine hive and on the user hive gets
// two statements.
std::map<std::pair<sqlite3*, std::string>, CachedStmt> g_stmts;

// Runs before the connections are closed, since each statement belongs to one connection.
void finalize_cached_statements() {
    for (auto& [key, c] : g_stmts) sqlite3_finalize(c.s);
    g_stmts.clear();
}

struct Stmt {
    sqlite3_stmt* s = nullptr;
    CachedStmt* cached = nullptr;
    // The statement's text names the cached statement. A statement of the
    // same text still in use (a nested query) is prepared afresh for this use.
    Stmt(sqlite3* db, const char* sql) {
        // `operator[]` creates the entry on first use. Map nodes stay put, so `&c` stays valid
        // while nested `Stmt`s add entries.
        CachedStmt& c = g_stmts[{db, std::string(sql)}];
        if (!c.busy) {
            // If preparing fails, `c.s` stays null and the code falls through to a one-off
            // prepare. If that fails too, `s` is null and `step()` reports SQLITE_ERROR.
            if (!c.s) sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &c.s, nullptr);
            if (c.s) {
                c.busy = true;
                cached = &c;
                s = c.s;
                return;
            }
        }
        // A one-off statement, finalized by the destructor because `cached` stays null.
        sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
    }
    ~Stmt() {
        if (!cached) {
            sqlite3_finalize(s);
            return;
        }
        // Resetting ends the statement's read transaction. Clearing the bindings makes sure the
        // next use binds every parameter afresh.
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
        cached->busy = false;
    }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    Stmt& bind(int i, const std::string& v) {
        // SQLITE_TRANSIENT copies the bytes, so temporaries such as `lower(...)` may die right
        // after binding. The explicit size keeps embedded NUL bytes.
        sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Stmt& bind(int i, int64_t v) {
        sqlite3_bind_int64(s, i, v);
        return *this;
    }
    Stmt& bind_blob(int i, const std::vector<uint8_t>& v) {
        sqlite3_bind_blob(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // A statement that never prepared reads as SQLITE_ERROR, which every caller treats as failure.
    int step() { return s ? sqlite3_step(s) : SQLITE_ERROR; }
    std::string text(int col) {
        auto p = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
        // The length comes from `sqlite3_column_bytes`, so text holding NUL bytes comes back
        // whole.
        return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(s, col))) : std::string();
    }
};

// A write transaction: BEGIN IMMEDIATE takes the hive's write lock at once,
// so concurrent writers queue instead of failing half-way.
class Tx {
public:
    // Each BEGIN IMMEDIATE already waits out the busy timeout; it is tried up to 100 times, but
    // only while the answer is SQLITE_BUSY. Any other error gives up at once and leaves `ok_`
    // false.
    explicit Tx(sqlite3* db) : db_(db), counted_(counter_of(db)) {
        for (int i = 0; i < 100; ++i) {
            int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
            if (rc == SQLITE_OK) {
                ok_ = true;
                return;
            }
            if (rc != SQLITE_BUSY) return;
        }
    }
    ~Tx() {
        // This covers every early return in the callers: a transaction that began but was not
        // committed is rolled back.
        if (ok_ && !done_) exec(db_, "ROLLBACK");
    }
    bool ok() const { return ok_; }
    bool commit() {
        // `done_` is set before COMMIT runs, so the destructor never issues ROLLBACK after a
        // commit attempt, whatever COMMIT returned.
        done_ = true;
        return sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    }

private:
    // Null when the connection is not in `g_dbs`; a Write given null counts nothing.
    static detail::ChangeCount* counter_of(sqlite3* db) {
        Db* d = db_entry(db);
        return d ? d->changes.get() : nullptr;
    }

    sqlite3* db_;
    // Counted from before the transaction begins until after it ends.
    detail::ChangeCount::Write counted_;
    bool ok_ = false;
    bool done_ = false;
};

// Strings are stored without a terminating NUL. A DWORD becomes four little-endian bytes. MULTI_SZ
// ends each string with a NUL and adds no extra final NUL, so {"a","bc"} becomes 61 00 62 63 00.
// Every other type stores `binary` as it is.
std::vector<uint8_t> encode(const Value& v) {
    std::vector<uint8_t> out;
    switch (v.type) {
        case REG_SZ:
        case REG_EXPAND_SZ: out.assign(v.text.begin(), v.text.end()); break;
        case REG_DWORD: {
            uint32_t u = static_cast<uint32_t>(v.dword);
            for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(u >> (8 * i)));
            break;
        }
        case REG_MULTI_SZ:
            for (auto& s : v.multi) {
                out.insert(out.end(), s.begin(), s.end());
                out.push_back(0);
            }
            break;
        default: out = v.binary; break;
    }
    return out;
}

// The stored type is cast to `ValueType` without a range check.
Value decode(uint32_t type, const uint8_t* p, size_t n) {
    Value v;
    v.type = static_cast<ValueType>(type);
    switch (type) {
        case REG_SZ:
        case REG_EXPAND_SZ: v.text.assign(reinterpret_cast<const char*>(p), n); break;
        case REG_DWORD: {
            uint32_t u = 0;
            // Short data leaves the high bytes zero: the bytes 01 02 give 0x0201, which is 513.
            // Bytes past the fourth are ignored.
            for (size_t i = 0; i < 4 && i < n; ++i) u |= static_cast<uint32_t>(p[i]) << (8 * i);
            v.dword = static_cast<int32_t>(u);
            break;
        }
        case REG_MULTI_SZ: {
            std::string cur;
            // Each NUL ends one string, so empty strings inside the data survive: "a\0\0b" gives
            // "a", "" and "b". Trailing text that has no NUL is kept as the last string.
            for (size_t i = 0; i < n; ++i) {
                if (p[i] == 0) {
                    v.multi.push_back(cur);
                    cur.clear();
                } else {
                    cur.push_back(static_cast<char>(p[i]));
                }
            }
            if (!cur.empty()) v.multi.push_back(cur);
            break;
        }
        default: v.binary.assign(p, p + n); break;
    }
    return v;
}

// One physical hive and a key prefix inside it.
struct Location {
    sqlite3* db = nullptr;
    bool machine = false;  // the machine hive (subject to read-only)
    std::string key;       // cleaned key path inside the hive
};

// The key is cleaned first. HKCR is rooted at `Software\Classes` of the chosen hive, so "CLSID"
// becomes "Software\Classes\CLSID". Lookups go through `path_lc`, so this also matches the
// machine's seeded "SOFTWARE\Classes". Hives other than these three give nullopt, and so does a
// hive file that cannot be opened.
std::optional<Location> physical(Hive hive, std::string_view key, bool user_classes) {
    Location loc;
    std::string k = clean_key(key);
    switch (hive) {
        case Hive::LocalMachine:
            loc.db = open_db(machine_hive_file());
            loc.machine = true;
            loc.key = k;
            break;
        case Hive::CurrentUser:
            loc.db = open_db(user_hive_file());
            loc.key = k;
            break;
        case Hive::ClassesRoot:
            if (user_classes) {
                loc.db = open_db(user_hive_file());
            } else {
                loc.db = open_db(machine_hive_file());
                loc.machine = true;
            }
            loc.key = k.empty() ? std::string("Software\\Classes") : "Software\\Classes\\" + k;
            break;
        default: return std::nullopt;
    }
    if (!loc.db) return std::nullopt;
    return loc;
}

bool key_exists(const Location& l) {
    // The root key has no row in `keys`, but it always counts as existing.
    if (l.key.empty()) return true;
    Stmt s(l.db, "SELECT 1 FROM keys WHERE path_lc=?");
    s.bind(1, lower(l.key));
    return s.step() == SQLITE_ROW;
}

// Inserts the key and then each of its parents: "A\B\C" inserts "A\B\C", "A\B" and "A". A parent
// that is already there keeps its stored spelling. On the first failure it returns false, and the
// caller's `Tx` rolls the whole chain back.
bool insert_key_chain(const Location& l) {
    std::string k = l.key;
    while (!k.empty()) {
        Stmt s(l.db, "INSERT OR IGNORE INTO keys(path_lc, path) VALUES(?, ?)");
        s.bind(1, lower(k)).bind(2, k);
        if (s.step() != SQLITE_DONE) return false;
        k = parent_of(k);
    }
    return true;
}

// `answered` tells whether the database gave an answer (the value, or that
// there is none) rather than failing to read.
long read_value(const Location& l, const std::string& key_lc, const std::string& name_lc, Value& out,
                bool* answered = nullptr) {
    // One statement, so one read transaction: the value, when its key
    // exists (the root always does).
    Stmt s(l.db,
           "SELECT type, data FROM vals WHERE path_lc=?1 AND name_lc=?2"
           " AND (?1='' OR EXISTS(SELECT 1 FROM keys WHERE path_lc=?1))");
    // `?1` is used twice in the SQL, so one binding serves both the value lookup and the key
    // check.
    s.bind(1, key_lc).bind(2, name_lc);
    const int rc = s.step();
    // SQLITE_DONE is a real answer ("no such value or key"). SQLITE_BUSY or another error is not,
    // even though both return ERROR_FILE_NOT_FOUND below.
    if (answered) *answered = rc == SQLITE_ROW || rc == SQLITE_DONE;
    if (rc != SQLITE_ROW) return ERROR_FILE_NOT_FOUND;
    auto type = static_cast<uint32_t>(sqlite3_column_int64(s.s, 0));
    auto p = static_cast<const uint8_t*>(sqlite3_column_blob(s.s, 1));
    auto n = static_cast<size_t>(sqlite3_column_bytes(s.s, 1));
    out = decode(type, p, n);
    return ERROR_SUCCESS;
}

// Without a stamp (no change file, a read-only one, or a write under way) every call reads the
// database.
long query_in(const Location& l, std::string_view name, Value& out) {
    const std::string key_lc = lower(l.key), name_lc = lower(name);
    Db* d = db_entry(l.db);
    // The stamp is taken before the database is read (see ChangeCount).
    const std::optional<uint64_t> stamp = d && d->changes ? d->changes->stamp() : std::nullopt;
    if (!stamp) return read_value(l, key_lc, name_lc, out);
    ReadValues& read = d->read;
    // Any write since the last read moved the count, so every value kept before it is dropped.
    if (*stamp != read.stamp) {
        read.values.clear();
        read.stamp = *stamp;
    }
    // The '\0' keeps key "a" with name "bc" apart from key "ab" with name "c".
    std::string id = key_lc;
    id += '\0';
    id += name_lc;
    if (auto it = read.values.find(id); it != read.values.end()) {
        if (it->second.rc == ERROR_SUCCESS) out = it->second.value;
        return it->second.rc;
    }
    ReadValue got;
    bool answered = false;
    got.rc = read_value(l, key_lc, name_lc, got.value, &answered);
    if (got.rc == ERROR_SUCCESS) out = got.value;
    // Failed reads are not kept, so the next call tries the database again.
    if (!answered) return got.rc;  // a read that failed is tried again next time
    // At the limit the whole table is dropped rather than single entries.
    if (read.values.size() >= kMaxReadValues) read.values.clear();
    const long rc = got.rc;
    read.values.emplace(std::move(id), std::move(got));
    return rc;
}

// For key "a" the scan covers "a\" up to, but not including, "a]". A row "a\b\c" leaves "b\c",
// which is skipped because it has a '\'; only direct children are listed. At the root every path
// is scanned and only paths with no '\' are kept. Names come out in `path_lc` order, in their
// stored spelling.
void list_children(const Location& l, std::vector<std::string>& names) {
    std::string prefix = l.key.empty() ? std::string() : lower(l.key) + "\\";
    // Below a key: the paths from "key\" up to "key]" (']' follows '\');
    // below the root: every path (names may hold any UTF-8 bytes).
    Stmt s(l.db, l.key.empty() ? "SELECT path FROM keys ORDER BY path_lc"
                               : "SELECT path FROM keys WHERE path_lc >= ? AND path_lc < ? ORDER BY path_lc");
    if (!l.key.empty()) s.bind(1, prefix).bind(2, lower(l.key) + "]");
    while (s.step() == SQLITE_ROW) {
        std::string p = s.text(0);
        std::string rest = p.substr(prefix.size());
        if (rest.empty() || rest.find('\\') != std::string::npos) continue;
        names.push_back(rest);
    }
}

// Where a write to the classes view goes: the user's classes when the key
// exists only there, else the machine's.
std::optional<Location> write_location(Hive hive, std::string_view key) {
    // Both hives are opened each time. If either one cannot be opened, the write goes to the
    // machine's classes or fails.
    if (hive == Hive::ClassesRoot) {
        auto user = physical(hive, key, true);
        auto mach = physical(hive, key, false);
        if (user && mach && key_exists(*user) && !key_exists(*mach)) return user;
        return mach;
    }
    return physical(hive, key, false);
}

// Only machine-hive locations can be refused; user-hive writes are never refused here.
bool write_denied(const Location& l) { return l.machine && machine_hive_read_only(); }

}  // namespace

// ------------------------------------------------------------- names

std::optional<Hive> hive_from_number(uint32_t number) {
    // HKEY_USERS maps to `Hive::Users`, but `physical` rejects that hive, so calls made with it
    // return ERROR_INVALID_PARAMETER.
    switch (number) {
        case HKEY_CLASSES_ROOT: return Hive::ClassesRoot;
        case HKEY_CURRENT_USER: return Hive::CurrentUser;
        case HKEY_LOCAL_MACHINE: return Hive::LocalMachine;
        case HKEY_USERS: return Hive::Users;
        default: return std::nullopt;
    }
}

std::optional<Hive> hive_from_name(std::string_view name) {
    std::string n = lower(name);
    if (n == "hklm" || n == "hkey_local_machine") return Hive::LocalMachine;
    if (n == "hkcu" || n == "hkey_current_user") return Hive::CurrentUser;
    if (n == "hkcr" || n == "hkey_classes_root") return Hive::ClassesRoot;
    if (n == "hku" || n == "hkey_users") return Hive::Users;
    return std::nullopt;
}

// An enum value outside the four cases gives "".
const char* hive_short_name(Hive h) {
    switch (h) {
        case Hive::ClassesRoot: return "HKCR";
        case Hive::CurrentUser: return "HKCU";
        case Hive::LocalMachine: return "HKLM";
        case Hive::Users: return "HKU";
    }
    return "";
}

bool machine_hive_read_only() {
    // The setting "1" forces read-only whether or not the files are writable.
    if (platform::core::machine_setting("hklm_readonly") == "1") return true;
    fs::path f = machine_hive_file();
    std::error_code ec;
    if (fs::exists(f, ec)) return ::access(f.c_str(), W_OK) != 0;
    // No hive yet: it is writable when its folder is, or can be made.
    for (fs::path dir = f.parent_path(); !dir.empty(); dir = dir.parent_path()) {
        if (fs::exists(dir, ec)) return ::access(dir.c_str(), W_OK) != 0;
        if (dir == dir.parent_path()) break;
    }
    return true;
}

// ----------------------------------------------------------- Reg* calls

long open_key(Hive hive, std::string_view key) {
    std::lock_guard<std::recursive_mutex> g(g_mutex);
    // HKCR finds a key in the user's classes first, then in the machine's.
    if (hive == Hive::ClassesRoot) {
        auto u = physical(hive, key, true);
        if (u && key_exists(*u)) return ERROR_SUCCESS;
    }
    auto l = physical(hive, key, false);
    if (!l) return ERROR_INVALID_PARAMETER;
    return key_exists(*l) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

long create_key(Hive hive, std::string_view key) {
    std::lock_guard<std::recursive_mutex> g(g_mutex);
    auto l = write_location(hive, key);
    if (!l) return ERROR_INVALID_PARAMETER;
    // An existing key succeeds even when the machine hive is read-only, since nothing has to be
    // written.
    if (key_exists(*l)) return ERROR_SUCCESS;
    if (write_denied(*l)) return ERROR_ACCESS_DENIED;
    Tx tx(l->db);
    if (!tx.ok()) return ERROR_CANTWRITE;
    // If inserting fails, the early return lets `tx` roll back every key added so far.
    if (!insert_key_chain(*l)) return ERROR_ACCESS_DENIED;
    return tx.commit() ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

long query_value(Hive hive, std::string_view key, std::string_view name, Value& out) {
    std::lock_guard<std::recursive_mutex> g(g_mutex);
    if (hive == Hive::ClassesRoot) {
        auto u = physical(hive, key, true);
        // Any failure in the user's classes, not just "not found", falls through to the machine's.
        if (u && query_in(*u, name, out) == ERROR_SUCCESS) return ERROR_SUCCESS;
    }
    auto l = physical(hive, key, false);
    if (!l) return ERROR_INVALID_PARAMETER;
    return query_in(*l, name, out);
}

long set_value(Hive hive, std::string_view key, std::string_view name, const Value& value) {
    std::lock_guard<std::recursive_mutex> g(g_mutex);
    auto l = write_location(hive, key);
    if (!l) return ERROR_INVALID_PARAMETER;
    if (write_denied(*l)) return ERROR_ACCESS_DENIED;
    Tx tx(l->db);
    if (!tx.ok()) return ERROR_CANTWRITE;
    // The key is checked inside the transaction, so it cannot be deleted between the check and the
    // write.
    if (!key_exists(*l)) return ERROR_FILE_NOT_FOUND;
    // The update sets only `type` and `data`, so the name keeps the spelling of its first write
    // and the row keeps its rowid, which fixes its place in `enum_values`.
    Stmt s(l->db, "INSERT INTO vals(path_lc, name_lc, name, type, data) VALUES(?, ?, ?, ?, ?)"
                  " ON CONFLICT(path_lc, name_lc) DO UPDATE SET type=excluded.type, data=excluded.data");
    s.bind(1, lower(l->key)).bind(2, lower(name)).bind(3, std::string(name)).bind(4, static_cast<int64_t>(value.type));
    s.bind_blob(5, encode(value));
    if (s.step() != SQLITE_DONE) return ERROR_CANTWRITE;
    return tx.commit() ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

long delete_value(Hive hive, std::string_view key, std::string_view name) {
    std::lock_guard<std::recursive_mutex> g(g_mutex);
    auto l = write_location(hive, key);
    if (!l) return ERROR_INVALID_PARAMETER;
    if (write_denied(*l)) return ERROR_ACCESS_DENIED;
    Tx tx(l->db);
    if (!tx.ok()) return ERROR_CANTWRITE;
    if (!key_exists(*l)) return ERROR_FILE_NOT_FOUND;
    Stmt s(l->db, "DELETE FROM vals WHERE path_lc=? AND name_lc=?");
    s.bind(1, lower(l->key)).bind(2, lower(name));
    if (s.step() != SQLITE_DONE) return ERROR_CANTWRITE;
    // `sqlite3_changes` counts the rows the DELETE removed. Zero means there was no such value,
    // and `tx` rolls back.
    if (sqlite3_changes(l->db) == 0) return ERROR_FILE_NOT_FOUND;
    return tx.commit() ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

namespace {
long delete_key_impl(Hive hive, std::string_view key, bool tree) {
    std::lock_guard<std::recursive_mutex> g(g_mutex);
    auto l = write_location(hive, key);
    if (!l) return ERROR_INVALID_PARAMETER;
    // The second test matters for HKCR, where `l->key` is never empty: an empty key there would
    // otherwise delete the whole `Software\Classes`.
    if (l->key.empty() || clean_key(key).empty()) return ERROR_ACCESS_DENIED;  // never a hive's root
    if (write_denied(*l)) return ERROR_ACCESS_DENIED;
    Tx tx(l->db);
    if (!tx.ok()) return ERROR_CANTWRITE;
    if (!key_exists(*l)) return ERROR_FILE_NOT_FOUND;
    std::vector<std::string> kids;
    list_children(*l, kids);
    // A plain delete is refused while the key has children; only the tree form removes them.
    if (!kids.empty() && !tree) return ERROR_ACCESS_DENIED;
    std::string lc = lower(l->key);
    // The same range as in `list_children`: every path below the key, and none beside it such as
    // "a2" or "a b".
    std::string lo = lc + "\\", hi = lc + "]";
    {
        // Values are removed first, then keys, all in one transaction, so a failure leaves both
        // tables as they were.
        Stmt s(l->db, "DELETE FROM vals WHERE path_lc=? OR (path_lc >= ? AND path_lc < ?)");
        s.bind(1, lc).bind(2, lo).bind(3, hi);
        if (s.step() != SQLITE_DONE) return ERROR_CANTWRITE;
    }
    {
        Stmt s(l->db, "DELETE FROM keys WHERE path_lc=? OR (path_lc >= ? AND path_lc < ?)");
        s.bind(1, lc).bind(2, lo).bind(3, hi);
        if (s.step() != SQLITE_DONE) return ERROR_CANTWRITE;
    }
    return tx.commit() ? ERROR_SUCCESS : ERROR_CANTWRITE;
}
}  // namespace

long delete_key(Hive hive, std::string_view key) { return delete_key_impl(hive, key, false); }
long delete_tree(Hive hive, std::string_view key) { return delete_key_impl(hive, key, true); }

namespace {
// The names found below a key, in the user's classes first and then in the
// machine's for HKCR (a name counts once), else in the one hive.
template <class List>
long merged_names(Hive hive, std::string_view key, std::vector<std::string>& names, List list) {
    std::lock_guard<std::recursive_mutex> g(g_mutex);
    names.clear();
    bool found = false;
    std::set<std::string> seen;
    // The user's pass only runs for HKCR. Names are compared lower-cased, so the user's spelling
    // wins over the machine's for the same name. The call succeeds if the key exists in either
    // hive.
    for (bool user : {true, false}) {
        if (user && hive != Hive::ClassesRoot) continue;
        auto l = physical(hive, key, user);
        if (!l || !key_exists(*l)) continue;
        found = true;
        std::vector<std::string> part;
        list(*l, part);
        for (auto& n : part)
            if (seen.insert(lower(n)).second) names.push_back(n);
    }
    return found ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}
}  // namespace

long enum_keys(Hive hive, std::string_view key, std::vector<std::string>& names) {
    return merged_names(hive, key, names, list_children);
}

long enum_values(Hive hive, std::string_view key, std::vector<std::string>& names) {
    return merged_names(hive, key, names, [](const Location& l, std::vector<std::string>& part) {
        // Ordered by rowid, which follows the order of first creation, since updates keep the row.
        Stmt s(l.db, "SELECT name FROM vals WHERE path_lc=? ORDER BY rowid");
        s.bind(1, lower(l.key));
        while (s.step() == SQLITE_ROW) part.push_back(s.text(0));
    });
}

std::optional<Value> get(Hive hive, std::string_view key, std::string_view name) {
    Value v;
    // Any failure, including a hive that is not supported, becomes nullopt.
    if (query_value(hive, key, name, v) != ERROR_SUCCESS) return std::nullopt;
    return v;
}

long put(Hive hive, std::string_view key, std::string_view name, const Value& value) {
    // The lock is recursive, so `create_key` and `set_value` take it again. Holding it across both
    // calls keeps other threads of this process from writing in between, though each call runs its
    // own transaction.
    std::lock_guard<std::recursive_mutex> g(g_mutex);
    long rc = create_key(hive, key);
    if (rc != ERROR_SUCCESS) return rc;
    return set_value(hive, key, name, value);
}

void close_all() {
    // Statements go first because they are tied to the connections. Dropping `g_dbs` also drops
    // the read values and unmaps the change counts; a later call opens the hives again.
    std::lock_guard<std::recursive_mutex> g(g_mutex);
    finalize_cached_statements();
    for (auto& [k, d] : g_dbs) sqlite3_close_v2(d.db);
    g_dbs.clear();
}

// ------------------------------------------------- WScript.Shell registry

namespace {
struct ShellPath {
    Hive hive;
    std::string key;
    std::string name;
};

// "HKCU\Soft\App\Name" gives key "Soft\App" and name "Name". A trailing '\' as in "HKCU\Soft\App\"
// gives key "Soft\App" and name "" (the key's unnamed value). "HKCU\Name" gives key "" and name
// "Name". A hive name with no '\' after it gives nullopt. Only '\' splits off the name, so
// "HKCU\a/b" is name "a/b".
std::optional<ShellPath> parse_shell_path(std::string_view path) {
    auto first = path.find('\\');
    std::string_view hive_text = first == std::string_view::npos ? path : path.substr(0, first);
    auto hive = hive_from_name(hive_text);
    if (!hive || first == std::string_view::npos) return std::nullopt;
    std::string_view rest = path.substr(first + 1);
    ShellPath sp{*hive, "", ""};
    if (rest.empty() || rest.back() == '\\') {
        sp.key = clean_key(rest);
    } else {
        auto last = rest.rfind('\\');
        if (last == std::string_view::npos) {
            sp.name = std::string(rest);
        } else {
            sp.key = clean_key(rest.substr(0, last));
            sp.name = std::string(rest.substr(last + 1));
        }
    }
    return sp;
}

// Only spaces are trimmed. "&H" or "&h" means hex. The whole text must parse, and the value must
// lie between INT32_MIN and UINT32_MAX. The cast keeps the bits, so "&HFFFFFFFF" (4294967295)
// gives -1, as does "-1".
std::optional<int32_t> parse_dword(std::string_view text) {
    std::string t(text);
    while (!t.empty() && t.front() == ' ') t.erase(t.begin());
    while (!t.empty() && t.back() == ' ') t.pop_back();
    if (t.empty()) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    long long v;
    if (t.size() > 2 && t[0] == '&' && (t[1] == 'h' || t[1] == 'H'))
        v = std::strtoll(t.c_str() + 2, &end, 16);
    else
        v = std::strtoll(t.c_str(), &end, 10);
    // `errno` catches strtoll overflow; `*end` catches trailing text such as "12x".
    if (errno || !end || *end) return std::nullopt;
    if (v < INT32_MIN || v > static_cast<long long>(UINT32_MAX)) return std::nullopt;
    return static_cast<int32_t>(static_cast<uint32_t>(v));
}
}  // namespace

std::optional<Value> shell_reg_read_value(std::string_view path) {
    auto sp = parse_shell_path(path);
    if (!sp) return std::nullopt;
    Value v;
    if (query_value(sp->hive, sp->key, sp->name, v) != ERROR_SUCCESS) return std::nullopt;
    return v;
}

// A DWORD is shown as a signed decimal. MULTI_SZ strings are joined with "\n". Binary and other
// types give nullopt.
std::optional<std::string> shell_reg_read(std::string_view path) {
    auto v = shell_reg_read_value(path);
    if (!v) return std::nullopt;
    switch (v->type) {
        case REG_SZ:
        case REG_EXPAND_SZ: return v->text;
        case REG_DWORD: return std::to_string(v->dword);
        case REG_MULTI_SZ: {
            std::string out;
            for (size_t i = 0; i < v->multi.size(); ++i) out += (i ? "\n" : "") + v->multi[i];
            return out;
        }
        default: return std::nullopt;
    }
}

bool shell_reg_write(std::string_view path, std::string_view value, std::string_view type) {
    auto sp = parse_shell_path(path);
    // HKU is turned away here before any parsing of the value.
    if (!sp || sp->hive == Hive::Users) return false;
    Value v;
    std::string t = lower(type);
    // An empty type means REG_SZ; any type other than the three handled here fails.
    if (t.empty() || t == "reg_sz") {
        v = Value::sz(std::string(value));
    } else if (t == "reg_expand_sz") {
        v = Value::expand_sz(std::string(value));
    } else if (t == "reg_dword") {
        auto d = parse_dword(value);
        if (!d) return false;
        v = Value::dw(*d);
    } else {
        return false;
    }
    // `put` creates the missing keys on the path first.
    return put(sp->hive, sp->key, sp->name, v) == ERROR_SUCCESS;
}

bool shell_reg_delete(std::string_view path) {
    auto sp = parse_shell_path(path);
    if (!sp) return false;
    // A path ending in '\' names a key, so the whole tree goes. "HKCU\" gives an empty key, which
    // `delete_key_impl` refuses.
    if (!path.empty() && path.back() == '\\') return delete_tree(sp->hive, sp->key) == ERROR_SUCCESS;
    return delete_value(sp->hive, sp->key, sp->name) == ERROR_SUCCESS;
}

// ------------------------------------------------------------- StdRegProv

namespace stdregprov {
namespace {
// Hive numbers that are not known give ERROR_INVALID_PARAMETER; otherwise the Win32 code from
// `set_value` is passed on as unsigned.
uint32_t set(uint32_t hive, std::string_view subkey, std::string_view name, const Value& v) {
    auto h = hive_from_number(hive);
    if (!h) return static_cast<uint32_t>(ERROR_INVALID_PARAMETER);
    return static_cast<uint32_t>(set_value(*h, subkey, name, v));
}
}  // namespace

// Like `create_key`, it succeeds without writing anything when the key already exists.
uint32_t CreateKey(uint32_t hive, std::string_view subkey) {
    auto h = hive_from_number(hive);
    if (!h) return static_cast<uint32_t>(ERROR_INVALID_PARAMETER);
    return static_cast<uint32_t>(create_key(*h, subkey));
}
uint32_t SetStringValue(uint32_t hive, std::string_view subkey, std::string_view name, std::string_view value) {
    return set(hive, subkey, name, Value::sz(std::string(value)));
}
uint32_t SetExpandedStringValue(uint32_t hive, std::string_view subkey, std::string_view name,
                                std::string_view value) {
    return set(hive, subkey, name, Value::expand_sz(std::string(value)));
}
uint32_t SetBinaryValue(uint32_t hive, std::string_view subkey, std::string_view name,
                        const std::vector<uint8_t>& value) {
    return set(hive, subkey, name, Value::bin(value));
}
uint32_t SetDWORDValue(uint32_t hive, std::string_view subkey, std::string_view name, uint32_t value) {
    // The bits are kept, so 0xFFFFFFFF is stored as -1 and comes back through `GetDWORDValue` as
    // 0xFFFFFFFF.
    return set(hive, subkey, name, Value::dw(static_cast<int32_t>(value)));
}
uint32_t SetMultiStringValue(uint32_t hive, std::string_view subkey, std::string_view name,
                             const std::vector<std::string>& value) {
    return set(hive, subkey, name, Value::multi_sz(value));
}
uint32_t GetStringValue(uint32_t hive, std::string_view subkey, std::string_view name, std::string& value) {
    auto h = hive_from_number(hive);
    if (!h) return static_cast<uint32_t>(ERROR_INVALID_PARAMETER);
    Value v;
    long rc = query_value(*h, subkey, name, v);
    if (rc != ERROR_SUCCESS) return static_cast<uint32_t>(rc);
    // EXPAND_SZ text comes back as stored, without expanding anything.
    if (v.type != REG_SZ && v.type != REG_EXPAND_SZ) return 2147749893u;  // WBEM_E_TYPE_MISMATCH
    value = v.text;
    return 0;
}
uint32_t GetDWORDValue(uint32_t hive, std::string_view subkey, std::string_view name, uint32_t& value) {
    auto h = hive_from_number(hive);
    if (!h) return static_cast<uint32_t>(ERROR_INVALID_PARAMETER);
    Value v;
    long rc = query_value(*h, subkey, name, v);
    if (rc != ERROR_SUCCESS) return static_cast<uint32_t>(rc);
    if (v.type != REG_DWORD) return 2147749893u;
    // The signed stored value is turned back into the same 32 bits.
    value = static_cast<uint32_t>(v.dword);
    return 0;
}
uint32_t EnumKey(uint32_t hive, std::string_view subkey, std::vector<std::string>& names) {
    auto h = hive_from_number(hive);
    if (!h) return static_cast<uint32_t>(ERROR_INVALID_PARAMETER);
    return static_cast<uint32_t>(enum_keys(*h, subkey, names));
}
uint32_t DeleteKey(uint32_t hive, std::string_view subkey) {
    auto h = hive_from_number(hive);
    if (!h) return static_cast<uint32_t>(ERROR_INVALID_PARAMETER);
    // Non-tree delete: a key with children gives ERROR_ACCESS_DENIED.
    return static_cast<uint32_t>(delete_key(*h, subkey));
}
uint32_t DeleteValue(uint32_t hive, std::string_view subkey, std::string_view name) {
    auto h = hive_from_number(hive);
    if (!h) return static_cast<uint32_t>(ERROR_INVALID_PARAMETER);
    return static_cast<uint32_t>(delete_value(*h, subkey, name));
}
}  // namespace stdregprov

}  // namespace platform::registry
