/*
 * Checks the machine layer end to end: the standard tree and its owner-only modes, how Windows
 * paths map to host paths (letter case, dots, UNC, trailing dots and blanks), lookups after names
 * change on disk, temporary folders known by name, user names kept inside the machine, the current
 * directory, version overrides, temporary file names, and the clock and date text. CoreTest adds
 * nothing to the MachineTest fixture. The clock tests expect Sleep to move both clocks by exactly
 * the time asked.
 */
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "platform/core/clock.h"
#include "platform/core/core.h"
#include "platform/testing/machine_test.h"

namespace fs = std::filesystem;
using namespace platform::core;

class CoreTest : public platform::testing::MachineTest {};

TEST_F(CoreTest, MachineTreeIsCreated) {
    for (const char* p : {"C:\\Windows", "C:\\Windows\\inf", "C:\\Windows\\Temp", "C:\\Program Files\\Nuvexa"})
        EXPECT_TRUE(fs::is_directory(to_host_path(p))) << p;
    // temp_path is a Windows path with a trailing backslash; to_host_path maps it to the host
    // folder checked here.
    fs::path tmp = to_host_path(temp_path());
    ASSERT_TRUE(fs::is_directory(tmp));
    // Masking with every group and other bit must leave none: the folder is the owner's alone.
    EXPECT_EQ(fs::status(tmp).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
    EXPECT_EQ(temp_path().back(), '\\');
}

// The machine folder belongs to one account: the process's file-creation
// mask keeps every group and other bit off what it creates (the libraries'
// files too), the tree is made for the owner alone, and a folder found is
// left as it is, never opened wider.
TEST_F(CoreTest, WhatTheLayerCreatesIsTheOwnersAlone) {
    // umask can only be read by setting it, so it is set to 0 and put back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // All six group and other bits must be in the mask, not just the write bits.
    EXPECT_EQ(mask & 077, 077u);
    std::error_code ec;
    // The error_code overloads end the walk on the first error instead of throwing; symlink_status
    // checks a link's own mode, not its target's.
    for (fs::recursive_directory_iterator it(machine_folder(), ec), end; !ec && it != end; it.increment(ec))
        EXPECT_EQ(it->symlink_status().permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none)
            << it->path();
    const fs::path temp = to_host_path("C:\\Windows\\Temp");
    // Opens a folder wider by hand, then points the process at the same machine folder again,
    // which builds the tree once more; the mode must stay 0750, since a folder found is never
    // changed.
    fs::permissions(temp, fs::perms(0750), fs::perm_options::replace);
    set_machine_folder(machine_folder());
    EXPECT_EQ(fs::status(temp).permissions(), fs::perms(0750));
}

TEST_F(CoreTest, PathMapping) {
    fs::create_directories(machine_folder() / "drive_c" / "Program Files" / "Nuvexa" / "Pages");
    // Only the spelling Paper1.INI exists on disk, so every other spelling in the cases must be
    // found case-insensitively.
    std::ofstream(machine_folder() / "drive_c" / "Program Files" / "Nuvexa" / "Pages" / "Paper1.INI") << "x";
    const fs::path pages = machine_folder() / "drive_c" / "Program Files" / "Nuvexa" / "Pages";
    struct Case {
        const char* windows;
        fs::path host;
    } cases[] = {
        {"C:\\Program Files\\Nuvexa\\Pages\\Paper1.INI", pages / "Paper1.INI"},
        {"c:\\program files\\nuvexa\\pages\\paper1.ini", pages / "Paper1.INI"},  // found case-insensitively
        {"C:/Program Files/NUVEXA/pages/paper1.ini", pages / "Paper1.INI"},      // forward slashes
        {"C:\\Program Files\\Nuvexa\\Pages\\New File.pdf", pages / "New File.pdf"},  // new names keep case
        {"C:\\..\\..\\Windows", machine_folder() / "drive_c" / "Windows"},  // never above the root
        {"C:\\Program Files\\Nuvexa\\..\\..\\..\\x", machine_folder() / "drive_c" / "x"},
        {"C:\\a\\.\\b\\", machine_folder() / "drive_c" / "a" / "b"},
        {"\\\\server\\share\\f.txt", machine_folder() / "unc" / "server" / "share" / "f.txt"},
        {"\\\\..\\..\\x", machine_folder() / "unc" / "x"},  // dots never name the server or share
        {"\\\\server\\.\\..\\..\\y", machine_folder() / "unc" / "y"},
        {"\\Windows\\inf", machine_folder() / "drive_c" / "Windows" / "inf"},
        {"d:\\x", machine_folder() / "drive_d" / "x"},
        // Windows drops trailing dots and blanks of every name: the same file.
        {"C:\\Program Files\\Nuvexa\\Pages\\Paper1.INI.", pages / "Paper1.INI"},
        {"C:\\Program Files\\Nuvexa\\Pages\\Paper1.INI . .", pages / "Paper1.INI"},
        {"C:\\Program Files \\Nuvexa.\\Pages...\\Paper1.INI", pages / "Paper1.INI"},
        {"C:\\Program Files\\Nuvexa\\Pages\\New..  ", pages / "New"},
        {"C:\\a\\ . \\b", machine_folder() / "drive_c" / "a" / "b"},  // a name of dots and blanks only
        {"C:\\a\\ .x", machine_folder() / "drive_c" / "a" / " .x"},  // leading ones stay
    };
    // Streaming the Windows path names the failing case.
    for (const auto& c : cases) EXPECT_EQ(to_host_path(c.windows), c.host) << c.windows;
}

// Another process renames and creates names between two lookups: each
// lookup sees the folder as it is now, and an exact name wins over a name
// that differs in case only.
TEST_F(CoreTest, LookupsFollowNamesChangedOutsideTheProcess) {
    const fs::path dir = machine_folder() / "drive_c" / "Data";
    fs::create_directories(dir / "Sub");
    std::ofstream(dir / "Sub" / "Report.PDF") << "x";
    EXPECT_EQ(to_host_path("C:\\data\\sub\\report.pdf"), dir / "Sub" / "Report.PDF");

    // The rename changes the letter case only; the next lookups must return the new spelling, so
    // no name found earlier may be kept.
    fs::rename(dir / "Sub" / "Report.PDF", dir / "Sub" / "REPORT.pdf");
    EXPECT_EQ(to_host_path("C:\\data\\sub\\report.pdf"), dir / "Sub" / "REPORT.pdf");
    EXPECT_EQ(to_host_path("C:\\Data\\Sub\\Report.PDF"), dir / "Sub" / "REPORT.pdf");

    // Two entries now differ in case only, and the one spelt exactly as asked wins.
    std::ofstream(dir / "Sub" / "report.pdf") << "y";
    EXPECT_EQ(to_host_path("C:\\data\\sub\\report.pdf"), dir / "Sub" / "report.pdf");

    fs::rename(dir / "Sub", dir / "Other");
    // With Sub renamed away that component is missing, so it and everything after it are used as
    // written.
    EXPECT_EQ(to_host_path("C:\\Data\\Sub\\report.pdf"), dir / "Sub" / "report.pdf");  // gone: as written
    EXPECT_EQ(to_host_path("C:\\DATA\\other\\report.pdf"), dir / "Other" / "report.pdf");

    fs::remove_all(dir / "Other");
    fs::create_directories(dir / "sub");
    // SUB finds the lower-case folder; new.txt does not exist and keeps the case it was written
    // with.
    EXPECT_EQ(to_host_path("C:\\Data\\SUB\\new.txt"), dir / "sub" / "new.txt");

    // A folder whose entries take the kernel several reads to list.
    const fs::path many = dir / "Many";
    fs::create_directories(many);
    // Three thousand long names are made before Late.TXT, so the folder holds far more than a
    // single small read returns.
    for (int i = 0; i < 3000; ++i) std::ofstream(many / ("entry-with-a-longer-name-" + std::to_string(i)));
    std::ofstream(many / "Late.TXT") << "z";
    EXPECT_EQ(to_host_path("C:\\data\\many\\late.txt"), many / "Late.TXT");
    // A name missing from the large folder is used as written.
    EXPECT_EQ(to_host_path("C:\\data\\many\\missing.txt"), many / "missing.txt");
}

TEST_F(CoreTest, TemporaryFoldersAreKnownByName) {
    const fs::path c = machine_folder() / "drive_c";
    struct Case {
        fs::path host;
        bool temporary;
    } cases[] = {
        {to_host_path(temp_path() + "0body.emf"), true},
        {to_host_path(temp_path() + "run\\1.emf"), true},
        {c / "windows" / "TEMP" / "x.tmp", true},
        {c / "Users" / "someone" / "AppData" / "Local" / "Temp" / "a", true},
        {to_host_path(temp_path()), false},  // the folder itself
        {c / "Windows" / "Temp", false},
        {c / "Program Files" / "Nuvexa" / "pdf" / "a.pdf", false},
        {c / "Users" / "someone" / "AppData" / "Roaming" / "Temp" / "a", false},
        {c / "Temp" / "a", false},
        {fs::path("/tmp") / "a", false},  // outside the machine
        {machine_folder() / "drive_d" / "Windows" / "Temp" / "a", false},
    };
    // Streaming the host path names the failing case.
    for (const auto& t : cases) EXPECT_EQ(is_temporary_host_path(t.host), t.temporary) << t.host;
}

TEST_F(CoreTest, UserNamesStayInsideTheMachine) {
    const char* old = std::getenv("NUVEXA_USER");
    // getenv's pointer may not survive setenv, so its text is copied to be put back at the end.
    const std::string saved = old ? old : "";
    setenv("NUVEXA_USER", "../../escape", 1);
    ensure_machine_tree();
    // Each '/' of the name becomes '_', while the dots stay, so the name can no longer climb out
    // of Users.
    EXPECT_EQ(user_name(), ".._.._escape");
    EXPECT_TRUE(fs::is_directory(machine_folder() / "drive_c" / "Users" / ".._.._escape"));
    // Nothing may appear above the profile folder.
    EXPECT_FALSE(fs::exists(machine_folder() / "escape"));
    // Reached even when a check above failed, since EXPECT does not end the test; the variable is
    // removed again when it was unset before.
    if (old) setenv("NUVEXA_USER", saved.c_str(), 1); else unsetenv("NUVEXA_USER");
}

TEST_F(CoreTest, RelativePathsFollowTheCurrentDirectory) {
    set_current_directory("C:\\Program Files\\Nuvexa");
    EXPECT_EQ(to_host_path("pages\\a.ini"), machine_folder() / "drive_c" / "Program Files" / "Nuvexa" / "pages" / "a.ini");
    // ".." from C:\Program Files\Nuvexa climbs one level, to C:\Program Files.
    EXPECT_EQ(to_host_path("..\\x"), machine_folder() / "drive_c" / "Program Files" / "x");
    // Forward slashes become backslashes, the drive letter is upper-cased, "b\.." is dropped and
    // the trailing separator stays.
    EXPECT_EQ(normalize_windows_path("c:/a/b/../c/"), "C:\\a\\c\\");
    EXPECT_EQ(to_windows_path(machine_folder() / "drive_c" / "Windows" / "inf"), "C:\\Windows\\inf");
    EXPECT_EQ(to_windows_path("/etc/passwd"), "");
}

// With no override the version is at least 5.
TEST_F(CoreTest, VersionCanBeOverridden) {
    EXPECT_GE(get_version().major, 5);
    set_machine_setting("version_major", "4");
    EXPECT_EQ(get_version().major, 4);
    set_machine_setting("version_major", "0");
    // "0" is an override in its own right, not read as unset.
    EXPECT_EQ(get_version().major, 0);
    set_machine_setting("version_major", "");
    // An empty value removes the setting, so the default major of 10 returns.
    EXPECT_EQ(get_version().major, 10);
}

TEST_F(CoreTest, TempFileNamesAreUnique) {
    std::string a = temp_file_name(temp_path(), "nuvexa");
    std::string b = temp_file_name(temp_path(), "nuvexa");
    ASSERT_FALSE(a.empty());
    EXPECT_NE(a, b);
    EXPECT_TRUE(fs::exists(to_host_path(a)));
    // rfind from position 0 is a starts-with test: the prefix "nuvexa" is cut to its first three
    // letters.
    EXPECT_EQ(a.rfind(temp_path() + "nuv", 0), 0u);
    // A folder that does not exist yields "" instead of a path.
    EXPECT_EQ(temp_file_name("C:\\missing\\", "x"), "");
}

TEST_F(CoreTest, FakeClockSleepsAtOnce) {
    const int64_t t0 = now_unix_ms();
    const uint32_t k0 = GetTickCount();
    Sleep(5000);
    // Both clocks moved by exactly the 5000 ms asked, so the sleep did not wait on the host clock.
    EXPECT_EQ(now_unix_ms() - t0, 5000);
    EXPECT_EQ(GetTickCount() - k0, 5000u);
    SystemTime u = to_utc(1767225600000);
    EXPECT_EQ(u.year, 2026);
    EXPECT_EQ(u.month, 1);
    EXPECT_EQ(u.day, 1);
    EXPECT_EQ(from_utc(u), 1767225600000);
    // Local time keeps milliseconds, so the round trip gives back the same value.
    EXPECT_EQ(from_local(to_local(1767225612345)), 1767225612345);
}

TEST_F(CoreTest, DateTimeTextRoundTripsToTheSecond) {
    SystemTime t = to_local(1767225600000 + 3 * 86400000LL + 45296789);  // some instant, with milliseconds
    std::string text = date_time_text(t);
    // Nineteen characters, as in the "YYYY-MM-DD hh:mm:ss" form shown below.
    ASSERT_EQ(text.size(), 19u);
    auto back = parse_date_time_text(text);
    ASSERT_TRUE(back);
    // The text has no milliseconds, so parsing it gives back t without them.
    EXPECT_EQ(from_local(*back), from_local(t) - t.milliseconds);
    // The parser works out the day of the week itself.
    EXPECT_EQ(back->day_of_week, t.day_of_week);
    EXPECT_EQ(date_time_text(SystemTime{2026, 3, 7, 9, 5, 1, 0, 0}), "2026-03-07 09:05:01");

    // Refused: empty text, a month of one digit, February 29 in a year that is not a leap year,
    // month 13, hour 24, a 'T' as the separator, and text left over at the end.
    for (const char* bad : {"", "2026-3-07 09:05:01", "2026-02-29 00:00:00", "2026-13-01 00:00:00",
                            "2026-01-01 24:00:00", "2026-01-01T00:00:00", "2026-01-01 00:00:00x"})
        EXPECT_FALSE(parse_date_time_text(bad)) << bad;
    // February 29 of a leap year is taken.
    EXPECT_TRUE(parse_date_time_text("2024-02-29 23:59:59"));
}
