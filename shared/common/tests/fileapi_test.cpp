/*
 * Checks the fileapi module's file, folder and INI helpers on the fresh machine that CommonTest
 * gives each test. The fixture adds C:\data, and every path under test lies there. Most tests call
 * fileapi with Windows paths, then check the result through platform::files. Tests that need
 * symbolic links or processes build them on the host path that host() returns, with
 * std::filesystem and POSIX calls. Each test covers one helper's edge cases: empty, missing, held
 * open, read-only or linked files, and over-long or multi-line values.
 */
#include "shared/common/fileapi.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/files/files.h"
#include "shared/common/regi.h"
#include "shared/common/tests/common_test.h"

namespace {

namespace files = platform::files;
using common_tests::CommonTest;

// Each test gets a fresh machine with an existing C:\data folder, plus a reader that tells a
// missing file apart from an empty one.
class FileApiTest : public CommonTest {
protected:
    void SetUp() override {
        CommonTest::SetUp();
        files::CreateFolder("C:\\data");
    }
    std::string content(const std::string& path) {
        auto bytes = files::read_all(path);
        // "<missing>" can never be file content here, so a check for "" proves the file exists and
        // is empty.
        return bytes ? std::string(bytes->begin(), bytes->end()) : "<missing>";
    }
};

// With keep = true, an existing file stays and the call returns false. A replacing write leaves
// exactly the new text: "new" written over "longer content" keeps no tail of the old bytes.
TEST_F(FileApiTest, WriteKeepsOrReplaces) {
    const std::string p = "C:\\data\\a.txt";
    EXPECT_TRUE(fileapi::write_text_file(p, "longer content", false));
    EXPECT_FALSE(fileapi::write_text_file(p, "new", true));
    EXPECT_EQ(content(p), "longer content");
    EXPECT_TRUE(fileapi::write_text_file(p, "new", false));
    EXPECT_EQ(content(p), "new");
    EXPECT_TRUE(fileapi::write_text_file(p, "", false));
    EXPECT_EQ(content(p), "");

    // A byte array without elements gives an empty file and false.
    EXPECT_FALSE(fileapi::write_binary_file("C:\\data\\b.bin", {}, false));
    // The empty array still leaves a file of zero bytes behind, even though the call returned
    // false.
    EXPECT_EQ(content("C:\\data\\b.bin"), "");
    EXPECT_TRUE(fileapi::write_binary_file("C:\\data\\b.bin", {1, 0, 2}, false));
    // Binary writes keep every byte, including inner zeros, so {1,0,2} gives a three-byte file.
    EXPECT_EQ(content("C:\\data\\b.bin"), std::string("\x01\x00\x02", 3));
    // A read-only file is replaced too.
    files::SetReadOnly("C:\\data\\b.bin", true);
    EXPECT_TRUE(fileapi::write_binary_file("C:\\data\\b.bin", {7}, false));
    EXPECT_EQ(content("C:\\data\\b.bin"), "\x07");
    // No folder, no file.
    EXPECT_FALSE(fileapi::write_text_file("C:\\missing\\a.txt", "x", false));
}

// A symbolic link under the name, pointing to a file or nowhere, is never
// written through: replacing replaces the link itself, keeping refuses.
TEST_F(FileApiTest, AWriteNeverGoesThroughALinkUnderTheName) {
    namespace fs = std::filesystem;
    // The link target sits in its own host folder, so any write through a link would show up as a
    // changed or newly created target.
    const fs::path elsewhere = machine_folder() / "elsewhere";
    fs::create_directories(elsewhere);
    struct Case {
        const char* name;
        bool target_there;
        bool keep;
    } cases[] = {
        {"a dangling link, replaced", false, false},
        {"a link to a file, replaced", true, false},
        {"a dangling link, kept", false, true},
        {"a link to a file, kept", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path target = elsewhere / "target.txt";
        fs::remove(target);
        if (c.target_there) std::ofstream(target) << "theirs";
        // The link is recreated for each writer, because a replacing write turns the name into a
        // plain file.
        for (const bool binary : {false, true}) {
            const std::string path = "C:\\data\\linked.txt";
            fs::remove(host(path));
            fs::create_symlink(target, host(path));
            const bool written = binary ? fileapi::write_binary_file(path, {'m', 'i', 'n', 'e', 0}, c.keep)
                                        : fileapi::write_text_file(path, "mine", c.keep);
            // Keeping refuses even a dangling link: the name counts as taken, and the call returns
            // false.
            EXPECT_EQ(written, !c.keep) << binary;
            EXPECT_EQ(fs::is_symlink(host(path)), c.keep) << binary;
            if (!c.keep) EXPECT_EQ(content(path), binary ? std::string("mine\0", 5) : "mine");
            // A dangling target is never created, and an existing target keeps "theirs".
            EXPECT_EQ(fs::exists(target), c.target_there);
            std::ifstream in(target);
            if (c.target_there) EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "theirs");
        }
    }
}

// What ended writers left goes: files whose names carry the prefix and the
// id of a process that no longer runs, and such folders only when asked.
// Anything else stays: other names, running writers' files, and links
// named like leftovers, whose targets are never touched.
TEST_F(FileApiTest, OnlyEndedWritersFilesWithThePrefixGoAndNoLinkIsFollowed) {
    namespace fs = std::filesystem;
    // The child exits at once and is reaped, so `dead` is the id of a process that has ended.
    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ASSERT_GT(ended, 0);
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    const std::string dead = std::to_string(ended), live = std::to_string(::getpid());
    const fs::path folder = host("C:\\data\\work"), kept = host("C:\\data\\kept");
    enum Kind { File, Folder, LinkToFile, LinkToFolder };
    struct Case {
        std::string name;
        Kind kind;
        bool goes_with_folders, goes_without;
    } cases[] = {
        {"nvx.~" + dead + "-1", File, true, true},
        {"nvx.pdf.~" + dead + "-2", File, true, true},
        {"nvx.~" + dead + "-3", Folder, true, false},
        {"report.~" + dead + "-4", File, false, false},
        {"report.~" + dead + "-5", Folder, false, false},
        {"nvx.~" + dead + "-6", LinkToFile, false, false},
        {"nvx.~" + dead + "-7", LinkToFolder, false, false},
        {"nvx.~" + live + "-8", File, false, false},
        {"nvx.txt", File, false, false},
    };
    for (const bool folders : {true, false}) {
        SCOPED_TRACE(folders ? "folders too" : "files only");
        fs::remove_all(folder);
        fs::remove_all(kept);
        fs::create_directories(folder);
        fs::create_directories(kept / "inside");
        std::ofstream(kept / "file.txt") << "kept";
        std::ofstream(kept / "inside" / "file.txt") << "kept";
        for (const Case& c : cases) {
            const fs::path at = folder / c.name;
            switch (c.kind) {
                case File: std::ofstream(at) << "left"; break;
                case Folder:
                    fs::create_directories(at / "sub");
                    std::ofstream(at / "sub" / "a.txt") << "left";
                    break;
                case LinkToFile: fs::create_symlink(kept / "file.txt", at); break;
                case LinkToFolder: fs::create_directory_symlink(kept / "inside", at); break;
            }
        }
        fileapi::remove_ended_writers("C:\\data\\work\\", "nvx", folders);
        for (const Case& c : cases) {
            const bool goes = folders ? c.goes_with_folders : c.goes_without;
            // symlink_status looks at the entry itself, so a link whose target still exists is not
            // counted as present through its target.
            EXPECT_EQ(fs::exists(fs::symlink_status(folder / c.name)), !goes) << c.name;
        }
        EXPECT_TRUE(fs::exists(kept / "file.txt"));
        EXPECT_TRUE(fs::exists(kept / "inside" / "file.txt"));
    }
}

TEST_F(FileApiTest, ReadsCarryOneTrailingZero) {
    files::write_all_atomic("C:\\data\\ten.bin", "0123456789");
    auto ten = fileapi::read_binary_file("C:\\data\\ten.bin");
    // Ten bytes on disk come back as eleven elements, the last one 0.
    ASSERT_EQ(ten.size(), 11u);
    EXPECT_EQ(ten[9], '9');
    EXPECT_EQ(ten[10], 0);

    files::write_all_atomic("C:\\data\\empty.bin", "");
    EXPECT_EQ(fileapi::read_binary_file("C:\\data\\empty.bin"), fileapi::ByteArray{0});
    // An empty file gives {0}, while a missing file gives an empty array, so callers can tell the
    // two apart. Reading never creates the file.
    EXPECT_TRUE(fileapi::read_binary_file("C:\\data\\none.bin").empty());
    EXPECT_EQ(fileapi::read_text_file("C:\\data\\none.bin"), "");
    EXPECT_FALSE(files::FileExists("C:\\data\\none.bin"));

    files::write_all_atomic("C:\\data\\nul.txt", std::string("before\0after", 12));
    // The text reader stops at the first zero byte: "before\0after" reads as "before".
    EXPECT_EQ(fileapi::read_text_file("C:\\data\\nul.txt"), "before");
    EXPECT_EQ(fileapi::ansi_buffer_to_string({'a', 'b'}), "ab");
}

TEST_F(FileApiTest, FileHeldOpenIsNotReadReplacedOrDeleted) {
    files::write_all_atomic("C:\\data\\held.txt", "text");
    files::File holder;
    // The holder opens the file with share mode 0, so every other open fails. The read gives "",
    // the writes return false, and the delete quietly leaves the file.
    ASSERT_TRUE(holder.open("C:\\data\\held.txt", files::GENERIC_READ, 0, files::OPEN_EXISTING));
    EXPECT_EQ(fileapi::read_text_file("C:\\data\\held.txt"), "");
    // Replacing writes fail and leave the holder's file as it is.
    EXPECT_FALSE(fileapi::write_text_file("C:\\data\\held.txt", "new", false));
    EXPECT_FALSE(fileapi::write_binary_file("C:\\data\\held.txt", {'n', 0}, false));
    fileapi::delete_file_if_exists("C:\\data\\held.txt");
    EXPECT_EQ(content("C:\\data\\held.txt"), "text");
    holder.close();
    EXPECT_EQ(fileapi::read_text_file("C:\\data\\held.txt"), "text");
    EXPECT_TRUE(fileapi::write_text_file("C:\\data\\held.txt", "new", false));
    EXPECT_EQ(content("C:\\data\\held.txt"), "new");
}

// With C:\a present, creating b, c and d adds three new levels. With four missing levels under C:,
// the last one, w, is not created. In both cases the text ends in '\'.
TEST_F(FileApiTest, CreateFolderPathMakesAtMostThreeLevels) {
    files::CreateFolder("C:\\a");
    std::string p = "C:\\a\\b\\c\\d\\";
    fileapi::create_folder_path(p);
    EXPECT_EQ(p, "C:\\a\\b\\c\\d\\");
    EXPECT_TRUE(files::FolderExists("C:\\a\\b\\c\\d"));

    std::string deep = "C:\\x\\y\\z\\w";
    fileapi::create_folder_path(deep);
    EXPECT_EQ(deep, "C:\\x\\y\\z\\w\\");
    EXPECT_FALSE(files::FolderExists("C:\\x\\y\\z\\w"));

    std::string root = "C:\\";
    fileapi::create_folder_path(root);
    // The root loses its backslash rather than gaining one.
    EXPECT_EQ(root, "C:");
}

TEST_F(FileApiTest, CopySizeAndDelete) {
    files::write_all_atomic("C:\\data\\s.txt", "12345");
    EXPECT_FALSE(fileapi::copy_file("", "C:\\data\\t.txt"));
    EXPECT_FALSE(fileapi::copy_file("C:\\data\\s.txt", ""));
    files::write_all_atomic("C:\\data\\t.txt", "old");
    EXPECT_TRUE(fileapi::copy_file("C:\\data\\s.txt", "C:\\data\\t.txt"));
    EXPECT_EQ(content("C:\\data\\t.txt"), "12345");
    EXPECT_FALSE(fileapi::copy_file("C:\\data\\none.txt", "C:\\data\\u.txt"));

    EXPECT_EQ(fileapi::get_file_size("C:\\data\\s.txt"), 5);
    // A missing file and an empty file both report size 0.
    EXPECT_EQ(fileapi::get_file_size("C:\\data\\none.txt"), 0);

    files::SetReadOnly("C:\\data\\t.txt", true);
    fileapi::delete_file_if_exists("C:\\data\\t.txt");
    EXPECT_FALSE(files::FileExists("C:\\data\\t.txt"));
    // A bare name without '\' is left alone, in either module.
    platform::core::set_current_directory("C:\\data");
    fileapi::delete_file_if_exists("s.txt");
    regi::delete_file_if_exists("s.txt");
    EXPECT_TRUE(files::FileExists("C:\\data\\s.txt"));
    regi::delete_file_if_exists("C:\\data\\s.txt");
    EXPECT_FALSE(files::FileExists("C:\\data\\s.txt"));
}

TEST_F(FileApiTest, IniWriteTrimsAndKeepsOneLine) {
    const std::string ini = "C:\\data\\x.ini";
    // Section, key and value are all trimmed. Carriage returns and line feeds are dropped from the
    // value, so "a\r\nb" is stored as "ab".
    fileapi::ini_write(" s ", " k ", "  x  ", ini);
    EXPECT_EQ(fileapi::ini_read("s", "k", "", ini), "x");
    fileapi::ini_write("s", "k", "a\r\nb", ini);
    EXPECT_EQ(fileapi::ini_read("s", "k", "", ini), "ab");
    // A lone line feed cannot start a line of its own either.
    fileapi::ini_write("s", "k2", "v\n[other]\nz=1", ini);
    EXPECT_EQ(fileapi::ini_read("other", "z", "none", ini), "none");
    fileapi::ini_write("s", "k", "", ini);
    EXPECT_EQ(fileapi::ini_read("s", "k", "gone", ini), "gone");
    // An empty key removes section s, so k2, written above, now reads as the default.
    fileapi::ini_write("s", "", "ignored", ini);
    EXPECT_EQ(fileapi::ini_read("s", "k2", "no section", ini), "no section");

    // The caller's texts come back trimmed.
    std::string s = " t ", k = " key ", v = " a\r\nb ", f = ini;
    // ini_write trims the caller's own strings in place.
    fileapi::ini_write(s, k, v, f);
    EXPECT_EQ(s, "t");
    EXPECT_EQ(k, "key");
    EXPECT_EQ(v, "ab");
}

TEST_F(FileApiTest, IniWriteKeysGivesTheBytesOfIniWriteKeyByKey) {
    using Keys = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* name;
        const char* start;  // nullptr: no file
        Keys keys;
    } cases[] = {
        {"an information file", nullptr,
         Keys{{"printer", "P"}, {"path", "C:\\out\\a.pdf"}, {"document", " Report\r\n2 "}, {"jobid", "7"},
              {"MachineName", "\\\\DESK7"}, {"name", ""}, {"time", "01.02.2026 10:00:00"}}},
        {"over an older one", "[PDF]\r\nname=old\r\nrecipient=a@b\r\n",
         Keys{{" name ", "  "}, {"recipient", "c@d"}, {"", "x"}, {"path", "p"}}},
    };
    const std::string one = "C:\\data\\one.ini", all = "C:\\data\\all.ini";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& f : {one, all}) {
            files::DeleteFile(f, true);
            if (c.start) {
                ASSERT_TRUE(files::write_all_atomic(f, c.start));
            }
        }
        // The cases include a blank value, an empty key, CR LF inside a value and padded names.
        // Comparing whole files shows that ini_write_keys handles each of these exactly as
        // ini_write does.
        for (const auto& [key, value] : c.keys) fileapi::ini_write(" PDF ", key, value, " " + one);
        fileapi::ini_write_keys(" PDF ", c.keys, " " + all);
        EXPECT_EQ(content(all), content(one));
        // The same text for a writer that keeps the file's text itself.
        EXPECT_EQ(fileapi::ini_text_with_keys(c.start ? c.start : "", " PDF ", c.keys), content(one));
    }
}

