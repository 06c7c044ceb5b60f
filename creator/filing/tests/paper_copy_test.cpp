// The paper copy of a job on the automatic road: one asked for that does
// not go out is told once per job, also when the job is converted again.
// (That it goes out once, whatever run is killed on the way, the road's
// test of kills at each step of a filing shows.)
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "creator/filing/tests/filing_fixture.h"
#include "platform/spooler/spooler.h"

namespace creator_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

using PaperCopyTest = FilingTest;

// A copy asked for with no printer to take it, or on a printer that does
// not take it, is told once in the log and with a warning in the
// Application event log, by the run that converted the job first (killed
// right after); the next run converts the job again, files it, and tells
// nothing more. Nothing is printed on the suite's own printer.
TEST_F(PaperCopyTest, APaperCopyThatDoesNotGoOutIsToldOncePerJob) {
    struct Case {
        const char* name;
        const char* hardcopy;  // the printer named for the copy
        const char* cause;
    } cases[] = {
        {"only the suite's own printer is there", "", "no printer but the suite's own (P) is there to take it"},
        {"the printer named is the suite's own", "p", "no printer but the suite's own (P) is there to take it"},
        {"the printer named does not take it", "Gone Printer",
         "Gone Printer did not print it: the printer Gone Printer did not take the job"},
    };
    ASSERT_TRUE(sp::SetDefaultPrinter("P"));
    set("printer\\P\\hardcopyenabled", "1");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set("printer\\P\\hardcopy", c.hardcopy);
        const uint32_t id = submit_job("clerk", "Copied");
        const std::string job = "job " + std::to_string(id);
        g_kill_marker = job + " converted into ";
        killed_run();
        if (HasFatalFailure()) return;
        window->ensure_loaded();
        window->reload_all();
        pass();

        EXPECT_THAT(queued("P"), IsEmpty());
        EXPECT_EQ(conversions_of(id), 2u);
        const std::string told = job + ": its paper copy was not printed: " + c.cause;
        EXPECT_EQ(count_of(debug_log(), told), 1u) << debug_log();
        EXPECT_THAT(warnings_for(id),
                    ElementsAre("Nuvexa PDF printed no paper copy of " + job + " on P: " + std::string(c.cause)));
    }
}

}  // namespace
}  // namespace creator_test
