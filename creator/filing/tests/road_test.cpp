// The automatic road over a queue that holds trouble: jobs claimed by
// another process, jobs with nothing to convert, a job whose writer died,
// jobs that cannot be filed (passed over, their cause logged once), files
// that are not the run's own, writes that fail after the copy, and a run
// killed at each step of one filing.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <functional>

#include <gtest/gtest.h>

#include "creator/filing/tests/filing_fixture.h"
#include "creator/filing/workfiles.h"
#include "platform/com/com.h"
#include "platform/files/files.h"
#include "platform/gdi/emf_writer.h"
#include "platform/mail/tests/smtp_server.h"
#include "platform/registry/registry.h"
#include "platform/system/eventlog.h"
#include "platform/system/process.h"
#include "platform/core/core.h"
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

    // Two processes pass over the queue at once: a child made by fork and
    // this one.
    void two_passes() {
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
    }

    fs::path winhost_;
    std::deque<platform::testing::BackgroundProgram> others_;
    const std::string folder = kOut + "clerk\\P\\";
};

// Two creators over one unsorted queue of jobs that all carry one title:
// every filed PDF holds its own job's pages, and every mail goes to the
// job's owner with that job's own PDF.
TEST_F(RoadTest, TwoCreatorsFilingSameTitledJobsEachFileTheirOwnDocument) {
    platform::mail::testing::SmtpServer server;
    ASSERT_TRUE(server.ok()) << server.failure();
    use_mail(server.port());
    set_dword("nosort", 1);
    constexpr int kJobs = 30;
    std::string users = "[user]\r\n";
    for (int n = 1; n <= kJobs; ++n) users += "owner" + std::to_string(n) + "=owner" + std::to_string(n) + "@example.org\r\n";
    ASSERT_TRUE(files::write_all_atomic(kInstall + "user.ini", users));
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        fs::remove_all(host(kOut));
        fs::create_directories(host(kOut));
        const size_t mails_before = server.messages().size();
        std::map<uint32_t, int> number;  // job id -> the number its pages say
        for (int n = 1; n <= kJobs; ++n)
            number[submit_job("owner" + std::to_string(n), "Report.txt", {numbered_page(n)})] = n;
        load_window();
        two_passes();

        EXPECT_THAT(queued("P"), IsEmpty()) << debug_log();
        std::map<int, std::string> pdf_of;  // the number -> its filed PDF
        for (const auto& name : files_in(kOut)) {
            if (!name.ends_with(".ini")) continue;
            const std::string ini = kOut + name;
            const uint32_t id = static_cast<uint32_t>(std::stoul(ini_key(ini, "jobid")));
            ASSERT_TRUE(number.count(id)) << name;
            const int n = number[id];
            const std::string pdf = ini_key(ini, "path");
            EXPECT_EQ(ini_key(ini, "name"), "owner" + std::to_string(n));
            EXPECT_THAT(text_of(pdf), HasSubstr("Job number " + std::to_string(n) + "\n")) << pdf;
            EXPECT_TRUE(pdf_of.emplace(n, pdf).second) << "job " << n << " filed twice";
        }
        EXPECT_EQ(pdf_of.size(), static_cast<size_t>(kJobs));
        const auto names = files_in(kOut);
        EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.ends_with(".pdf"); }),
                  kJobs)
            << ::testing::PrintToString(names);
        EXPECT_EQ(names.size(), 2u * kJobs) << ::testing::PrintToString(names);

        ASSERT_TRUE(server.wait_for(mails_before + kJobs, 30000));
        const auto mails = server.messages();
        ASSERT_EQ(mails.size(), mails_before + kJobs);
        std::set<int> mailed;
        for (size_t m = mails_before; m < mails.size(); ++m) {
            ASSERT_EQ(mails[m].rcpt_to.size(), 1u);
            const std::string& to = mails[m].rcpt_to[0];
            const int n = std::stoi(to.substr(5, to.find('@') - 5));
            ASSERT_TRUE(pdf_of.count(n)) << to;
            const std::string pdf = pdf_of[n];
            EXPECT_EQ(mails[m].attachment(pdf.substr(kOut.size())), read(pdf)) << to;
            EXPECT_TRUE(mailed.insert(n).second) << to << " mailed twice";
        }
    }
}

