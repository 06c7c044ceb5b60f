// The print service with the real service control manager, and a stand-in
// installed as creator.exe that records how it was started.
#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/system/tests/system_test.h"
#include "services/merrowin/prochandle.h"
#include "shared/common/printer.h"
#include "shared/common/regi.h"

namespace {

namespace sys = platform::system;
namespace core = platform::core;
namespace fs = std::filesystem;
using systest::eventually;

// The command line the service is expected to build when `path` is the suite's install folder; the
// recorded starts are compared with it.
const std::string kServiceCommand = "\"C:\\Program Files\\Nuvexa\\creator.exe\" /service";

// One line of creator-starts.txt: the process id, a tab, then the command line the started program
// saw.
struct Start {
    uint32_t pid;
    std::string command_line;
};

class MerrowinTest : public systest::SystemTest {
protected:
    void SetUp() override {
        SystemTest::SetUp();
        // The registry state is reset both here and in TearDown, so settings written by one test
        // do not reach the next.
        regi::reset_state_for_tests();
        merrowin_ = install("merrowin", "merrowin");
        install("merrowin_stand_in_creator", "creator");
        // The service reads this setting anew at every look, so tests that rewrite it while the
        // service runs change the next start.
        regi::reg_write_string("HKLM\\SOFTWARE\\Nuvexa\\pdf\\path", core::install_directory());
    }
    void TearDown() override {
        if (manager_) sys::CloseServiceHandle(manager_);
        if (service_) sys::CloseServiceHandle(service_);
        std::error_code ec;
        if (!host_folder_.empty()) fs::remove_all(host_folder_, ec);
        SystemTest::TearDown();
        regi::reset_state_for_tests();
    }

    // Records the service as servotane does and opens it.
    void create_service() {
        manager_ = sys::OpenSCManager("", "", sys::SC_MANAGER_ALL_ACCESS);
        ASSERT_NE(manager_, 0u);
        // The service's command line quotes merrowin's installed path and adds /service; Main
        // reads no arguments.
        service_ = sys::CreateService(manager_, "Merrowin", "Merrowin", sys::SERVICE_ALL_ACCESS,
                                      sys::SERVICE_WIN32_OWN_PROCESS, sys::SERVICE_DEMAND_START,
                                      sys::SERVICE_ERROR_NORMAL, "\"" + merrowin_ + "\" /service");
        ASSERT_NE(service_, 0u) << sys::GetLastError();
    }
    uint32_t state() {
        sys::SERVICE_STATUS st;
        // A failed query gives 0, which matches no state the tests wait for.
        return sys::QueryServiceStatus(service_, &st) ? st.dwCurrentState : 0;
    }
    void start_and_wait_running() {
        ASSERT_TRUE(sys::StartService(service_)) << sys::GetLastError();
        ASSERT_TRUE(eventually([&] { return state() == sys::SERVICE_RUNNING; }));
    }
    // Sends stop as soon as the manager accepts controls (not while the
    // service is still starting).
    void stop_and_wait_stopped() {
        sys::SERVICE_STATUS st;
        // While the service is still starting, the manager refuses controls with
        // ERROR_SERVICE_CANNOT_ACCEPT_CTRL and the call is tried again; any other failure ends the
        // retry, and the state check below decides.
        ASSERT_TRUE(eventually([&] {
            return sys::ControlService(service_, sys::SERVICE_CONTROL_STOP, &st) ||
                   sys::GetLastError() != sys::ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
        }));
        ASSERT_TRUE(eventually([&] { return state() == sys::SERVICE_STOPPED; }));
    }

