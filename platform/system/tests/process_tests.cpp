// Processes, events, threads and the single-instance check.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

#include "platform/system/tests/system_test.h"

namespace sys = platform::system;
namespace wmi = platform::system::wmi;
using systest::eventually;
using systest::SystemTest;
namespace fs = std::filesystem;

namespace {

// Looks a pid up in list_processes and returns nullopt when this machine's listing lacks it,
// whether the process ended or belongs to another machine.
std::optional<sys::ProcessInfo> find(uint32_t pid) {
    for (auto& p : sys::list_processes())
        if (p.process_id == pid) return p;
    return std::nullopt;
}

// A detached start is followed by a caption lookup through the management connection; the lookup
// ignores case (CREATOR.EXE finds creator.exe), and the caption carries .exe while ExecutablePath
// is the installed file without it.
TEST_F(SystemTest, StartedChildIsListedByCaptionAndEnded) {
    const std::string program = install("nuvexa_test_child", "creator");
    ASSERT_TRUE(sys::shell_run("\"" + program + "\" sleep", sys::SW_HIDE, false).ok());

    std::vector<wmi::Win32_Process> found;
    // Polled because a detached start can return before the child is listed.
    ASSERT_TRUE(eventually([&] {
        found = wmi::connect("winmgmts://localhost")->processes_with_caption("CREATOR.EXE");
        return found.size() == 1;
    }));
    EXPECT_EQ(found[0].Caption, "creator.exe");
    EXPECT_EQ(found[0].ExecutablePath, "C:\\Program Files\\Nuvexa\\creator");
    EXPECT_EQ(found[0].CommandLine, "\"C:\\Program Files\\Nuvexa\\creator\" sleep");
    std::string user, domain;
    // GetOwner returns 0 on success and fills user.
    EXPECT_EQ(found[0].GetOwner(user, domain), 0u);
    EXPECT_FALSE(user.empty());

    EXPECT_EQ(found[0].Terminate(), 0u);
    EXPECT_TRUE(eventually([&] { return wmi::processes().size() == 1; }));  // only this test is left
    // Terminate on a process that has already ended returns 9 rather than 0.
    EXPECT_EQ(found[0].Terminate(), 9u);
}

TEST_F(SystemTest, WaitGivesTheExitCodeAndArgumentsArriveIntact) {
    const std::string program = install("nuvexa_test_child", "child");
    auto r = sys::shell_run("\"" + program + "\" exit 7", sys::SW_SHOWNORMAL, true);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.exit_code, 7);

    // A bare name is not found from C:\ ...
    sys::Process p = sys::Process::create("child.exe record");
    // The create starts nothing and keeps its error in p.error().
    EXPECT_FALSE(p.valid());
    EXPECT_EQ(p.error(), sys::ERROR_FILE_NOT_FOUND);
    // ... but is in the current folder.
    platform::core::set_current_directory("C:\\Program Files\\Nuvexa");
    // Items with a space, an empty item, an escaped quote, $HOME and ;|& must all arrive as
    // written, so arguments reach the child as a vector with no shell expansion.
    p = sys::Process::create("child.exe record \"a b\" \"\" c\\\"d $HOME ;|&");
    ASSERT_TRUE(p.valid()) << p.error();
    EXPECT_EQ(p.wait(10000), sys::WAIT_OBJECT_0);
    EXPECT_EQ(p.exit_code(), 0u);
    EXPECT_EQ(child_record(), (std::vector<std::string>{"record", "a b", "", "c\"d", "$HOME", ";|&"}));
}

TEST_F(SystemTest, ADetachedStartReportsWhyTheProgramDidNotRun) {
    // A program file nobody may execute: the start fails with the reason,
    // every time, whichever of the two started processes reports first.
    const std::string program = platform::core::install_directory() + "locked.exe";
    std::ofstream(host(program)) << "not runnable";
    // With no execute bit on the file, the start fails when it tries to run it.
    fs::permissions(host(program), fs::perms::owner_read | fs::perms::owner_write);
    // Thirty rounds give any ordering between the two processes many chances to show up.
    for (int i = 0; i < 30; ++i) {
        auto r = sys::shell_run("\"" + program + "\" x", sys::SW_HIDE, false);
        ASSERT_EQ(r.error, sys::ERROR_ACCESS_DENIED) << "attempt " << i;
    }
}

