// winhost sc and winhost run, as a person or a script uses them.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/system/tests/system_test.h"

extern char** environ;

namespace sys = platform::system;
using systest::eventually;
using systest::SystemTest;
namespace fs = std::filesystem;

namespace {

struct Output {
    int code = -1;
    std::string out;
};

// Runs winhost with `args` and collects what it prints.
Output winhost(const std::vector<std::string>& args) {
    std::string program = platform::testing::built_binary("winhost").string();
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> av;
    for (auto& a : argv) av.push_back(a.data());
    av.push_back(nullptr);
    int fds[2];
    if (::pipe(fds) != 0) return {};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    pid_t pid;
    Output o;
    if (posix_spawn(&pid, program.c_str(), &fa, nullptr, av.data(), environ) != 0) return o;
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) o.out.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    o.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return o;
}

TEST_F(SystemTest, ScManagesAServiceFromTheCommandLine) {
    const std::string program = install("nuvexa_test_service", "testsvc");
    auto o = winhost({"sc", "create", "TestSvc", "binPath=", "\"" + program + "\" /service", "DisplayName=", "Test"});
    ASSERT_EQ(o.code, 0) << o.out;
    EXPECT_NE(o.out.find("[SC] CreateService SUCCESS"), std::string::npos);

    o = winhost({"sc", "query", "testsvc"});
    EXPECT_EQ(o.code, 0);
    EXPECT_NE(o.out.find("SERVICE_NAME: TestSvc"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("STATE              : 1  STOPPED"), std::string::npos) << o.out;

    o = winhost({"sc", "start", "TestSvc"});
    ASSERT_EQ(o.code, 0) << o.out;
    ASSERT_TRUE(eventually([] { return sys::service_running("TestSvc"); }));
    o = winhost({"sc", "stop", "TestSvc"});
    EXPECT_EQ(o.code, 0) << o.out;
    EXPECT_NE(o.out.find("STOP_PENDING"), std::string::npos) << o.out;
    ASSERT_TRUE(eventually([] { return sys::query_service("TestSvc")->status.dwCurrentState == sys::SERVICE_STOPPED; }));

    o = winhost({"sc", "delete", "TestSvc"});
    EXPECT_EQ(o.code, 0);
    o = winhost({"sc", "query", "TestSvc"});
    EXPECT_NE(o.code, 0);
    EXPECT_NE(o.out.find("FAILED 1060"), std::string::npos) << o.out;
}

TEST_F(SystemTest, RunStartsACommandLineAndWaits) {
    const std::string program = install("nuvexa_test_child", "child");
    EXPECT_EQ(winhost({"run", "\"" + program + "\" exit 5", "--wait"}).code, 5);
    EXPECT_EQ(winhost({"run", "\"" + program + "\" record \"x y\"", "--wait"}).code, 0);
    EXPECT_EQ(child_record(), (std::vector<std::string>{"record", "x y"}));
    EXPECT_EQ(winhost({"run", "C:\\nothing.exe"}).code, 1);
}

}  // namespace