    // Starts a creator the way a user would, from a Windows command line.
    uint32_t start_user_program(const std::string& command_line) {
        sys::StartOptions o;
        o.detached = true;
        sys::Process p = sys::Process::create(command_line, o);
        EXPECT_TRUE(p.valid()) << command_line << " " << p.error();
        const uint32_t pid = p.id();
        // Waits until the program has recorded its start, so later checks find it running and
        // listed.
        EXPECT_TRUE(eventually([&] { return started(pid); }));
        return pid;
    }
    // A program called creator that is not the suite's: it runs from a host
    // folder outside the machine.
    uint32_t start_host_creator() {
        // The process id in the folder name keeps concurrent runs of the suite apart.
        host_folder_ = fs::temp_directory_path() / ("merrowin-host-" + std::to_string(::getpid()));
        fs::create_directories(host_folder_);
        fs::copy_file(platform::testing::built_binary("merrowin_stand_in_creator"), host_folder_ / "creator",
                      fs::copy_options::overwrite_existing);
        sys::StartOptions o;
        o.detached = true;
        // create_host runs a program of the host, not a Windows command line, so this creator is
        // expected to be missing from the suite's creator list.
        sys::Process p = sys::Process::create_host((host_folder_ / "creator").string(),
                                                   {(host_folder_ / "creator").string()}, o);
        EXPECT_TRUE(p.valid());
        const uint32_t pid = p.id();
        EXPECT_TRUE(eventually([&] { return started(pid); }));
        return pid;
    }

    // Every start the stand-in recorded, in order.
    std::vector<Start> starts() {
        std::vector<Start> out;
        std::ifstream in(machine_folder() / "creator-starts.txt");
        std::string line;
        while (std::getline(in, line)) {
            auto tab = line.find('\t');
            // A line without a tab is skipped, for example a last line still being written.
            if (tab == std::string::npos) continue;
            out.push_back({static_cast<uint32_t>(std::stoul(line.substr(0, tab))), line.substr(tab + 1)});
        }
        return out;
    }
    bool started(uint32_t pid) {
        auto s = starts();
        return std::any_of(s.begin(), s.end(), [&](const Start& x) { return x.pid == pid; });
    }
    static bool alive(uint32_t pid) { return sys::process_info(pid).has_value(); }
    // The suite's creators now running, by process id.
    static std::vector<uint32_t> creator_pids() {
        std::vector<uint32_t> out;
        // An unreadable list counts as no creators here, unlike creator_running, which counts it
        // as one.
        for (const auto& p : printer::creator_processes().value_or(std::vector<sys::wmi::Win32_Process>{}))
            out.push_back(p.ProcessId);
        return out;
    }