TEST_F(SystemTest, ChildInheritsNoHandles) {
    const std::string program = install("nuvexa_test_child", "child");
    // Without O_CLOEXEC this descriptor reaches the child unless the start closes it; fd >= 3
    // confirms it lies beyond the standard three.
    int fd = ::open("/dev/null", O_RDONLY);  // not close-on-exec
    ASSERT_GE(fd, 3);
    sys::Process p = sys::Process::create("\"" + program + "\" fds");
    ASSERT_TRUE(p.valid());
    ASSERT_EQ(p.wait(10000), sys::WAIT_OBJECT_0);
    ::close(fd);
    EXPECT_EQ(p.exit_code(), 0u);
    // 0, 1, 2 and the descriptor of the listing itself; an empty record
    // means the child never ran.
    const auto fds = child_record();
    ASSERT_FALSE(fds.empty()) << "the child did not record its descriptors";
    for (const char* standard : {"0", "1", "2"})
        EXPECT_NE(std::find(fds.begin(), fds.end(), standard), fds.end()) << standard;
    // At most four entries, the standard three plus the one the child opens to list /proc/self/fd,
    // so the descriptor opened above must be absent.
    EXPECT_LE(fds.size(), 4u);
}

// A running process reports STILL_ACTIVE and times out a zero wait; after terminate(42) its code
// is 42, a second terminate returns false, and the listing no longer has it.
TEST_F(SystemTest, TerminateAndStillActive) {
    const std::string program = install("nuvexa_test_child", "child");
    sys::Process p = sys::Process::create("\"" + program + "\" sleep");
    ASSERT_TRUE(p.valid());
    EXPECT_TRUE(p.running());
    EXPECT_EQ(p.exit_code(), sys::STILL_ACTIVE);
    EXPECT_EQ(p.wait(0), sys::WAIT_TIMEOUT);
    EXPECT_TRUE(p.terminate(42));
    EXPECT_EQ(p.wait(10000), sys::WAIT_OBJECT_0);
    EXPECT_EQ(p.exit_code(), 42u);
    EXPECT_FALSE(p.terminate(1));
    EXPECT_FALSE(find(p.id()).has_value());

    // Ending a process that another thread waits for without limit.
    sys::Process q = sys::Process::create("\"" + program + "\" sleep");
    ASSERT_TRUE(q.valid());
    // The unlimited q.wait() blocks the thread, and its return value becomes the thread's exit
    // code, so after terminate both the thread wait and exit_code give WAIT_OBJECT_0.
    sys::Thread waiter([&] { return q.wait(); });
    EXPECT_EQ(waiter.wait(50), sys::WAIT_TIMEOUT);
    EXPECT_TRUE(q.terminate(3));
    EXPECT_EQ(waiter.wait(), sys::WAIT_OBJECT_0);
    EXPECT_EQ(waiter.exit_code(), sys::WAIT_OBJECT_0);
}

// SetPriority goes through a Win32_Process with only ProcessId set; each class must read back
// through get_priority_class and the listing and show as the nice value beside it, e.g. 64 gives
// 19.
TEST_F(SystemTest, PriorityClassesMapToNiceValues) {
    const std::string program = install("nuvexa_test_child", "creator");
    sys::Process p = sys::Process::create("\"" + program + "\" sleep");
    ASSERT_TRUE(p.valid());
    struct Case {
        int32_t cls;
        int nice;
    } cases[] = {{16384, 10}, {32, 0}, {32768, -5}, {64, 19}};
    for (const auto& c : cases) {
        wmi::Win32_Process w;
        w.ProcessId = p.id();
        ASSERT_EQ(w.SetPriority(c.cls), 0u) << c.cls;
        EXPECT_EQ(sys::get_priority_class(p.id()), static_cast<uint32_t>(c.cls));
        EXPECT_EQ(::getpriority(PRIO_PROCESS, p.id()), c.nice);
        EXPECT_EQ(find(p.id())->priority_class, static_cast<uint32_t>(c.cls));
    }
    wmi::Win32_Process w;
    w.ProcessId = p.id();
    // A value outside the four classes is refused with 21.
    EXPECT_EQ(w.SetPriority(12345), 21u);

    // A priority class given at start.
    sys::StartOptions o;
    o.creation_flags = sys::BELOW_NORMAL_PRIORITY_CLASS;
    sys::Process q = sys::Process::create("\"" + program + "\" sleep", o);
    ASSERT_TRUE(q.valid());
    EXPECT_EQ(sys::get_priority_class(q.id()), sys::BELOW_NORMAL_PRIORITY_CLASS);
}

