// winhost sc and winhost run, as a person or a script uses them.
#include "platform/system/tests/system_test.h"

namespace sys = platform::system;
using systest::eventually;
using systest::SystemTest;
namespace fs = std::filesystem;

namespace {

// Runs winhost with `args` and collects what it prints.
platform::testing::ProgramOutput winhost(const std::vector<std::string>& args) {
    return platform::testing::run_program(platform::testing::built_binary("winhost"), args);
}

// The steps run in order and each relies on the state the one before left: created, stopped,
// running, stopped, gone. The query spelled "testsvc" still finds TestSvc, so the lookup ignores
// letter case.
TEST_F(SystemTest, ScManagesAServiceFromTheCommandLine) {
    const std::string program = install("nuvexa_test_service", "testsvc");
    // "binPath=" and "DisplayName=" are separate arguments, each followed by its value; the quotes
    // around the program path keep it one token of the service's command line.
    auto o = winhost({"sc", "create", "TestSvc", "binPath=", "\"" + program + "\" /service", "DisplayName=", "Test"});
    ASSERT_EQ(o.exit_code, 0) << o.out;
    EXPECT_NE(o.out.find("[SC] CreateService SUCCESS"), std::string::npos);

    o = winhost({"sc", "query", "testsvc"});
    EXPECT_EQ(o.exit_code, 0);
    EXPECT_NE(o.out.find("SERVICE_NAME: TestSvc"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("STATE              : 1  STOPPED"), std::string::npos) << o.out;

    o = winhost({"sc", "start", "TestSvc"});
    ASSERT_EQ(o.exit_code, 0) << o.out;
    ASSERT_TRUE(eventually([] { return sys::service_running("TestSvc"); }));
    o = winhost({"sc", "stop", "TestSvc"});
    EXPECT_EQ(o.exit_code, 0) << o.out;
    EXPECT_NE(o.out.find("STOP_PENDING"), std::string::npos) << o.out;
    // Stop only reports STOP_PENDING, so the test waits for STOPPED before it deletes the service.
    ASSERT_TRUE(eventually([] { return sys::query_service("TestSvc")->status.dwCurrentState == sys::SERVICE_STOPPED; }));

    o = winhost({"sc", "delete", "TestSvc"});
    EXPECT_EQ(o.exit_code, 0);
    o = winhost({"sc", "query", "TestSvc"});
    EXPECT_NE(o.exit_code, 0);
    EXPECT_NE(o.out.find("FAILED 1060"), std::string::npos) << o.out;
}

TEST_F(SystemTest, RunStartsACommandLineAndWaits) {
    const std::string program = install("nuvexa_test_child", "child");
    // With --wait, winhost's exit code is the child's: "exit 5" yields 5, and on the next line the
    // quoted "x y" reaches the child as one argument.
    EXPECT_EQ(winhost({"run", "\"" + program + "\" exit 5", "--wait"}).exit_code, 5);
    EXPECT_EQ(winhost({"run", "\"" + program + "\" record \"x y\"", "--wait"}).exit_code, 0);
    EXPECT_EQ(child_record(), (std::vector<std::string>{"record", "x y"}));
    // Without --wait, a program that cannot be started still gives exit code 1.
    EXPECT_EQ(winhost({"run", "C:\\nothing.exe"}).exit_code, 1);
}

}  // namespace