    std::string merrowin_;
    sys::SC_HANDLE manager_ = 0;
    sys::SC_HANDLE service_ = 0;
    fs::path host_folder_;
};

TEST_F(MerrowinTest, EndsAtOnceWithoutTouchingAProcessUnlessTheManagerStartsItOnNT) {
    // This creator must survive every case below, because none of them lets the program act on
    // processes.
    const uint32_t user = start_user_program("\"" + core::install_directory() + "creator.exe\"");

    // By hand: the dispatcher call fails and the program ends.
    sys::Process by_hand = sys::Process::create("\"" + merrowin_ + "\" /service");
    // Started by hand, the dispatcher call fails, the dispatcher thread ends before the started
    // event is set, and Main returns 0.
    ASSERT_TRUE(by_hand.valid());
    ASSERT_EQ(by_hand.wait(10000), sys::WAIT_OBJECT_0);
    EXPECT_EQ(by_hand.exit_code(), 0u);

    // Started by the manager on a machine acting as a system outside the NT
    // family: it never connects, and the start fails.
    core::set_machine_setting("version_platform", "1");
    create_service();
    EXPECT_FALSE(sys::StartService(service_));
    EXPECT_EQ(sys::GetLastError(), sys::ERROR_SERVICE_REQUEST_TIMEOUT);
    EXPECT_EQ(state(), sys::SERVICE_STOPPED);

    EXPECT_TRUE(alive(user));
    // Only the user's own start is recorded: the service started no creator.
    EXPECT_EQ(starts().size(), 1u);
}

TEST_F(MerrowinTest, StartEndsEveryCreatorOfTheMachineStartsOneInServiceModeAndStopEndsIt) {
    fs::create_directories(host("C:\\Tools"));
    // An upper-case name in another folder still counts as a creator of the suite; the count of 2
    // below proves it.
    fs::copy_file(platform::testing::built_binary("merrowin_stand_in_creator"), host("C:\\Tools") / "CREATOR.EXE");
    const uint32_t user = start_user_program("\"" + core::install_directory() + "creator.exe\"");
    const uint32_t upper = start_user_program("C:\\Tools\\CREATOR.EXE");
    const uint32_t outsider = start_host_creator();
    ASSERT_EQ(sys::process_info(upper)->caption, "CREATOR.EXE");
    ASSERT_EQ(creator_pids().size(), 2u);  // the outsider is no creator of the suite

    create_service();
    start_and_wait_running();
    // Main ends every creator after the started event and before reporting "running"; the ends are
    // asynchronous, so the test waits for them.
    EXPECT_TRUE(eventually([&] { return !alive(user) && !alive(upper); }));
    // The outsider neither counts as creator nor is ended.
    ASSERT_TRUE(eventually([&] { return starts().size() == 4; }));
    const Start service_creator = starts().back();
    EXPECT_EQ(service_creator.command_line, kServiceCommand);
    EXPECT_EQ(creator_pids(), std::vector<uint32_t>{service_creator.pid});
    EXPECT_TRUE(alive(outsider));

    // A second copy of the program ends at once and touches nothing.
    sys::Process second = sys::Process::create("\"" + merrowin_ + "\" /service");
    ASSERT_EQ(second.wait(10000), sys::WAIT_OBJECT_0);
    EXPECT_EQ(state(), sys::SERVICE_RUNNING);

    // A user's creator started meanwhile counts as running: nothing new starts.
    const uint32_t late = start_user_program("\"" + core::install_directory() + "creator.exe\"");

    sys::SERVICE_STATUS st;
    // The handler answers an interrogate by reporting the record again, which is the second
    // SERVICE_RUNNING in the list below.
    ASSERT_TRUE(sys::ControlService(service_, sys::SERVICE_CONTROL_INTERROGATE, &st));
    EXPECT_EQ(st.dwCurrentState, sys::SERVICE_RUNNING);
    stop_and_wait_stopped();
    EXPECT_EQ(sys::reported_states("Merrowin"),
              (std::vector<uint32_t>{sys::SERVICE_START_PENDING, sys::SERVICE_RUNNING, sys::SERVICE_RUNNING,
                                     sys::SERVICE_STOP_PENDING, sys::SERVICE_STOPPED}));
    // A kill is asynchronous: the stop asks for it, the kernel ends them soon after.
    EXPECT_TRUE(eventually([&] { return !alive(service_creator.pid) && !alive(late); }));
    // At stop, Main ends every creator, including the one the user started late.
    EXPECT_TRUE(eventually([&] { return creator_pids().empty(); }));
    EXPECT_TRUE(alive(outsider));
    EXPECT_EQ(starts().size(), 5u);
    // The service's process id is cleared only once merrowin has exited.
    ASSERT_TRUE(eventually([&] { return !sys::query_service("Merrowin")->process_id; }));
}

TEST_F(MerrowinTest, RestartsAnEndedCreatorWithinALookFromThePathSetNow) {
    create_service();
    start_and_wait_running();
    ASSERT_TRUE(eventually([&] { return starts().size() == 1; }));
    EXPECT_EQ(starts()[0].command_line, kServiceCommand);

    // Another install folder, written without its final backslash.
    fs::create_directories(host("C:\\Other"));
    fs::copy_file(platform::testing::built_binary("merrowin_stand_in_creator"), host("C:\\Other") / "creator");
    // Written without the final backslash; creator_command_line adds one at the next look.
    regi::reg_write_string("HKLM\\SOFTWARE\\Nuvexa\\pdf\\path", "C:\\Other");
    ASSERT_TRUE(sys::terminate_process(starts()[0].pid));
    const auto killed = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually([&] { return starts().size() == 2; }, 10));
    const double delay = std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
    std::printf("creator started again after %.2f s\n", delay);
    // One look interval of 5 s plus a 0.5 s margin for the look's own work.
    EXPECT_LT(delay, 5.5);
    EXPECT_EQ(starts()[1].command_line, "\"C:\\Other\\creator.exe\" /service");
    // The copy is named creator without an extension, and the started process is expected to run
    // that file.
    EXPECT_EQ(sys::process_info(starts()[1].pid)->executable_path, "C:\\Other\\creator");
    EXPECT_EQ(state(), sys::SERVICE_RUNNING);
    stop_and_wait_stopped();
    EXPECT_TRUE(eventually([&] { return !alive(starts()[1].pid); }));
}

