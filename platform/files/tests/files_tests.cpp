#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "platform/core/core.h"
#include "platform/core/file_stamp.h"
#include "platform/files/files.h"
#include "platform/files/folder.h"
#include "platform/files/replace.h"
#include "platform/files/work_files.h"
#include "platform/testing/machine_test.h"

namespace fs = std::filesystem;
using namespace platform::files;

class FilesTest : public platform::testing::MachineTest {
protected:
    std::string ini = "C:\\Windows\\Temp\\t.ini";
    void write_ini(const std::string& text) { ASSERT_TRUE(write_all_atomic(ini, text)); }
    std::string read_ini() {
        auto d = read_all(ini);
        return d ? std::string(d->begin(), d->end()) : std::string("<missing>");
    }
};

TEST_F(FilesTest, ProfileReads) {
    write_ini("; comment\r\n[Main]\r\nName = Value one \r\nEmpty=\r\nQuoted=\"q v\"\r\n\r\n[Other]\r\nk=v\r\n");
    struct Case {
        const char* section;
        const char* key;
        const char* def;
        std::string want;
    } cases[] = {
        {"Main", "Name", "d", "Value one"},
        {"MAIN", "name", "d", "Value one"},  // names are case-insensitive
        {"Main", "Empty", "d", ""},          // present but empty: "" not the default
        {"Main", "Missing", "def  ", "def"}, // default without trailing blanks
        {"Nope", "Name", "d", "d"},
        {"Main", "Quoted", "", "q v"},
    };
    for (const auto& c : cases) EXPECT_EQ(profile_string(c.section, c.key, c.def, ini), c.want) << c.key;
    EXPECT_EQ(profile_string("x", "y", "dflt", "C:\\nope.ini"), "dflt");

    std::string out;
    EXPECT_EQ(GetPrivateProfileString("Main", std::nullopt, "", out, 100, ini), 18u);
    EXPECT_EQ(out, std::string("Name\0Empty\0Quoted\0\0", 19));
    EXPECT_EQ(GetPrivateProfileString(std::nullopt, std::nullopt, "", out, 100, ini), 11u);
    EXPECT_EQ(out, std::string("Main\0Other\0\0", 12));
    // Buffer-size truncation: values to size-1, lists to size-2 with two NULs.
    EXPECT_EQ(GetPrivateProfileString("Main", "Name", "", out, 4, ini), 3u);
    EXPECT_EQ(out, "Val");
    EXPECT_EQ(GetPrivateProfileString("Main", std::nullopt, "", out, 6, ini), 4u);
    EXPECT_EQ(out, std::string("Name\0\0", 6));
    EXPECT_EQ(GetPrivateProfileSection("Main", out, 100, ini), 35u);
    EXPECT_EQ(out, std::string("Name=Value one\0Empty=\0Quoted=\"q v\"\0\0", 36));
    EXPECT_EQ(GetPrivateProfileInt("Other", "k", 7, ini), 0u);
    EXPECT_EQ(GetPrivateProfileInt("Other", "none", 7, ini), 7u);
}

TEST_F(FilesTest, ProfileWritesKeepOtherLines) {
    write_ini("; head\r\n[A]\r\nx=1\r\n; inner\r\ny=2\r\n[B]\r\nz=3\r\n");
    EXPECT_TRUE(WritePrivateProfileString("a", "X", "10", ini));       // replace, case-insensitive
    EXPECT_TRUE(WritePrivateProfileString("A", "w", "4", ini));        // append within the section
    EXPECT_TRUE(WritePrivateProfileString("A", "y", std::nullopt, ini));  // null value deletes the key
    EXPECT_TRUE(WritePrivateProfileString("B", std::nullopt, std::nullopt, ini));  // null key deletes section
    EXPECT_TRUE(WritePrivateProfileString("C", "k", "v", ini));        // new section
    EXPECT_EQ(read_ini(), "; head\r\n[A]\r\nx=10\r\n; inner\r\nw=4\r\n[C]\r\nk=v\r\n");

    const std::string fresh = "C:\\Windows\\Temp\\new.ini";
    EXPECT_TRUE(WritePrivateProfileString("S", "k", "v", fresh));  // created when missing
    EXPECT_EQ(profile_string("S", "k", "", fresh), "v");
}

