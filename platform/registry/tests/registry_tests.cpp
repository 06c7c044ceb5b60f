/*
 * Exercises the registry API on a machine set up by the MachineTest fixture: typed values through
 * the Reg* calls, the texts of the WScript.Shell paths, the numeric StdRegProv interface, the
 * merged HKCR view and the read-only machine hive. The later tests fork child processes that write
 * the same hive files and check that nothing is lost and that the parent's reads see the
 * children's changes. Each child runs on its own database connections, either by closing them
 * before the fork or by calling close_all in the child, and leaves through _exit so that it never
 * runs the parent's test teardown.
 */
#include <sys/wait.h>
#include <algorithm>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "platform/core/core.h"
#include "platform/registry/changes.h"
#include "platform/registry/registry.h"
#include "platform/testing/machine_test.h"

using namespace platform::registry;

class RegistryTest : public platform::testing::MachineTest {
protected:
    // Hive connections are dropped before the base teardown so that the next test, on its own
    // machine, opens fresh ones.
    void TearDown() override {
        close_all();
        MachineTest::TearDown();
    }
};

TEST_F(RegistryTest, TypesRoundTripAndNamesIgnoreCase) {
    ASSERT_EQ(create_key(Hive::LocalMachine, "SOFTWARE\\Nuvexa\\pdf"), ERROR_SUCCESS);
    const Value values[] = {
        Value::sz("text"), Value::expand_sz("%TEMP%\\x"), Value::bin({0, 1, 255}), Value::dw(-5),
        Value::multi_sz({"a", "", "c"}),
    };
    int i = 0;
    for (const auto& v : values) {
        std::string name = "Val" + std::to_string(i++);
        // Key path and value name are given in other cases than at creation; both still match.
        ASSERT_EQ(set_value(Hive::LocalMachine, "software\\nuvexa\\PDF", name, v), ERROR_SUCCESS);
        Value back;
        // The trailing '\' on the key is ignored, and "VAL" + substr(3) turns e.g. "Val2" into
        // "VAL2".
        ASSERT_EQ(query_value(Hive::LocalMachine, "SOFTWARE\\NUVEXA\\pdf\\", "VAL" + name.substr(3), back),
                  ERROR_SUCCESS);
        EXPECT_EQ(back, v) << name;
    }
    std::vector<std::string> names;
    ASSERT_EQ(enum_values(Hive::LocalMachine, "SOFTWARE\\Nuvexa\\pdf", names), ERROR_SUCCESS);
    EXPECT_EQ(names, (std::vector<std::string>{"Val0", "Val1", "Val2", "Val3", "Val4"}));
    std::vector<std::string> keys;
    ASSERT_EQ(enum_keys(Hive::LocalMachine, "software", keys), ERROR_SUCCESS);
    // Names come back with the case they were created with, even though the writes above used
    // "nuvexa" in lower case.
    EXPECT_EQ(keys, (std::vector<std::string>{"Classes", "Microsoft", "Nuvexa"}));  // case kept as created
    ASSERT_EQ(create_key(Hive::CurrentUser, "Übersicht\\Sub"), ERROR_SUCCESS);
    // Lists only the direct children of the root, so "Übersicht\Sub" must not appear as a name.
    ASSERT_EQ(enum_keys(Hive::CurrentUser, "", keys), ERROR_SUCCESS);  // names beyond ASCII at the root
    EXPECT_NE(std::find(keys.begin(), keys.end(), "Übersicht"), keys.end());
    EXPECT_EQ(std::find(keys.begin(), keys.end(), "Übersicht\\Sub"), keys.end());
    // Unlike put, set_value never creates the key.
    EXPECT_EQ(set_value(Hive::LocalMachine, "SOFTWARE\\Missing", "x", Value::sz("y")), ERROR_FILE_NOT_FOUND);
    // SOFTWARE\Nuvexa still holds pdf, so the plain delete is refused and delete_tree must be
    // used.
    EXPECT_EQ(delete_key(Hive::LocalMachine, "SOFTWARE\\Nuvexa"), ERROR_ACCESS_DENIED);  // has subkeys
    EXPECT_EQ(delete_tree(Hive::LocalMachine, "SOFTWARE\\Nuvexa"), ERROR_SUCCESS);
    EXPECT_EQ(open_key(Hive::LocalMachine, "SOFTWARE\\Nuvexa\\pdf"), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, ShellReadAndWrite) {
    // The last segment, "path", is the value name; the trailing '\' inside the value text is data,
    // not a path separator.
    EXPECT_TRUE(shell_reg_write("HKLM\\SOFTWARE\\Nuvexa\\pdf\\path", "C:\\Program Files\\Nuvexa\\"));
    EXPECT_TRUE(shell_reg_write("HKCU\\SOFTWARE\\Nuvexa\\pdf\\debug", "1", "REG_DWORD"));
    EXPECT_TRUE(shell_reg_write("HKLM\\SOFTWARE\\Nuvexa\\pdf\\neg", "-2", "REG_DWORD"));
    // A path ending in '\' writes the default value of SOFTWARE\Nuvexa.
    EXPECT_TRUE(shell_reg_write("HKLM\\SOFTWARE\\Nuvexa\\", "default text"));
    struct Case {
        const char* path;
        std::optional<std::string> want;
    } cases[] = {
        {"HKLM\\SOFTWARE\\Nuvexa\\pdf\\path", "C:\\Program Files\\Nuvexa\\"},
        {"HKEY_LOCAL_MACHINE\\software\\nuvexa\\PDF\\PATH", "C:\\Program Files\\Nuvexa\\"},
        {"HKCU\\SOFTWARE\\Nuvexa\\pdf\\debug", "1"},  // DWORD as decimal text
        {"HKLM\\SOFTWARE\\Nuvexa\\pdf\\neg", "-2"},
        {"HKLM\\SOFTWARE\\Nuvexa\\", "default text"},  // trailing '\' = default value
        {"HKLM\\SOFTWARE\\Nuvexa\\pdf\\missing", std::nullopt},
        {"HKLM\\SOFTWARE\\Nope\\x", std::nullopt},
        {"HKXX\\SOFTWARE\\x", std::nullopt},
        {"HKLM\\SOFTWARE\\Nuvexa\\pdf\\", std::nullopt},  // key without a default value
    };
    for (const auto& c : cases) EXPECT_EQ(shell_reg_read(c.path), c.want) << c.path;
    // "abc" has no number form, so the REG_DWORD write fails.
    EXPECT_FALSE(shell_reg_write("HKLM\\SOFTWARE\\Nuvexa\\pdf\\bad", "abc", "REG_DWORD"));
    EXPECT_FALSE(shell_reg_write("HKLM\\SOFTWARE\\Nuvexa\\pdf\\bad", "x", "REG_FOO"));
    // Binary data goes in through put because RegWrite here accepts no REG_BINARY type.
    put(Hive::LocalMachine, "SOFTWARE\\Nuvexa\\pdf", "blob", Value::bin({1}));
    EXPECT_FALSE(shell_reg_read("HKLM\\SOFTWARE\\Nuvexa\\pdf\\blob"));  // binary has no text form
}

TEST_F(RegistryTest, StdRegProvAndClassesView) {
    // The trailing '\' on the subkey is accepted, just as in the Reg* calls.
    EXPECT_EQ(stdregprov::CreateKey(HKEY_CURRENT_USER, "SOFTWARE\\Nuvexa\\pdf\\"), 0u);
    EXPECT_EQ(stdregprov::SetStringValue(HKEY_CURRENT_USER, "SOFTWARE\\Nuvexa\\pdf\\", "a", "b"), 0u);
    // Set*Value does not create keys: a missing key gives 2, ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(stdregprov::SetDWORDValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\None", "a", 1), 2u);
    // 2147483650 is HKEY_LOCAL_MACHINE given as a plain number.
    EXPECT_EQ(stdregprov::SetMultiStringValue(2147483650u, "SOFTWARE", "m", {"x", "y"}), 0u);
    // An unknown hive number gives 87, ERROR_INVALID_PARAMETER.
    EXPECT_EQ(stdregprov::CreateKey(12345, "x"), 87u);
    EXPECT_EQ(shell_reg_read("HKCU\\SOFTWARE\\Nuvexa\\pdf\\a"), "b");

    // HKCR merges the user's classes over the machine's.
    put(Hive::LocalMachine, "Software\\Classes\\x.y\\CLSID", "", Value::sz("{machine}"));
    put(Hive::LocalMachine, "Software\\Classes\\only.machine", "", Value::sz("m"));
    put(Hive::CurrentUser, "Software\\Classes\\x.y\\CLSID", "", Value::sz("{user}"));
    // Both hives hold x.y\CLSID; the user's "{user}" wins over the machine's "{machine}".
    EXPECT_EQ(shell_reg_read("HKCR\\x.y\\CLSID\\"), "{user}");
    EXPECT_EQ(shell_reg_read("HKCR\\only.machine\\"), "m");
    std::vector<std::string> keys;
    enum_keys(Hive::ClassesRoot, "", keys);
    // x.y exists in both hives but is listed once.
    EXPECT_EQ(keys, (std::vector<std::string>{"x.y", "only.machine"}));
}

TEST_F(RegistryTest, ReadOnlyMachineHiveRefusesWrites) {
    ASSERT_TRUE(shell_reg_write("HKLM\\SOFTWARE\\Nuvexa\\pdf\\a", "1"));
    // The machine setting alone turns the machine hive read-only, even though it was written a
    // line earlier.
    platform::core::set_machine_setting("hklm_readonly", "1");
    EXPECT_TRUE(machine_hive_read_only());
    EXPECT_FALSE(shell_reg_write("HKLM\\SOFTWARE\\Nuvexa\\pdf\\a", "2"));
    EXPECT_EQ(create_key(Hive::LocalMachine, "SOFTWARE\\New"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(delete_value(Hive::LocalMachine, "SOFTWARE\\Nuvexa\\pdf", "a"), ERROR_ACCESS_DENIED);
    // 5 is ERROR_ACCESS_DENIED, the same refusal as the Reg* calls give.
    EXPECT_EQ(stdregprov::SetStringValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Nuvexa\\pdf", "a", "3"), 5u);
    // The refused writes left the value at the "1" written first.
    EXPECT_EQ(shell_reg_read("HKLM\\SOFTWARE\\Nuvexa\\pdf\\a"), "1");      // reads still work
    EXPECT_TRUE(shell_reg_write("HKCU\\SOFTWARE\\Nuvexa\\pdf\\a", "u"));  // the user's hive does not care
}

TEST_F(RegistryTest, ConcurrentWritersLoseNothing) {
    constexpr int kProcs = 4, kWrites = 50;
    ASSERT_EQ(create_key(Hive::LocalMachine, "SOFTWARE\\Race"), ERROR_SUCCESS);
    // The children must not share the parent's SQLite connections across fork.
    close_all();  // children open their own connections
    std::vector<pid_t> kids;
    for (int p = 0; p < kProcs; ++p) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            bool ok = true;
            for (int i = 0; i < kWrites; ++i) {
                // a read-modify-write of a shared counter would race; distinct values must all land
                ok &= put(Hive::LocalMachine, "SOFTWARE\\Race\\p" + std::to_string(p), "v" + std::to_string(i),
                          Value::dw(i)) == ERROR_SUCCESS;
                // All four children write distinct names into the one shared key SOFTWARE\Race.
                ok &= put(Hive::LocalMachine, "SOFTWARE\\Race", "p" + std::to_string(p) + "_" + std::to_string(i),
                          Value::sz("x")) == ERROR_SUCCESS;
            }
            _exit(ok ? 0 : 1);
        }
        kids.push_back(pid);
    }
    for (pid_t k : kids) {
        int st = 0;
        waitpid(k, &st, 0);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    }
    std::vector<std::string> names;
    ASSERT_EQ(enum_values(Hive::LocalMachine, "SOFTWARE\\Race", names), ERROR_SUCCESS);
    // 4 × 50 = 200 value names in SOFTWARE\Race; the p0..p3 subkeys are keys, not values, and are
    // not counted.
    EXPECT_EQ(names.size(), static_cast<size_t>(kProcs * kWrites));
    for (int p = 0; p < kProcs; ++p) {
        enum_values(Hive::LocalMachine, "SOFTWARE\\Race\\p" + std::to_string(p), names);
        EXPECT_EQ(names.size(), static_cast<size_t>(kWrites));
    }
}

// Reads reuse their prepared queries: a value another process writes or
// deletes in between is still seen by the next read, and reads between
// listings of the same keys give the right answers.
TEST_F(RegistryTest, ReadsSeeOtherProcessesWrites) {
    ASSERT_EQ(put(Hive::LocalMachine, "SOFTWARE\\Nuvexa\\pdf", "debug", Value::sz("0")), ERROR_SUCCESS);
    EXPECT_EQ(shell_reg_read("HKLM\\SOFTWARE\\Nuvexa\\pdf\\debug"), "0");
    // The empty string stands for deleting the value, so the loop covers two overwrites and one
    // removal.
    for (const char* value : {"1", "yes", ""}) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child drops the connections it inherited from the parent, which has already read
            // through them at 288.
            close_all();  // the child's own connection
            const bool ok =
                *value ? put(Hive::LocalMachine, "SOFTWARE\\Nuvexa\\pdf", "debug", Value::sz(value)) == ERROR_SUCCESS
                       : delete_value(Hive::LocalMachine, "SOFTWARE\\Nuvexa\\pdf", "debug") == ERROR_SUCCESS;
            _exit(ok ? 0 : 1);
        }
        int st = 0;
        waitpid(pid, &st, 0);
        ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
        const auto read = shell_reg_read("HKLM\\SOFTWARE\\Nuvexa\\pdf\\debug");
        if (*value)
            EXPECT_EQ(read, std::string(value));
        else
            EXPECT_FALSE(read.has_value());
    }

    // put creates each SOFTWARE\List\<k> with one value "v" whose text is k.
    for (const char* k : {"A", "B", "C"})
        ASSERT_EQ(put(Hive::LocalMachine, std::string("SOFTWARE\\List\\") + k, "v", Value::sz(k)), ERROR_SUCCESS);
    std::vector<std::string> keys;
    ASSERT_EQ(enum_keys(Hive::LocalMachine, "SOFTWARE\\List", keys), ERROR_SUCCESS);
    ASSERT_EQ(keys, (std::vector<std::string>{"A", "B", "C"}));
    // Listing and reading alternate between the three keys, so any reused query must give the
    // answer for the current key.
    for (const auto& k : keys) {
        std::vector<std::string> names;
        ASSERT_EQ(enum_values(Hive::LocalMachine, "SOFTWARE\\List\\" + k, names), ERROR_SUCCESS);
        EXPECT_EQ(names, std::vector<std::string>{"v"});
        EXPECT_EQ(get(Hive::LocalMachine, "SOFTWARE\\List\\" + k, "v")->text, k);
    }
}