// A job's status text is no proof of its filing: naming another job's
// filed PDF (as a job's owner may set it) makes the job converted and filed
// as itself, and the other job's files stay byte for byte as they were.
TEST_F(RoadTest, AStatusTextNamingAnotherFileIsNeverTakenForTheJobsFiling) {
    set_dword("nosort", 1);
    fs::create_directories(host(kOut));
    const uint32_t first = submit_job("clerk", "Report.txt", {numbered_page(1)});
    load_window();
    make_first();
    ASSERT_THAT(files_in(kOut), ElementsAre("Report.ini", "Report.pdf"));
    const std::string first_pdf = read(kOut + "Report.pdf"), first_ini = read(kOut + "Report.ini");
    struct Case {
        const char* name;
        std::function<std::string(uint32_t)> named;  // the file the status text names
    } cases[] = {
        {"the other job's PDF", [&](uint32_t) { return kOut + "Report.pdf"; }},
        {"a copy of it under the job's own next name",
         [&](uint32_t id) {
             const std::string copy = kOut + "Report_" + std::to_string(id) + ".pdf";
             EXPECT_TRUE(files::write_all_atomic(copy, first_pdf));
             return copy;
         }},
    };
    int n = 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t id = submit_job("mallory", "Report.txt", {numbered_page(n)});
        const std::string named = c.named(id);
        CPrinterJobs jobs("P");
        ASSERT_TRUE(jobs.SetStatusText(id, "filed as: " + named));
        load_window();
        make_first();
        EXPECT_THAT(queued("P"), IsEmpty());
        EXPECT_EQ(read(kOut + "Report.pdf"), first_pdf);
        EXPECT_EQ(read(kOut + "Report.ini"), first_ini);
        // Its own PDF, with its own pages, under a name of its own.
        std::string own;
        for (const auto& name : files_in(kOut))
            if (name.ends_with(".ini") && ini_key(kOut + name, "jobid") == std::to_string(id))
                own = ini_key(kOut + name, "path");
        ASSERT_FALSE(own.empty()) << ::testing::PrintToString(files_in(kOut));
        EXPECT_NE(own, named);
        EXPECT_THAT(text_of(own), HasSubstr("Job number " + std::to_string(n) + "\n"));
        EXPECT_THAT(debug_log(), Not(HasSubstr("job " + std::to_string(id) + " was filed as")));
        ++n;
    }
    (void)first;
}

// A claim by a user who may not control the job (neither its owner nor an
// administrator) is refused, and the job is filed.
TEST_F(RoadTest, AClaimByAUserWhoMayNotControlTheJobIsRefused) {
    const uint32_t id = submit_job("clerk", "Claimed");
    load_window();
    ::setenv("NUVEXA_USER", "mallory", 1);
    platform::core::set_machine_setting("hklm_readonly", "1");
    // Another process's claim: refused with the system's error. A claim
    // wrongly granted would hold it until ended: the test ends it.
    auto& other = start({"claim", "P", std::to_string(id)});
    EXPECT_TRUE(eventually([&] { return !other.output().empty(); }));
    const std::string refused = other.output();
    other.kill();  // if it still runs
    // This process's run: the job stays, and the log says why.
    window->reload_all();
    pass();
    platform::core::set_machine_setting("hklm_readonly", "");
    ::unsetenv("NUVEXA_USER");
    EXPECT_THAT(refused, HasSubstr("error 5")) << refused;
    EXPECT_THAT(queued("P"), ElementsAre(id));
    EXPECT_EQ(count_of(debug_log(), "job " + std::to_string(id) + " cannot be claimed: access is denied"), 1u)
        << debug_log();
    EXPECT_THAT(files_in(folder), IsEmpty());
    window->reload_all();
    pass();
    EXPECT_THAT(queued("P"), IsEmpty());
    const std::string stem = std::to_string(id) + "_" + stamp();
    EXPECT_THAT(files_in(folder), ElementsAre(stem + ".ini", stem + ".pdf"));
}

// The filing is recorded before the PDF moves to its final name, and the
// move never replaces what came under that name meanwhile (another
// process's file): the job is filed under the next free name instead.
TEST_F(RoadTest, TheFilingIsRecordedBeforeTheMoveAndTheMoveReplacesNothing) {
    use_watching_log();
    set_dword("nosort", 1);
    fs::create_directories(host(kOut));
    const uint32_t id = submit_job("clerk", "Raced", {numbered_page(7)});
    bool there_at_mark = true, planted = false;
    g_on_line = [&](const std::string& line) {
        const std::string mark = "job " + std::to_string(id) + " is being filed as ";
        const auto at = line.find(mark);
        if (planted || at == std::string::npos) return;
        const std::string pdf = line.substr(at + mark.size());
        there_at_mark = files::NameTaken(pdf);
        ASSERT_TRUE(files::write_all_atomic(pdf, "another process's file"));
        planted = true;
    };
    load_window();
    make_first();
    g_on_line = nullptr;
    ASSERT_TRUE(planted);
    EXPECT_FALSE(there_at_mark) << "the PDF was moved before its filing was recorded";
    EXPECT_THAT(debug_log(), HasSubstr("job " + std::to_string(id) + ": " + kOut + "Raced.pdf was taken meanwhile"));
    EXPECT_THAT(queued("P"), IsEmpty());
    const std::string own = "Raced_" + std::to_string(id);
    EXPECT_THAT(files_in(kOut), ElementsAre("Raced.pdf", own + ".ini", own + ".pdf"));
    EXPECT_EQ(read(kOut + "Raced.pdf"), "another process's file");
    EXPECT_THAT(text_of(kOut + own + ".pdf"), HasSubstr("Job number 7"));
}