TEST_F(MerrowinTest, AStopRightAfterEachStartNeverReportsRunningAfterStopPending) {
    create_service();
    for (int round = 0; round < 5; ++round) {
        // A stop that arrives before report_running makes that call return false, so the look loop
        // never runs and "running" is never reported.
        ASSERT_TRUE(sys::StartService(service_)) << round << " " << sys::GetLastError();
        stop_and_wait_stopped();
        const auto states = sys::reported_states("Merrowin");
        auto pending = std::find(states.begin(), states.end(), sys::SERVICE_STOP_PENDING);
        ASSERT_NE(pending, states.end()) << round;
        // No SERVICE_RUNNING may appear anywhere after the first SERVICE_STOP_PENDING.
        EXPECT_EQ(std::find(pending, states.end(), sys::SERVICE_RUNNING), states.end()) << round;
        EXPECT_EQ(states.back(), sys::SERVICE_STOPPED) << round;
        EXPECT_TRUE(eventually([&] { return creator_pids().empty(); })) << round;
        ASSERT_TRUE(eventually([&] { return !sys::query_service("Merrowin")->process_id; })) << round;
    }
}

// ---------------------------------------------------- the process helpers

TEST_F(MerrowinTest, CreatorCommandLineFollowsThePathSetting) {
    struct Case {
        std::string path;
        std::string command;
    } cases[] = {
        {"C:\\Program Files\\Nuvexa\\", kServiceCommand},
        {"C:\\Program Files\\Nuvexa", kServiceCommand},
        {"D:\\pdf\\", "\"D:\\pdf\\creator.exe\" /service"},
        {"", "\"creator.exe\" /service"},
        {"C:\\x\" & \"C:\\evil", ""},  // a quotation mark would change what runs
        {"C:\\a|b\\", ""},              // no folder of Windows is named so
    };
    for (const auto& c : cases) {
        regi::reg_write_string("HKLM\\SOFTWARE\\Nuvexa\\pdf\\path", c.path);
        // The setting is read anew at each call, so every case's write takes effect.
        EXPECT_EQ(prochandle::creator_command_line(), c.command) << c.path;
    }
}

TEST_F(MerrowinTest, EndProcessEndsTheRecordedCreatorOnly) {
    // A default-constructed record is invalid.
    prochandle::ProcessInformation none;
    prochandle::end_process(none);  // nothing started: nothing happens
    EXPECT_FALSE(prochandle::creator_running());

    prochandle::ProcessInformation first = prochandle::start_process(kServiceCommand);
    ASSERT_TRUE(first.valid());
    const uint32_t first_pid = first.id();
    // Started with the same command line, so only the recorded handle tells the two apart.
    const uint32_t other = start_user_program(kServiceCommand);
    ASSERT_TRUE(eventually([&] { return started(first_pid); }));
    EXPECT_TRUE(prochandle::creator_running());
    EXPECT_EQ(sys::process_info(first_pid)->priority_class, sys::NORMAL_PRIORITY_CLASS);

    prochandle::end_process(first);
    // end_process closes the handle as well, leaving the record invalid.
    EXPECT_FALSE(first.valid());
    EXPECT_TRUE(eventually([&] { return !alive(first_pid); }));
    EXPECT_TRUE(alive(other));
    prochandle::kill_creator_processes();
    EXPECT_TRUE(eventually([&] { return !alive(other); }));
    EXPECT_FALSE(prochandle::creator_running());

    // A start that fails gives an invalid record rather than an error.
    EXPECT_FALSE(prochandle::start_process("\"C:\\Missing\\creator.exe\" /service").valid());
}

}  // namespace
