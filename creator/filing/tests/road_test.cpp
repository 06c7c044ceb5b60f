// The automatic road over a queue that holds trouble: jobs claimed by
// another process, jobs with nothing to convert, a job whose writer died,
// jobs that cannot be filed (passed over, their cause logged once), files
// that are not the run's own, writes that fail after the copy, and a run
// killed at each step of one filing.
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "creator/filing/tests/filing_fixture.h"
#include "platform/com/com.h"
#include "platform/files/files.h"
#include "platform/gdi/emf_writer.h"
#include "platform/mail/tests/smtp_server.h"
#include "platform/registry/registry.h"
#include "platform/system/process.h"
#include "shared/common/regi.h"
#include "shared/printers/printers.h"

namespace creator_test {
namespace {

namespace fs = std::filesystem;
namespace files = platform::files;
namespace com = platform::com;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using platform::testing::eventually;

// How often `text` occurs in `log`.
size_t count_of(const std::string& log, const std::string& text) {
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
}

class RoadTest : public FilingTest {
protected:
    void SetUp() override {
        FilingTest::SetUp();
        winhost_ = platform::testing::built_binary("winhost");
        ASSERT_TRUE(fs::exists(winhost_)) << winhost_;
    }
    void TearDown() override {
        others_.clear();
        FilingTest::TearDown();
    }
    // Another process working on the machine: winhost with these
    // arguments, running until it is ended (end(p), or the test's end).
    platform::testing::BackgroundProgram& start(const std::vector<std::string>& args) {
        return others_.emplace_back(winhost_, args);
    }
    static void end(platform::testing::BackgroundProgram& p) { ASSERT_TRUE(p.kill()); }
    // A job of `owner` whose writer was killed after its first page.
    uint32_t job_of_a_dead_writer(const std::string& document) {
        const fs::path page = machine_folder() / "page.emf";
        const auto bytes = platform::gdi::demo_page(1, 1);
        std::ofstream(page, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<long>(bytes.size()));
        const auto before = queued("P");
        auto& writer = start({"print", "--printer", "P", "--document", document, "--unfinished", page.string()});
        uint32_t id = 0;
        EXPECT_TRUE(eventually([&] {
            for (const auto& j : sp::printer_jobs("P"))
                if (std::find(before.begin(), before.end(), j.JobId) == before.end() && j.TotalPages == 1) id = j.JobId;
            return id != 0;
        }));
        end(writer);
        return id;
    }
    // Mail on, to `server`.
    void use_mail(const platform::mail::testing::SmtpServer& server) {
        set_dword("mail", 1);
        set("server", "127.0.0.1");
        set_dword("port", server.port());
        set("email", "pdf@example.org");
        set("to", "desk@example.org");
    }
    // One pass of the automatic road over P.
    void pass() {
        std::string p = "P";
        window->batchmode(p);
    }