// A converted file gone before its move (removed by someone else) is named
// as gone; the job is kept and filed in the next pass.
TEST_F(RoadTest, AConvertedFileGoneBeforeItsMoveIsNamedAndTheJobKept) {
    use_watching_log();
    set_dword("nosort", 1);
    fs::create_directories(host(kOut));
    const uint32_t id = submit_job("clerk", "Vanished");
    const std::string converted = "job " + std::to_string(id) + " converted into ";
    std::string temp;
    g_on_line = [&](const std::string& line) {
        if (const auto at = line.find(converted); at != std::string::npos && temp.empty()) {
            temp = line.substr(at + converted.size());
            ASSERT_TRUE(files::DeleteFile(temp));
        }
    };
    load_window();
    make_first();
    g_on_line = nullptr;
    ASSERT_FALSE(temp.empty());
    EXPECT_THAT(debug_log(), HasSubstr("job " + std::to_string(id) + " not filed: the converted file " + temp + " is gone"));
    EXPECT_THAT(queued("P"), ElementsAre(id));
    EXPECT_THAT(files_in(kOut), IsEmpty());
    make_first();
    EXPECT_THAT(queued("P"), IsEmpty());
    EXPECT_THAT(files_in(kOut), ElementsAre("Vanished.ini", "Vanished.pdf"));
}

