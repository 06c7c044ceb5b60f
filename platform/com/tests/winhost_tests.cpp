// winhost setup, regsvr32 and com, run as programs on the test's machine.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/com/com.h"
#include "platform/core/core.h"
#include "platform/files/files.h"
#include "platform/registry/registry.h"
#include "platform/testing/machine_test.h"

namespace com = platform::com;
namespace reg = platform::registry;
namespace fs = std::filesystem;

namespace {

using Outcome = platform::testing::ProgramOutput;
using platform::testing::run_program;

// This is the winhost binary from the build; each test runs it as a separate program through
// run_program.
fs::path winhost() { return platform::testing::built_binary("winhost"); }
fs::path test_library(const std::string& which) {
    return platform::testing::build_dir() / "tests" / ("comtest_" + which + ".dll");
}

// Reads one value under the product's machine settings key and gives "<missing>" when it is
// absent, so a failed comparison shows the absence.
std::string setting(const std::string& name) {
    auto v = reg::get(reg::Hive::LocalMachine, "SOFTWARE\\Nuvexa\\pdf", name);
    return v ? v->text : "<missing>";
}

using WinhostTest = platform::testing::MachineTest;

TEST_F(WinhostTest, SetupProvisionsTheMachineAndKeepsSettingsOnASecondRun) {
    // A build folder holding winhost and one COM library.
    fs::path bin = machine_folder() / "build-bin";
    // Setup runs from this folder and is expected to install itself and the library beside it.
    fs::create_directories(bin);
    fs::copy_file(winhost(), bin / "winhost");
    fs::copy_file(test_library("a"), bin / "comtest_a.dll");

    Outcome first = run_program(bin / "winhost", {"setup"});
    ASSERT_EQ(first.exit_code, 0) << first.out;
    // Every listed Windows folder must exist after setup, checked at the place host() gives for
    // this test's machine.
    for (const char* folder : {"C:\\Windows\\inf", "C:\\Windows\\Temp", "C:\\Windows\\System32\\spool\\PRINTERS",
                               "C:\\Program Files\\Nuvexa"})
        EXPECT_TRUE(fs::is_directory(host(folder))) << folder;
    EXPECT_TRUE(fs::is_regular_file(host("C:\\Program Files\\Nuvexa\\winhost")));
    EXPECT_EQ(platform::files::profile_string("Mail", "MAPI", "", platform::files::win_ini_path()), "1");
    EXPECT_EQ(setting("path"), "C:\\Program Files\\Nuvexa\\");
    // The library is registered from the install folder.
    auto dll = reg::get(reg::Hive::ClassesRoot, "CLSID\\{6E0B1C5A-0D3F-4E61-9C1A-00000000000A}\\InprocServer32", "");
    ASSERT_TRUE(dll);
    EXPECT_EQ(dll->text, "C:\\Program Files\\Nuvexa\\comtest_a.dll");
    auto obj = com::create_object("comtest.a");
    ASSERT_TRUE(obj);
    EXPECT_EQ(obj.call("echo", {"x"}).value.str(), "x");

    // The user changes settings; a second run keeps them.
    reg::put(reg::Hive::LocalMachine, "SOFTWARE\\Nuvexa\\pdf", "path", reg::Value::sz("D:\\Suite\\"));
    ASSERT_TRUE(platform::files::WriteProfileString("Mail", "MAPI", "0"));
    Outcome second = run_program(bin / "winhost", {"setup"});
    ASSERT_EQ(second.exit_code, 0) << second.out;
    EXPECT_EQ(setting("path"), "D:\\Suite\\");
    EXPECT_EQ(platform::files::profile_string("Mail", "MAPI", "", platform::files::win_ini_path()), "0");
    // The registration must still work after the repeated setup.
    EXPECT_TRUE(com::create_object("comtest.a"));
}

// A machine folder found open to other accounts is reported, once, and
// left as it is; a folder of the machine that setup finds is never opened
// wider.
TEST_F(WinhostTest, SetupReportsAnOpenMachineFolderAndLeavesFoldersAsFound) {
    fs::path bin = machine_folder() / "build-bin";
    fs::create_directories(bin);
    fs::copy_file(winhost(), bin / "winhost");
    const fs::path temp = host("C:\\Windows\\Temp");
    // The machine folder is made readable by other accounts, and Temp is given a mode that must
    // not be widened.
    fs::permissions(machine_folder(), fs::perms(0755), fs::perm_options::replace);
    fs::permissions(temp, fs::perms(0750), fs::perm_options::replace);
    const std::string notice = "is open to other accounts (mode 0755)";

    Outcome open = run_program(bin / "winhost", {"setup"});
    ASSERT_EQ(open.exit_code, 0) << open.out;
    const size_t at = open.out.find(notice);
    EXPECT_NE(at, std::string::npos) << open.out;
    // Searching again past the first match proves the notice is printed only once.
    EXPECT_EQ(open.out.find(notice, at + 1), std::string::npos) << open.out;
    // Setup reports the open folder but leaves both modes as it found them.
    EXPECT_EQ(fs::status(machine_folder()).permissions(), fs::perms(0755));
    EXPECT_EQ(fs::status(temp).permissions(), fs::perms(0750));

    fs::permissions(machine_folder(), fs::perms(0700), fs::perm_options::replace);
    Outcome closed = run_program(bin / "winhost", {"setup"});
    ASSERT_EQ(closed.exit_code, 0) << closed.out;
    // Once the folder is owner-only, no notice appears.
    EXPECT_EQ(closed.out.find("open to other accounts"), std::string::npos) << closed.out;
}

TEST_F(WinhostTest, Regsvr32RegistersAndUnregisters) {
    const std::string lib = test_library("b").string();
    Outcome r = run_program(winhost(), {"regsvr32", lib});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("DllRegisterServer in " + lib + " succeeded."), std::string::npos) << r.out;
    // Registering through winhost's regsvr32 command is seen through the progid lookup.
    EXPECT_EQ(com::clsid_from_progid("comtest.b"), "{6E0B1C5A-0D3F-4E61-9C1A-00000000000B}");

