// The main window's job list, the record of one job, and the printer and
// paper boxes, on the spooler of a fresh machine.
#include <cmath>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "creator/tests/creator_test.h"
#include "shared/common/regi.h"
#include "shared/printers/printers.h"

namespace creator_test {
namespace {

using ::testing::ElementsAre;

// The fixture adds printer P. owner_of reads a job's user straight from the spooler and returns an
// empty string when the id is not queued.
class JobListTest : public CreatorTest {
protected:
    void SetUp() override {
        CreatorTest::SetUp();
        add_printer("P");
    }
    static std::string owner_of(uint32_t id) {
        CPrinterJobs jobs;
        jobs.DeviceName("P");
        for (const auto& j : jobs)
            if (j->JobId() == id) return j->username();
        return "";
    }
};

// The RAW job is left out, and each line reads "user: document". Listing twice gives the same
// result, so a relist replaces the list instead of appending to it.
TEST_F(JobListTest, ListsTheWinPrintEmfJobsOnlyInQueueOrder) {
    const uint32_t first = submit("P", "Report");
    submit("P", "Raw data", "RAW");
    const uint32_t second = submit("P", "Letter");
    const std::string owner = owner_of(first);
    ASSERT_FALSE(owner.empty());

    for (int listing = 0; listing < 2; ++listing) {
        window->get_jobs("P");
        EXPECT_THAT(window->joblist, ElementsAre(owner + ": Report", owner + ": Letter"));
        EXPECT_THAT(window->job_ids(), ElementsAre(first, second));
        EXPECT_EQ(window->job_count(), 2);
        ASSERT_EQ(window->job_entries().size(), 2u);
        EXPECT_EQ(window->job_entries()[1].jobid, std::to_string(second));
        EXPECT_EQ(window->job_entries()[1].document, "Letter");
        EXPECT_EQ(window->job_entries()[1].username, owner);
    }
    EXPECT_EQ(window->printername, "P");
}

// With nothing to list, the visible list and the count are empty, but ids and entries still hold
// one placeholder element whose id is 0.
TEST_F(JobListTest, NoQualifyingJobLeavesOneEmptyElement) {
    submit("P", "Raw data", "RAW");
    window->get_jobs("P");
    EXPECT_TRUE(window->joblist.empty());
    EXPECT_EQ(window->job_count(), 0);
    EXPECT_THAT(window->job_ids(), ElementsAre(0u));
    EXPECT_EQ(window->job_entries().size(), 1u);
}

// false makes a printer that is not paused, unlike the default. The first listing pauses it and
// takes it offline.
TEST_F(JobListTest, FirstListingPausesAndTakesOfflineARunningPrinter) {
    add_printer("Running", false);
    ASSERT_FALSE(printer_status("Running") & sp::PRINTER_STATUS_PAUSED);
    window->get_jobs("Running");
    EXPECT_TRUE(printer_status("Running") & sp::PRINTER_STATUS_PAUSED);
    EXPECT_TRUE(printer_status("Running") & sp::PRINTER_STATUS_OFFLINE);

    // A paused printer is not touched.
    const uint32_t before = printer_status("P");
    window->get_jobs("P");
    EXPECT_EQ(printer_status("P"), before);
}

// An empty name falls back to kNuvexa.
TEST_F(JobListTest, EmptyPrinterNameListsTheWatchedPrinter) {
    window->get_jobs("");
    EXPECT_EQ(window->printername, kNuvexa);
}

// submitted counts days, so multiplied by 86400 it must give whole seconds. Page sizes are ten
// times the DevMode values: 2100 gives 21000 and 2970 gives 29700.
TEST_F(JobListTest, JobRecordDescribesTheJobAndUpdatesTheJobFacts) {
    sp::DevMode dm;
    dm.dmOrientation = 2;
    dm.dmPaperSize = 9;
    dm.dmPaperWidth = 2100;
    dm.dmPaperLength = 2970;
    dm.dmPrintQuality = 600;
    submit("P", "Other");
    const uint32_t id = submit("P", "Quarterly.docx", "", dm);
    std::string printer = "P", jobid = std::to_string(id);

    const creator::DocuInfo d = window->get_job_infos(printer, jobid);
    EXPECT_EQ(d.username, owner_of(id));
    EXPECT_EQ(d.document, "Quarterly.docx");
    EXPECT_EQ(d.extra1, "Quarterly.docx");
    EXPECT_EQ(d.extra2, "Quarterly.docx");
    EXPECT_EQ(d.printername, "P");
    EXPECT_FALSE(d.machinename.empty());
    ASSERT_GT(d.submitted, 40000.0);
    const double seconds = d.submitted * 86400.0;
    EXPECT_NEAR(seconds, std::round(seconds), 1e-3) << "whole seconds";
    EXPECT_EQ(window->last_docuinfo(), d);
    EXPECT_EQ(window->username, d.username);
    EXPECT_EQ(window->jobname, "Quarterly.docx");
    EXPECT_EQ(window->oriantation, 2);
    EXPECT_EQ(window->jobpagesize, 9);
    EXPECT_EQ(window->page_width(), 21000);
    EXPECT_EQ(window->page_height(), 29700);

    EXPECT_EQ(window->get_job_dpi("P", jobid), "600");
}

// The gone id is 100 past the queued job. Its lookup returns an empty record and dpi "0", and the
// facts of the previous job stay in place.
TEST_F(JobListTest, GoneJobGivesAnEmptyRecordAndResolutionZero) {
    const uint32_t id = submit("P", "Kept");
    std::string printer = "P", jobid = std::to_string(id), gone = std::to_string(id + 100);
    const creator::DocuInfo kept = window->get_job_infos(printer, jobid);

    EXPECT_EQ(window->get_job_infos(printer, gone), creator::DocuInfo{});
    EXPECT_EQ(window->get_job_dpi("P", gone), "0");
    EXPECT_EQ(window->last_docuinfo(), kept);
    EXPECT_EQ(window->jobname, "Kept");
}

// Twenty entries: "auto" first, "psA4" at index 2 and "psEnv11" last.
TEST_F(JobListTest, PaperBoxListsTheTwentyPaperCodes) {
    window->fill_paperlist();
    ASSERT_EQ(window->paper_items.size(), 20u);
    EXPECT_EQ(window->paper_items[0], "auto");
    EXPECT_EQ(window->paper_items[2], "psA4");
    EXPECT_EQ(window->paper_items[19], "psEnv11");
}

// The stored name is shown even though it is not among the listed printers, and set_printername
// fills an empty argument with that name in place.
TEST_F(JobListTest, PrinterBoxListsEmfPrintersAndShowsTheStoredPrinter) {
    add_printer("Q");
    set("printmonitor", "Not Listed");
    window->fill_pcombo();
    EXPECT_THAT(window->pcombo_items, ::testing::UnorderedElementsAre("P", "Q"));
    EXPECT_EQ(window->pcombo, "Not Listed");
    EXPECT_EQ(window->printername, "Not Listed");

    std::string empty;
    window->set_printername(empty);
    EXPECT_EQ(empty, "Not Listed");
    EXPECT_EQ(window->pcombo, "Not Listed");
}

}  // namespace
}  // namespace creator_test