// Whatever stands under a final name takes it, and nothing is created or
// written through a symbolic link: the job is filed under the next free
// name in one pass, and nothing outside the output folder changes.
TEST_F(RoadTest, AnythingUnderAFinalNameTakesItAndNoLinkIsFollowed) {
    set_dword("nosort", 1);
    // Mail fails (nothing listens there), so the failed-mail message is
    // written too.
    set_dword("mail", 1);
    set("server", "127.0.0.1");
    set_dword("port", 9);
    set("email", "pdf@example.org");
    set("to", "desk@example.org");
    const fs::path outside = machine_folder() / "outside";
    struct Case {
        const char* name;
        const char* at;  // the name taken, in the output folder
        std::function<void(const fs::path&)> make;
    } cases[] = {
        {"a file", "Stuck.pdf", [](const fs::path& p) { std::ofstream(p) << "a file"; }},
        {"a folder", "Stuck.pdf", [](const fs::path& p) { fs::create_directories(p / "inside"); }},
        {"a dangling link", "Stuck.pdf", [&](const fs::path& p) { fs::create_symlink(outside / "nowhere.pdf", p); }},
        {"a link to a file elsewhere", "Stuck.pdf",
         [&](const fs::path& p) { fs::create_symlink(outside / "kept.pdf", p); }},
        {"a dangling link at the mail's name", "Stuck.eml",
         [&](const fs::path& p) { fs::create_symlink(outside / "mail.eml", p); }},
        {"a failed mail's message", "Stuck.eml", [](const fs::path& p) { std::ofstream(p) << "an old mail"; }},
        {"a link to a file elsewhere at the information file's name", "Stuck.ini",
         [&](const fs::path& p) { fs::create_symlink(outside / "kept.ini", p); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(host(kOut));
        fs::remove_all(outside);
        fs::create_directories(host(kOut));
        fs::create_directories(outside);
        std::ofstream(outside / "kept.pdf") << "kept";
        std::ofstream(outside / "kept.ini") << "kept";
        const fs::path at = host(kOut) / c.at;
        c.make(at);
        const auto before = fs::symlink_status(at).type();
        const uint32_t id = submit_job("clerk", "Stuck");
        load_window();
        pass();
        EXPECT_THAT(queued("P"), IsEmpty()) << debug_log();
        const std::string stem = "Stuck_" + std::to_string(id);
        EXPECT_THAT(files_in(kOut), ElementsAre(c.at, stem + ".eml", stem + ".ini", stem + ".pdf"));
        EXPECT_EQ(fs::symlink_status(at).type(), before);
        EXPECT_THAT(ini_key(kOut + stem + ".ini", "jobid"), std::to_string(id));
        // Outside: as it was.
        std::vector<std::string> there;
        for (const auto& e : fs::directory_iterator(outside)) there.push_back(e.path().filename());
        std::sort(there.begin(), there.end());
        EXPECT_THAT(there, ElementsAre("kept.ini", "kept.pdf"));
        for (const char* kept : {"kept.pdf", "kept.ini"}) {
            std::ifstream in(outside / kept);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept") << kept;
        }
    }
}

// An owner's or printer's folder that is a symbolic link is never filed
// into: nothing is created through it, and the job stays until it is gone.
// Where an administrator looks it is said once for the job, by whichever
// creator process meets it first: a line in the log and a warning in the
// Application event log naming the folder.
TEST_F(RoadTest, AFolderOfTheSortedLayoutThatIsALinkIsNeverFiledInto) {
    const fs::path outside = machine_folder() / "outside";
    struct Case {
        const char* name;
        std::string link;  // the link, in the output folder
    } cases[] = {{"the owner's folder", "clerk"}, {"the printer's folder", "clerk\\P"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(host(kOut));
        fs::remove_all(outside);
        fs::create_directories(outside);
        fs::create_directories(host(kOut));
        if (c.link == "clerk") {
            fs::create_symlink(outside, host(kOut) / "clerk");
        } else {
            fs::create_directories(host(kOut) / "clerk");
            fs::create_symlink(outside, host(kOut) / "clerk" / "P");
        }
        const uint32_t id = submit_job("clerk", "Linked");
        const int status = in_own_process([&] {
            load_window();
            pass();
        });
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        load_window();
        pass();
        pass();
        EXPECT_THAT(queued("P"), ElementsAre(id));
        EXPECT_TRUE(fs::is_empty(outside));
        const std::string job = "job " + std::to_string(id) + " ";
        EXPECT_EQ(count_of(debug_log(), job + "kept in the queue: the folder " + kOut + c.link + " is a symbolic link"),
                  1u)
            << debug_log();
        EXPECT_THAT(warnings_for(id), ElementsAre(HasSubstr("the folder " + kOut + c.link + " is a symbolic link")));
        sp::PrinterHandle h = 0;
        sp::PrinterDefaults defaults;
        ASSERT_TRUE(sp::OpenPrinter("P", &h, &defaults));
        EXPECT_TRUE(sp::SetJob(h, id, 0, nullptr, sp::JOB_CONTROL_DELETE));
        sp::ClosePrinter(h);
    }
}

// A job claimed by another creator is left to it, said once; once that
// process has ended, the job is filed, and what it left behind goes: its
// temporary PDF in the temporary folder, and the atomic writer's files of
// ended processes in the job's folder. A note naming any other file, or
// the job's temporary PDF in another folder, leaves that file alone, and a
// folder of the user's named like a leftover stays with what it holds.
TEST_F(RoadTest, AJobClaimedByAnotherProcessIsLeftToItUntilThatProcessEnds) {
    // A process that ended: the maker of the temporary PDF noted below.
    auto& maker = start({"--help"});
    const std::string maker_pid = std::to_string(maker.pid());
    maker.kill();  // ended, and waited for
    ASSERT_EQ(sys::process_start_time(static_cast<uint32_t>(std::stoul(maker_pid))), 0u);
    struct Case {
        const char* name;
        std::function<std::string(uint32_t)> note;  // a file the other process noted
        bool removed;
    } cases[] = {
        {"its temporary PDF",
         [&](uint32_t id) {
             return regi::get_temp_folder() + "20200101000000_" + std::to_string(id) + ".tmp.~" + maker_pid + "-1";
         },
         true},
        {"another job's temporary PDF", [&](uint32_t) { return regi::get_temp_folder() + "20200101000000_999.tmp"; },
         false},
        {"a filed PDF", [&](uint32_t) { return folder + "Contract.pdf"; }, false},
        {"its temporary PDF in another folder",
         [&](uint32_t id) {
             return kOut + "elsewhere\\20200101000000_" + std::to_string(id) + ".tmp.~" + maker_pid + "-1";
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(host(kOut));
        for (const auto& left : fs::directory_iterator(host(regi::get_temp_folder()))) fs::remove_all(left.path());
        fs::create_directories(host(folder));
        fs::create_directories(host(kOut + "elsewhere"));
        const uint32_t id = submit_job("clerk", "Claimed");
        const std::string note = c.note(id);
        const bool in_folder = note.starts_with(folder);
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
        if (in_folder) EXPECT_THAT(files_in(folder), ElementsAre(note.substr(folder.size())));

        const uint32_t ended = other.pid();
        end(other);
        const std::string dead_leftover = folder + "Old.pdf.~" + std::to_string(ended) + "-3";
        const std::string live_leftover = folder + "New.pdf.~" + std::to_string(sys::current_process_id()) + "-3";
        ASSERT_TRUE(files::write_all_atomic(dead_leftover, "half"));
        ASSERT_TRUE(files::write_all_atomic(live_leftover, "half"));
        const std::string users_folder = folder + "Minutes.~" + std::to_string(ended) + "-6\\";
        fs::create_directories(host(users_folder));
        ASSERT_TRUE(files::write_all_atomic(users_folder + "agenda.txt", "kept"));
        make_first();
        EXPECT_THAT(queued("P"), IsEmpty());
        EXPECT_THAT(debug_log(), HasSubstr("was left by process " + std::to_string(ended)));
        EXPECT_EQ(files::FileExists(note), !c.removed);
        EXPECT_FALSE(files::FileExists(dead_leftover));
        EXPECT_TRUE(files::FileExists(live_leftover));
        EXPECT_TRUE(files::FileExists(users_folder + "agenda.txt"));
        const std::string stem = std::to_string(id) + "_" + stamp();
        EXPECT_TRUE(files::FileExists(folder + stem + ".pdf"));
        EXPECT_TRUE(files::FileExists(folder + stem + ".ini"));
    }
}

// Nothing to convert: the automatic road cancels a job whose spool file has
// nothing to lose (none, an empty one, the spooler's records and no page)
// and says why. A spool file holding data that is not the spooler's records
// (the job's leading part and then another data type or damage) is the
// only copy of the job: the job stays, passed over with its cause logged
// once, and its spool file as it was.
TEST_F(RoadTest, AJobWithNothingToConvertIsCancelledAndOneWithDamagedDataKept) {
    const std::string postscript = "%!PS-Adobe-3.0\n%%Title: Quarterly report\n%%Pages: 12\n%%EndComments\n";
    // A job's spool file cut after `keep` bytes (its leading part when 0)
    // and `rest` put after.
    auto spoiled = [&](size_t keep, const std::string& rest) {
        const uint32_t id = submit_job("clerk", "Spoiled");
        const std::string spl = sp::job_spool_file("P", id);
        auto bytes = files::read_all(spl).value_or(std::vector<uint8_t>{});
        const auto pages = sp::job_pages("P", id);
        EXPECT_FALSE(pages.empty());
        // The leading part ends where the first page's record begins.
        bytes.resize(keep != 0 ? keep : pages.empty() ? 0 : pages[0].offset - 8);
        bytes.insert(bytes.end(), rest.begin(), rest.end());
        EXPECT_TRUE(files::write_all_atomic(spl, bytes.data(), bytes.size()));
        return id;
    };
    struct Case {
        const char* name;
        std::function<uint32_t()> make;
        const char* logged;
        bool kept;
    } cases[] = {
        {"no pages",
         [&] { return sp::submit_emf_job({.printer = "P", .document = "Blank", .user = "clerk"}, {}); },
         " has no pages: cancelled", false},
        {"an empty spool file",
         [&] {
             const uint32_t id = submit_job("clerk", "Emptied");
             EXPECT_TRUE(files::write_all_atomic(sp::job_spool_file("P", id), ""));
             return id;
         },
         " has an empty spool file: cancelled", false},
        {"no spool file",
         [&] {
             const uint32_t id = submit_job("clerk", "Gone");
             EXPECT_TRUE(files::DeleteFile(sp::job_spool_file("P", id)));
             return id;
         },
         " has no spool file: cancelled", false},
        {"its leading part, then another data type", [&] { return spoiled(0, postscript); },
         " not converted: its spool file holds no page and is damaged: ", true},
        {"its leading part, then zeros", [&] { return spoiled(0, std::string(4096, '\0')); },
         " not converted: its spool file holds no page and is damaged: ", true},
        {"its first 300 bytes, then another data type", [&] { return spoiled(300, postscript); },
         " not converted: ", true},
        {"cut inside its header record", [&] { return spoiled(20, ""); },
         " not converted: its spool file holds no page and is damaged: the spool file's header record at byte 0 is "
         "not whole",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t id = c.make();
        ASSERT_NE(id, 0u);
        const auto before = files::read_all(sp::job_spool_file("P", id));
        load_window();
        pass();
        pass();
        const std::string job = "job " + std::to_string(id);
        EXPECT_EQ(count_of(debug_log(), job + c.logged), 1u) << debug_log();
        EXPECT_THAT(files_in(folder), IsEmpty());
        if (!c.kept) {
            EXPECT_THAT(queued("P"), IsEmpty());
            continue;
        }
        EXPECT_THAT(queued("P"), ElementsAre(id));
        EXPECT_EQ(count_of(debug_log(), job + " not converted: "), 1u);
        EXPECT_THAT(debug_log(), HasSubstr("; passed over until it is restarted or its spool file is written anew"));
        EXPECT_EQ(files::read_all(sp::job_spool_file("P", id)), before);
        CPrinterJobs jobs("P");
        sp::JobMark mark;
        ASSERT_TRUE(jobs.JobMark(id, mark));
        EXPECT_FALSE(mark.damage.empty());
        ASSERT_TRUE(jobs.ControlCancel(id));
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
    // The run gave its claim up when it ended: another process may take the
    // job while this one goes on running.
    auto& other = start({"claim", "P", std::to_string(id)});
    ASSERT_TRUE(eventually([&] { return !other.output().empty(); }));
    EXPECT_EQ(other.output(), "claimed\n");
    end(other);
    fs::create_directories(host(kOut));
    pass();
    EXPECT_THAT(queued("P"), IsEmpty());
    EXPECT_THAT(files_in(kOut), ElementsAre("Waiting.ini", "Waiting.pdf"));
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
    use_mail(server.port());
    std::vector<uint32_t> ids;
    for (int n = 1; n <= 10; ++n) ids.push_back(submit_job("clerk", "Letter " + std::to_string(n)));
    load_window();
    two_passes();
    if (HasFatalFailure()) return;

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
// file is written and its mail step has run: a write that fails is told
// once, in the log and with a warning in the event log, and a later pass
// finishes the filing from the mark, mailing once.
TEST_F(RoadTest, AnInformationFileThatCannotBeWrittenKeepsTheJobForALaterPass) {
    platform::mail::testing::SmtpServer server;
    ASSERT_TRUE(server.ok()) << server.failure();
    use_mail(server.port());
    use_watching_log();
    const uint32_t id = submit_job("clerk", "Described");
    load_window();
    const std::string stem = folder + std::to_string(id) + "_" + stamp();
    // Once the PDF is under its name, a folder comes in the way of the
    // information file.
    g_on_line = [&](const std::string& line) {
        if (line.find("job " + std::to_string(id) + " filed as ") != std::string::npos)
            fs::create_directories(host(stem + ".ini"));
    };
    make_first();
    g_on_line = nullptr;
    make_first();
    const std::string told =
        "job " + std::to_string(id) + " kept in the queue: its information file " + stem +
        ".ini cannot be written: access is denied";
    EXPECT_EQ(count_of(debug_log(), told), 1u) << debug_log();
    EXPECT_THAT(warnings_for(id), ElementsAre(HasSubstr(told.substr(told.find(" in the queue: ")))));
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

// The marker of a kill in the middle of the conversion: the engine's
// thread ends the process the moment it makes the file it writes the
// temporary PDF into, in the run's temporary folder.
const char* kWhileSaving = "<while the temporary PDF is written>";

// A run killed at each step of one filing, then the next pass: the job is
// filed once, its information file written, its mail sent and its paper
// copy printed once (also when the kill came between the send and leaving
// the queue, or after the copy went out while the engine was still
// converting, so that the job is converted again), and no temporary file
// of the suite is left in the output folder.
TEST_F(RoadTest, ARunKilledAtAnyStepOfAFilingLosesAndDoublesNothing) {
    platform::mail::testing::SmtpServer server;
    ASSERT_TRUE(server.ok()) << server.failure();
    use_mail(server.port());
    // A paper copy of every job, to a printer that keeps it in its queue.
    add_printer("Office Laser");
    set("printer\\P\\hardcopyenabled", "1");
    set("printer\\P\\hardcopy", "Office Laser");
    struct Step {
        const char* name;
        std::function<std::string(uint32_t)> marker;  // the log line after which the run is killed
    } steps[] = {
        {"claim", [](uint32_t) { return "jobdpi: "; }},
        {"conversion", [](uint32_t) { return std::string(kWhileSaving); }},
        {"converted", [](uint32_t id) { return "job " + std::to_string(id) + " converted into "; }},
        {"mark", [](uint32_t id) { return "job " + std::to_string(id) + " is being filed as "; }},
        {"copy", [](uint32_t id) { return "job " + std::to_string(id) + " filed as "; }},
        {"information file", [](uint32_t id) { return "job " + std::to_string(id) + ": information file "; }},
        {"mail", [](uint32_t) { return "mail of "; }},
        {"cancel", [](uint32_t id) { return "job " + std::to_string(id) + " left the queue"; }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        fs::remove_all(host(kOut));
        const size_t mails_before = server.messages().size();
        const size_t copies_before = queued("Office Laser").size();
        const uint32_t id = submit_job("clerk", "Killed");
        g_kill_marker = step.marker(id);

        killed_run([&] {
            if (g_kill_marker == kWhileSaving) kill_when_the_engine_writes(host(regi::get_temp_folder()));
        });
        if (HasFatalFailure()) return;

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
        EXPECT_EQ(server.messages().size() - mails_before, 1u);
        EXPECT_EQ(queued("Office Laser").size() - copies_before, 1u);
        // No work file of the killed run is left in the Temp folder: the
        // engine's, and the temporary PDF the run converted into.
        EXPECT_THAT(files_in(regi::get_temp_folder()), IsEmpty());
    }
}

// A run killed after recording its filing and before the move, and a
// same-titled job filed under that free name meanwhile: the killed job is
// converted again and filed as itself; the other job's files stay as they
// were.
TEST_F(RoadTest, AJobKilledBeforeItsMoveIsNeverFinishedOnAnotherJobsPdf) {
    set_dword("nosort", 1);
    fs::create_directories(host(kOut));
    const uint32_t killed = submit_job("clerk", "Report.txt", {numbered_page(1)});
    const uint32_t other = submit_job("clerk", "Report.txt", {numbered_page(2)});
    g_kill_marker = "job " + std::to_string(killed) + " is being filed as ";
    killed_run();
    if (HasFatalFailure()) return;

    // The other job first: it takes the name the killed run had chosen.
    window->ensure_loaded();
    window->reload_all();
    window->get_jobs("P");
    window->joblist_ListIndex(1);
    window->makeit_Click();
    ASSERT_THAT(queued("P"), ElementsAre(killed));
    ASSERT_EQ(ini_key(kOut + "Report.ini", "jobid"), std::to_string(other));
    const std::string other_pdf = read(kOut + "Report.pdf"), other_ini = read(kOut + "Report.ini");
    make_first();
    EXPECT_THAT(queued("P"), IsEmpty());
    EXPECT_EQ(read(kOut + "Report.pdf"), other_pdf);
    EXPECT_EQ(read(kOut + "Report.ini"), other_ini);
    const std::string own = kOut + "Report_" + std::to_string(killed);
    EXPECT_EQ(ini_key(own + ".ini", "jobid"), std::to_string(killed));
    EXPECT_THAT(text_of(own + ".pdf"), HasSubstr("Job number 1\n"));
    EXPECT_THAT(files_in(kOut), ElementsAre("Report.ini", "Report.pdf", "Report_" + std::to_string(killed) + ".ini",
                                            "Report_" + std::to_string(killed) + ".pdf"));
}

// A run killed while it converts a job leaves its temporary PDF, the
// engine's file beside it and the engine's work files in the Temp folder.
// They go at the next look at the queue by a creator (started anew, as
// the print service starts one), whatever became of the job: passed over
// after a second such kill, or deleted from the queue.
TEST_F(RoadTest, WhatARunKilledWhileConvertingLeftGoesWhateverBecameOfItsJob) {
    struct Case {
        const char* name;
        int kills;
        bool deleted;
    } cases[] = {
        {"passed over after two kills", 2, false},
        {"deleted from the queue after a kill", 1, true},
    };
    const std::string temps = regi::get_temp_folder();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t id = submit_job("clerk", "Killed");
        g_kill_marker = kWhileSaving;
        for (int k = 0; k < c.kills; ++k) {
            killed_run([&] { kill_when_the_engine_writes(host(temps)); });
            if (HasFatalFailure()) return;
        }
        // The run's own file and the engine's beside it, at least.
        const auto left = files_in(temps);
        ASSERT_GE(std::count_if(left.begin(), left.end(),
                                [](const std::string& n) { return n.find(".tmp.~") != std::string::npos; }),
                  2)
            << ::testing::PrintToString(left);
        if (c.deleted) {
            CPrinterJobs jobs("P");
            ASSERT_TRUE(jobs.ControlCancel(id));
        }
        const size_t before = debug_log().size();
        const int status = in_own_process([&] {
            window->ensure_loaded();
            window->get_jobs("P");
            window->Timer1_Timer();
        });
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        EXPECT_THAT(files_in(temps), IsEmpty());
        if (c.deleted) {
            EXPECT_THAT(queued("P"), IsEmpty());
        } else {
            EXPECT_THAT(queued("P"), ElementsAre(id));
            EXPECT_THAT(debug_log().substr(before),
                        HasSubstr("job " + std::to_string(id) + " passed over: 2 runs in a row ended"));
            CPrinterJobs jobs("P");
            ASSERT_TRUE(jobs.ControlCancel(id));
        }
    }
}

// The folders runs stage their copies in, in a job's folder (when it lies
// on another file system than Temp): of one an ended run left, its staged
// copy goes at the next filing there, and then the folder when nothing else
// is in it; a folder named so that holds anything else (the account's own
// folder of filed PDFs, renamed so by another account in a folder others
// may write) keeps it all. A running process's stays, and so does a
// folder of that name that is not the account's own and closed to others.
TEST_F(RoadTest, TheJobsFolderLosesWhatEndedRunsStagedThereAndNothingElse) {
    auto& ended = start({"--help"});
    const uint32_t gone = ended.pid();
    ended.kill();
    ASSERT_EQ(sys::process_start_time(gone), 0u);
    platform::testing::BackgroundProgram running("/bin/sleep", {"600"});
    ASSERT_TRUE(running.started());
    const std::string dead = std::to_string(gone), live = std::to_string(running.pid());
    const std::string copy = "20260101120000_7.tmp.~" + dead + "-3";  // the name a run stages its copy under
    struct Entry {
        std::string name;
        fs::perms mode;
        std::vector<std::string> holds;  // a name ending in '/' is a folder
        std::vector<std::string> left;   // what stays in it; the folder goes when nothing does
        bool kept = false;               // the folder stays, even when empty
    } entries[] = {
        {".filing.~" + dead + "-8051396502915783342", fs::perms::owner_all, {copy}, {}},
        {".filing.~" + dead + "-9", fs::perms::owner_all, {}, {}},
        {".filing.~" + dead + "-10", fs::perms::owner_all, {"Report.pdf", "Report.ini"}, {"Report.ini", "Report.pdf"}},
        {".filing.~" + dead + "-11", fs::perms::owner_all, {copy, "Report.pdf"}, {"Report.pdf"}},
        {".filing.~" + dead + "-12", fs::perms::owner_all, {"Offer_20260101120000.tmp.~" + live + "-3"},
         {"Offer_20260101120000.tmp.~" + live + "-3"}},
        {".filing.~" + dead + "-14", fs::perms::owner_all, {"2026/"}, {"2026"}},
        {".filing.~" + live + "-12", fs::perms::owner_all, {copy}, {copy}, true},
        {".filing.~" + dead + "-13", fs::perms(0755), {copy}, {copy}, true},
    };
    fs::create_directories(host(folder));
    for (const Entry& e : entries) {
        fs::create_directory(host(folder) / e.name);
        for (const std::string& h : e.holds) {
            if (h.back() == '/') fs::create_directory(host(folder) / e.name / h);
            else std::ofstream(host(folder) / e.name / h) << "%PDF-1.4 a copy";
        }
        fs::permissions(host(folder) / e.name, e.mode, fs::perm_options::replace);
    }
    // And a copy staged by a run itself, which then ended.
    const int status = in_own_process([&] {
        const auto jobs = files::Folder::open(folder);
        long error = 0;
        const std::string temp = creator::own_file(regi::get_temp_folder() + "20260101120000_9.tmp", error);
        files::File source;
        creator::StagedCopy staged;
        const bool made = jobs && !temp.empty() && files::write_all_atomic(temp, "%PDF-1.4 converted") &&
                          source.open(temp, files::GENERIC_READ, files::FILE_SHARE_READ, files::OPEN_EXISTING) &&
                          creator::stage_copy(*jobs, temp.substr(temp.rfind('\\') + 1), source, staged, error) &&
                          staged.folder->taken(staged.name);
        ::_exit(made ? 0 : 1);
    });
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    const auto staged_by_run = [&] {
        std::vector<std::string> out;
        for (const auto& f : fs::directory_iterator(host(folder))) {
            const std::string name = f.path().filename().string();
            if (name.starts_with(".filing.~") &&
                std::none_of(std::begin(entries), std::end(entries), [&](const Entry& e) { return e.name == name; }))
                out.push_back(name);
        }
        return out;
    };
    ASSERT_EQ(staged_by_run().size(), 1u);

    const uint32_t id = submit_job("clerk", "Next");
    load_window();
    pass();
    EXPECT_THAT(queued("P"), IsEmpty());
    EXPECT_TRUE(files::FileExists(folder + std::to_string(id) + "_" + stamp() + ".pdf"));
    EXPECT_THAT(staged_by_run(), IsEmpty());
    for (const Entry& e : entries) {
        SCOPED_TRACE(e.name);
        const fs::path at = host(folder) / e.name;
        ASSERT_EQ(fs::exists(at), e.kept || !e.left.empty());
        if (!fs::exists(at)) continue;
        std::vector<std::string> left;
        for (const auto& f : fs::directory_iterator(at)) left.push_back(f.path().filename().string());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, e.left);
    }
}

// What is cleared of the Temp folder: the files runs that ended made from
// a temporary name of a conversion, in either layout, and the atomic
// writer's files beside them, each by the process in its name; nothing of
// a process that runs, nothing else that an ended process left (the
// engine's own work files follow the engine's rule), no folder, no link.
TEST_F(RoadTest, TheTempFolderLosesWhatEndedConversionsLeftAndNothingElse) {
    auto& ended = start({"--help"});
    const uint32_t gone = ended.pid();
    ended.kill();
    ASSERT_EQ(sys::process_start_time(gone), 0u);
    const std::string dead = std::to_string(gone);
    const std::string live = std::to_string(sys::current_process_id());
    const std::string temps = regi::get_temp_folder();
    struct Entry {
        std::string name;
        bool removed;
    } entries[] = {
        {"20260101120000_7.tmp.~" + dead + "-1", true},
        {"Offer_20260101120000.tmp.~" + dead + "-2", true},
        {"20260101120000_7.tmp.~" + live + "-1.~" + dead + "-4", true},
        {"20260101120000_7.tmp.~" + live + "-3", false},
        {"20260101120000_7.tmp.~" + dead + "-1.~" + live + "-4", false},
        {"nvx.pdf.~" + dead + "-1", false},
        {"Offer.pdf.~" + dead + "-1", false},
        {"Offer_2026.tmp.~" + dead + "-1", false},
    };
    for (const Entry& e : entries) ASSERT_TRUE(files::write_all_atomic(temps + e.name, "left")) << e.name;
    const std::string folder = "20260101120000_8.tmp.~" + dead + "-1";
    fs::create_directories(host(temps + folder));
    const fs::path target = machine_folder() / "kept.txt";
    std::ofstream(target) << "kept";
    const std::string link = "20260101120000_9.tmp.~" + dead + "-1";
    fs::create_symlink(target, host(temps + link));

    creator::clear_ended_conversions(temps);
    for (const Entry& e : entries) EXPECT_EQ(files::FileExists(temps + e.name), !e.removed) << e.name;
    EXPECT_TRUE(fs::is_directory(host(temps + folder)));
    EXPECT_TRUE(fs::is_symlink(host(temps + link)));
    EXPECT_TRUE(fs::exists(target));
}

}  // namespace
}  // namespace creator_test