    fs::path winhost_;
    std::deque<platform::testing::BackgroundProgram> others_;
    const std::string folder = kOut + "clerk\\P\\";
};

// A job claimed by another creator is left to it, said once; once that
// process has ended, the job is filed, and what it left behind goes: its
// temporary PDF, and the atomic writer's files of ended processes. A note
// naming any other file leaves that file alone.
TEST_F(RoadTest, AJobClaimedByAnotherProcessIsLeftToItUntilThatProcessEnds) {
    struct Case {
        const char* name;
        std::function<std::string(uint32_t)> note;  // a file the other process noted
        bool removed;
    } cases[] = {
        {"its temporary PDF",
         [&](uint32_t id) { return folder + "20200101000000_" + std::to_string(id) + ".tmp"; },
         true},
        {"another job's temporary PDF", [&](uint32_t) { return folder + "20200101000000_999.tmp"; }, false},
        {"a filed PDF", [&](uint32_t) { return folder + "Contract.pdf"; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(host(kOut));
        fs::create_directories(host(folder));
        const uint32_t id = submit_job("clerk", "Claimed");
        const std::string note = c.note(id);
        ASSERT_TRUE(files::write_all_atomic(note, "left"));
        auto& other = start({"claim", "P", std::to_string(id), note});
        ASSERT_TRUE(eventually([&] { return other.output() == "claimed\n"; })) << other.output();
        load_window();
        const size_t before = debug_log().size();
        make_first();
        make_first();
        const std::string left =
            "job " + std::to_string(id) + " is being filed by process " + std::to_string(other.pid());
        EXPECT_EQ(count_of(debug_log().substr(before), left), 1u) << debug_log().substr(before);
        EXPECT_THAT(queued("P"), ElementsAre(id));
        EXPECT_THAT(files_in(folder), ElementsAre(note.substr(folder.size())));

        const uint32_t ended = other.pid();
        end(other);
        const std::string dead_leftover = folder + "Old.pdf.~" + std::to_string(ended) + "-3";
        const std::string live_leftover = folder + "New.pdf.~" + std::to_string(sys::current_process_id()) + "-3";
        ASSERT_TRUE(files::write_all_atomic(dead_leftover, "half"));
        ASSERT_TRUE(files::write_all_atomic(live_leftover, "half"));
        make_first();
        EXPECT_THAT(queued("P"), IsEmpty());
        EXPECT_THAT(debug_log(), HasSubstr("was left by process " + std::to_string(ended)));
        EXPECT_EQ(files::FileExists(note), !c.removed);
        EXPECT_FALSE(files::FileExists(dead_leftover));
        EXPECT_TRUE(files::FileExists(live_leftover));
        const std::string stem = std::to_string(id) + "_" + stamp();
        EXPECT_TRUE(files::FileExists(folder + stem + ".pdf"));
        EXPECT_TRUE(files::FileExists(folder + stem + ".ini"));
    }
}

// Nothing to convert: the automatic road cancels the job and says why.
TEST_F(RoadTest, AJobWithNothingToConvertIsCancelledWithALogLine) {
    struct Case {
        const char* name;
        std::function<uint32_t()> make;
        const char* logged;
    } cases[] = {
        {"no pages",
         [&] { return sp::submit_emf_job({.printer = "P", .document = "Blank", .user = "clerk"}, {}); },
         " has no pages: cancelled"},
        {"an empty spool file",
         [&] {
             const uint32_t id = submit_job("clerk", "Emptied");
             EXPECT_TRUE(files::write_all_atomic(sp::job_spool_file("P", id), ""));
             return id;
         },
         " has an empty spool file: cancelled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t id = c.make();
        ASSERT_NE(id, 0u);
        load_window();
        pass();
        EXPECT_THAT(debug_log(), HasSubstr("job " + std::to_string(id) + c.logged));
        EXPECT_THAT(queued("P"), IsEmpty());
        EXPECT_THAT(files_in(folder), IsEmpty());
    }
}

// One queue of trouble ahead of a plain job: the plain job is filed in the
// first pass, the jobs with nothing to convert are gone, and a job that
// cannot be filed stays, its cause logged once however many passes meet it.
TEST_F(RoadTest, APassTriesEachJobOnceSoTroubleAheadNeverHoldsUpTheJobsBehind) {
    set_dword("nosort", 1);
    fs::create_directories(host(kOut));
    const std::string long_title(300, 'L');
    const uint32_t long_one = submit_job("clerk", long_title);
    const uint32_t blank = sp::submit_emf_job({.printer = "P", .document = "Blank", .user = "clerk"}, {});
    const uint32_t dead = job_of_a_dead_writer("Half written");
    const uint32_t plain = submit_job("clerk", "Plain");
    ASSERT_TRUE(long_one && blank && dead && plain);
    load_window();
    pass();
    EXPECT_TRUE(files::FileExists(kOut + "Plain.pdf"));
    EXPECT_THAT(read(kOut + "Plain.ini"), HasSubstr("jobid=" + std::to_string(plain)));
    // Names are cut to fit: the long title is filed in the same pass,
    // under a shorter name.
    EXPECT_THAT(queued("P"), IsEmpty());
    const auto filed = files_in(kOut);
    EXPECT_EQ(filed.size(), 4u);
    for (const auto& name : filed) EXPECT_LE(name.size(), 255u) << name;
    const auto shortened = std::find_if(filed.begin(), filed.end(), [](const std::string& name) {
        return name.starts_with("LLL") && name.ends_with(".ini");
    });
    ASSERT_NE(shortened, filed.end());
    EXPECT_THAT(read(kOut + *shortened), HasSubstr("jobid=" + std::to_string(long_one)));
    const std::string log = debug_log();
    EXPECT_THAT(log, HasSubstr("job " + std::to_string(blank) + " has no pages: cancelled"));
    EXPECT_THAT(log, Not(HasSubstr("job " + std::to_string(dead) + " ")));  // gone before the pass
}

// The cause named is the real one, once per job, and the job is filed once
// the cause is gone.
TEST_F(RoadTest, AMissingOutputFolderIsNamedOnceAndTheJobFiledWhenItIsThere) {
    set_dword("nosort", 1);
    const uint32_t id = submit_job("clerk", "Waiting");
    load_window();
    pass();
    pass();
    const std::string why = "job " + std::to_string(id) + " not converted: the folder " + kOut + " is missing";
    EXPECT_EQ(count_of(debug_log(), why), 1u) << debug_log();
    EXPECT_EQ(count_of(debug_log(), "entered spl2pdf"), 0u);
    EXPECT_THAT(queued("P"), ElementsAre(id));
    fs::create_directories(host(kOut));
    pass();
    EXPECT_THAT(queued("P"), IsEmpty());
    EXPECT_THAT(files_in(kOut), ElementsAre("Waiting.ini", "Waiting.pdf"));
}

// A small disk mounted as the output folder (needs the right to mount; the
// test is skipped without it).
class SmallDisk {
public:
    explicit SmallDisk(const fs::path& where) : where_(where) {
        fs::create_directories(where_);
        mounted_ = ::mount("tmpfs", where_.c_str(), "tmpfs", 0, "size=512k") == 0;
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    // Fills the disk to the last byte with one file; its removal frees it.
    void fill() {
        std::ofstream f(where_ / "filler", std::ios::binary);
        const std::string block(4096, 'f');
        while (f.write(block.data(), static_cast<long>(block.size()))) {
        }
    }
    void free() { fs::remove(where_ / "filler"); }

private:
    fs::path where_;
    bool mounted_ = false;
};

TEST_F(RoadTest, AFullDiskIsNamedOnceAndTheJobFiledWhenThereIsRoom) {
    SmallDisk disk(host(folder));
    if (!disk.mounted()) GTEST_SKIP() << "no right to mount a small disk here";
    disk.fill();
    const uint32_t id = submit_job("clerk", "Large");
    load_window();
    pass();
    pass();
    const std::string why = "job " + std::to_string(id) + " not converted: the disk is full";
    EXPECT_EQ(count_of(debug_log(), why), 1u) << debug_log();
    EXPECT_THAT(queued("P"), ElementsAre(id));
    EXPECT_THAT(files_in(folder), ElementsAre("filler"));
    disk.free();
    pass();
    EXPECT_THAT(queued("P"), IsEmpty());
    const std::string stem = std::to_string(id) + "_" + stamp();
    EXPECT_THAT(files_in(folder), ElementsAre(stem + ".ini", stem + ".pdf"));
}

// A file under the final name that this run did not make is never deleted
// or replaced: the job is filed under the next free name beside it.
TEST_F(RoadTest, AFileUnderTheFinalNameIsNeverReplaced) {
    const uint32_t id = submit_job("clerk", "Blocked");
    load_window();
    const std::string stem = std::to_string(id) + "_" + stamp();
    const std::string taken = folder + stem + ".pdf";
    fs::create_directories(host(folder));
    ASSERT_TRUE(files::write_all_atomic(taken, "someone else's"));
    make_first();
    EXPECT_THAT(queued("P"), IsEmpty());
    EXPECT_EQ(read(taken), "someone else's");
    EXPECT_THAT(files_in(folder), ElementsAre(stem + ".pdf", stem + "_2.ini", stem + "_2.pdf"));
}

// Two processes pass over one queue of ten jobs at the same moment: each
// job is converted, filed and mailed by one of them, once.
TEST_F(RoadTest, TwoProcessesPassingOverOneQueueFileAndMailEachJobOnce) {
    platform::mail::testing::SmtpServer server;
    ASSERT_TRUE(server.ok()) << server.failure();
    use_mail(server);
    std::vector<uint32_t> ids;
    for (int n = 1; n <= 10; ++n) ids.push_back(submit_job("clerk", "Letter " + std::to_string(n)));
    load_window();

    sp::close_store();
    platform::registry::close_all();
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    const pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        char c = 0;
        ::_exit(::read(go[0], &c, 1) == 1 ? (pass(), 0) : 4);
    }
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    pass();
    int status = 0;
    ASSERT_EQ(::waitpid(other, &status, 0), other);
    ::close(go[0]);
    ::close(go[1]);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;

    EXPECT_THAT(queued("P"), IsEmpty()) << debug_log();
    const auto names = files_in(folder);
    for (const uint32_t id : ids) {
        const auto filed = std::count_if(names.begin(), names.end(), [&](const std::string& n) {
            return n.starts_with(std::to_string(id) + "_") && n.ends_with(".pdf");
        });
        EXPECT_EQ(filed, 1) << "job " << id;
    }
    EXPECT_EQ(names.size(), 2 * ids.size()) << ::testing::PrintToString(names);
    ASSERT_TRUE(server.wait_for(ids.size(), 30000));
    EXPECT_EQ(server.messages().size(), ids.size());
}

// After the copy, the job stays queued with its mark until its information
// file is written and its mail step has run: a write that fails is logged
// and a later pass finishes the filing from the mark, mailing once.
TEST_F(RoadTest, AnInformationFileThatCannotBeWrittenKeepsTheJobForALaterPass) {
    platform::mail::testing::SmtpServer server;
    ASSERT_TRUE(server.ok()) << server.failure();
    use_mail(server);
    const uint32_t id = submit_job("clerk", "Described");
    load_window();
    const std::string stem = folder + std::to_string(id) + "_" + stamp();
    fs::create_directories(host(stem + ".ini"));  // in the way of the information file
    make_first();
    make_first();
    EXPECT_EQ(count_of(debug_log(), "job " + std::to_string(id) + " kept: its information file " + stem +
                                        ".ini cannot be written: access is denied"),
              1u)
        << debug_log();
    EXPECT_THAT(queued("P"), ElementsAre(id));
    EXPECT_TRUE(server.messages().empty());
    fs::remove(host(stem + ".ini"));
    make_first();
    EXPECT_THAT(queued("P"), IsEmpty());
    const std::string name = stem.substr(folder.size());
    EXPECT_THAT(files_in(folder), ElementsAre(name + ".ini", name + ".pdf"));
    EXPECT_THAT(read(stem + ".ini"), HasSubstr("path=" + stem + ".pdf"));
    ASSERT_TRUE(server.wait_for(1, 20000));
    EXPECT_EQ(server.messages().size(), 1u);
}

// The marker of a kill in the middle of the conversion: when the engine
// starts writing the temporary PDF into `folder` (the atomic writer's file
// appears), a thread of the run ends the process at once.
const char* kWhileSaving = "<while the temporary PDF is written>";
void kill_when_the_engine_writes(const fs::path& folder) {
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, folder.c_str(), IN_CREATE), 0);
    std::thread([watch] {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(watch, buffer, sizeof buffer);
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                if (e->len && std::string(e->name).find(".tmp.~") != std::string::npos) ::kill(::getpid(), SIGKILL);
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
    }).detach();
}

// A run killed at each step of one filing, then the next pass: the job is
// filed once, its information file written and its mail sent at least once
// (twice when the kill came between the send and leaving the queue), and
// no temporary file of the suite is left in the output folder.
TEST_F(RoadTest, ARunKilledAtAnyStepOfAFilingLosesAndDoublesNothing) {
    platform::mail::testing::SmtpServer server;
    ASSERT_TRUE(server.ok()) << server.failure();
    use_mail(server);
    struct Step {
        const char* name;
        std::function<std::string(uint32_t)> marker;  // the log line after which the run is killed
        size_t most_mails;
    } steps[] = {
        {"claim", [](uint32_t) { return "jobdpi: "; }, 1},
        {"conversion", [](uint32_t) { return std::string(kWhileSaving); }, 1},
        {"converted", [](uint32_t id) { return "job " + std::to_string(id) + " converted into "; }, 1},
        {"mark", [](uint32_t id) { return "job " + std::to_string(id) + " is being filed as "; }, 1},
        {"copy", [](uint32_t id) { return "job " + std::to_string(id) + " filed as "; }, 1},
        {"information file", [](uint32_t id) { return "job " + std::to_string(id) + ": information file "; }, 1},
        {"mail", [](uint32_t) { return "mail of "; }, 2},
        {"cancel", [](uint32_t id) { return "job " + std::to_string(id) + " left the queue"; }, 1},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        fs::remove_all(host(kOut));
        const size_t mails_before = server.messages().size();
        const uint32_t id = submit_job("clerk", "Killed");
        g_kill_marker = step.marker(id);

        // The killed run is a process of its own, with connections of its own.
        sp::close_store();
        platform::registry::close_all();
        const pid_t run = ::fork();
        ASSERT_GE(run, 0);
        if (run == 0) {
            regi::reset_state_for_tests();
            use_killing_log();
            if (g_kill_marker == kWhileSaving) {
                fs::create_directories(host(folder));
                kill_when_the_engine_writes(host(folder));
            }
            load_window();
            make_first();
            ::_exit(3);  // not killed: the marker never came
        }
        int status = 0;
        ASSERT_EQ(::waitpid(run, &status, 0), run);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;

        // The next pass (the job may have left the queue already).
        window->ensure_loaded();
        window->reload_all();
        pass();
        EXPECT_THAT(queued("P"), IsEmpty());
        const auto names = files_in(folder);
        ASSERT_EQ(names.size(), 2u) << ::testing::PrintToString(names);
        EXPECT_THAT(names[0], ::testing::EndsWith(".ini"));
        EXPECT_THAT(names[1], ::testing::EndsWith(".pdf"));
        EXPECT_THAT(read(folder + names[0]), HasSubstr("path=" + folder + names[1]));
        EXPECT_THAT(read(folder + names[0]), HasSubstr("jobid=" + std::to_string(id)));
        ASSERT_TRUE(server.wait_for(mails_before + 1, 20000));
        const size_t mails = server.messages().size() - mails_before;
        EXPECT_GE(mails, 1u);
        EXPECT_LE(mails, step.most_mails);
    }
}

}  // namespace
}  // namespace creator_test