    r = run_program(winhost(), {"regsvr32", "/u", lib});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    // After /u the progid maps to no class id, which is given as empty text.
    EXPECT_EQ(com::clsid_from_progid("comtest.b"), "");

    r = run_program(winhost(), {"regsvr32", "C:\\Program Files\\Nuvexa\\missing.dll"});
    // A library that cannot be registered exits with 1, and a missing argument exits with 2.
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_EQ(run_program(winhost(), {"regsvr32"}).exit_code, 2);
}

TEST_F(WinhostTest, ComCallsMembersInOrderAndShowsArguments) {
    ASSERT_EQ(com::register_library(test_library("a").string()), com::S_OK);
    // Each bare word names a member, and the words after it are its arguments until the next
    // member name. "count=5" sets a property, "COUNT" reads it back without regard to case, and
    // "text:21" forces a text argument.
    Outcome r = run_program(winhost(), {"com", "comtest.a", "echo", "hello", "join", "x", "swap", "1", "true", "count=5",
                            "COUNT", "flag", "twice", "text:21"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    // Argument values are printed after each call, so swap's two arguments show up exchanged as
    // True and 1.
    EXPECT_EQ(r.out,
              "echo = \"hello\"\n"
              "  arg 1 = \"hello\"\n"
              "join = \"x|\"\n"  // the optional second argument stops at the next member
              "  arg 1 = \"x\"\n"
              "swap = True\n"
              "  arg 1 = True\n"
              "  arg 2 = 1\n"
              "count = 5\n"
              "COUNT = 5\n"
              "flag = False\n"
              "twice = 42\n"
              "  arg 1 = \"21\"\n");

    // A call that fails stops the run with exit code 1, so the second echo never happens.
    r = run_program(winhost(), {"com", "comtest.a", "echo", "1", "fail", "echo", "2"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("fail: error 0x80020009: boom"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("arg 1 = 2"), std::string::npos) << "stops at the failing call";

    // A method's False is its failure: exit code 1, the calls after it still
    // made. A property's False, or a method's 0, is a value.
    struct Answer {
        // Each row lists the members and arguments given after the progid, the expected exit code,
        // and text that must appear in the output; "bool:0" forces a Boolean argument.
        std::vector<std::string> calls;
        int exit_code;
        const char* shown;
    } answers[] = {
        {{"echo", "false", "echo", "after"}, 1, "echo = False\n  arg 1 = False\necho = \"after\"\n"},
        {{"echo", "bool:0"}, 1, "echo = False\n"},
        {{"echo", "true", "flag"}, 0, "flag = False\n"},
        {{"echo", "0"}, 0, "echo = 0\n"},
        {{"echo", "text:False"}, 0, "echo = \"False\"\n"},
    };
    for (const Answer& a : answers) {
        std::vector<std::string> args{"com", "comtest.a"};
        args.insert(args.end(), a.calls.begin(), a.calls.end());
        r = run_program(winhost(), args);
        // The failure message names the row by its first argument.
        EXPECT_EQ(r.exit_code, a.exit_code) << a.calls[1] << ": " << r.out;
        EXPECT_NE(r.out.find(a.shown), std::string::npos) << r.out;
    }

    // An unknown progid fails with the class-string error.
    r = run_program(winhost(), {"com", "comtest.nothere"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("Invalid class string"), std::string::npos) << r.out;

    // With no member named, the command lists the members with their kind and argument count.
    r = run_program(winhost(), {"com", "comtest.a"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("  join (method, 1..2 arguments)"), std::string::npos) << r.out;
}

}  // namespace
