/*
 * Tests the settings store that maps machine-root and user-root paths onto the registry. A probe
 * write to the machine root decides the mode. If it succeeds, settings stay on the machine. If it
 * fails, per-user mode sends writes under the exact machine prefix to the user root, and reads
 * prefer a non-empty user value before falling back to the machine. The probe runs on first use or
 * when called, remembers the first path it is given, and can be pre-empted by
 * switch_to_per_user_mode or disabled by set_machine_root_only. Further tests cover typed reads,
 * provider functions, system facts and whole-number parsing.
 */
#include "shared/common/regi.h"

#include <cstdlib>
#include <ctime>

#include "platform/registry/registry.h"
#include "shared/common/tests/common_test.h"
#include "shared/common/text.h"

namespace {

namespace reg = platform::registry;
using common_tests::CommonTest;

// CommonTest supplies machine_value, user_value and machine_read_only, which inspect and lock the
// hives directly without going through the store.
class SettingsStoreTest : public CommonTest {};

// kSetting and kUserSetting name the same value under the machine and user roots, so a test can
// see which root a write reached.
const std::string kSetting = "HKLM\\SOFTWARE\\Nuvexa\\pdf\\server";
const std::string kUserSetting = "HKCU\\SOFTWARE\\Nuvexa\\pdf\\server";

// The first write runs the probe implicitly; it succeeds, leaves "1" at the default probe path,
// and the user root stays untouched.
TEST_F(SettingsStoreTest, WritableMachineRootKeepsSettingsThere) {
    EXPECT_TRUE(regi::reg_write_string(kSetting, "mail.example"));
    EXPECT_FALSE(regi::per_user_mode());
    EXPECT_EQ(machine_value("SOFTWARE\\Nuvexa\\ctest"), "1");  // the implicit probe
    EXPECT_EQ(machine_value("SOFTWARE\\Nuvexa\\pdf\\server"), "mail.example");
    EXPECT_EQ(user_value("SOFTWARE\\Nuvexa\\pdf\\server"), "<missing>");
    EXPECT_EQ(regi::reg_read(kSetting), "mail.example");
    // Outside per-user mode a missing user value is not completed.
    EXPECT_EQ(regi::reg_read(kUserSetting), "");
}

TEST_F(SettingsStoreTest, ReadOnlyMachineRootRedirectsToUserRoot) {
    ASSERT_TRUE(regi::reg_write_string(kSetting, "machine"));
    ASSERT_TRUE(regi::reg_write_string("HKLM\\SOFTWARE\\Nuvexa\\pdf\\port", "25"));
    // After the reset the read-only machine root makes the next use probe again and fail.
    regi::reset_state_for_tests();  // a new process
    machine_read_only(true);

    // The first read probes and is answered from the user root, else the machine.
    EXPECT_EQ(regi::reg_read(kSetting), "machine");
    EXPECT_TRUE(regi::per_user_mode());

    // Writes go to the user root only; a later read sees the user value.
    EXPECT_TRUE(regi::reg_write_string(kSetting, "user"));
    // The machine copy keeps its old value, which proves the write was redirected rather than
    // duplicated.
    EXPECT_EQ(machine_value("SOFTWARE\\Nuvexa\\pdf\\server"), "machine");
    EXPECT_EQ(user_value("SOFTWARE\\Nuvexa\\pdf\\server"), "user");
    EXPECT_EQ(regi::reg_read(kSetting), "user");
    // A user value given directly under the user root is read as it is.
    EXPECT_EQ(regi::reg_read(kUserSetting), "user");

    // An empty user value falls back to the machine, also when named directly.
    EXPECT_TRUE(regi::reg_write_string(kSetting, ""));
    // An empty string is stored in the user root, yet reads treat it as absent.
    EXPECT_EQ(user_value("SOFTWARE\\Nuvexa\\pdf\\server"), "");
    EXPECT_EQ(regi::reg_read(kSetting), "machine");
    EXPECT_EQ(regi::reg_read(kUserSetting), "machine");
    // The port was never written under the user root, so naming it there falls back to the machine
    // value.
    EXPECT_EQ(regi::reg_read("HKCU\\SOFTWARE\\Nuvexa\\pdf\\port"), "25");

    // The numeric write is redirected like string writes: the read gives 587 from the user root
    // while the machine keeps 25.
    EXPECT_TRUE(regi::reg_write_dword("HKLM\\SOFTWARE\\Nuvexa\\pdf\\port", 587));
    EXPECT_EQ(regi::reg_read("HKLM\\SOFTWARE\\Nuvexa\\pdf\\port"), "587");
    EXPECT_EQ(machine_value("SOFTWARE\\Nuvexa\\pdf\\port"), "25");
}

// The probe is called explicitly here and returns true because the machine root refuses writes.
TEST_F(SettingsStoreTest, OnlyTheExactMachinePrefixIsRewritten) {
    ASSERT_TRUE(regi::reg_write_string(kSetting, "machine"));
    regi::reset_state_for_tests();
    machine_read_only(true);
    ASSERT_TRUE(regi::probe_per_user_mode());
    ASSERT_TRUE(regi::reg_write_string(kSetting, "user"));

    // Written in another letter case: read from the machine as given, and a
    // write there is refused by the read-only hive.
    EXPECT_EQ(regi::reg_read("hklm\\software\\nuvexa\\pdf\\server"), "machine");
    // Without rewriting, the write targets the read-only machine root and is refused.
    EXPECT_FALSE(regi::reg_write_string("hklm\\software\\nuvexa\\pdf\\server", "x"));
    // Other roots are never rewritten.
    EXPECT_FALSE(regi::reg_write_string("HKLM\\SYSTEM\\CurrentControlSet\\Control\\Print\\x", "1"));
    EXPECT_EQ(regi::reg_read("HKLM\\SOFTWARE\\Nuvexa\\pdf2\\server"), "");
}

// A probe given a path writes "1" there instead of at the default probe path, and returns false
// when the machine root accepts the write.
TEST_F(SettingsStoreTest, ProbeRemembersItsPathAndDecidesAgain) {
    const std::string utest = "HKLM\\SOFTWARE\\Nuvexa\\pdf\\utest";
    EXPECT_FALSE(regi::probe_per_user_mode(utest));
    EXPECT_EQ(machine_value("SOFTWARE\\Nuvexa\\pdf\\utest"), "1");
    EXPECT_EQ(machine_value("SOFTWARE\\Nuvexa\\ctest"), "<missing>");

    machine_read_only(true);
    // Without an argument the probe reuses the path remembered from its first call.
    EXPECT_TRUE(regi::probe_per_user_mode());  // the remembered utest path
    EXPECT_TRUE(regi::per_user_mode());

    machine_read_only(false);
    // A path given is used; the first one stays remembered.
    EXPECT_FALSE(regi::probe_per_user_mode("HKLM\\SOFTWARE\\Nuvexa\\other"));
    EXPECT_FALSE(regi::per_user_mode());
    EXPECT_EQ(machine_value("SOFTWARE\\Nuvexa\\other"), "1");
    platform::registry::delete_value(platform::registry::Hive::LocalMachine, "SOFTWARE\\Nuvexa\\pdf", "utest");
    // The probe writes the remembered path again, restoring the deleted value, which shows the
    // first path was not replaced.
    EXPECT_FALSE(regi::probe_per_user_mode());
    EXPECT_EQ(machine_value("SOFTWARE\\Nuvexa\\pdf\\utest"), "1");

    // The switch of creator's windows; a later probe decides again.
    regi::switch_to_per_user_mode();
    EXPECT_TRUE(regi::reg_write_string(kSetting, "user"));
    EXPECT_EQ(user_value("SOFTWARE\\Nuvexa\\pdf\\server"), "user");
    EXPECT_FALSE(regi::probe_per_user_mode());
    EXPECT_FALSE(regi::per_user_mode());
}

// Switching before any read or write stands in for the probe, so nothing is written to the machine
// root.
TEST_F(SettingsStoreTest, SwitchingBeforeTheFirstUseCountsAsTheProbe) {
    regi::switch_to_per_user_mode();
    EXPECT_TRUE(regi::reg_write_string(kSetting, "user"));
    EXPECT_EQ(regi::reg_read(kSetting), "user");
    EXPECT_TRUE(regi::per_user_mode());
    EXPECT_EQ(user_value("SOFTWARE\\Nuvexa\\pdf\\server"), "user");
    EXPECT_EQ(machine_value("SOFTWARE\\Nuvexa\\pdf\\server"), "<missing>");
    EXPECT_EQ(machine_value("SOFTWARE\\Nuvexa\\ctest"), "<missing>");  // no probe written
}

// The seed goes through shell_reg_write, outside the store. Once machine-root-only mode is set,
// writes to a read-only machine fail instead of being redirected, and the probe neither runs nor
// writes even after the machine becomes writable.
TEST_F(SettingsStoreTest, MachineRootOnlyNeverProbesNorRewrites) {
    ASSERT_TRUE(reg::shell_reg_write(kSetting, "machine"));
    machine_read_only(true);
    regi::set_machine_root_only(true);
    EXPECT_EQ(regi::reg_read(kSetting), "machine");
    EXPECT_FALSE(regi::reg_write_string(kSetting, "user"));
    EXPECT_FALSE(regi::probe_per_user_mode());
    EXPECT_FALSE(regi::per_user_mode());
    EXPECT_EQ(user_value("SOFTWARE\\Nuvexa\\pdf\\server"), "<missing>");
    machine_read_only(false);
    EXPECT_FALSE(regi::probe_per_user_mode("HKLM\\SOFTWARE\\Nuvexa\\pdf\\utest"));
    EXPECT_EQ(machine_value("SOFTWARE\\Nuvexa\\ctest"), "<missing>");
    EXPECT_EQ(machine_value("SOFTWARE\\Nuvexa\\pdf\\utest"), "<missing>");
}

// reg_read renders DWORD as signed decimal (-5) and returns expandable strings unexpanded. It
// gives empty text for binary, multi-string and missing values and for an unknown hive, and a
// trailing backslash reads the key's default value.
TEST_F(SettingsStoreTest, ReadsGiveTextForTextAndNumbersOnly) {
    const std::string key = "SOFTWARE\\Nuvexa\\pdf";
    reg::put(reg::Hive::LocalMachine, key, "n", reg::Value::dw(-5));
    reg::put(reg::Hive::LocalMachine, key, "x", reg::Value::expand_sz("%TEMP%\\a"));
    reg::put(reg::Hive::LocalMachine, key, "b", reg::Value::bin({1, 2}));
    reg::put(reg::Hive::LocalMachine, key, "m", reg::Value::multi_sz({"a", "b"}));
    reg::put(reg::Hive::LocalMachine, key, "", reg::Value::sz("default"));
    EXPECT_EQ(regi::reg_read("HKLM\\SOFTWARE\\Nuvexa\\pdf\\n"), "-5");
    EXPECT_EQ(regi::reg_read("HKLM\\SOFTWARE\\Nuvexa\\pdf\\x"), "%TEMP%\\a");
    EXPECT_EQ(regi::reg_read("HKLM\\SOFTWARE\\Nuvexa\\pdf\\b"), "");
    EXPECT_EQ(regi::reg_read("HKLM\\SOFTWARE\\Nuvexa\\pdf\\m"), "");
    EXPECT_EQ(regi::reg_read("HKLM\\SOFTWARE\\Nuvexa\\pdf\\"), "default");
    EXPECT_EQ(regi::reg_read("HKLM\\SOFTWARE\\Nuvexa\\pdf\\missing"), "");
    EXPECT_EQ(regi::reg_read("NOHIVE\\x"), "");
    EXPECT_TRUE(regi::reg_write_dword_plain("HKLM\\SOFTWARE\\Nuvexa\\pdf\\d", 7));
    EXPECT_EQ(reg::get(reg::Hive::LocalMachine, key, "d"), reg::Value::dw(7));
}

// Provider functions return false on success and true on failure. The table pairs type codes with
// stored kinds: 1 string, 2 expandable, 3 binary, 4 DWORD, 7 multi-string. Code 4 also accepts
// numeric text; code 5 and non-numeric DWORD text store nothing.
TEST_F(SettingsStoreTest, ProviderFunctionsReportTrueOnFailure) {
    // A trailing backslash in the created path still yields a key that opens without it.
    EXPECT_FALSE(regi::reg_create_key(regi::HKEY_LOCAL_MACHINE, "SOFTWARE\\Nuvexa\\pdf\\printer\\"));
    EXPECT_EQ(reg::open_key(reg::Hive::LocalMachine, "SOFTWARE\\Nuvexa\\pdf\\printer"), reg::ERROR_SUCCESS);
    const std::string key = "SOFTWARE\\Nuvexa\\pdf";
    struct Case {
        int32_t type;
        regi::ProviderValue value;
        bool failure;
        reg::Value stored;
    };
    const Case cases[] = {
        {1, std::string("text"), false, reg::Value::sz("text")},
        {2, std::string("%TEMP%"), false, reg::Value::expand_sz("%TEMP%")},
        {3, std::vector<uint8_t>{1, 2, 3}, false, reg::Value::bin({1, 2, 3})},
        {4, int64_t{42}, false, reg::Value::dw(42)},
        {4, std::string("17"), false, reg::Value::dw(17)},
        {7, std::vector<std::string>{"a", "b"}, false, reg::Value::multi_sz({"a", "b"})},
        {5, std::string("x"), true, reg::Value{}},
        {4, std::string("not a number"), true, reg::Value{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        // The value is deleted first so a failing case cannot pass on a value left from the
        // previous one.
        reg::delete_value(reg::Hive::LocalMachine, key, "v");
        EXPECT_EQ(regi::reg_set_value(regi::HKEY_LOCAL_MACHINE, key, "v", c.value, c.type), c.failure);
        auto stored = reg::get(reg::Hive::LocalMachine, key, "v");
        if (c.failure) EXPECT_FALSE(stored.has_value());
        else EXPECT_EQ(stored, c.stored);
    }
    machine_read_only(true);
    // With the machine root read-only both calls fail and report true.
    EXPECT_TRUE(regi::reg_create_key(regi::HKEY_LOCAL_MACHINE, "SOFTWARE\\Nuvexa\\new"));
    EXPECT_TRUE(regi::reg_set_value(regi::HKEY_LOCAL_MACHINE, key, "v", std::string("t"), 1));
    // The provider functions never apply per-user mode.
    EXPECT_FALSE(regi::reg_create_key(regi::HKEY_CURRENT_USER, "SOFTWARE\\Nuvexa\\pdf\\"));
}

class SystemFactsTest : public CommonTest {};

// Getters fall back to built-in defaults when the setting is absent. The printer name is returned
// exactly as stored, spaces included.
TEST_F(SystemFactsTest, SettingsWithDefaults) {
    EXPECT_EQ(regi::get_monitor_printer_name(), "Nuvexa Postscript Printer");
    regi::reg_write_string("HKLM\\SOFTWARE\\Nuvexa\\pdf\\printmonitor", " Office PDF ");
    EXPECT_EQ(regi::get_monitor_printer_name(), " Office PDF ");

    struct Case {
        const char* text;
        int32_t language;
    };
    // Language text goes through whole-number parsing: non-numbers and out-of-range text give 0, "
    // 2 " gives 2, and "2.5" rounds half to even, giving 2.
    for (const Case& c : {Case{"", 0}, Case{"1", 1}, Case{"English", 0}, Case{" 2 ", 2}, Case{"2.5", 2},
                          Case{"99999999999", 0}}) {
        SCOPED_TRACE(c.text);
        regi::reg_write_string("HKLM\\SOFTWARE\\Nuvexa\\pdf\\language", c.text);
        EXPECT_EQ(regi::get_language(), c.language);
    }
    // A DWORD setting is read as its decimal text, so it parses like the string cases.
    regi::reg_write_dword("HKLM\\SOFTWARE\\Nuvexa\\pdf\\language", 1);
    EXPECT_EQ(regi::get_language(), 1);
}

TEST_F(SystemFactsTest, FoldersEndInBackslash) {
    EXPECT_EQ(regi::get_windows_folder(), "C:\\Windows\\");
    std::string temp = regi::get_temp_folder();
    ASSERT_FALSE(temp.empty());
    EXPECT_EQ(temp.back(), '\\');
    EXPECT_EQ(temp, platform::core::temp_path());
}

// The major version follows the machine setting, except that 0 is reported as 99.
TEST_F(SystemFactsTest, OsMajorVersionGivesNinetyNineForZero) {
    EXPECT_EQ(regi::get_os_major_version(), platform::core::get_version().major);
    platform::core::set_machine_setting("version_major", "4");
    EXPECT_EQ(regi::get_os_major_version(), 4);
    platform::core::set_machine_setting("version_major", "0");
    EXPECT_EQ(regi::get_os_major_version(), 99);
}

TEST_F(SystemFactsTest, TimestampIsOneReadingOfTheLocalClock) {
    const char* old_tz = std::getenv("TZ");
    std::string saved = old_tz ? old_tz : "";
    // With TZ set to UTC, local time equals the fake clock's UTC reading; the old value is
    // restored at the end.
    setenv("TZ", "UTC", 1);
    tzset();
    // 2026-03-04 05:06:07.999 UTC
    fake_clock.set_now(1772600767999);
    // Milliseconds are dropped, giving year, month, day, hour, minute and second as fourteen
    // digits, and both timestamp functions agree.
    EXPECT_EQ(regi::get_timestamp(), "20260304050607");
    EXPECT_EQ(constants::get_timestamp(), "20260304050607");
    // The last millisecond of a day: date and time from the same instant.
    fake_clock.set_now(1772668799999);  // 2026-03-04 23:59:59.999
    // Date and time taken from two separate clock reads could straddle midnight here; one reading
    // keeps them consistent.
    EXPECT_EQ(regi::get_timestamp(), "20260304235959");
    if (old_tz) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

// to_whole with the 16-bit range trims spaces and accepts a sign and an exponent. It rounds halves
// to even (0.5→0, 1.5→2, 2.5→2) and reads &H hex as a 16-bit value, so &HFFFF gives -1. Words,
// empty text, "inf", trailing characters, 40000, a lone "." and "0x" hex are all rejected.
TEST(CommonTextTest, WholeNumbersFromSettings) {
    struct Case {
        const char* text;
        std::optional<int64_t> value;
    };
    const Case cases[] = {
        {"1", 1},          {" -3 ", -3},   {"+4", 4},     {"0.5", 0},      {"1.5", 2},
        {"2.5", 2},        {"1e2", 100},   {"&H10", 16},  {"&HFFFF", -1},  {"yes", std::nullopt},
        {"", std::nullopt}, {"inf", std::nullopt}, {"1x", std::nullopt}, {"40000", std::nullopt},
        {".", std::nullopt}, {"0x10", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(common_text::to_whole(c.text, INT16_MIN, INT16_MAX), c.value);
    }
}

}  // namespace
