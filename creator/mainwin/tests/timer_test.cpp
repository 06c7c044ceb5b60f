// The polling timer: the watched printer, the two roads of waiting jobs,
// and the automatic-printing folder.
#include <filesystem>
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "creator/tests/creator_test.h"
#include "platform/com/com.h"
#include "platform/files/files.h"
#include "shared/common/fileapi.h"
#include "shared/common/printer.h"
#include "shared/common/regi.h"
#include "shared/printers/printers.h"

namespace creator_test {
namespace {

namespace com = platform::com;
namespace files = platform::files;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Removes a job from the printer's queue. The handlers below call it to act as a conversion or
// preview that dealt with its job.
void cancel(const std::string& printer, uint32_t id) {
    CPrinterJobs jobs;
    jobs.DeviceName(printer);
    jobs.ControlCancel(id);
}

class TimerTest : public CreatorTest {
protected:
    void SetUp() override {
        CreatorTest::SetUp();
        add_printer("P");
        // P gets a spool folder, and the tests below read spool files from C:\Spool\P.
        std::string spool = "C:\\Spool\\P";
        printer::set_spool_directory("P", spool);
        set("printmonitor", "P");
        window->ensure_loaded();
        window->service = true;  // started in service mode
        window->dontkill = true;
    }
    // Runs one timer event directly, without the clock.
    void tick() { window->Timer1_Timer(); }
};

using MonitorAllTest = CreatorTest;

// A, B and C are paused and have spool folders. Running is not paused, and No Spool Folder has
// none, so both are passed over. Four ticks give A, B, C and then A again, and each choice is also
// stored as printmonitor and shown in pcombo.
TEST_F(MonitorAllTest, WatchesThePreparedPrintersInTurn) {
    for (const char* name : {"A", "B", "C"}) {
        add_printer(name);
        std::string spool = std::string("C:\\Spool\\") + name;
        printer::set_spool_directory(name, spool);
    }
    add_printer("Running", false);  // not prepared: not paused
    add_printer("No Spool Folder");
    set_dword("monitorall", 1);
    window->ensure_loaded();
    std::vector<std::string> watched, stored;
    for (int i = 0; i < 4; ++i) {
        window->Timer1_Timer();
        watched.push_back(window->printername);
        stored.push_back(get("printmonitor"));
    }
    EXPECT_THAT(watched, ElementsAre("A", "B", "C", "A"));
    EXPECT_EQ(watched, stored);
    EXPECT_EQ(window->monitorall, 1);
    EXPECT_EQ(window->pcombo, "A");
}

TEST_F(TimerTest, MonitorAllWithoutPreparedPrintersWatchesTheStoredPrinter) {
    // With P resumed, no printer is paused, so the tick watches the stored P and turns monitorall
    // off, storing 0.
    CPrinterInfo p;
    p.DeviceName("P");
    p.ControlResume();  // no paused printer left
    set_dword("monitorall", 1);
    window->monitorall_Value(1);
    tick();
    EXPECT_EQ(window->printername, "P");
    EXPECT_EQ(window->monitorall, 0);
    EXPECT_EQ(get("monitorall"), "0");
}

TEST_F(TimerTest, WatchedPrinterFallsBackToTheInstalledOneThenTheDefault) {
    set("printmonitor", "");
    set("pinstalled", "Installed One");
    // With printmonitor empty, the watched printer falls back to pinstalled.
    tick();
    EXPECT_EQ(window->printername, "Installed One");

    set("pinstalled", "");
    // With pinstalled empty and pcombo emptied too, the tick falls back to kNuvexa.
    window->pcombo.clear();
    tick();
    EXPECT_EQ(window->printername, kNuvexa);
}

// interactive and noauto are kept equal; either one set takes the preview.
TEST_F(TimerTest, InteractiveAndNoautoAreKeptEqual) {
    // interactive 1 or noauto 1 makes both 1 and takes the preview; 0 and 0 take makeit. Both
    // absent stay absent and take makeit as well.
    struct Case {
        const char* interactive;
        const char* noauto;
        const char* after;
        const char* road;
    } cases[] = {
        {"1", "", "1", "preview"},
        {"0", "1", "1", "preview"},
        {"0", "0", "0", "makeit"},
        {"", "", "<absent>", "makeit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("interactive ") + c.interactive + ", noauto " + c.noauto);
        window = std::make_unique<FakeMain>();
        window->ensure_loaded();
        // An empty case value deletes the setting; any other value is stored as a DWORD.
        for (auto [name, value] : {std::pair{"interactive", c.interactive}, std::pair{"noauto", c.noauto}}) {
            if (*value)
                set_dword(name, std::stoi(value));
            else
                platform::registry::shell_reg_delete(kRoot + name);
        }
        const uint32_t id = submit("P", "Doc");
        // Both handlers cancel the job, so the queue ends empty whichever road the tick takes.
        window->on_makeit = window->on_preview = [](uint32_t job) { cancel("P", job); };
        tick();
        EXPECT_EQ(get("interactive"), c.after);
        EXPECT_EQ(get("noauto"), c.after);
        EXPECT_EQ(window->interactive, std::string(c.after) == "1");
        EXPECT_THAT(window->events, ::testing::Contains(std::string(c.road) + " " + std::to_string(id)));
        EXPECT_THAT(queued("P"), IsEmpty());
    }
}

TEST_F(TimerTest, IntervalIsClampedAndAnAbsentOneKeptAfterABatch) {
    submit("P", "Doc");
    struct Case {
        int32_t previous;
        const char* stored;
        int expected;
    } cases[] = {{5000, "1000", 5000}, {5000, "70000", 60000}, {7000, "", 7000}, {7000, "abc", 7000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        window->intervall = c.previous;
        if (*c.stored)
            set("intervall", c.stored);
        else
            platform::registry::shell_reg_delete(kRoot + "intervall");
        tick();
        EXPECT_EQ(window->timer_interval, c.expected);
        EXPECT_TRUE(window->timer_enabled);
    }
}

TEST_F(TimerTest, AutomaticRoadConvertsEachJobOnTheFirstLineWithWaitsAround) {
    const std::vector<uint32_t> ids{submit("P", "One"), submit("P", "Two"), submit("P", "Three")};
    std::vector<int> lines;
    window->on_makeit = [&](uint32_t job) {
        lines.push_back(window->joblist_index);
        cancel("P", job);
        window->get_jobs("");
    };
    const uint64_t start = platform::core::clock().tick_ms();
    tick();
    EXPECT_THAT(window->events, ElementsAre("makeit " + std::to_string(ids[0]), "makeit " + std::to_string(ids[1]),
                                            "makeit " + std::to_string(ids[2])));
    EXPECT_THAT(lines, ElementsAre(0, 0, 0));
    // All three conversions record start + 2500, and the tick ends at start + 5000. The waits come
    // once before and once after the batch, not between jobs.
    EXPECT_THAT(window->makeit_ticks, ElementsAre(start + 2500, start + 2500, start + 2500));
    EXPECT_EQ(platform::core::clock().tick_ms(), start + 5000);
    EXPECT_TRUE(window->service);
    EXPECT_FALSE(window->visible);
    EXPECT_TRUE(window->timer_enabled);
}

// A job that stays in the queue is passed over: each batch tries every
// job once, in queue order, and one that left meanwhile is not tried.
TEST_F(TimerTest, AutomaticRoadTriesEachJobOnceABatchInQueueOrder) {
    // Stays is never cancelled. Handling Second cancels Third, so Third is never tried. Second
    // also stays, so the next tick tries Stays and Second again.
    const uint32_t stays = submit("P", "Stays"), second = submit("P", "Second"), third = submit("P", "Third");
    window->on_makeit = [&](uint32_t job) {
        if (job == second) cancel("P", third);
        window->get_jobs("");
    };
    tick();
    EXPECT_THAT(window->events, ElementsAre("makeit " + std::to_string(stays), "makeit " + std::to_string(second)));
    window->events.clear();
    tick();
    EXPECT_THAT(window->events, ElementsAre("makeit " + std::to_string(stays), "makeit " + std::to_string(second)));
    EXPECT_THAT(queued("P"), ElementsAre(stays, second));
}

class InteractiveRoadTest : public TimerTest {
protected:
    void SetUp() override {
        TimerTest::SetUp();
        // Both values at 1 send jobs down the preview road.
        set_dword("interactive", 1);
        set_dword("noauto", 1);
    }
};

TEST_F(InteractiveRoadTest, JobWithAnEmptySpoolFileIsCancelledWithoutPreview) {
    // Job ids are advanced so the job gets id 7, whose spool file is 00007.SPL in P's spool
    // folder.
    advance_job_ids_to(7);
    ASSERT_EQ(submit("P", "Empty"), 7u);
    const std::string spl = "C:\\Spool\\P\\00007.SPL";
    ASSERT_TRUE(files::FileExists(spl));
    // The spool file is emptied, so the tick cancels the job before any preview. The only event is
    // the closing "hide preview".
    ASSERT_TRUE(files::write_all_atomic(spl, ""));
    tick();
    EXPECT_THAT(window->events, ElementsAre("hide preview"));
    EXPECT_THAT(queued("P"), IsEmpty());
    EXPECT_TRUE(window->timer_enabled);
    EXPECT_FALSE(window->visible);
}

// Only a spool file that is missing or empty has the job cancelled before
// the preview: one holding data that is not a job's pages (damaged, the
// rest of it another data type) is the only copy of the job, which goes to
// the preview and stays.
TEST_F(InteractiveRoadTest, OnlyAMissingOrEmptySpoolFileIsCancelledBeforeThePreview) {
    struct Case {
        const char* name;
        std::function<void(const std::string& spl)> spoil;
        bool cancelled;
    } cases[] = {
        {"missing", [](const std::string& spl) { EXPECT_TRUE(files::DeleteFile(spl)); }, true},
        {"damaged after 300 bytes",
         [](const std::string& spl) {
             auto bytes = files::read_all(spl).value_or(std::vector<uint8_t>{});
             // The file must be longer than 300 bytes for the cut to keep some of the job's own
             // data.
             ASSERT_GT(bytes.size(), 300u);
             const std::string other = "%!PS-Adobe-3.0\n%%Pages: 1\n";
             bytes.resize(300);
             bytes.insert(bytes.end(), other.begin(), other.end());
             EXPECT_TRUE(files::write_all_atomic(spl, bytes.data(), bytes.size()));
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window->events.clear();
        const uint32_t id = submit("P", "Spoiled");
        // Each case spoils the spool file of the job it has just submitted.
        c.spoil(sp::job_spool_file("P", id));
        tick();
        if (c.cancelled) {
            EXPECT_THAT(window->events, ElementsAre("hide preview"));
            EXPECT_THAT(queued("P"), IsEmpty());
        } else {
            EXPECT_THAT(window->events, ElementsAre("preview " + std::to_string(id), "hide preview"));
            EXPECT_THAT(queued("P"), ElementsAre(id));
            // The job that stayed is cancelled so the next case starts with an empty queue.
            cancel("P", id);
        }
    }
}

// The preview handler cancels each job, so the loop moves on from A to B. The preview is hidden
// once, at the end.
TEST_F(InteractiveRoadTest, PreviewsEachJobThatItsPreviewHandles) {
    const uint32_t a = submit("P", "A"), b = submit("P", "B");
    window->on_preview = [](uint32_t job) { cancel("P", job); };
    tick();
    EXPECT_THAT(window->events,
                ElementsAre("preview " + std::to_string(a), "preview " + std::to_string(b), "hide preview"));
    EXPECT_TRUE(window->timer_enabled);
}

TEST_F(InteractiveRoadTest, JobLeftInTheQueueEndsTheLoopUntilTheNextTick) {
    // No preview handler is set, so A stays in the queue and the loop stops before reaching B.
    const uint32_t a = submit("P", "A");
    submit("P", "B");
    tick();  // the preview stand-in leaves the job
    EXPECT_THAT(window->events, ElementsAre("preview " + std::to_string(a), "hide preview"));
    EXPECT_EQ(queued("P").size(), 2u);
}

TEST_F(InteractiveRoadTest, SpoolingJobIsSkippedAndTheLoopEnds) {
    sp::JobSubmission job;
    job.printer = "P";
    job.document = "Still writing";
    // The writer is kept open, so its job is still spooling. The tick previews neither it nor the
    // job behind it.
    auto writer = sp::EmfJobWriter::start(job);
    ASSERT_TRUE(writer);
    submit("P", "Behind");
    tick();
    EXPECT_THAT(window->events, ElementsAre("hide preview"));
    EXPECT_EQ(queued("P").size(), 2u);
    EXPECT_TRUE(window->timer_enabled);
}

// A recording dravink.pdf: counts creations and printfolder calls.
int g_created = 0, g_printed = 0;
// Each instance created raises g_created, and each printfolder call raises g_printed, so a test
// can compare how often the object is made with how often it prints.
class RecordingDravink : public com::Dispatch<RecordingDravink> {
public:
    RecordingDravink() { ++g_created; }
    com::Result printfolder(com::Args&) {
        ++g_printed;
        return com::Variant();
    }
    static std::span<const com::Member<RecordingDravink>> com_members() {
        static const com::Member<RecordingDravink> m[] = {com::method("printfolder", &RecordingDravink::printfolder)};
        return m;
    }
};
// Class id under which the recording object is registered for this process as dravink.pdf.
const char* kRecordingDravink = "{5D1C6A52-7E0B-4C41-9A55-2C4F1B0E7A11}";

TEST_F(TimerTest, AutomaticPrintingFolderHandsPdfFilesToDravink) {
    ASSERT_EQ(com::register_process_class(com::class_entry<RecordingDravink>("dravink.pdf", kRecordingDravink)),
              com::S_OK);
    struct Case {
        const char* file;
        const char* dravinkfolder;
        int printed;
    } cases[] = {{"Report.PDF", "", 1}, {"report.txt", "", 0}, {"Report.PDF", "C:\\Elsewhere\\", 0}};
    const std::string folder = kInstall + "dravink\\";
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " / " + c.dravinkfolder);
        // The folder is removed so that the first tick has to create it again.
        std::filesystem::remove_all(host(folder));
        set("dravinkfolder", c.dravinkfolder);
        g_created = g_printed = 0;
        window->visible = true;
        tick();  // makes the folder
        // A file is written only when the default folder is in use.
        if (!*c.dravinkfolder) {
            ASSERT_TRUE(files::write_all_atomic(folder + c.file, "%PDF-1.4"));
        }
        tick();
        EXPECT_EQ(g_printed, c.printed);
        EXPECT_EQ(g_created, c.printed);
    }
    com::revoke_process_class(kRecordingDravink);
}

// The real dravink.pdf, printing through a stand-in of the PDF processing
// library that reports every file printed: the PDF leaves the folder.
class StandInQuickPdf : public com::Dispatch<StandInQuickPdf> {
public:
    // Every method mapped to ok answers 1, and both printer-name queries answer "P".
    com::Result ok(com::Args&) { return 1; }
    com::Result text(com::Args&) { return std::string("P"); }
    static std::span<const com::Member<StandInQuickPdf>> com_members() {
        static const com::Member<StandInQuickPdf> m[] = {
            com::method("LoadFromHandle", &StandInQuickPdf::ok, 1),
            com::method("GetDefaultPrinterName", &StandInQuickPdf::text),
            com::method("GetPrinterNames", &StandInQuickPdf::text),
            com::method("PrintOptions", &StandInQuickPdf::ok, 3),
            com::method("PageCount", &StandInQuickPdf::ok),
            com::method("PrintDocument", &StandInQuickPdf::ok, 4),
        };
        return m;
    }
};
const char* kStandInQuickPdf = "{5D1C6A52-7E0B-4C41-9A55-2C4F1B0E7A12}";

TEST_F(TimerTest, PdfInTheAutomaticPrintingFolderIsPrintedAndGone) {
    install_library("dravink.dll");
    ASSERT_EQ(com::register_process_class(com::class_entry<StandInQuickPdf>("iSED.QuickPDF", kStandInQuickPdf)),
              com::S_OK);
    const std::string folder = kInstall + "dravink\\";
    std::filesystem::create_directories(host(folder));
    ASSERT_TRUE(files::write_all_atomic(folder + "Report.PDF", "%PDF-1.4"));
    ASSERT_TRUE(files::write_all_atomic(folder + "notes.txt", "kept"));
    // One tick prints the PDF and removes it, while the text file is left in the folder.
    tick();
    EXPECT_FALSE(files::FileExists(folder + "Report.PDF"));
    EXPECT_TRUE(files::FileExists(folder + "notes.txt"));
    com::revoke_process_class(kStandInQuickPdf);
}

}  // namespace
}  // namespace creator_test
