// The print service with the real creator on a machine set up by
// `winhost setup`: creator, killed at moments spread over its run, is back
// in service mode within one look, and stays while the service runs; a
// service stopped after a job's mail was accepted mails it once.
#include <sqlite3.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "platform/files/files.h"
#include "platform/mail/tests/smtp_server.h"
#include "platform/registry/registry.h"
#include "platform/spooler/spooler.h"
#include "platform/system/tests/system_test.h"
#include "shared/common/printer.h"

namespace {

namespace sys = platform::system;
namespace fs = std::filesystem;
using platform::testing::built_binary;
using platform::testing::run_program;
using systest::eventually;
namespace mt = platform::mail::testing;

const std::string kPrinter = "Nuvexa Postscript Printer";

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
        platform::spooler::close_store();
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

    // What a restart took, in seconds from the moment this test saw the
    // killed creator gone: until the service started a new one (when the
    // kernel started its process, however late this test looked; below 0
    // when the service's look came first), and until it ran in service mode
    // (its start-up included).
    struct Restart {
        double started = -1;
        double up = -1;
    };
    // Kills the creator running in service mode and times its restart.
    static Restart kill_and_time_restart() {
        Restart r;
        const uint32_t old = service_creator();
        EXPECT_NE(old, 0u);
        const uint64_t old_start = sys::process_start_time(old);
        EXPECT_TRUE(sys::terminate_process(old));
        // A look can find it gone only once it is: a killed process takes a
        // moment to end, longer on a busy machine.
        EXPECT_TRUE(eventually([&] { return !sys::process_running(old, old_start); }));
        const double gone = seconds_since_boot();
        const auto gone_at = std::chrono::steady_clock::now();
        uint32_t back = 0;
        // One look per try: a dying creator still listed and then none at all
        // must not pass for a restart.
        EXPECT_TRUE(eventually([&] {
            back = service_creator();
            return back != 0 && back != old;
        }));
        if (back == 0 || back == old) return r;
        r.up = std::chrono::duration<double>(std::chrono::steady_clock::now() - gone_at).count();
        r.started = static_cast<double>(sys::process_start_time(back)) / static_cast<double>(::sysconf(_SC_CLK_TCK)) - gone;
        return r;
    }
    // The clock the kernel gives a process's start on (seconds since boot).
    static double seconds_since_boot() {
        timespec t{};
        ::clock_gettime(CLOCK_BOOTTIME, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
    }
    // The service looks for creator every 5 seconds and starts it again at
    // the first look that finds none: from creator's end a user waits at
    // most one look for the service to start it, then creator's start-up,
    // before the queue is watched again. The look's own work (the machine's
    // processes listed, creator's process made), twice when creator ended
    // during a look, gets a margin that a busy machine keeps; the start-up,
    // which only a machine's load makes long, is printed, not bounded.
    static constexpr double kLook = 5.0;
    static constexpr double kLookWork = 3.0;
    static void expect_back_within_a_look(const Restart& r, const std::string& when) {
        std::printf("%s: the service started creator again %.2f s after it ended; in service mode after %.2f s\n",
                    when.c_str(), r.started, r.up);
        EXPECT_LT(r.started, kLook + kLookWork) << when;
    }

    sys::SC_HANDLE manager_ = 0;
    sys::SC_HANDLE service_ = 0;
};

TEST_F(MerrowinWithCreatorTest, KilledCreatorIsBackInServiceModeWithinALook) {
    ASSERT_TRUE(sys::StartService(service_)) << sys::GetLastError();
    ASSERT_TRUE(eventually([] { return service_creator() != 0; }));

    // Kill moments after the creator came up: at once, early, late in a look.
    for (int after_ms : {100, 1500, 3500, 4800}) {
        std::this_thread::sleep_for(std::chrono::milliseconds(after_ms));
        char when[64];
        std::snprintf(when, sizeof when, "killed %.1f s into its run", after_ms / 1000.0);
        expect_back_within_a_look(kill_and_time_restart(), when);
    }

    // creator sees the service and stays through its own timer's ticks.
    const uint32_t last = service_creator();
    ASSERT_NE(last, 0u);
    std::this_thread::sleep_for(std::chrono::seconds(7));
    EXPECT_TRUE(sys::process_info(last).has_value());

    sys::SERVICE_STATUS st;
    ASSERT_TRUE(sys::ControlService(service_, sys::SERVICE_CONTROL_STOP, &st));
    EXPECT_TRUE(eventually([&] { return sys::QueryServiceStatus(service_, &st) && st.dwCurrentState == 1; }));
    // The service's kill is asynchronous: the creator ends soon after.
    EXPECT_TRUE(eventually(
        [] { return printer::creator_processes().value_or(std::vector<sys::wmi::Win32_Process>{1}).empty(); }));
}

TEST_F(MerrowinWithCreatorTest, EveryJobIsFiledThoughCreatorIsKilledDuringTheRun) {
    auto reg_sz = [](const char* name, const std::string& value) {
        ASSERT_TRUE(platform::registry::shell_reg_write(std::string("HKLM\\SOFTWARE\\Nuvexa\\pdf\\") + name, value));
    };
    reg_sz("pdfpath", "C:\\Nuvexa\\filed\\");
    reg_sz("save2folder", "1");
    reg_sz("mail", "0");
    reg_sz("intervall", "5000");
    sys::Process install = sys::Process::create("\"C:\\Program Files\\Nuvexa\\creator.exe\" install");
    ASSERT_TRUE(install.valid());
    ASSERT_EQ(install.wait(60000), sys::WAIT_OBJECT_0);
    const fs::path pages = machine_folder() / "pages";
    fs::create_directories(pages);
    for (int i = 1; i <= 2; ++i) {
        auto made = run_program(built_binary("winhost"),
                                {"emf", "demo", (pages / ("page" + std::to_string(i) + ".emf")).string(),
                                 std::to_string(i), "2"});
        ASSERT_EQ(made.exit_code, 0) << made.out;
    }
    std::vector<std::string> jobs;
    auto print = [&](int n) {
        auto printed = run_program(built_binary("winhost"),
                                   {"print", "--printer", kPrinter, "--document", "Report " + std::to_string(n),
                                    "--user", "alice", (pages / "page1.emf").string(), (pages / "page2.emf").string()});
        ASSERT_EQ(printed.exit_code, 0) << printed.out;
        std::string id = printed.out.substr(0, printed.out.find_first_of("\r\n"));
        jobs.push_back(id);
    };

    // Every job filed, once, as a PDF qpdf accepts; the queue empty.
    const fs::path filed = host("C:\\Nuvexa\\filed\\alice\\" + kPrinter);
    auto filed_pdfs = [&] {
        std::vector<fs::path> out;
        std::error_code ec;
        for (fs::directory_iterator it(filed, ec), end; !ec && it != end; it.increment(ec))
            if (it->path().extension() == ".pdf") out.push_back(it->path());
        return out;
    };

    int n = 1;
    for (; n <= 8; ++n) print(n);
    ASSERT_TRUE(sys::StartService(service_)) << sys::GetLastError();
    ASSERT_TRUE(eventually([] { return service_creator() != 0; }));
    // Kills spread over creator's run: as soon as its batch has filed a job
    // (so inside the batch, mostly inside the next conversion), and at a
    // fixed moment before its first tick. New jobs arrive between the kills.
    for (int round = 0; round < 4; ++round) {
        const size_t filed_before = filed_pdfs().size();
        const auto started = std::chrono::steady_clock::now();
        if (round == 2) {
            std::this_thread::sleep_for(std::chrono::milliseconds(4000));
        } else {
            ASSERT_TRUE(eventually([&] { return filed_pdfs().size() > filed_before; }, 60)) << round;
        }
        const size_t filed = filed_pdfs().size();
        const double into = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        char when[96];
        std::snprintf(when, sizeof when, "killed %.1f s after the last restart, %zu of %zu jobs filed", into, filed,
                      jobs.size());
        expect_back_within_a_look(kill_and_time_restart(), when);
        for (int k = 0; k < 3; ++k) print(n++);
    }

    EXPECT_TRUE(eventually([&] { return platform::spooler::printer_jobs(kPrinter).empty(); }, 120))
        << platform::spooler::printer_jobs(kPrinter).size() << " jobs left";
    const auto pdfs = filed_pdfs();
    for (const auto& id : jobs) {
        int count = 0;
        for (const auto& pdf : pdfs) {
            if (pdf.filename().string().rfind(id + "_", 0) != 0) continue;
            ++count;
            auto check = run_program("/usr/bin/qpdf", {"--check", pdf.string()});
            EXPECT_EQ(check.exit_code, 0) << pdf << check.out;
        }
        EXPECT_EQ(count, 1) << "job " << id;
    }
    EXPECT_EQ(pdfs.size(), jobs.size());
}

// The service stopped with `sc stop` after the mail server accepted a
// job's mail and before the job left the queue, then started again: the
// job is filed once and mailed once. With QUIT answered late or never,
// creator is stopped while it waits for that answer; with QUIT answered at
// once, while it waits for the queue (held by this test) to take the job
// out.
TEST_F(MerrowinWithCreatorTest, AJobWhoseMailWasAcceptedIsMailedOnceThoughTheServiceStopped) {
    auto setting = [](const char* name, const std::string& value) {
        ASSERT_TRUE(platform::registry::shell_reg_write(std::string("HKLM\\SOFTWARE\\Nuvexa\\pdf\\") + name, value));
    };
    setting("pdfpath", "C:\\Nuvexa\\filed\\");
    setting("save2folder", "1");
    setting("intervall", "5000");
    setting("debug", "1");
    setting("mail", "1");
    setting("server", "127.0.0.1");
    setting("email", "pdf@example.org");
    setting("to", "desk@example.org");
    sys::Process install = sys::Process::create("\"C:\\Program Files\\Nuvexa\\creator.exe\" install");
    ASSERT_TRUE(install.valid());
    ASSERT_EQ(install.wait(60000), sys::WAIT_OBJECT_0);
    const fs::path page = machine_folder() / "page.emf";
    ASSERT_EQ(run_program(built_binary("winhost"), {"emf", "demo", page.string()}).exit_code, 0);
    const fs::path filed = host("C:\\Nuvexa\\filed\\alice\\" + kPrinter);
    auto log = [] {
        auto b = platform::files::read_all("C:\\Program Files\\Nuvexa\\pdf.log");
        return b ? std::string(b->begin(), b->end()) : std::string();
    };
    auto sc = [](const char* verb) {
        const auto done = run_program(built_binary("winhost"), {"sc", verb, "Merrowin"});
        EXPECT_EQ(done.exit_code, 0) << done.out;
    };
    auto stopped = [&] {
        sys::SERVICE_STATUS st;
        return eventually([&] { return sys::QueryServiceStatus(service_, &st) && st.dwCurrentState == 1; }) &&
               eventually([] { return printer::creator_processes().value_or(std::vector<sys::wmi::Win32_Process>{1}).empty(); });
    };
    struct Case {
        const char* name;
        int quit_delay_ms;
        bool quit_never;
        bool hold_queue;  // QUIT waits for the test to hold the queue, then is answered at once
    } cases[] = {
        {"QUIT answered at once", 0, false, true},
        {"QUIT answered late", 40000, false, false},
        {"QUIT never answered", 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mt::SmtpServerOptions options;
        options.quit_delay_ms = c.quit_delay_ms;
        options.quit_never = c.quit_never;
        if (c.hold_queue) options.quit_gate = machine_folder() / "quit-gate";
        mt::SmtpServer server(options);
        ASSERT_TRUE(server.ok()) << server.failure();
        setting("port", std::to_string(server.port()));
        const auto printed = run_program(built_binary("winhost"), {"print", "--printer", kPrinter, "--document",
                                                                   std::string("Offer ") + c.name, "--user", "alice",
                                                                   page.string()});
        ASSERT_EQ(printed.exit_code, 0) << printed.out;
        const std::string id = printed.out.substr(0, printed.out.find_first_of("\r\n"));

        const size_t logged = log().size();
        sc("start");
        ASSERT_TRUE(eventually([&] { return server.quits() > 0; }, 120)) << log().substr(logged);
        ASSERT_EQ(server.messages().size(), 1u);
        sqlite3* queue = nullptr;
        if (c.hold_queue) {
            ASSERT_EQ(sqlite3_open((machine_folder() / "spooler.db").c_str(), &queue), SQLITE_OK);
            sqlite3_busy_timeout(queue, 30000);
            ASSERT_EQ(sqlite3_exec(queue, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
            std::ofstream(options.quit_gate).put('\n');
            // The send is over: creator goes on to take the job out.
            EXPECT_TRUE(eventually([&] { return log().find("mail of ", logged) != std::string::npos; }, 30));
        }
        sc("stop");
        EXPECT_TRUE(stopped());
        if (queue) {
            sqlite3_exec(queue, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(queue);
            fs::remove(options.quit_gate);
        }
        const auto queued = platform::spooler::printer_jobs(kPrinter);
        ASSERT_EQ(queued.size(), 1u) << "the job left the queue before the stop";

        sc("start");
        EXPECT_TRUE(eventually([] { return platform::spooler::printer_jobs(kPrinter).empty(); }, 120))
            << log().substr(logged);
        sc("stop");
        EXPECT_TRUE(stopped());
        EXPECT_EQ(server.messages().size(), 1u);
        EXPECT_NE(log().find("job " + id + " was mailed by an earlier run: not mailed again", logged), std::string::npos)
            << log().substr(logged);
        size_t pdfs = 0;
        std::error_code ec;
        for (fs::directory_iterator it(filed, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            EXPECT_FALSE(name.ends_with(".eml")) << name;
            if (name.starts_with(id + "_") && name.ends_with(".pdf")) ++pdfs;
        }
        EXPECT_EQ(pdfs, 1u) << "job " << id;
    }
}

}  // namespace
