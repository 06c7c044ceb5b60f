// The print service with the real creator on a machine set up by
// `winhost setup`: creator, killed at moments spread over its run, is back
// in service mode within one look, and stays while the service runs.
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/system/tests/system_test.h"
#include "shared/common/printer.h"

namespace {

namespace sys = platform::system;
using systest::eventually;

class MerrowinWithCreatorTest : public systest::SystemTest {
protected:
    void SetUp() override {
        SystemTest::SetUp();
        const auto setup = platform::testing::run_program(platform::testing::built_binary("winhost"), {"setup"});
        ASSERT_EQ(setup.exit_code, 0) << setup.out;
        manager_ = sys::OpenSCManager("", "", sys::SC_MANAGER_ALL_ACCESS);
        service_ = sys::CreateService(manager_, "Merrowin", "Merrowin", sys::SERVICE_ALL_ACCESS,
                                      sys::SERVICE_WIN32_OWN_PROCESS, sys::SERVICE_DEMAND_START,
                                      sys::SERVICE_ERROR_NORMAL,
                                      "\"C:\\Program Files\\Nuvexa\\merrowin.exe\" /service");
        ASSERT_NE(service_, 0u) << sys::GetLastError();
    }
    void TearDown() override {
        sys::CloseServiceHandle(service_);
        sys::CloseServiceHandle(manager_);
        SystemTest::TearDown();
    }
    // The id of the creator running in service mode; 0 when none (or more
    // than one) runs. A process creator is just starting, not yet turned
    // into its own program, is not counted.
    static uint32_t service_creator() {
        auto found = printer::creator_processes();
        if (!found) return 0;
        std::vector<uint32_t> pids;
        for (const auto& p : *found) {
            bool child_of_creator = false;
            for (const auto& q : *found) child_of_creator |= q.ProcessId == p.ParentProcessId;
            if (!child_of_creator && p.CommandLine.find("/service") != std::string::npos) pids.push_back(p.ProcessId);
        }
        return pids.size() == 1 ? pids[0] : 0;
    }

    sys::SC_HANDLE manager_ = 0;
    sys::SC_HANDLE service_ = 0;
};

TEST_F(MerrowinWithCreatorTest, KilledCreatorIsBackInServiceModeWithinALook) {
    ASSERT_TRUE(sys::StartService(service_)) << sys::GetLastError();
    ASSERT_TRUE(eventually([] { return service_creator() != 0; }, 10));

    // Kill moments after the creator came up: at once, early, late in a look.
    for (int after_ms : {100, 1500, 3500, 4800}) {
        const uint32_t old = service_creator();
        ASSERT_NE(old, 0u);
        std::this_thread::sleep_for(std::chrono::milliseconds(after_ms));
        ASSERT_TRUE(sys::terminate_process(old));
        const auto killed = std::chrono::steady_clock::now();
        ASSERT_TRUE(eventually([&] { return service_creator() != 0 && service_creator() != old; }, 10));
        const double delay = std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
        std::printf("killed %.1f s into its run: creator /service back after %.2f s\n", after_ms / 1000.0, delay);
        EXPECT_LT(delay, 5.5);
    }

    // creator sees the service and stays through its own timer's ticks.
    const uint32_t last = service_creator();
    ASSERT_NE(last, 0u);
    std::this_thread::sleep_for(std::chrono::seconds(7));
    EXPECT_TRUE(sys::process_info(last).has_value());

    sys::SERVICE_STATUS st;
    ASSERT_TRUE(sys::ControlService(service_, sys::SERVICE_CONTROL_STOP, &st));
    EXPECT_TRUE(eventually([&] { return sys::QueryServiceStatus(service_, &st) && st.dwCurrentState == 1; }));
    EXPECT_TRUE(printer::creator_processes().value_or(std::vector<sys::wmi::Win32_Process>{1}).empty());
}

}  // namespace