TEST_F(FilesTest, SeveralKeysWrittenAtOnceGiveTheBytesOfOneByOne) {
    using Keys = std::vector<ProfileKey>;
    const std::optional<std::string> none;
    struct Case {
        const char* name;
        std::optional<std::string> start;  // the file before; nullopt: missing
        Keys keys;
    } cases[] = {
        {"new file", std::nullopt, Keys{{"printer", "P"}, {"path", "C:\\out\\a.pdf"}, {"name", "anna"}}},
        {"existing keys, other sections and comments, LF line ends", "; c\n[PDF]\nPATH=old\nx=1\n\n[B]\nz=3",
         Keys{{"path", "new"}, {"w", "2"}, {"x", none}, {"missing", none}}},
        {"a section removed in between", "[PDF]\r\na=1\r\n[B]\r\nb=2\r\n",
         Keys{{"a", "2"}, {none, none}, {"c", "3"}}},
        {"only removals of what is not there", std::nullopt, Keys{{"a", none}, {none, none}}},
        {"a removal that rewrites the file", "[PDF]\nk=v", Keys{{"gone", none}}},
        {"a value holding line breaks", "[PDF]\r\n", Keys{{"k", "a\nb=1"}, {"b", "2"}, {"k", "c"}}},
        {"everything removed, then written", "[PDF]\nk=v\n", Keys{{none, none}, {"k", "w"}}},
    };
    const std::string one = "C:\\Windows\\Temp\\one.ini", all = "C:\\Windows\\Temp\\all.ini";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& f : {one, all}) {
            DeleteFile(f, true);
            if (c.start) {
                ASSERT_TRUE(write_all_atomic(f, *c.start));
            }
        }
        for (const ProfileKey& k : c.keys) {
            std::optional<std::string_view> key, value;
            if (k.key) key = *k.key;
            if (k.value) value = *k.value;
            EXPECT_TRUE(WritePrivateProfileString("PDF", key, value, one));
        }
        EXPECT_TRUE(WritePrivateProfileKeys("PDF", c.keys, all));
        auto bytes = [](const std::string& f) {
            auto d = read_all(f);
            return d ? std::string(d->begin(), d->end()) : std::string("<missing>");
        };
        EXPECT_EQ(bytes(all), bytes(one));
        // The replaced file leaves nothing of its writer beside it.
        auto names = FolderFiles("C:\\Windows\\Temp");
        ASSERT_TRUE(names);
        for (const auto& n : *names) EXPECT_EQ(n.find(".~"), std::string::npos) << n;
    }
    EXPECT_FALSE(WritePrivateProfileKeys("PDF", {{"k", "v"}}, ""));
}

TEST_F(FilesTest, SettingsFilesKeptBetweenReadsAreReadAgainWhenChanged) {
    // An INI file and the machine's settings, both left unchanged long
    // enough to be kept between reads; then changed in place to the same
    // size, twice within a moment, then replaced and deleted. Each read
    // shows the file as it then is.
    platform::core::set_machine_setting("computer_name", "old");
    write_ini("[S]\r\nk=old\r\n");
    const fs::path host = platform::core::to_host_path(ini);
    const fs::path machine_ini = platform::core::machine_folder() / "machine.ini";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!(platform::core::FileStamp::of(host)->settled() && platform::core::FileStamp::of(machine_ini)->settled())) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(profile_string("S", "k", "", ini), "old");
    EXPECT_EQ(platform::core::machine_setting("computer_name"), "old");
    auto overwrite = [](const fs::path& file, const std::string& old_text, const std::string& new_text) {
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        const auto at = text.find(old_text);
        ASSERT_NE(at, std::string::npos);
        f.seekp(static_cast<std::streamoff>(at));
        f.write(new_text.data(), static_cast<std::streamsize>(new_text.size()));
    };
    overwrite(host, "old", "new");
    overwrite(machine_ini, "old", "new");
    EXPECT_EQ(profile_string("S", "k", "", ini), "new");
    EXPECT_EQ(platform::core::machine_setting("computer_name"), "new");
    overwrite(host, "new", "two");
    overwrite(machine_ini, "new", "two");
    EXPECT_EQ(profile_string("S", "k", "", ini), "two");
    EXPECT_EQ(platform::core::machine_setting("computer_name"), "two");

    write_ini("[S]\r\nk=replaced\r\n");
    EXPECT_EQ(profile_string("S", "k", "", ini), "replaced");
    std::string section;
    GetPrivateProfileSection("S", section, 100, ini);
    EXPECT_EQ(section, std::string("k=replaced\0\0", 12));
    ASSERT_TRUE(DeleteFile(ini));
    EXPECT_EQ(profile_string("S", "k", "gone", ini), "gone");
    fs::remove(machine_ini);
    EXPECT_EQ(platform::core::machine_setting("computer_name", "none"), "none");
}

TEST_F(FilesTest, ProfileWritesFromSeveralThreadsLoseNothing) {
    constexpr int kThreads = 6, kKeys = 30;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < kKeys; ++k)
                WritePrivateProfileString("S", "k" + std::to_string(t) + "_" + std::to_string(k), "v", ini);
        });
    for (auto& th : threads) th.join();
    std::string keys;
    GetPrivateProfileString("S", std::nullopt, "", keys, 65536, ini);
    EXPECT_EQ(std::count(keys.begin(), keys.end(), '\0'), kThreads * kKeys + 1);
}

TEST_F(FilesTest, AFileLockHoldsAcrossProcessesAndItsFileGoesWithItsLastHolder) {
    // Processes counting in one file under the lock lose no count, while
    // each holder that lets go removes the lock file (others waiting for
    // it then take a new one).
    constexpr int kProcesses = 4, kCounts = 150;
    const std::string counted = "C:\\Windows\\Temp\\counted.txt";
    const fs::path counter = host(counted);
    { std::ofstream(counter) << 0; }
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            for (int i = 0; i < kCounts; ++i) {
                FileLock lock(counted);
                int n = -1;
                std::ifstream(counter) >> n;
                std::ofstream(counter, std::ios::trunc) << n + 1;
            }
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    int n = -1;
    std::ifstream(counter) >> n;
    EXPECT_EQ(n, kProcesses * kCounts);
    const auto lock_files = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(machine_folder() / "locks"))
            names.push_back(e.path().filename().string());
        return names;
    };
    EXPECT_EQ(lock_files(), std::vector<std::string>{});
    // Taken again by the thread that holds it, the file stays until the
    // outer hold ends.
    {
        FileLock outer(counted);
        { FileLock inner(counted); }
        EXPECT_EQ(lock_files().size(), 1u);
    }
    EXPECT_EQ(lock_files(), std::vector<std::string>{});
}

