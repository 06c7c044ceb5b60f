// The service control manager, the dispatcher and the built-in spooler.
#include <fstream>
#include <sstream>

#include "platform/system/tests/system_test.h"

namespace sys = platform::system;
namespace reg = platform::registry;
using systest::eventually;
using systest::SystemTest;
namespace fs = std::filesystem;

namespace {

// Installs the test service program and opens a full-access manager handle for each test; TearDown
// closes that handle before the base fixture ends leftover processes.
class ServiceTest : public SystemTest {
protected:
    void SetUp() override {
        SystemTest::SetUp();
        program_ = install("nuvexa_test_service", "testsvc");
        manager_ = sys::OpenSCManager("", "", sys::SC_MANAGER_ALL_ACCESS);
        ASSERT_NE(manager_, 0u);
    }
    void TearDown() override {
        sys::CloseServiceHandle(manager_);
        SystemTest::TearDown();
    }
    // Registers the installed program as a demand-start, own-process service started with
    // /service; account and password go into the configuration, and name lets a test choose a long
    // name.
    sys::SC_HANDLE create(const std::string& account = "", const std::string& password = "",
                          const std::string& name = "TestSvc") {
        return sys::CreateService(manager_, name, "Test Service", sys::SERVICE_ALL_ACCESS,
                                  sys::SERVICE_WIN32_OWN_PROCESS, sys::SERVICE_DEMAND_START,
                                  sys::SERVICE_ERROR_NORMAL, "\"" + program_ + "\" /service", "", nullptr, {},
                                  account, password);
    }
    // The current state from QueryServiceStatus, or 0 when the query fails.
    uint32_t state(sys::SC_HANDLE s) {
        sys::SERVICE_STATUS st;
        return sys::QueryServiceStatus(s, &st) ? st.dwCurrentState : 0;
    }

