// Folders used through their handles: sub-folders opened without following
// a link, names found in any letter case, and every write, move and removal
// landing in the folder that was opened, whatever its name holds by then.
#include <algorithm>
#include <filesystem>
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
    } cases[] = {
        {"clerk", false, 0, "C:\\out\\Clerk\\"},  // the entry in any letter case
        {"new", true, 0, "C:\\out\\new\\"},
        {"missing", false, ERROR_PATH_NOT_FOUND, ""},
        {"file", true, ERROR_DIRECTORY, ""},
        {"linked", true, ERROR_STOPPED_ON_SYMLINK, ""},
        {"dangling", true, ERROR_STOPPED_ON_SYMLINK, ""},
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

}  // namespace
