// The main window's commands: "Make and show" from the button and the
// menu, the job's document information, the context menu, the preview and
// letterhead roads (with windows that record what they are given), delete
// and refresh.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "creator/tests/creator_test.h"
#include "platform/com/com.h"
#include "platform/testing/machine_test.h"
#include "shared/common/regi.h"
#include "shared/printers/spooler_calls.h"

namespace creator_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// What the commands did, in order: job commands ("pause 7") and the
// members the windows were given ("JobId 7").
using Trace = std::vector<std::string>;

// Records every call as one line appended to the shared trace. A test can then check which values
// the preview received and their order relative to the spooler's job commands.
class RecordingPreview : public creator::PreviewWindow {
public:
    explicit RecordingPreview(Trace& t) : t_(t) {}
    // Booleans are written as True and False.
    void useuser(bool v) override { t_.push_back(std::string("useuser ") + (v ? "True" : "False")); }
    void winhandle(int32_t h) override { t_.push_back("winhandle " + std::to_string(h)); }
    void JobId(int32_t id) override { t_.push_back("JobId " + std::to_string(id)); }
    void printername(const std::string& n) override { t_.push_back("printername " + n); }
    void dpi(int32_t v) override { t_.push_back("dpi " + std::to_string(v)); }
    void oriantation(int32_t v) override { t_.push_back("oriantation " + std::to_string(v)); }
    void PaperSize(int32_t v) override { t_.push_back("PaperSize " + std::to_string(v)); }
    void jobname(const std::string& n) override { t_.push_back("jobname " + n); }
    void set_documentinformation(folvane::DocuInfo& d) override {
        t_.push_back("set_documentinformation " + d.username + " " + d.document);
    }
    void set_pdfobject(platform::com::ObjectRef&) override { t_.push_back("set_pdfobject"); }
    void set_callsobject(platform::com::ObjectRef&) override { t_.push_back("set_callsobject"); }
    void load_emf() override { t_.push_back("load_emf"); }
    // A fixed 4242, so the trace can show the handle being passed on as "winhandle 4242".
    int32_t hWnd() override {
        t_.push_back("hWnd");
        return 4242;
    }
    void ShowModal() override { t_.push_back("Show"); }
    void Unload() override { t_.push_back("Unload"); }

private:
    Trace& t_;
};

// The same recording for the letterhead manager; JobId arrives here as a string.
class RecordingLetterhead : public creator::LetterheadWindow {
public:
    explicit RecordingLetterhead(Trace& t) : t_(t) {}
    void printername(const std::string& n) override { t_.push_back("printername " + n); }
    void JobId(const std::string& id) override { t_.push_back("JobId " + id); }
    void dpi(int32_t v) override { t_.push_back("dpi " + std::to_string(v)); }
    void Orientation(int32_t v) override { t_.push_back("Orientation " + std::to_string(v)); }
    void PaperSize(int32_t v) override { t_.push_back("PaperSize " + std::to_string(v)); }
    void saveenabled(bool v) override { t_.push_back(std::string("saveenabled ") + (v ? "True" : "False")); }
    void ShowModal() override { t_.push_back("Show"); }
    void Unload() override { t_.push_back("Unload"); }

private:
    Trace& t_;
};

// Watches printer P. Windows the core creates write into trace, and each SetJob command is traced
// before it reaches the real spooler, so the queue and the trace agree.
class CommandsTest : public CreatorTest {
protected:
    void SetUp() override {
        CreatorTest::SetUp();
        add_printer("P");
        set("printmonitor", "P");
        // Each request gets a fresh recorder, and all of them write to the same trace.
        window->make_preview = [this] { return std::make_unique<RecordingPreview>(trace); };
        window->make_letterhead = [this] { return std::make_unique<RecordingLetterhead>(trace); };
        // Records window->showit at the moment makeit runs, one entry per run.
        window->on_makeit = [this](uint32_t) { showit_during.push_back(window->showit); };
        // After a preview command, "relisted N" records how many jobs the window lists at that
        // point.
        window->on_preview = [this](uint32_t) { trace.push_back("relisted " + std::to_string(window->job_count())); };
        // Job commands go to the spooler and into the trace.
        printers_detail::spooler_calls().SetJob = [this](sp::PrinterHandle h, uint32_t id, uint32_t level,
                                                         const sp::JobInfo1* job, uint32_t command) {
            // Indexed by the SetJob command code. Code 0 and codes from 6 up print "?". Example:
            // command 5 on job 7 traces "delete 7".
            static const char* const names[] = {"?", "pause", "resume", "cancel", "restart", "delete"};
            trace.push_back(std::string(command < 6 ? names[command] : "?") + " " + std::to_string(id));
            // Forwarded, so the command really changes the queue.
            return sp::SetJob(h, id, level, job, command);
        };
    }
    // The three values come back unchanged in the traces as "oriantation 2", "PaperSize 8" and
    // "dpi 600".
    sp::DevMode landscape_a3() {
        sp::DevMode dm;
        dm.dmOrientation = 2;
        dm.dmPaperSize = 8;
        dm.dmPrintQuality = 600;
        return dm;
    }

