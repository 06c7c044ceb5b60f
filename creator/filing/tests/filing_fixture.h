// Test support for filing and mail: the main window with plain controls
// over the real engine (folvane.mypdf on the drawing and processing
// libraries), a paused printer "P" with its own spool folder, and jobs of
// a chosen owner.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "creator/tests/creator_test.h"

namespace creator_test {

inline const std::string kOut = "C:\\out\\";

// The debug log line at which a process using the killing log ends itself,
// as a kill does (SIGKILL).
extern std::string g_kill_marker;
// Makes this process's debug log (`logging.logme`) one that writes each
// line and then ends the process at the first line holding g_kill_marker:
// the lines mark the steps of a filing. For a child process made by fork.
void use_killing_log();

// Ends this process, as a kill does (SIGKILL), in the engine's own thread
// the moment the engine makes the file it writes the temporary PDF of a
// conversion into, in `folder` (a host path: the run's temporary folder):
// a run killed while it converts a job. For a child process made by fork.
void kill_when_the_engine_writes(const std::filesystem::path& folder);

// A page that says which job it belongs to: "Job number <n>".
std::vector<uint8_t> numbered_page(int n);

// How often `text` occurs in `log`.
size_t count_of(const std::string& log, const std::string& text);
// How many lines of `log` that begin with `start` hold `holding`.
size_t count_lines(const std::string& log, const std::string& start, const std::string& holding);

// Called with each line the watching debug log writes (see
// use_watching_log); a test sets it to act at a step of a filing.
extern std::function<void(const std::string&)> g_on_line;

class FilingTest : public CreatorTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A finished job of `owner` on P, one demonstration page unless
    // `pages` are given; its id.
    uint32_t submit_job(const std::string& owner, const std::string& document,
                        const std::vector<std::vector<uint8_t>>& pages = {});
    // The window loaded, or its settings read again, the job list showing P's jobs,
    // the first line selected.
    void load_window();
    // Runs "Make PDF" on the first line.
    void make_first();
    // Runs `run` in a process of its own, as another creator process would:
    // a child made by fork, with connections and a debug log of its own.
    // The wait status it ended with.
    int in_own_process(const std::function<void()>& run);
    // Files the first job in a run of its own process, made as by
    // in_own_process, that ends as a kill does (SIGKILL), in its own
    // thread: at the first debug log line holding g_kill_marker (the
    // killing log), or where `prepare`, which runs in it first, has it
    // ended.
    void killed_run(const std::function<void()>& prepare = {});
    // The files of a folder (names, sorted); empty when it is missing.
    std::vector<std::string> files_in(const std::string& folder);
    std::string read(const std::string& path);
    // One pass of the automatic road over P.
    void pass();
    // The text of a PDF as pdftotext reads it.
    std::string text_of(const std::string& pdf);
    // The value of a key of an information file.
    static std::string ini_key(const std::string& ini, const std::string& key);
    // Mail on, to a loopback server listening on `port`.
    static void use_mail(int port);
    // The stamp the window gives a file now (the fake clock does not move).
    static std::string stamp();
    // Makes this process's debug log one that writes each line and then
    // calls g_on_line with it (cleared again when the test ends).
    static void use_watching_log();
    // How often the engine began converting the job, as its debug log says.
    static size_t conversions_of(uint32_t id);
    // The texts of the suite's warnings in the Application event log that
    // name the job.
    static std::vector<std::string> warnings_for(uint32_t id);

    platform::system::RecordingRunner runner;
    std::unique_ptr<platform::system::ScopedRunner> scoped_runner;
};

}  // namespace creator_test
