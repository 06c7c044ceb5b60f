// Services and process priority through the system layer's WMI.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/system/system.h"
#include "shared/common/printer.h"
#include "shared/common/tests/common_test.h"

namespace {

namespace sys = platform::system;
using common_tests::CommonTest;

// Each test first records the built-in services so the spooler starts out running.
class ServicesTest : public CommonTest {
protected:
    void SetUp() override {
        CommonTest::SetUp();
        sys::ensure_builtin_services();  // as the machine's set-up records them
    }
};

TEST_F(ServicesTest, SpoolerIsRestartedOnceItHasStopped) {
    std::vector<std::pair<std::string, uint32_t>> seen;
    // The observer records every state change, so the test can count the stop and the start.
    int observer = sys::add_service_observer([&](const std::string& name, uint32_t state) {
        seen.emplace_back(name, state);
    });
    // Service names match without regard to letter case.
    EXPECT_EQ(printer::get_service_state("spooler"), "Running");
    EXPECT_EQ(printer::get_service_status("SPOOLER"), "OK");

    const int64_t before = fake_clock.slept();
    printer::restart_nt_service("Spooler");
    sys::remove_service_observer(observer);

    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].second, 1u);  // SERVICE_STOPPED
    EXPECT_EQ(seen[1].second, 4u);  // SERVICE_RUNNING
    // The wait ended at the first look, when the state read "Stopped".
    EXPECT_EQ(fake_clock.slept() - before, 1000);
    EXPECT_EQ(printer::get_service_state("Spooler"), "Running");
}

TEST_F(ServicesTest, StartAndStopReportTrueWhateverHappens) {
    // Start and stop return true even for an unknown service or a name carrying quote and wildcard
    // characters.
    EXPECT_TRUE(printer::stop_nt_service("spooler"));
    EXPECT_EQ(printer::get_service_state("Spooler"), "Stopped");
    EXPECT_TRUE(printer::start_nt_service("Spooler"));
    EXPECT_EQ(printer::get_service_state("Spooler"), "Running");

    EXPECT_TRUE(printer::start_nt_service("NoSuchService"));
    EXPECT_TRUE(printer::stop_nt_service("x' or name like '%"));
    // An unknown service reads as empty state and status.
    EXPECT_EQ(printer::get_service_state("NoSuchService"), "");
    EXPECT_EQ(printer::get_service_status("NoSuchService"), "");
    // A missing service is waited for all 30 times, on the fake clock.
    const int64_t before = fake_clock.slept();
    printer::restart_nt_service("NoSuchService");
    // 30 sleeps of 1000 ms: the poll never sees "Stopped" and runs out.
    EXPECT_EQ(fake_clock.slept() - before, 30000);
    // The quoted name did not match and stop the spooler.
    EXPECT_EQ(printer::get_service_state("Spooler"), "Running");
}

class ProcessPriorityTest : public CommonTest {
protected:
    // Each started child is killed and reaped so no sleeping copy outlives the test.
    void TearDown() override {
        for (pid_t p : children_) {
            ::kill(p, SIGKILL);
            ::waitpid(p, nullptr, 0);
        }
        CommonTest::TearDown();
    }
    // Starts a copy of sleep named `image` inside the machine.
    uint32_t start(const std::string& image) {
        // Copying sleep under the image name makes process_info report that name as the caption.
        auto path = machine_folder() / image;
        std::filesystem::copy_file("/bin/sleep", path);
        pid_t pid = ::fork();
        if (pid == 0) {
            ::execl(path.c_str(), image.c_str(), "60", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        children_.push_back(pid);
        // Wait (bounded) until it runs as that program; a child that never
        // gets there fails the test instead of leaving it to pass on nothing.
        const bool running = platform::testing::eventually([&] {
            auto info = sys::process_info(static_cast<uint32_t>(pid));
            return info && info->caption == image;
        });
        EXPECT_TRUE(running) << image << " did not start";
        return static_cast<uint32_t>(pid);
    }
    std::vector<pid_t> children_;
};

// A second process whose name only begins the same shows that matching is exact apart from letter
// case.
TEST_F(ProcessPriorityTest, OnlyTheExactImageNameIsSet) {
    uint32_t creator = start("creator.exe");
    uint32_t similar = start("creatorx.exe");
    int32_t priority = sys::BELOW_NORMAL_PRIORITY_CLASS;
    printer::set_process_priority("Creator.exe", priority);
    EXPECT_EQ(sys::get_priority_class(creator), sys::BELOW_NORMAL_PRIORITY_CLASS);
    EXPECT_EQ(sys::get_priority_class(similar), sys::NORMAL_PRIORITY_CLASS);

    int32_t zero = 0;
    printer::set_process_priority("creator.exe", zero);
    // A zero priority is replaced in place by 32, and the process ends at NORMAL_PRIORITY_CLASS.
    EXPECT_EQ(zero, 32);
    EXPECT_EQ(sys::get_priority_class(creator), sys::NORMAL_PRIORITY_CLASS);
}

}  // namespace

namespace {

// is_creator_process ignores case in the caption but requires a machine-style drive path. A host
// path or an empty path is rejected, and so are other image names.
TEST(CreatorProcessRule, ImageNameInAnyCaseAndProgramInsideTheMachine) {
    struct Case {
        const char* caption;
        const char* path;
        bool creator;
    } cases[] = {
        {"creator.exe", "C:\\Program Files\\Nuvexa\\creator.exe", true},
        {"CREATOR.EXE", "D:\\elsewhere\\CREATOR.EXE", true},
        {"creator.exe", "/usr/local/bin/creator", false},  // a host program of that name
        {"creator.exe", "", false},
        {"creator2.exe", "C:\\Program Files\\Nuvexa\\creator2.exe", false},
        {"merrowin.exe", "C:\\Program Files\\Nuvexa\\merrowin.exe", false},
    };
    for (const auto& c : cases) {
        platform::system::wmi::Win32_Process p;
        p.Caption = p.Name = c.caption;
        p.ExecutablePath = c.path;
        EXPECT_EQ(printer::is_creator_process(p), c.creator) << c.caption << " " << c.path;
    }
}

}  // namespace