TEST_F(FileApiTest, IniReadTrimsValueAndDefault) {
    const std::string ini = "C:\\data\\r.ini";
    // Values longer than the read limit and values padded inside quotes.
    files::write_all_atomic(ini, "[s]\nk=  padded  \nq=\"  quoted  \"\nlong=" + std::string(3000, 'z') + "\n");
    EXPECT_EQ(fileapi::ini_read("s", "k", "", ini), "padded");
    // The profile function keeps the blanks inside quotes; ini_read trims them.
    EXPECT_EQ(files::profile_string("s", "q", "", ini), "  quoted  ");
    EXPECT_EQ(fileapi::ini_read("s", "q", "", ini), "quoted");
    EXPECT_EQ(fileapi::ini_read("s", "missing", "  d  ", ini), "d");
    // Read values are cut to 2047 characters, so longer values do not come back whole.
    EXPECT_EQ(fileapi::ini_read("s", "long", "", ini).size(), 2047u);
    EXPECT_EQ(fileapi::ini_read("s", "k", "", "C:\\data\\none.ini"), "");
}

TEST_F(FileApiTest, AsciiTextClearsHighBits) {
    files::write_all_atomic("C:\\data\\a.txt", std::string("A\xC1", 2));
    // Only the high bit is cleared: 0xC1 & 0x7F = 0x41, which is 'A'.
    EXPECT_EQ(fileapi::read_ascii_text("C:\\data\\a.txt"), "AA");
    EXPECT_EQ(fileapi::read_ascii_text(""), "");
    EXPECT_EQ(fileapi::read_ascii_text("C:\\data\\none.txt"), "");
}

// Ids are padded to five digits and never cut. A negative id gives an empty name.
TEST(SpoolFileNameTest, IdIsPaddedToFiveDigitsAndNeverCut) {
    EXPECT_EQ(fileapi::spool_file_name(0), "00000.SPL");
    EXPECT_EQ(fileapi::spool_file_name(42), "00042.SPL");
    EXPECT_EQ(fileapi::spool_file_name(99999), "99999.SPL");
    EXPECT_EQ(fileapi::spool_file_name(123456), "123456.SPL");
    EXPECT_EQ(fileapi::spool_file_name(-1), "");
}

}  // namespace
