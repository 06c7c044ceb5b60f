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
#include "platform/core/core.h"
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
// other account may reach it, and no folder on the way to it from the
// host's root (inside the machine folder or above it, through links too)
// lets another account put something else in its place: none is another
// account's (root aside), and none may be written by others, unless it is
// sticky (as /tmp is) and the way on in it is the account's own. A folder
// the process makes for itself is one, and is removed only while its name
// still holds it.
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

    // Machine folders below folders of the host, C:\own in each: each row
    // makes the folders above the machine folder `m` in `above` and gives
    // the machine folder's place.
    const fs::path above = machine_folder() / "host";
    const std::string shown = above.string();
    const auto folder = [](const fs::path& p, fs::perms mode, uid_t owner = 0, gid_t group = 0) {
        fs::create_directories(p);
        fs::permissions(p, mode, fs::perm_options::replace);
        if (::geteuid() == 0) {
            EXPECT_EQ(::chown(p.c_str(), owner, group), 0);
        }
    };
    const fs::perms sticky = fs::perms::all | fs::perms::sticky_bit;
    struct Above {
        const char* name;
        bool needs_root;
        std::function<fs::path()> make;  // the machine folder
        std::string says;                // "" when private
    } rows[] = {
        {"below a sticky folder others may write, as /tmp, the way on the account's own", false,
         [&] {
             folder(above / "tmp", sticky);
             return above / "tmp" / "m";
         },
         ""},
        {"below a sticky folder others may write, the way on another's link", true,
         [&] {
             folder(above / "tmp2", sticky);
             fs::create_directories(above / "mine" / "m");
             fs::create_directory_symlink(above / "mine" / "m", above / "tmp2" / "m");
             EXPECT_EQ(::lchown((above / "tmp2" / "m").c_str(), kOther, kOther), 0);
             return above / "tmp2" / "m";
         },
         "other accounts may write the folder " + shown + "/tmp2 on the way to it (mode 1777) and m in it "
         "belongs to another account"},
        {"below a folder others may write", false,
         [&] {
             folder(above / "open", fs::perms::all);
             return above / "open" / "m";
         },
         "other accounts may write the folder " + shown + "/open on the way to it (mode 0777)"},
        {"below another account's folder", true,
         [&] {
             folder(above / "theirs", fs::perms(0755), kOther, kOther);
             return above / "theirs" / "m";
         },
         "the folder " + shown + "/theirs on the way to it belongs to another account"},
        {"below a folder root's own group may write", true,
         [&] {
             folder(above / "group", fs::perms(0775));
             return above / "group" / "m";
         },
         ""},
        {"below a folder a group of others may write", true,
         [&] {
             folder(above / "shared", fs::perms(0775), 0, kOther);
             return above / "shared" / "m";
         },
         "other accounts may write the folder " + shown + "/shared on the way to it (mode 0775)"},
        {"through a link to below a folder others may write", false,
         [&] {
             folder(above / "wide", fs::perms::all);
             fs::create_directories(above / "wide" / "m");
             fs::create_directories(above / "plain");
             fs::create_directory_symlink(above / "wide" / "m", above / "plain" / "m");
             return above / "plain" / "m";
         },
         "other accounts may write the folder " + shown + "/wide on the way to it (mode 0777)"},
    };
    const fs::path machine = machine_folder();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.needs_root && !root) continue;
        platform::core::set_machine_folder(row.make());
        fs::create_directories(host("C:\\own"));
        fs::permissions(host("C:\\own"), fs::perms::owner_all, fs::perm_options::replace);
        const auto why = PrivateFolderProblem("C:\\own");
        platform::core::set_machine_folder(machine);
        if (row.says.empty()) {
            EXPECT_EQ(why, std::nullopt) << *why;
        } else {
            EXPECT_NE(why.value_or("").find(row.says), std::string::npos) << why.value_or("private");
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
