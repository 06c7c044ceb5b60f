/*
 * Sets up and drives the filing tests. SetUp registers the COM libraries the engine needs, adds
 * printer "P" with a spool folder and output settings, and installs `runner` through a
 * ScopedRunner; TearDown clears the global hooks before the base teardown. Helpers submit jobs,
 * load the window, make the first job and read results back from folders, the debug log and the
 * event log. in_own_process and killed_run fork a child so that a run can die by SIGKILL without
 * ending the test process. Two COM log classes are registered as "logging.logme": one ends the
 * process at a marker line, the other passes each line to g_on_line.
 */
#include "creator/filing/tests/filing_fixture.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "platform/com/com.h"
#include "platform/files/files.h"
#include "platform/files/work_files.h"
#include "platform/gdi/emf_writer.h"
#include "platform/registry/registry.h"
#include "platform/system/eventlog.h"
#include "shared/common/fileapi.h"
#include "shared/common/myuser.h"
#include "shared/common/printer.h"
#include "shared/common/regi.h"

namespace creator_test {

namespace com = platform::com;
namespace files = platform::files;

void FilingTest::SetUp() {
    CreatorTest::SetUp();
    myuser::reset_state_for_tests();
    // Each library must register or the test stops, and the failure message names the library and
    // the registration error.
    for (const char* lib : {"pdfdraw.dll", "pdfproc.dll", "folvane.dll", "cdo.dll"}) {
        std::string error;
        ASSERT_EQ(com::register_library(platform::testing::built_binary(lib).string(), &error), com::S_OK)
            << lib << ": " << error;
    }
    use_debug_log();
    set("cipherkey_document", "qzmxkvr");
    add_printer("P");
    std::string spool = "C:\\Spool\\P";
    printer::set_spool_directory("P", spool);
    set("printmonitor", "P");
    set("pdfpath", kOut);
    set_dword("save2folder", 1);
    // Held until TearDown resets it, so commands the code under test would run are recorded in
    // `runner` for tests to check through runner.requests().
    scoped_runner = std::make_unique<platform::system::ScopedRunner>(runner);
    window->real_handlers = true;
}

void FilingTest::TearDown() {
    // The global line callback and the work-file hook outlive a test, so they are cleared here
    // before the base teardown and cannot reach the next test.
    g_on_line = nullptr;
    files::set_work_file_hook_for_tests(nullptr);
    scoped_runner.reset();
    myuser::reset_state_for_tests();
    CreatorTest::TearDown();
}

uint32_t FilingTest::submit_job(const std::string& owner, const std::string& document,
                                const std::vector<std::vector<uint8_t>>& pages) {
    sp::JobSubmission job;
    job.printer = "P";
    job.document = document;
    job.user = owner;
    job.machine = "\\\\DESK7";
    uint32_t error = 0;
    // Built on every call but only submitted when `pages` is empty.
    const std::vector<std::vector<uint8_t>> demo = {platform::gdi::demo_page(1, 1)};
    const uint32_t id = sp::submit_emf_job(job, pages.empty() ? demo : pages, &error);
    // An id of 0 marks a failed submission, and `error` then holds the reason.
    EXPECT_NE(id, 0u) << "submit: " << error;
    return id;
}

void FilingTest::load_window() {
    // A window that is already loaded reads its settings again, so values changed with set() since
    // the last load take effect.
    if (window->loaded) window->reload_all();
    window->ensure_loaded();
    ASSERT_TRUE(window->engine()) << "folvane.mypdf";
    window->get_jobs("P");
    // get_jobs fills joblist from P; an empty list means the submitted job was not seen, and
    // make_first would have nothing to select.
    ASSERT_FALSE(window->joblist.empty());
}

void FilingTest::make_first() {
    window->joblist_ListIndex(0);
    window->makeit_Click();
}

int FilingTest::in_own_process(const std::function<void()>& run) {
    // The store and registry connections are closed before fork so that parent and child do not
    // carry the same open connections.
    sp::close_store();
    platform::registry::close_all();
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        // The child drops the settings state it inherited and reads its own.
        regi::reset_state_for_tests();
        run();
        ::_exit(0);
    }
    int status = 0;
    // Returns the raw wait status; a child that finishes `run` exits with 0. A failed fork or wait
    // both give -1.
    return ::waitpid(child, &status, 0) == child ? status : -1;
}

void FilingTest::killed_run(const std::function<void()>& prepare) {
    sp::close_store();
    platform::registry::close_all();
    const pid_t run = ::fork();
    ASSERT_GE(run, 0);
    if (run == 0) {
        regi::reset_state_for_tests();
        use_killing_log();
        // `prepare` can install a kill point of its own, such as kill_when_the_engine_writes,
        // before the filing starts.
        if (prepare) prepare();
        load_window();
        make_first();
        ::_exit(3);  // not killed: the moment never came
    }
    int status = 0;
    ASSERT_EQ(::waitpid(run, &status, 0), run);
    // A child that reaches its end exits with 3, and any exit of that kind fails this check.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
}

