// Jobs whose pages are small but cost far more to draw than their size
// suggests (bitmaps of tens of millions of pixels, a long clip saved over
// and over) are drawn within the drawing's budget: the automatic road files
// them and the job behind them in its first pass, and the log says where
// bitmaps were reduced or left out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "creator/filing/tests/filing_fixture.h"
#include "platform/files/files.h"
#include "platform/gdi/emf_writer.h"

namespace creator_test {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

TEST_F(FilingTest, CostlyPagesAreFiledWithTheJobBehindThemInTheFirstPass) {
    set_dword("nosort", 1);
    std::filesystem::create_directories(host(kOut));
    const uint32_t bitmaps = submit_job("clerk", "Bitmaps", {platform::gdi::huge_bitmaps_page(40)});
    const uint32_t saves = submit_job("clerk", "Saves", {platform::gdi::saved_clips_page(256, 100'000)});
    const uint32_t plain = submit_job("clerk", "Plain");
    ASSERT_TRUE(bitmaps && saves && plain);
    load_window();
    std::string printer = "P";
    window->batchmode(printer);
    EXPECT_THAT(queued("P"), IsEmpty());
    for (const char* name : {"Bitmaps", "Saves", "Plain"})
        EXPECT_TRUE(platform::files::FileExists(kOut + name + ".pdf")) << name;
    EXPECT_THAT(debug_log(), HasSubstr(": page 1: its 40 bitmaps hold 2399401000 pixels (the largest 59985025), "
                                       "beyond the budget of 40000000 a page and 36000000 a bitmap: some are drawn "
                                       "at a reduced size or left out"));
}

}  // namespace
}  // namespace creator_test