    std::string program_;
    sys::SC_HANDLE manager_ = 0;
};

// Full life cycle: stopped after creation, running after StartService, a second start refused,
// PAUSE rejected because the program accepts only stop and shutdown, INTERROGATE returning the
// current state, and STOP moving through STOP_PENDING to STOPPED.
TEST_F(ServiceTest, ServiceReportsItsStatesInOrderAndStopsOnControl) {
    sys::SC_HANDLE s = create();
    ASSERT_NE(s, 0u) << sys::GetLastError();
    EXPECT_EQ(state(s), sys::SERVICE_STOPPED);
    ASSERT_TRUE(sys::StartService(s)) << sys::GetLastError();
    ASSERT_TRUE(eventually([&] { return state(s) == sys::SERVICE_RUNNING; }));
    EXPECT_FALSE(sys::StartService(s));
    EXPECT_EQ(sys::GetLastError(), sys::ERROR_SERVICE_ALREADY_RUNNING);

    // query_service ignores case (testsvc finds TestSvc) and carries the running service's process
    // id.
    auto running = sys::query_service("testsvc");
    ASSERT_TRUE(running.has_value());
    const uint32_t pid = running->process_id;
    ASSERT_NE(pid, 0u);
    EXPECT_EQ(sys::process_info(pid)->caption, "testsvc.exe");

    sys::SERVICE_STATUS st;
    EXPECT_FALSE(sys::ControlService(s, sys::SERVICE_CONTROL_PAUSE, &st));
    EXPECT_EQ(sys::GetLastError(), sys::ERROR_INVALID_SERVICE_CONTROL);
    ASSERT_TRUE(sys::ControlService(s, sys::SERVICE_CONTROL_INTERROGATE, &st));
    EXPECT_EQ(st.dwCurrentState, sys::SERVICE_RUNNING);
    ASSERT_TRUE(sys::ControlService(s, sys::SERVICE_CONTROL_STOP, &st)) << sys::GetLastError();
    EXPECT_EQ(st.dwCurrentState, sys::SERVICE_STOP_PENDING);
    ASSERT_TRUE(eventually([&] { return state(s) == sys::SERVICE_STOPPED; }));
    // The exact sequence of SetServiceStatus calls: START_PENDING from service_main, RUNNING from
    // the program's main, RUNNING again in answer to the interrogate, then STOP_PENDING from the
    // handler and STOPPED from main.
    EXPECT_EQ(sys::reported_states("TestSvc"),
              (std::vector<uint32_t>{sys::SERVICE_START_PENDING, sys::SERVICE_RUNNING, sys::SERVICE_RUNNING,
                                     sys::SERVICE_STOP_PENDING, sys::SERVICE_STOPPED}));
    // The process exits after reporting stopped, and a further STOP then fails with
    // ERROR_SERVICE_NOT_ACTIVE.
    EXPECT_TRUE(eventually([&] { return !sys::process_info(pid).has_value(); }));
    EXPECT_FALSE(sys::ControlService(s, sys::SERVICE_CONTROL_STOP, &st));
    EXPECT_EQ(sys::GetLastError(), sys::ERROR_SERVICE_NOT_ACTIVE);
    sys::CloseServiceHandle(s);
}

TEST_F(ServiceTest, LongNamesStillReachTheControlChannel) {
    // The channel's path then exceeds what a socket address holds.
    const std::string name(200, 'L');
    sys::SC_HANDLE s = create("", "", name);
    ASSERT_NE(s, 0u) << sys::GetLastError();
    ASSERT_TRUE(sys::StartService(s)) << sys::GetLastError();
    ASSERT_TRUE(eventually([&] { return state(s) == sys::SERVICE_RUNNING; }));
    sys::SERVICE_STATUS st;
    ASSERT_TRUE(sys::ControlService(s, sys::SERVICE_CONTROL_STOP, &st)) << sys::GetLastError();
    EXPECT_TRUE(eventually([&] { return state(s) == sys::SERVICE_STOPPED; }));
    sys::CloseServiceHandle(s);
}

// Started directly, the program's dispatcher call fails at once, so main returns 3 instead of
// waiting for g_started.
TEST_F(ServiceTest, ProgramStartedByHandFailsTheDispatcherCall) {
    sys::Process p = sys::Process::create("\"" + program_ + "\" /service");
    ASSERT_TRUE(p.valid());
    ASSERT_EQ(p.wait(10000), sys::WAIT_OBJECT_0);
    EXPECT_EQ(p.exit_code(), 3u);  // StartServiceCtrlDispatcher failed at once

    // In this process too, with the error the manager gives.
    sys::SERVICE_TABLE_ENTRY table[] = {{"TestSvc", [](uint32_t, char**) {}}, {nullptr, nullptr}};
    EXPECT_FALSE(sys::StartServiceCtrlDispatcher(table));
    EXPECT_EQ(sys::GetLastError(), sys::ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    // With no dispatcher connection, registering a control handler gives the null handle 0.
    EXPECT_EQ(sys::RegisterServiceCtrlHandler("TestSvc", [](uint32_t) {}), 0u);
}

// Deleting a running service only marks it: it stays listed, a second delete fails with
// ERROR_SERVICE_MARKED_FOR_DELETE, and the entry goes once SHUTDOWN stops it, which the program's
// handler treats like STOP.
TEST_F(ServiceTest, DeletingARunningServiceWaitsForItsStop) {
    sys::SC_HANDLE s = create();
    ASSERT_TRUE(sys::StartService(s));
    ASSERT_TRUE(eventually([&] { return state(s) == sys::SERVICE_RUNNING; }));
    ASSERT_TRUE(sys::DeleteService(s));
    EXPECT_TRUE(sys::query_service("TestSvc").has_value());
    EXPECT_FALSE(sys::DeleteService(s));
    EXPECT_EQ(sys::GetLastError(), sys::ERROR_SERVICE_MARKED_FOR_DELETE);
    sys::SERVICE_STATUS st;
    ASSERT_TRUE(sys::ControlService(s, sys::SERVICE_CONTROL_SHUTDOWN, &st));
    EXPECT_TRUE(eventually([&] { return !sys::query_service("TestSvc").has_value(); }));
    // Once the entry is removed, opening it by name fails with ERROR_SERVICE_DOES_NOT_EXIST, and
    // the old handle s still needs closing.
    EXPECT_EQ(sys::OpenService(manager_, "TestSvc", sys::SERVICE_QUERY_STATUS), 0u);
    EXPECT_EQ(sys::GetLastError(), sys::ERROR_SERVICE_DOES_NOT_EXIST);
    sys::CloseServiceHandle(s);
}

TEST_F(ServiceTest, ConfigurationFollowsTheTwoCallRuleAndKeepsNoPassword) {
    const std::string password = "S3cret-Pa55word";
    sys::SC_HANDLE s = create(".\\operator", password);
    ASSERT_NE(s, 0u);
    // A second service under the same name is refused with ERROR_SERVICE_EXISTS.
    EXPECT_EQ(create(), 0u);
    EXPECT_EQ(sys::GetLastError(), sys::ERROR_SERVICE_EXISTS);

    // Two-call rule: a null buffer of size 0 reports the needed size with
    // ERROR_INSUFFICIENT_BUFFER, and since that size exceeds one record, a buffer of exactly one
    // record fails too.
    uint32_t needed = 0;
    EXPECT_FALSE(sys::QueryServiceConfig(s, nullptr, 0, &needed));
    EXPECT_EQ(sys::GetLastError(), sys::ERROR_INSUFFICIENT_BUFFER);
    ASSERT_GT(needed, sizeof(sys::QUERY_SERVICE_CONFIG));
    std::vector<sys::QUERY_SERVICE_CONFIG> small(1);
    EXPECT_FALSE(sys::QueryServiceConfig(s, small.data(), sizeof(sys::QUERY_SERVICE_CONFIG), &needed));
    // Allocated as whole records so the buffer is aligned for QUERY_SERVICE_CONFIG; its byte size
    // is passed as the limit.
    std::vector<sys::QUERY_SERVICE_CONFIG> records(needed / 36 + 1);
    ASSERT_TRUE(sys::QueryServiceConfig(s, records.data(), static_cast<uint32_t>(records.size() * sizeof(records[0])),
                                        &needed));
    EXPECT_EQ(records[0].dwServiceType, sys::SERVICE_WIN32_OWN_PROCESS);
    EXPECT_EQ(records[0].dwStartType, sys::SERVICE_DEMAND_START);
    EXPECT_STREQ(records[0].lpBinaryPathName, ("\"" + program_ + "\" /service").c_str());
    EXPECT_STREQ(records[0].lpServiceStartName, ".\\operator");
    EXPECT_STREQ(records[0].lpDisplayName, "Test Service");

    // The recorded values are the service's key; the password is nowhere.
    const std::string key = std::string(sys::kServicesKey) + "\\TestSvc";
    EXPECT_EQ(reg::get(reg::Hive::LocalMachine, key, "ObjectName")->text, ".\\operator");
    for (auto& entry : fs::recursive_directory_iterator(machine_folder())) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        EXPECT_EQ(ss.str().find(password), std::string::npos) << entry.path();
    }

    // The servotane way of changing the start: its key's values.
    reg::put(reg::Hive::LocalMachine, key, "Type", reg::Value::dw(272));
    reg::put(reg::Hive::LocalMachine, key, "Start", reg::Value::dw(2));
    auto q = sys::query_service("testsvc");
    EXPECT_EQ(q->config.service_type, 272u);
    EXPECT_EQ(q->config.start_type, sys::SERVICE_AUTO_START);
    sys::CloseServiceHandle(s);
}

// With hklm_readonly set and the registry handles closed, rights that change the machine are
// refused with ERROR_ACCESS_DENIED, while connect and query rights still open.
TEST_F(ServiceTest, RightsThatChangeTheMachineNeedWriteAccessToIt) {
    sys::SC_HANDLE s = create();
    ASSERT_NE(s, 0u);
    sys::CloseServiceHandle(s);
    platform::core::set_machine_setting("hklm_readonly", "1");
    reg::close_all();
    EXPECT_EQ(sys::OpenSCManager("", "", sys::SC_MANAGER_CREATE_SERVICE), 0u);
    EXPECT_EQ(sys::GetLastError(), sys::ERROR_ACCESS_DENIED);
    sys::SC_HANDLE m = sys::OpenSCManager("", "", sys::SC_MANAGER_CONNECT);
    ASSERT_NE(m, 0u);
    EXPECT_EQ(sys::OpenService(m, "TestSvc", sys::SERVICE_START), 0u);
    EXPECT_EQ(sys::GetLastError(), sys::ERROR_ACCESS_DENIED);
    // A query-only handle opens, but StartService through it is refused with ERROR_ACCESS_DENIED.
    sys::SC_HANDLE q = sys::OpenService(m, "testsvc", sys::SERVICE_QUERY_STATUS);
    ASSERT_NE(q, 0u);
    EXPECT_FALSE(sys::StartService(q));
    EXPECT_EQ(sys::GetLastError(), sys::ERROR_ACCESS_DENIED);
    // A manager on another host name is not opened.
    EXPECT_EQ(sys::OpenSCManager("\\\\OTHERHOST", "", sys::SC_MANAGER_CONNECT), 0u);
    sys::CloseServiceHandle(q);
    sys::CloseServiceHandle(m);
    // Closing a handle that is already closed fails with ERROR_INVALID_HANDLE.
    EXPECT_FALSE(sys::CloseServiceHandle(m));
    EXPECT_EQ(sys::GetLastError(), sys::ERROR_INVALID_HANDLE);
}

// The spooler exists without being created, runs with start mode Auto, and answers StopService and
// StartService with 0, 6 when not active or 10 when already running; observers hear only the two
// real state changes.
TEST_F(SystemTest, SpoolerIsBuiltInAndRestartsWithObservers) {
    std::vector<std::pair<std::string, uint32_t>> seen;
    int id = sys::add_service_observer([&](const std::string& n, uint32_t st) { seen.emplace_back(n, st); });
    auto spooler = sys::wmi::find_service("spooler");
    ASSERT_TRUE(spooler.has_value());
    EXPECT_EQ(spooler->Name, "Spooler");
    EXPECT_EQ(spooler->State, "Running");
    EXPECT_EQ(spooler->Status, "OK");
    EXPECT_EQ(spooler->StartMode, "Auto");

    EXPECT_EQ(spooler->StopService(), 0u);
    EXPECT_EQ(sys::wmi::find_service("Spooler")->State, "Stopped");
    EXPECT_FALSE(sys::service_running("spooler"));
    EXPECT_EQ(spooler->StopService(), 6u);  // not active
    EXPECT_EQ(spooler->StartService(), 0u);
    EXPECT_EQ(spooler->StartService(), 10u);  // already running
    EXPECT_TRUE(sys::service_running("SPOOLER"));
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, uint32_t>>{{"Spooler", sys::SERVICE_STOPPED},
                                                                    {"Spooler", sys::SERVICE_RUNNING}}));
    sys::remove_service_observer(id);

    sys::SC_HANDLE m = sys::OpenSCManager("", "", sys::SC_MANAGER_ALL_ACCESS);
    sys::SC_HANDLE s = sys::OpenService(m, "Spooler", sys::SERVICE_ALL_ACCESS);
    // The built-in spooler cannot be deleted, even with full access.
    EXPECT_FALSE(sys::DeleteService(s));
    sys::CloseServiceHandle(s);
    sys::CloseServiceHandle(m);
}