std::vector<std::string> FilingTest::files_in(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // Passing `ec` makes a missing folder yield an empty list instead of throwing.
    for (const auto& e : std::filesystem::directory_iterator(host(folder), ec)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

std::string FilingTest::read(const std::string& path) {
    auto b = files::read_all(path);
    // A file that cannot be read gives "<missing>", so a comparison fails with a readable value.
    return b ? std::string(b->begin(), b->end()) : "<missing>";
}

std::string FilingTest::stamp() { return regi::get_timestamp(); }

void FilingTest::pass() {
    std::string p = "P";
    window->batchmode(p);
}

std::string FilingTest::text_of(const std::string& pdf) {
    return platform::testing::run_tool("pdftotext " + platform::testing::quoted(host(pdf).string()) + " -");
}

std::string FilingTest::ini_key(const std::string& ini, const std::string& key) {
    return files::profile_string("PDF", key, "", ini);
}

void FilingTest::use_mail(int port) {
    set_dword("mail", 1);
    set("server", "127.0.0.1");
    set_dword("port", port);
    set("email", "pdf@example.org");
    set("to", "desk@example.org");
}

size_t count_of(const std::string& log, const std::string& text) {
    size_t n = 0;
    // Searching again from at + 1 counts overlapping matches: "aa" occurs 3 times in "aaaa".
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
}

size_t count_lines(const std::string& log, const std::string& start, const std::string& holding) {
    size_t n = 0;
    for (size_t at = log.find(start); at != std::string::npos; at = log.find(start, at + 1)) {
        // The line runs from each match of `start` to the next newline; with no newline, find
        // gives npos and substr takes the rest of the log.
        const std::string line = log.substr(at, log.find('\n', at) - at);
        if (line.find(holding) != std::string::npos) ++n;
    }
    return n;
}

size_t FilingTest::conversions_of(uint32_t id) {
    // The line the engine starts a conversion of the job with names its
    // spool file.
    return count_lines(debug_log(), "splpath: ", fileapi::spool_file_name(id));
}

std::vector<std::string> FilingTest::warnings_for(uint32_t id) {
    std::vector<std::string> texts;
    // The trailing blank in "job <id> " keeps job 7 from matching a warning about job 70.
    for (const auto& e : platform::system::read_event_log("Application"))
        if (e.source == "Nuvexa PDF" && e.event_type == platform::system::EVENTLOG_WARNING_TYPE && !e.strings.empty() &&
            e.strings[0].find("job " + std::to_string(id) + " ") != std::string::npos)
            texts.push_back(e.strings[0]);
    return texts;
}

std::vector<uint8_t> numbered_page(int n) {
    platform::gdi::EmfWriter w(21000, 29700, 600);
    platform::gdi::LogFont lf;
    lf.height = -200;
    lf.face_name = "DejaVu Sans";
    w.select_object(w.create_font(lf));
    w.text_out(600, 600, "Job number " + std::to_string(n));
    return w.finish();
}

std::string g_kill_marker;
std::function<void(const std::string&)> g_on_line;

namespace {

class KillingLog : public com::Dispatch<KillingLog> {
public:
    com::Result logge(com::Args& a) {
        const std::string line = a.text(1);
        files::append_all(a.text(0), line + "\r\n");
        // The line is appended before the kill, so the log keeps the marker line; SIGKILL cannot
        // be caught, so nothing unwinds.
        if (line.find(g_kill_marker) != std::string::npos) ::kill(::getpid(), SIGKILL);
        return true;
    }
    static std::span<const com::Member<KillingLog>> com_members() {
        // "logge" takes two arguments: the log file to append to and the line.
        static const com::Member<KillingLog> m[] = {com::method("logge", &KillingLog::logge, 2)};
        return m;
    }
};
const char* kKillingLog = "{0E8B3C57-91F4-4C2A-B7D6-5A1E2F3C4D69}";

}  // namespace

void use_killing_log() {
    com::register_process_class(com::class_entry<KillingLog>("logging.logme", kKillingLog));
}

void kill_when_the_engine_writes(const std::filesystem::path& folder) {
    const auto bare = [](std::filesystem::path p) {
        // A trailing separator leaves an empty filename after normalizing, so the parent is taken
        // instead: "C:/tmp/" and "C:/tmp" compare equal.
        p = p.lexically_normal();
        return p.has_filename() ? p : p.parent_path();
    };
    files::set_work_file_hook_for_tests([in = bare(folder), bare](const std::string& made) {
        // The engine's own file beside the run's file "<name>.tmp.~<pid>-<n>":
        // "<name>.tmp.~<pid>-<n>.~<pid>-<m>", made in the folder.
        const std::filesystem::path path(made);
        const std::string name = path.filename().string();
        const auto own = name.find(".tmp.~");
        // The +6 skips ".tmp.~": "a.tmp.~12-1.~12-3" in the folder matches, while "a.tmp.~12-1"
        // has no later ".~" and returns.
        if (bare(path.parent_path()) != in || own == std::string::npos ||
            name.find(".~", own + 6) == std::string::npos)
            return;
        ::kill(::getpid(), SIGKILL);
        // The hooked thread never returns to the engine while the signal ends the process.
        for (;;) ::pause();
    });
}

namespace {

class WatchingLog : public com::Dispatch<WatchingLog> {
public:
    com::Result logge(com::Args& a) {
        const std::string line = a.text(1);
        files::append_all(a.text(0), line + "\r\n");
        // Every written line goes to the callback while a test has one set.
        if (g_on_line) g_on_line(line);
        return true;
    }
    static std::span<const com::Member<WatchingLog>> com_members() {
        static const com::Member<WatchingLog> m[] = {com::method("logge", &WatchingLog::logge, 2)};
        return m;
    }
};

}  // namespace

void FilingTest::use_watching_log() {
    regi::reset_state_for_tests();
    ASSERT_EQ(com::register_process_class(
                  com::class_entry<WatchingLog>("logging.logme", "{6B1E0A44-2F7D-4C1B-9E35-8A0C7D2E5F13}")),
              com::S_OK);
}

}  // namespace creator_test