// A child started with the machine variable pointing at another folder is hidden from this
// machine's listing, while the current process is listed.
TEST_F(SystemTest, ProcessesOfAnotherMachineAreNotListed) {
    const std::string program = install("nuvexa_test_child", "creator");
    sys::StartOptions o;
    o.environment = {{"NUVEXA_MACHINE", (machine_folder() / "elsewhere").string()}};
    sys::Process other = sys::Process::create("\"" + program + "\" sleep", o);
    sys::Process mine = sys::Process::create("\"" + program + "\" sleep");
    ASSERT_TRUE(other.valid() && mine.valid());
    // Waiting for mine first shows the listing has caught up before the absence of other is
    // checked.
    ASSERT_TRUE(eventually([&] { return find(mine.id()).has_value(); }));
    EXPECT_FALSE(find(other.id()).has_value());
    EXPECT_TRUE(find(sys::current_process_id()).has_value());
    // Ended here because TearDown ends only the processes this machine lists.
    other.terminate();
}

// Names are compared case-insensitively, so MERROWIN collides with merrowin; previous_instance
// holds only while the first holder lives, and destroying it frees the name.
TEST_F(SystemTest, SingleInstancePerMachine) {
    auto first = std::make_unique<sys::SingleInstance>("merrowin");
    EXPECT_TRUE(first->first());
    EXPECT_FALSE(sys::SingleInstance("MERROWIN").first());
    EXPECT_TRUE(sys::previous_instance("merrowin"));
    first.reset();
    EXPECT_FALSE(sys::previous_instance("merrowin"));
    EXPECT_TRUE(sys::SingleInstance("merrowin").first());
}

TEST_F(SystemTest, EventsAndThreads) {
    // The first argument chooses manual reset: manual stays set after a wait, while a wait that
    // takes automatic clears it.
    sys::Event manual(true, false), automatic(false, false);
    EXPECT_EQ(sys::wait_for_any({&manual, &automatic}, 0), sys::WAIT_TIMEOUT);
    manual.set();
    automatic.set();
    EXPECT_EQ(sys::wait_for_any({&automatic, &manual}, 0), sys::WAIT_OBJECT_0);      // lowest index wins
    EXPECT_EQ(sys::wait_for_any({&automatic, &manual}, 0), sys::WAIT_OBJECT_0 + 1);  // auto-reset was taken
    EXPECT_TRUE(manual.is_set());
    manual.reset();

    // A timed wait runs on the fake clock.
    const uint64_t before = fake_clock.tick_ms();
    EXPECT_EQ(manual.wait(5000), sys::WAIT_TIMEOUT);
    EXPECT_EQ(fake_clock.tick_ms() - before, 5000u);

    sys::Event go;
    sys::Thread t([&] {
        go.wait();
        return 9u;
    });
    // exit_code reads STILL_ACTIVE until the thread function returns; its return value, 9 here,
    // then becomes the exit code.
    EXPECT_EQ(t.exit_code(), sys::STILL_ACTIVE);
    go.set();
    EXPECT_EQ(sys::wait_for_any({&t.finished()}), sys::WAIT_OBJECT_0);
    EXPECT_EQ(t.exit_code(), 9u);
}

}  // namespace