TEST_F(FilesTest, FileSystemObject) {
    EXPECT_TRUE(CreateFolder("C:\\Data"));
    EXPECT_FALSE(CreateFolder("C:\\Data"));
    EXPECT_FALSE(CreateFolder("C:\\No\\Parent"));
    EXPECT_TRUE(FolderExists("c:\\data\\"));
    ASSERT_TRUE(write_all_atomic("C:\\Data\\a.txt", "hello"));
    EXPECT_TRUE(FileExists("C:\\DATA\\A.TXT"));
    EXPECT_EQ(FileSize("C:\\Data\\a.txt"), 5);
    EXPECT_FALSE(FileSize("C:\\Data\\b.txt"));
    EXPECT_TRUE(CopyFile("C:\\Data\\a.txt", "C:\\Data\\b.txt", true));
    ASSERT_TRUE(write_all_atomic("C:\\Data\\a.txt", "changed"));
    EXPECT_FALSE(CopyFile("C:\\Data\\a.txt", "C:\\Data\\b.txt", false));
    EXPECT_EQ(FileSize("C:\\Data\\b.txt"), 5);
    EXPECT_TRUE(CopyFile("C:\\Data\\a.txt", "C:\\Data\\b.txt", true));
    EXPECT_EQ(FileSize("C:\\Data\\b.txt"), 7);
    EXPECT_EQ(FolderFiles("C:\\Data").value(), (std::vector<std::string>{"a.txt", "b.txt"}));
    ASSERT_TRUE(SetReadOnly("C:\\Data\\b.txt", true));
    if (geteuid() != 0) {
        EXPECT_FALSE(DeleteFile("C:\\Data\\b.txt", false));
    }
    EXPECT_TRUE(DeleteFile("C:\\Data\\b.txt", true));
    EXPECT_FALSE(FileExists("C:\\Data\\b.txt"));
}