TEST_F(RegistryTest, FreshMachineHiveIsWritable) {
    // Checked before any call has opened the machine hive file.
    EXPECT_FALSE(machine_hive_read_only());  // before anything opened the hive
    EXPECT_TRUE(shell_reg_write("HKLM\\SOFTWARE\\Nuvexa\\pdf\\x", "1"));
}

// A process keeps the values it read while the hive's change count stands
// still. A writer that changed the hive behind the registry's back and died
// before counting its write as done (counted as under way only) must not
// leave a kept value behind: reads taken while it was under way, and every
// read after it died, go to the database.
TEST_F(RegistryTest, AWriterDeadHalfWayLeavesNoStaleValue) {
    ASSERT_EQ(put(Hive::LocalMachine, "SOFTWARE\\Nuvexa\\pdf", "debug", Value::sz("0")), ERROR_SUCCESS);
    EXPECT_EQ(shell_reg_read("HKLM\\SOFTWARE\\Nuvexa\\pdf\\debug"), "0");  // kept from here on
    // The machine hive's SOFTWARE file, which the test changes directly in SQLite.
    const std::filesystem::path hive =
        platform::core::machine_folder() / "drive_c" / "Windows" / "System32" / "config" / "SOFTWARE.hive";
    // Updates the value with plain SQL, bypassing the registry API and its change count; the *_lc
    // columns hold the lower-case path and name.
    auto write_behind = [&](const char* value) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(hive.c_str(), &db), SQLITE_OK);
        // Waits up to 5000 ms for locks held by other connections instead of failing at once.
        sqlite3_busy_timeout(db, 5000);
        const std::string sql = std::string("UPDATE vals SET data=CAST('") + value +
                                "' AS BLOB) WHERE path_lc='software\\nuvexa\\pdf' AND name_lc='debug'";
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    };

    // begun tells the parent the child's write is under way; go lets the child go on to change the
    // value and exit.
    int begun[2], go[2];
    ASSERT_EQ(pipe(begun), 0);
    ASSERT_EQ(pipe(go), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child counts a write as begun on the hive's change count and never counts it as
        // done.
        detail::ChangeCount count(hive);
        new detail::ChangeCount::Write(&count);  // never ends: the process dies first
        char c = 1;
        // If either pipe step fails, the child exits with 1 and the parent's exit-status check
        // fails.
        if (write(begun[1], &c, 1) != 1 || read(go[0], &c, 1) != 1) _exit(1);
        write_behind("1");
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(begun[0], &c, 1), 1);
    // Nothing has changed yet, but this read must come from the database because a write is
    // counted as under way.
    EXPECT_EQ(shell_reg_read("HKLM\\SOFTWARE\\Nuvexa\\pdf\\debug"), "0");  // read while the write is under way
    ASSERT_EQ(write(go[1], &c, 1), 1);
    int st = 0;
    waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    // The writer died with its write unfinished; the read must show its "1", not the "0" kept from
    // earlier.
    EXPECT_EQ(shell_reg_read("HKLM\\SOFTWARE\\Nuvexa\\pdf\\debug"), "1");
    // This change touches no change count at all; the read after it must still show "2", since
    // every read after the writer died goes to the database.
    write_behind("2");
    EXPECT_EQ(shell_reg_read("HKLM\\SOFTWARE\\Nuvexa\\pdf\\debug"), "2");
    for (int fd : {begun[0], begun[1], go[0], go[1]}) close(fd);
}