// With hklm_readonly set the spooler is still listed and running, and StopService is refused with
// 2, leaving it running.
TEST_F(SystemTest, SpoolerExistsForAUserWhoCannotWriteTheMachine) {
    platform::core::set_machine_setting("hklm_readonly", "1");
    auto spooler = sys::wmi::find_service("Spooler");
    ASSERT_TRUE(spooler.has_value());
    EXPECT_EQ(spooler->State, "Running");
    EXPECT_EQ(spooler->StopService(), 2u);  // access denied
    EXPECT_TRUE(sys::service_running("spooler"));
}

// logon_domain uses the user_domain setting, falls back to computer_name, and is empty once
// no_logon_domain is set.
TEST_F(SystemTest, LogonDomainIsTheSettingTheComputerOrNone) {
    namespace core = platform::core;
    core::set_machine_setting("computer_name", "WS01");
    EXPECT_EQ(sys::logon_domain(), "WS01");
    core::set_machine_setting("user_domain", "CORP");
    EXPECT_EQ(sys::logon_domain(), "CORP");
    core::set_machine_setting("no_logon_domain", "1");
    EXPECT_EQ(sys::logon_domain(), "");
    EXPECT_EQ(core::user_domain(), "CORP");  // the environment's USERDOMAIN stays
}

}  // namespace