TEST_F(FilesTest, ExclusiveOpenRefusesASecondOpener) {
    File a, b;
    ASSERT_TRUE(a.open("C:\\Windows\\Temp\\x.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS));
    size_t n = 0;
    ASSERT_TRUE(a.write("abc", 3, n));
    EXPECT_FALSE(b.open("C:\\Windows\\Temp\\x.bin", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
    EXPECT_EQ(b.last_error(), ERROR_SHARING_VIOLATION);
    a.close();
    ASSERT_TRUE(b.open("C:\\Windows\\Temp\\x.bin", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
    EXPECT_EQ(b.size(), 3);
    File c;
    EXPECT_FALSE(c.open("C:\\Windows\\Temp\\missing.bin", GENERIC_READ, 0, OPEN_EXISTING));
    EXPECT_EQ(c.last_error(), ERROR_FILE_NOT_FOUND);
}

// Opening to replace empties a file that has content, new or not, in a
// temporary folder (flushed to the page cache only) or elsewhere (flushed to
// disk); a flush succeeds in both.
TEST_F(FilesTest, ReplacingOpensEmptyTheFileWhereverItLies) {
    ASSERT_TRUE(CreateFolder("C:\\Data"));
    for (const char* path : {"C:\\Windows\\Temp\\r.bin", "C:\\Data\\r.bin"}) {
        for (uint32_t disposition : {CREATE_ALWAYS, TRUNCATE_EXISTING}) {
            ASSERT_TRUE(write_all_atomic(path, "old content"));
            File f;
            ASSERT_TRUE(f.open(path, GENERIC_READ | GENERIC_WRITE, 0, disposition)) << path;
            EXPECT_EQ(f.size(), 0) << path;
            size_t n = 0;
            ASSERT_TRUE(f.write("new", 3, n));
            EXPECT_TRUE(f.flush()) << path;
            EXPECT_TRUE(f.close());
            EXPECT_EQ(FileSize(path), 3) << path;
        }
        ASSERT_TRUE(DeleteFile(path, true));
        File f;
        ASSERT_TRUE(f.open(path, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS)) << path;
        EXPECT_EQ(f.size(), 0);
        EXPECT_TRUE(f.flush());
    }
}

TEST_F(FilesTest, PiecesReplaceTheFileOnlyWhenAllWereWritten) {
    const std::string path = "C:\\Windows\\Temp\\pieces.txt";
    ASSERT_TRUE(write_all_atomic(path, "old content"));
    const auto content = [&] {
        auto bytes = read_all(path);
        return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("(missing)");
    };
    // A fill that gives up half-way leaves the old file, and no leftover.
    EXPECT_FALSE(write_all_atomic_from(path, [](const ChunkWriter& w) { return w("half of it") && false; }));
    EXPECT_EQ(content(), "old content");
    EXPECT_EQ(FolderFiles("C:\\Windows\\Temp").value(), std::vector<std::string>{"pieces.txt"});
    // Pieces arrive in order, a large one among them.
    const std::string large(300000, 'x');
    EXPECT_TRUE(write_all_atomic_from(path, [&](const ChunkWriter& w) { return w("a") && w(large) && w("") && w("b"); }));
    EXPECT_EQ(content(), "a" + large + "b");
}

// Threads racing for one new name, each putting its own file there with
// `put(source, target)` that never replaces: one wins, the name holds its
// content, no other replaces it after the fact, and the others fail with
// ERROR_FILE_EXISTS. `moves`: the winner's source is gone, the others stay.
void race_for_one_name(const std::function<bool(const std::string&, const std::string&)>& put, bool moves) {
    constexpr int kCopies = 8;
    const std::string target = "C:\\Windows\\Temp\\report.pdf";
    auto source = [](int i) { return "C:\\Windows\\Temp\\source" + std::to_string(i); };
    for (int round = 0; round < 20; ++round) {
        DeleteFile(target, true);
        for (int i = 0; i < kCopies; ++i) ASSERT_TRUE(write_all_atomic(source(i), std::string(20000, char('a' + i))));
        std::vector<int> won(kCopies, 0);
        std::vector<long> errors(kCopies, 0);
        std::vector<std::thread> threads;
        for (int i = 0; i < kCopies; ++i)
            threads.emplace_back([&, i] {
                won[i] = put(source(i), target) ? 1 : 0;
                if (!won[i]) errors[i] = GetLastError();
            });
        for (auto& t : threads) t.join();
        ASSERT_EQ(std::count(won.begin(), won.end(), 1), 1) << "round " << round;
        const int winner = static_cast<int>(std::find(won.begin(), won.end(), 1) - won.begin());
        const auto bytes = read_all(target);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(std::string(bytes->begin(), bytes->end()), std::string(20000, char('a' + winner)));
        for (int i = 0; i < kCopies; ++i) {
            if (i != winner) {
                EXPECT_EQ(errors[i], ERROR_FILE_EXISTS);
            }
            EXPECT_EQ(FileExists(source(i)), !moves || i != winner) << "source " << i;
        }
    }
    // Nothing of the losers is left beside it.
    auto names = FolderFiles("C:\\Windows\\Temp").value();
    EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.find(".~") != n.npos; }),
              0);
}

// A move that may replace: a rename on one file system, a copy and delete
// across two; a target held with no sharing stays, and so does the source.
TEST_F(FilesTest, MoveReplacingRenamesOrCopiesAcrossFileSystems) {
    const auto move = [](const std::string& from, const std::string& to) {
        return MoveFileEx(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED);
    };
    const auto content = [](const std::string& path) {
        auto bytes = read_all(path);
        return bytes ? std::string(bytes->begin(), bytes->end()) : "<missing>";
    };
    CreateFolder("C:\\data");
    // Drive D: on another file system when the machine has one at hand.
    std::error_code ec;
    const fs::path other = fs::path("/dev/shm") / ("nuvexa-move-" + std::to_string(getpid()));
    const bool two_file_systems = fs::create_directories(other, ec) &&
                                  fs::status(other).type() == fs::file_type::directory &&
                                  [&] {
                                      struct stat a{}, b{};
                                      return ::stat(other.c_str(), &a) == 0 &&
                                             ::stat(platform::core::machine_folder().c_str(), &b) == 0 &&
                                             a.st_dev != b.st_dev;
                                  }();
    if (two_file_systems) fs::create_directory_symlink(other, platform::core::machine_folder() / "drive_d", ec);

    struct Case {
        const char* target;
        const char* existing;  // the target's content before; nullptr: none
    } cases[] = {{"C:\\data\\moved.pdf", nullptr}, {"C:\\data\\moved.pdf", "older"}, {"D:\\moved.pdf", "older"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.target) + (c.existing ? " over a file" : ""));
        if (c.target[0] == 'D' && !two_file_systems) continue;
        ASSERT_TRUE(write_all_atomic("C:\\data\\a.tmp", "%PDF-1.4 body"));
        if (c.existing) {
            ASSERT_TRUE(write_all_atomic(c.target, c.existing));
        }
        EXPECT_TRUE(move("C:\\data\\a.tmp", c.target));
        EXPECT_EQ(content(c.target), "%PDF-1.4 body");
        EXPECT_FALSE(FileExists("C:\\data\\a.tmp"));
        auto names = FolderFiles(c.target[0] == 'D' ? "D:\\" : "C:\\data");
        ASSERT_TRUE(names);
        for (const auto& n : *names) EXPECT_EQ(n.find(".~"), std::string::npos) << n;
    }
    fs::remove(platform::core::machine_folder() / "drive_d", ec);
    fs::remove_all(other, ec);

    // A target held with no sharing stays, and so does the source.
    ASSERT_TRUE(write_all_atomic("C:\\data\\a.tmp", "new"));
    {
        File holder;
        ASSERT_TRUE(holder.open("C:\\data\\moved.pdf", GENERIC_READ, 0, OPEN_EXISTING));
        EXPECT_FALSE(move("C:\\data\\a.tmp", "C:\\data\\moved.pdf"));
    }
    EXPECT_EQ(content("C:\\data\\moved.pdf"), "%PDF-1.4 body");
    EXPECT_EQ(content("C:\\data\\a.tmp"), "new");
    EXPECT_FALSE(move("C:\\data\\missing.tmp", "C:\\data\\x.pdf"));
    EXPECT_EQ(content("C:\\data\\a.tmp"), "new");
}

// The atomic writer's temporary files are known by their name, so that one
// left by an ended writer can be found; no other name passes for one.
TEST_F(FilesTest, AtomicWriterOfReadsTheWriterFromTheTemporaryName) {
    struct Case {
        const char* name;
        std::optional<uint32_t> writer;
    } cases[] = {
        {"report.pdf.~1234-1", 1234u}, {"a.~b.ini.~4294967295-18446744073709551615", 4294967295u},
        {"report.pdf", std::nullopt},  {"report.pdf.~1234", std::nullopt},
        {"report.~x-1", std::nullopt}, {"report.pdf.~0-1", std::nullopt},
        {"report.~-1", std::nullopt},  {"report.~4294967296-1", std::nullopt},
        {"report.~12-", std::nullopt}, {"report.~12-3a", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(AtomicWriterOf(c.name), c.writer) << c.name;

    // What the writer leaves while it writes carries its own process id.
    std::optional<uint32_t> seen;
    ASSERT_TRUE(write_all_atomic_from("C:\\Windows\\Temp\\x.pdf", [&](const ChunkWriter& put) {
        if (auto names = FolderFiles("C:\\Windows\\Temp"))
            for (const auto& n : *names)
                if (auto w = AtomicWriterOf(n)) seen = w;
        return put("x");
    }));
    EXPECT_EQ(seen, static_cast<uint32_t>(::getpid()));
}

// The number in a writer's temporary name and in the name of a folder made
// for the process alone is one nobody can foresee, with all 64 bits of it:
// of 64 such numbers the largest is at least 2^63, but once in 2^64 runs.
TEST_F(FilesTest, WorkNamesCarryASixtyFourBitNumberNobodyCanForesee) {
    std::vector<std::string> made;
    set_work_file_hook_for_tests([&](const std::string& path) { made.push_back(fs::path(path).filename()); });
    const auto temp = Folder::open("C:\\Windows\\Temp");
    ASSERT_TRUE(temp);
    for (int i = 0; i < 64; ++i) {
        ASSERT_TRUE(write_all_atomic("C:\\Windows\\Temp\\a.txt", "x"));
        std::string name;
        ASSERT_TRUE(temp->make_private("stage", name));
        ASSERT_TRUE(temp->delete_folder(name));
    }
    set_work_file_hook_for_tests(nullptr);
    ASSERT_EQ(made.size(), 128u);
    std::map<std::string, uint64_t> largest;  // the name's start -> its largest number
    for (const auto& name : made) {
        EXPECT_EQ(AtomicWriterOf(name), static_cast<uint32_t>(::getpid())) << name;
        const std::string start = name.substr(0, name.find(".~"));
        largest[start] = std::max<uint64_t>(largest[start], std::stoull(name.substr(name.rfind('-') + 1)));
    }
    for (const char* start : {"a.txt", "stage"}) EXPECT_GE(largest[start], uint64_t{1} << 63) << start;
}

// What stands under a name, looked at without following links: anything
// takes the name; only a plain file has an identity, which a rename keeps;
// an atomic write over a link replaces the link and borrows nothing from
// what it points to.
TEST_F(FilesTest, NamesAreLookedAtWithoutFollowingLinks) {
    const fs::path dir = host("C:\\names");
    fs::create_directories(dir / "folder");
    std::ofstream(dir / "file") << "12345";
    const fs::path outside = machine_folder() / "outside";
    std::ofstream(outside) << "kept";
    fs::permissions(outside, fs::perms(0666));
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    fs::create_symlink(outside, dir / "linked");
    struct Case {
        const char* name;
        bool taken, link, identity;
    } cases[] = {
        {"file", true, false, true},     {"folder", true, false, false}, {"dangling", true, true, false},
        {"linked", true, true, false},   {"missing", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = std::string("C:\\names\\") + c.name;
        EXPECT_EQ(NameTaken(path), c.taken);
        EXPECT_EQ(IsSymbolicLink(path), c.link);
        EXPECT_EQ(IdentityOf(path).has_value(), c.identity);
    }
    EXPECT_EQ(FolderEntries("C:\\names"), (std::vector<std::string>{"dangling", "file", "folder", "linked"}));
    const auto before = IdentityOf("C:\\names\\file");
    ASSERT_TRUE(before);
    EXPECT_EQ(before->size, 5);
    ASSERT_TRUE(MoveFileEx("C:\\names\\file", "C:\\names\\moved", 0));
    EXPECT_EQ(IdentityOf("C:\\names\\moved"), before);

    const mode_t mask = ::umask(022);
    const bool written = write_all_atomic("C:\\names\\linked", "new");
    ::umask(mask);
    ASSERT_TRUE(written);
    EXPECT_FALSE(IsSymbolicLink("C:\\names\\linked"));
    EXPECT_NE(fs::status(dir / "linked").permissions() & fs::perms::others_write, fs::perms::others_write);
    std::ifstream in(outside);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept");
}

// Copies racing for one new name without overwrite.
TEST_F(FilesTest, CopyWithoutOverwriteNeverReplacesAFileThatCameMeanwhile) {
    race_for_one_name([](const std::string& from, const std::string& to) { return CopyFile(from, to, false); }, false);
}

// Moves racing for one new name without replacing; across file systems the
// copy and delete keeps the same rule.
TEST_F(FilesTest, MoveWithoutReplacingNeverReplacesAFileThatCameMeanwhile) {
    race_for_one_name(
        [](const std::string& from, const std::string& to) { return MoveFileEx(from, to, MOVEFILE_COPY_ALLOWED); },
        true);
    // One that is there already: the move fails and both files stay.
    ASSERT_TRUE(write_all_atomic("C:\\Windows\\Temp\\late.pdf", "late"));
    EXPECT_FALSE(MoveFileEx("C:\\Windows\\Temp\\late.pdf", "C:\\Windows\\Temp\\report.pdf", 0));
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    EXPECT_TRUE(FileExists("C:\\Windows\\Temp\\late.pdf"));
    EXPECT_TRUE(MoveFileEx("C:\\Windows\\Temp\\late.pdf", "C:\\Windows\\Temp\\report.pdf",
                           MOVEFILE_REPLACE_EXISTING));
    const auto bytes = read_all("C:\\Windows\\Temp\\report.pdf");
    ASSERT_TRUE(bytes);
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "late");

    // A folder on another file system, when the machine has one at hand.
    const fs::path away = fs::path("/dev/shm") / ("nuvexa-move-" + std::to_string(::getpid()));
    std::error_code ec;
    fs::create_directories(away, ec);
    struct stat here{}, there{};
    if (ec || ::stat(platform::core::machine_folder().c_str(), &here) != 0 || ::stat(away.c_str(), &there) != 0 ||
        here.st_dev == there.st_dev) {
        fs::remove_all(away, ec);
        GTEST_SKIP() << "no second file system at hand";
    }
    fs::create_directory_symlink(away, platform::core::to_host_path("C:\\Away"), ec);
    ASSERT_FALSE(ec) << ec.message();
    ASSERT_TRUE(write_all_atomic("C:\\Away\\report.pdf", "there"));
    EXPECT_FALSE(MoveFileEx("C:\\Windows\\Temp\\report.pdf", "C:\\Away\\report.pdf", MOVEFILE_COPY_ALLOWED));
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    EXPECT_TRUE(FileExists("C:\\Windows\\Temp\\report.pdf"));
    EXPECT_TRUE(MoveFileEx("C:\\Windows\\Temp\\report.pdf", "C:\\Away\\moved.pdf", MOVEFILE_COPY_ALLOWED));
    EXPECT_FALSE(FileExists("C:\\Windows\\Temp\\report.pdf"));
    const auto moved = read_all("C:\\Away\\moved.pdf");
    ASSERT_TRUE(moved);
    EXPECT_EQ(std::string(moved->begin(), moved->end()), "late");
    const auto kept = read_all("C:\\Away\\report.pdf");
    ASSERT_TRUE(kept);
    EXPECT_EQ(std::string(kept->begin(), kept->end()), "there");
    fs::remove_all(away, ec);
}

// A write that cannot be made names its cause.
TEST_F(FilesTest, FailedWritesTellWhy) {
    EXPECT_FALSE(write_all_atomic("C:\\No such folder\\a.txt", "x"));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_FALSE(write_all_atomic("C:\\Windows\\Temp\\" + std::string(300, 'n') + ".txt", "x"));
    EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
    ASSERT_TRUE(write_all_atomic("C:\\Windows\\Temp\\a.txt", "x"));
    EXPECT_FALSE(CopyFile("C:\\Windows\\Temp\\a.txt", "C:\\No such folder\\b.txt", false));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(FilesTest, FileHeldWithoutSharingIsNeitherDeletedNorReplaced) {
    const std::string held = "C:\\Windows\\Temp\\held.txt";
    struct Case {
        const char* name;
        std::function<bool()> act;
    } cases[] = {
        {"DeleteFile", [&] { return DeleteFile(held); }},
        {"DeleteFile, forced", [&] { return DeleteFile(held, true); }},
        {"whole-file write", [&] { return write_all_atomic(held, "replaced"); }},
        {"write in pieces",
         [&] { return write_all_atomic_from(held, [](const ChunkWriter& w) { return w("re") && w("placed"); }); }},
        {"copy over it", [&] {
             EXPECT_TRUE(write_all_atomic("C:\\Windows\\Temp\\other.txt", "other"));
             return CopyFile("C:\\Windows\\Temp\\other.txt", held, true);
         }},
        {"INI write", [&] { return WritePrivateProfileString("s", "k", "v", held); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(write_all_atomic(held, "holder's data"));
        File holder;
        ASSERT_TRUE(holder.open(held, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING));
        EXPECT_FALSE(c.act());
        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        auto kept = read_all(held);
        ASSERT_TRUE(kept);
        EXPECT_EQ(std::string(kept->begin(), kept->end()), "holder's data");
        // The holder still writes to the file under its name.
        size_t n = 0;
        ASSERT_TRUE(holder.seek(0));
        ASSERT_TRUE(holder.write("HOLDER", 6, n));
        holder.close();
        kept = read_all(held);
        EXPECT_EQ(std::string(kept->begin(), kept->end()), "HOLDER's data");
        // Once it is closed, the same call succeeds.
        EXPECT_TRUE(c.act());
    }
    // A handle that shares the file does not stand in the way.
    ASSERT_TRUE(write_all_atomic(held, "shared"));
    File reader;
    ASSERT_TRUE(reader.open(held, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING));
    EXPECT_TRUE(write_all_atomic(held, "replaced"));
    EXPECT_TRUE(DeleteFile(held));
    EXPECT_FALSE(DeleteFile(held));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(FilesTest, AReadOnlyFileIsNotReplacedByAnyWriter) {
    const std::string file = "C:\\Windows\\Temp\\protected.ini";
    struct Case {
        const char* name;
        std::function<bool()> act;
    } cases[] = {
        {"whole-file write", [&] { return write_all_atomic(file, "replaced"); }},
        {"write in pieces",
         [&] { return write_all_atomic_from(file, [](const ChunkWriter& w) { return w("re") && w("placed"); }); }},
        {"copy over it", [&] {
             EXPECT_TRUE(write_all_atomic("C:\\Windows\\Temp\\other.txt", "other"));
             return CopyFile("C:\\Windows\\Temp\\other.txt", file, true);
         }},
        {"INI write", [&] { return WritePrivateProfileString("s", "k", "v", file); }},
        {"INI keys", [&] { return WritePrivateProfileKeys("s", {{"k", "v"}}, file); }},
        {"replace if unchanged", [&] {
             const auto seen = platform::core::FileStamp::of(host(file));
             return seen && replace_if_unchanged(file, "x", 1, *seen);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(write_all_atomic(file, "[s]\nk=old\n"));
        ASSERT_TRUE(SetReadOnly(file, true));
        EXPECT_FALSE(c.act());
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
        auto kept = read_all(file);
        ASSERT_TRUE(kept);
        EXPECT_EQ(std::string(kept->begin(), kept->end()), "[s]\nk=old\n");
        ASSERT_TRUE(SetReadOnly(file, false));
        EXPECT_TRUE(c.act());
    }
    // A new file is written whatever mode the folder's other files have.
    EXPECT_TRUE(write_all_atomic("C:\\Windows\\Temp\\new.ini", "new"));
}

// What stood under a name before a replacing write lends the new file
// something only when it is the account's own: its mode (set-id bits
// aside), the protection of its read-only state, the hold of a handle
// without sharing. A file another account put there lends nothing: the
// name is written, owned by the writer, with the mode it creates files
// with. Through a path and through a folder's handle alike.
TEST_F(FilesTest, AReplacedFileLendsItsModeReadOnlyStateAndLockOnlyWhenItIsTheAccountsOwn) {
    constexpr uid_t kOther = 65534;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const mode_t fresh = 0666 & ~mask;
    const auto folder = Folder::open("C:\\Windows\\Temp");
    ASSERT_TRUE(folder);
    struct Case {
        const char* name;
        bool others;   // the file there is another account's
        mode_t mode;   // its mode
        bool held;     // held open with no sharing
        long refused;  // the error of a refused write; 0: written
        mode_t after;  // the new file's mode
    } cases[] = {
        {"own, 0644", false, 0644, false, 0, 0644},
        {"own, set-id 6755", false, 06755, false, 0, 0755},
        {"own, read-only", false, 0444, false, ERROR_ACCESS_DENIED, 0},
        {"own, held", false, 0644, true, ERROR_SHARING_VIOLATION, 0},
        {"another's, 0644", true, 0644, false, 0, fresh},
        {"another's, set-id 6777", true, 06777, false, 0, fresh},
        {"another's, read-only", true, 0444, false, 0, fresh},
        {"another's, held", true, 0644, true, 0, fresh},
    };
    const std::function<bool()> writers[] = {
        [] { return write_all_atomic("C:\\Windows\\Temp\\named.ini", "mine"); },
        [&] { return folder->write_atomic("named.ini", "mine"); },
    };
    const fs::path there = host("C:\\Windows\\Temp\\named.ini");
    for (const auto& c : cases) {
        for (size_t w = 0; w < std::size(writers); ++w) {
            SCOPED_TRACE(std::string(c.name) + (w == 0 ? ", by path" : ", through the folder's handle"));
            if (c.others && ::geteuid() != 0) GTEST_SKIP() << "another account's file takes root to make";
            fs::remove(there);
            std::ofstream(there) << "theirs";
            if (c.others) ASSERT_EQ(::chown(there.c_str(), kOther, kOther), 0);
            ASSERT_EQ(::chmod(there.c_str(), c.mode), 0);
            File holder;
            if (c.held) ASSERT_TRUE(holder.open("C:\\Windows\\Temp\\named.ini", GENERIC_READ, 0, OPEN_EXISTING));
            struct stat st{};
            if (c.refused) {
                EXPECT_FALSE(writers[w]());
                EXPECT_EQ(GetLastError(), c.refused);
                ASSERT_EQ(::stat(there.c_str(), &st), 0);
                EXPECT_EQ(st.st_mode & 07777, c.mode);
                continue;
            }
            ASSERT_TRUE(writers[w]());
            ASSERT_EQ(::stat(there.c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, ::geteuid());
            EXPECT_EQ(st.st_mode & 07777, c.after) << std::oct << (st.st_mode & 07777);
            std::ifstream in(there);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "mine");
        }
    }
    EXPECT_EQ(FolderFiles("C:\\Windows\\Temp").value(), std::vector<std::string>{"named.ini"});
}

// The writer's temporary names are of a kind nobody can take in advance:
// FIFOs at every name a counter of the process would give do not keep it
// from writing (nor make it wait), and stay as they are.
TEST_F(FilesTest, TheWritersTemporaryNamesCannotBeTakenInAdvance) {
    const std::string pid = std::to_string(::getpid());
    const fs::path folder = host("C:\\Windows\\Temp");
    for (const char* name : {"taken.ini", "taken.eml"})
        for (int n = 1; n <= 3000; ++n)
            ASSERT_EQ(::mkfifo((folder / (std::string(name) + ".~" + pid + "-" + std::to_string(n))).c_str(), 0666), 0);
    const auto handle = Folder::open("C:\\Windows\\Temp");
    ASSERT_TRUE(handle);
    EXPECT_TRUE(write_all_atomic("C:\\Windows\\Temp\\taken.ini", "[PDF]"));
    EXPECT_TRUE(handle->write_atomic("taken.eml", "message", false));
    const auto names = FolderEntries("C:\\Windows\\Temp").value();
    EXPECT_EQ(names.size(), 6002u);
    for (const auto& name : names) {
        struct stat st{};
        ASSERT_EQ(::lstat((folder / name).c_str(), &st), 0);
        EXPECT_EQ(S_ISREG(st.st_mode), name == "taken.ini" || name == "taken.eml") << name;
    }
}

// A FIFO under a name is opened without waiting for its other end: nobody
// who may write a folder can hold a reader of a name in it.
TEST_F(FilesTest, AFifoUnderANameIsOpenedWithoutWaiting) {
    ASSERT_EQ(::mkfifo(host("C:\\Windows\\Temp\\report.pdf").c_str(), 0666), 0);
    // Answered from a thread of its own, so that a wait fails the test
    // instead of holding it.
    const auto read = std::make_shared<std::promise<std::optional<size_t>>>();
    auto answer = read->get_future();
    std::thread([read] {
        File f;
        size_t got = 1;
        char buffer[16];
        const bool ok = f.open("C:\\Windows\\Temp\\report.pdf", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING) &&
                        f.read(buffer, sizeof buffer, got);
        read->set_value(ok ? std::optional<size_t>(got) : std::nullopt);
    }).detach();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(answer.get(), std::optional<size_t>(0));
}

TEST_F(FilesTest, ReplacingIfUnchangedLeavesAFileChangedSinceItWasSeen) {
    const std::string file = "C:\\Windows\\Temp\\seen.pdf";
    struct Case {
        const char* name;
        std::function<void()> meanwhile;
    } cases[] = {
        {"replaced by another writer", [&] { ASSERT_TRUE(write_all_atomic(file, "other")); }},
        {"written in place", [&] {
             File f;
             ASSERT_TRUE(f.open(file, GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING));
             size_t n = 0;
             ASSERT_TRUE(f.write("OTHER+", 6, n));
         }},
        {"deleted", [&] { ASSERT_TRUE(DeleteFile(file)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(write_all_atomic(file, "first"));
        const auto seen = platform::core::FileStamp::of(host(file));
        ASSERT_TRUE(seen);
        c.meanwhile();
        const auto before = read_all(file);
        EXPECT_FALSE(replace_if_unchanged(file, "mine", 4, *seen));
        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        EXPECT_EQ(read_all(file), before);
    }
    ASSERT_TRUE(write_all_atomic(file, "first"));
    const auto seen = platform::core::FileStamp::of(host(file));
    EXPECT_TRUE(replace_if_unchanged(file, "mine", 4, *seen));
    EXPECT_EQ(read_all(file), (std::vector<uint8_t>{'m', 'i', 'n', 'e'}));
}

TEST_F(FilesTest, AsciiStreamClearsTheHighBit) {
    const char bytes[] = {'a', static_cast<char>(0xE9), 'b'};
    ASSERT_TRUE(write_all_atomic("C:\\Windows\\Temp\\t.txt", bytes, 3));
    EXPECT_EQ(read_text_us_ascii("C:\\Windows\\Temp\\t.txt").value(), "aib");
    EXPECT_FALSE(read_text_us_ascii("C:\\Windows\\Temp\\none.txt"));
}