    Trace trace;
    std::vector<bool> showit_during;
};

// The button and the menu entry must produce the same disable and enable sequence. showit is true
// while makeit runs for both and false once they finish.
TEST_F(CommandsTest, MakeAndShowFromTheButtonAndTheMenuAlike) {
    submit("P", "Report");
    window->ensure_loaded();
    window->joblist_ListIndex(0);
    window->Command2_Click();
    // Copied before the clear, so the menu run can be compared with the button run.
    const auto button = window->control_events;
    window->control_events.clear();
    window->makeandshowpdf_Click();
    EXPECT_EQ(window->control_events, button);
    EXPECT_THAT(button, ElementsAre("disable Command2", "enable Command2"));
    EXPECT_THAT(showit_during, ElementsAre(true, true));
    EXPECT_FALSE(window->showit);
    // Command2's mouse pointer ends at 0.
    EXPECT_EQ(window->mouse_pointer["Command2"], 0);

    // Plain Make PDF runs makeit with showit false.
    window->makepdf_Click();
    EXPECT_THAT(showit_during, ElementsAre(true, true, false));
}

// Selecting the line puts the job id in jid and eight CR LF separated lines in infolabel.
TEST_F(CommandsTest, AJobClickShowsItsDocumentInformation) {
    const uint32_t id = submit("P", "Quarterly");
    window->ensure_loaded();
    window->joblist_ListIndex(0);  // runs joblist_Click
    EXPECT_EQ(window->jid, std::to_string(id));
    std::vector<std::string> lines;
    // Splits on CR LF. When find returns npos, substr takes the rest, so the last line is stored
    // before the loop breaks; a trailing separator would add an empty ninth line.
    for (size_t start = 0;;) {
        const size_t end = window->infolabel.find("\r\n", start);
        lines.push_back(window->infolabel.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 2;
    }
    const auto& d = window->last_docuinfo();
    ASSERT_EQ(lines.size(), 8u) << window->infolabel;
    EXPECT_FALSE(d.username.empty());
    // In order: user, submission date text, machine, document, user again, printer, then the
    // document twice more.
    EXPECT_THAT(lines, ElementsAre(d.username, creator::date_text(d.submitted), d.machinename, "Quarterly",
                                   d.username, "P", "Quarterly", "Quarterly"));
}

// Button 1 leaves the menu closed; only button 2 opens it.
TEST_F(CommandsTest, RightClickOpensTheMenuWithOrWithoutALine) {
    submit("P", "Report");
    window->ensure_loaded();
    window->joblist_MouseUp(1, 0, 5, 5);
    EXPECT_EQ(window->menu_shown, 0);
    window->joblist_MouseUp(2, 0, 5, 5);
    EXPECT_EQ(window->menu_shown, 1);

    // With no line selected the commands do nothing but relist.
    window->real_handlers = true;
    window->pviewjob_Click();
    window->makeletterhead_Click();
    window->delprintjob_Click();
    // Three commands yield a single relist line, which comes from the preview's on_preview hook.
    // Letterhead and delete leave nothing, and the job stays queued.
    EXPECT_THAT(trace, ElementsAre("relisted 1"));
    EXPECT_EQ(queued("P").size(), 1u);
}

// The preview first pauses, restarts and pauses the job. It then receives the job's values, the
// window handle, the engine objects and load_emf. After Show its handle is reset to 0, and the
// list is refreshed.
TEST_F(CommandsTest, PreviewGetsTheJobItsValuesThenTheEngineObjects) {
    const uint32_t id = submit("P", "Quarterly", "", landscape_a3());
    window->useuser = true;
    window->real_handlers = true;
    window->ensure_loaded();
    window->joblist_ListIndex(0);
    const std::string owner = window->job_entries()[0].username;
    // Starts the trace at the command itself.
    trace.clear();
    window->pviewjob_Click();
    const std::string n = std::to_string(id);
    EXPECT_THAT(trace, ElementsAre("pause " + n, "restart " + n, "pause " + n, "JobId " + n, "printername P",
                                   "dpi 600", "set_documentinformation " + owner + " Quarterly", "oriantation 2",
                                   "PaperSize 8", "jobname Quarterly", "hWnd", "winhandle 4242", "set_callsobject",
                                   "set_pdfobject", "load_emf", "useuser True", "Show", "winhandle 0", "relisted 1"));
    // Having useuser set before the command leaves regi in per-user mode.
    EXPECT_TRUE(regi::per_user_mode());
}

// A job another process has claimed (another creator filing it) is not
// previewed: the preview would convert it a second time.
TEST_F(CommandsTest, AJobAnotherProcessWorksOnIsNotPreviewed) {
    // A helper program claims the job and prints "claimed" once it holds it; the test waits for
    // that output before acting.
    const uint32_t id = submit("P", "Claimed");
    platform::testing::BackgroundProgram other(platform::testing::built_binary("winhost"),
                                               {"claim", "P", std::to_string(id)});
    ASSERT_TRUE(other.started());
    ASSERT_TRUE(platform::testing::eventually([&] { return other.output() == "claimed\n"; })) << other.output();
    window->real_handlers = true;
    window->ensure_loaded();
    window->joblist_ListIndex(0);
    trace.clear();
    window->pviewjob_Click();
    // Only the relist appears: no pause or restart, and the job keeps its place in the queue.
    EXPECT_THAT(trace, ElementsAre("relisted 1"));
    EXPECT_THAT(queued("P"), ElementsAre(id));
}

// With no selection, the letterhead editor gets only the printer and saveenabled False, and the
// queued job is not touched.
TEST_F(CommandsTest, LetterheadWithAndWithoutAJob) {
    const uint32_t id = submit("P", "Memo", "", landscape_a3());
    window->ensure_loaded();
    window->eletterh_Click();
    EXPECT_THAT(trace, ElementsAre("printername P", "saveenabled False", "Show"));
    EXPECT_EQ(queued("P").size(), 1u);

    trace.clear();
    window->joblist_ListIndex(0);
    window->makeletterhead_Click();
    const std::string n = std::to_string(id);
    // Here JobId comes before the pause, restart and pause, whereas the preview receives JobId
    // after them.
    EXPECT_THAT(trace, ElementsAre("printername P", "JobId " + n, "pause " + n, "restart " + n, "pause " + n,
                                   "dpi 600", "Orientation 2", "PaperSize 8", "saveenabled True", "Show"));
}

TEST_F(CommandsTest, DeleteCancelsTheSelectedJobAndRefreshFindsTheWatchedPrinter) {
    const uint32_t keep = submit("P", "Keep");
    const uint32_t gone = submit("P", "Gone");
    window->ensure_loaded();
    window->joblist_ListIndex(1);
    window->delprintjob_Click();
    EXPECT_THAT(queued("P"), ElementsAre(keep));
    EXPECT_THAT(trace, ElementsAre("delete " + std::to_string(gone)));
    EXPECT_THAT(window->job_ids(), ElementsAre(keep));

    // Clears both places a printer name could come from, so P has to come from the printmonitor
    // setting.
    window->printername.clear();
    window->pcombo.clear();
    window->refrlist_Click();
    EXPECT_EQ(window->printername, "P");
    EXPECT_THAT(window->job_ids(), ElementsAre(keep));
}

// Registers the built COM library so ensure_loaded can create the calls object. The runner records
// the command lines started while it is in scope.
TEST_F(CommandsTest, TestPageAndSpoolerRestartGoThroughTheCallsObject) {
    std::string error;
    ASSERT_EQ(platform::com::register_library(platform::testing::built_binary("folvane.dll").string(), &error),
              platform::com::S_OK)
        << error;
    sys::RecordingRunner runner;
    sys::ScopedRunner scoped(runner);
    window->ensure_loaded();
    ASSERT_TRUE(window->calls);
    window->tpage_Click();
    const auto requests = runner.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The test page command line carries the quoted printer name after /k /n.
    EXPECT_THAT(requests[0].command_line, ::testing::HasSubstr("/k /n \"P\""));
    window->Command1_Click();
    // Each button is disabled while its command runs and enabled again afterwards.
    EXPECT_THAT(window->control_events,
                ElementsAre("disable tpage", "enable tpage", "disable Command1", "enable Command1"));
}

}  // namespace
}  // namespace creator_test
