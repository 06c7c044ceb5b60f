// Folders used through their handles: sub-folders opened without following
// a link, names found in any letter case, and every write, move and removal
// landing in the folder that was opened, whatever its name holds by then.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "platform/files/files.h"
#include "platform/files/folder.h"
#include "platform/testing/machine_test.h"

namespace {

namespace fs = std::filesystem;
using namespace platform::files;

using FolderTest = platform::testing::MachineTest;

std::string text_of(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(FolderTest, ASubFolderIsOpenedOnlyWhenItIsOneAndNeverThroughALink) {
    const fs::path base = host("C:\\out");
    const fs::path outside = machine_folder() / "outside";
    fs::create_directories(base / "Clerk");
    fs::create_directories(outside);
    std::ofstream(base / "file") << "x";
    ASSERT_EQ(::mkfifo((base / "fifo").c_str(), 0666), 0);
    fs::create_directory_symlink(outside, base / "linked");
    fs::create_symlink(outside / "nowhere", base / "dangling");
    const auto out = Folder::open("C:\\out");
    ASSERT_TRUE(out);
    EXPECT_EQ(out->path(), "C:\\out\\");
    struct Case {
        const char* name;
        bool create;
        long error;  // 0: opened
        const char* path;
        EntryKind there;  // what stands under the name afterwards
    } cases[] = {
        {"clerk", false, 0, "C:\\out\\Clerk\\", EntryKind::none},  // the entry in any letter case
        {"new", true, 0, "C:\\out\\new\\", EntryKind::folder},
        {"missing", false, ERROR_PATH_NOT_FOUND, "", EntryKind::none},
        {"file", true, ERROR_DIRECTORY, "", EntryKind::file},
        {"fifo", true, ERROR_DIRECTORY, "", EntryKind::fifo},
        {"linked", true, ERROR_STOPPED_ON_SYMLINK, "", EntryKind::link},
        {"dangling", true, ERROR_STOPPED_ON_SYMLINK, "", EntryKind::link},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto sub = out->sub(c.name, c.create);
        EXPECT_EQ(sub.has_value(), c.error == 0);
        if (sub) {
            EXPECT_EQ(sub->path(), c.path);
        } else {
            EXPECT_EQ(GetLastError(), c.error);
        }
        EXPECT_EQ(out->kind(c.name), c.there);
    }
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_FALSE(Folder::open("C:\\none"));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

// The folder is renamed and a link to a folder outside takes its name after
// it was opened: what goes through the handle lands in the folder opened.
TEST_F(FolderTest, WhatGoesThroughTheHandleLandsInTheFolderOpenedWhateverItsNameHoldsLater) {
    const fs::path base = host("C:\\out");
    const fs::path outside = machine_folder() / "outside";
    fs::create_directories(base / "clerk");
    fs::create_directories(outside / "inside");
    std::ofstream(outside / "inside" / "kept.txt") << "kept";
    const auto out = Folder::open("C:\\out");
    ASSERT_TRUE(out);
    auto clerk = out->sub("clerk", false);
    ASSERT_TRUE(clerk);
    fs::rename(base / "clerk", base / "away");
    fs::create_directory_symlink(outside, base / "clerk");

    EXPECT_TRUE(clerk->write_atomic("a.ini", "[PDF]"));
    File made;
    ASSERT_TRUE(made.open_at(*clerk, "b.tmp", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW));
    made.close();
    // A move never replaces what is there.
    EXPECT_TRUE(clerk->move_here(*clerk, "b.tmp", "b.pdf"));
    ASSERT_TRUE(clerk->write_atomic("c.tmp", "c"));
    EXPECT_FALSE(clerk->move_here(*clerk, "c.tmp", "b.pdf"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    EXPECT_TRUE(clerk->taken("C.TMP"));
    // A link inside is removed itself, never followed.
    fs::create_directory_symlink(outside / "inside", base / "away" / "sub.~1-1");
    fs::create_directories(base / "away" / "gone" / "deeper");
    fs::create_directory_symlink(outside / "inside", base / "away" / "gone" / "deeper" / "link");
    EXPECT_TRUE(clerk->delete_folder("gone"));
    EXPECT_FALSE(clerk->delete_folder("sub.~1-1"));
    EXPECT_TRUE(clerk->delete_file("sub.~1-1"));

    std::vector<std::string> there;
    for (const auto& e : fs::directory_iterator(base / "away")) there.push_back(e.path().filename());
    std::sort(there.begin(), there.end());
    EXPECT_EQ(there, (std::vector<std::string>{"a.ini", "b.pdf", "c.tmp"}));
    EXPECT_EQ(text_of(base / "away" / "a.ini"), "[PDF]");
    std::vector<std::string> outside_now;
    for (const auto& e : fs::recursive_directory_iterator(outside)) outside_now.push_back(e.path().filename());
    EXPECT_EQ(outside_now, (std::vector<std::string>{"inside", "kept.txt"}));
}

// A file held open with no sharing is not deleted through the handle,
// forced or not, and stays with its holder's data; once it is closed, it
// is.
TEST_F(FolderTest, AFileHeldWithNoSharingIsNotDeletedThroughTheHandle) {
    fs::create_directories(host("C:\\out"));
    std::ofstream(host("C:\\out\\held.pdf")) << "holder's data";
    const auto out = Folder::open("C:\\out");
    ASSERT_TRUE(out);
    File holder;
    ASSERT_TRUE(holder.open_at(*out, "held.pdf", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING));
    for (const bool force : {false, true}) {
        SCOPED_TRACE(force ? "forced" : "not forced");
        EXPECT_FALSE(out->delete_file("held.pdf", force));
        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        EXPECT_EQ(text_of(host("C:\\out\\held.pdf")), "holder's data");
    }
    holder.close();
    EXPECT_TRUE(out->delete_file("held.pdf"));
    EXPECT_FALSE(fs::exists(host("C:\\out\\held.pdf")));
}

// A link put under a name the run writes through the handle is replaced
// itself: the file it points to lends the write neither its read-only
// state nor the hold of a handle without sharing, and stays as it was.
TEST_F(FolderTest, ALinkUnderANameLendsTheWriteNothingOfTheFileItPointsTo) {
    const fs::path base = host("C:\\out");
    fs::create_directories(base);
    const fs::path outside = host("C:\\outside");
    fs::create_directories(outside);
    std::ofstream(outside / "read-only.ini") << "kept";
    fs::permissions(outside / "read-only.ini", fs::perms::owner_read, fs::perm_options::replace);
    std::ofstream(outside / "held.ini") << "kept";
    const auto away = Folder::open("C:\\outside");
    ASSERT_TRUE(away);
    File holder;
    ASSERT_TRUE(holder.open_at(*away, "held.ini", GENERIC_READ, 0, OPEN_EXISTING));
    const auto out = Folder::open("C:\\out");
    ASSERT_TRUE(out);
    for (const char* target : {"read-only.ini", "held.ini"}) {
        SCOPED_TRACE(target);
        fs::remove(base / "job.ini");
        fs::create_symlink(outside / target, base / "job.ini");
        EXPECT_TRUE(out->write_atomic("job.ini", "[PDF]"));
        EXPECT_EQ(out->kind("job.ini"), EntryKind::file);
        EXPECT_EQ(text_of(base / "job.ini"), "[PDF]");
        EXPECT_EQ(text_of(outside / target), "kept");
    }
}

// A folder is private to the account when it is the account's own, no
// other account may reach it, and no folder on the way to it (inside the
// machine folder) lets another account put another folder in its place.
// A folder the process makes for itself is one, and is removed only while
// its name still holds it.
TEST_F(FolderTest, APrivateFolderIsTheAccountsOwnClosedToOthersAndReachedOnlyThroughItsOwn) {
    constexpr uid_t kOther = 65534;
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* name;
        const char* path;
        std::function<void(const fs::path&)> make;
        const char* says;  // "" when private
    } cases[] = {
        {"own, 0700", "C:\\own", [](const fs::path& p) { fs::create_directory(p); }, ""},
        {"own, 0755", "C:\\open",
         [](const fs::path& p) {
             fs::create_directory(p);
             fs::permissions(p, fs::perms(0755), fs::perm_options::replace);
         },
         "other accounts may reach it (mode 0755)"},
        {"another's, 0700", "C:\\theirs",
         [&](const fs::path& p) {
             fs::create_directory(p);
             ASSERT_EQ(::chown(p.c_str(), kOther, kOther), 0);
         },
         "it belongs to another account"},
        {"own, 0700, below another's 0777", "C:\\shared\\mine",
         [&](const fs::path& p) {
             fs::create_directories(p);
             fs::permissions(p.parent_path(), fs::perms::all, fs::perm_options::replace);
             ASSERT_EQ(::chown(p.parent_path().c_str(), kOther, kOther), 0);
         },
         "the folder C:\\shared on the way to it belongs to another account"},
        {"own, 0700, below an own 0777", "C:\\wide\\mine",
         [&](const fs::path& p) {
             fs::create_directories(p);
             fs::permissions(p.parent_path(), fs::perms::all, fs::perm_options::replace);
         },
         "other accounts may write the folder C:\\wide on the way to it (mode 0777)"},
        {"missing", "C:\\none", [](const fs::path&) {}, "it is missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!root && std::string(c.name).find("another's") != std::string::npos) continue;
        c.make(host(c.path));
        const auto why = PrivateFolderProblem(c.path);
        if (*c.says == 0) {
            EXPECT_EQ(why, std::nullopt) << *why;
        } else {
            ASSERT_TRUE(why);
            EXPECT_NE(why->find(c.says), std::string::npos) << *why;
        }
    }

    const auto own = Folder::open("C:\\own");
    ASSERT_TRUE(own);
    std::string name;
    const auto made = own->make_private("stage", name);
    ASSERT_TRUE(made);
    EXPECT_TRUE(name.starts_with("stage.~" + std::to_string(::getpid()) + "-")) << name;
    EXPECT_EQ(made->path(), "C:\\own\\" + name + "\\");
    EXPECT_EQ(made->not_private(), std::nullopt);
    std::ofstream(host("C:\\own\\" + name + "\\copy.pdf")) << "copy";
    // Another folder under its name meanwhile stays; the one made is
    // removed while its name holds it, with what it holds.
    fs::rename(host("C:\\own\\" + name), host("C:\\own\\aside"));
    fs::create_directory(host("C:\\own\\" + name));
    EXPECT_FALSE(own->delete_folder(name, *made));
    EXPECT_TRUE(fs::is_directory(host("C:\\own\\" + name)));
    fs::remove(host("C:\\own\\" + name));
    fs::rename(host("C:\\own\\aside"), host("C:\\own\\" + name));
    EXPECT_TRUE(own->delete_folder(name, *made));
    EXPECT_TRUE(fs::is_empty(host("C:\\own")));
}

}  // namespace
