// Jobs whose pages are small but cost far more to draw than their size
// suggests (bitmaps of tens of millions of pixels, a long clip saved over
// and over, a page scanned at 600 dpi) are drawn within the drawing's
// budget: the automatic road files them and the job behind them in its
// first pass, and the log says where bitmaps were reduced. A page the
// player still stops on is damaged: its job stays queued, passed over.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "creator/filing/tests/filing_fixture.h"
#include "platform/files/files.h"
#include "platform/gdi/emf_writer.h"
#include "platform/gdi/tests/damaged_emf.h"

namespace creator_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A page with a line of text and a 1-bit bitmap of 8000 x 8000 pixels (beyond
// the budget of one bitmap) whose bits are cut in half.
std::vector<uint8_t> cut_scan_page() {
    platform::gdi::EmfWriter w(21000, 29700, 600);
    w.text_out(600, 600, "A scan cut short");
    std::vector<uint8_t> info(48, 0);  // the header, then black and white
    auto put = [&](size_t at, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) info[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put(0, 40, 4), put(4, 8000, 4), put(8, 8000, 4), put(12, 1, 2), put(14, 1, 2), put(44, 0xFFFFFF, 4);
    const platform::gdi::Dib dib{info, std::vector<uint8_t>(1000 * 8000 / 2, 0x55)};
    w.stretch_dibits(0, 1000, 4000, 4000, dib);
    return w.finish();
}

TEST_F(FilingTest, CostlyPagesAreFiledWithTheJobBehindThemInTheFirstPass) {
    set_dword("nosort", 1);
    std::filesystem::create_directories(host(kOut));
    const uint32_t bitmaps = submit_job("clerk", "Bitmaps", {platform::gdi::huge_bitmaps_page(40)});
    const uint32_t saves = submit_job("clerk", "Saves", {platform::gdi::saved_clips_page(256, 100'000)});
    const uint32_t scan = submit_job("clerk", "Scan", {platform::gdi::scanned_page()});
    const uint32_t stops = submit_job("clerk", "Stops", {platform::gdi::testing::endless_dashes_page()});
    const uint32_t cut = submit_job("clerk", "Cut", {cut_scan_page()});
    const uint32_t plain = submit_job("clerk", "Plain");
    ASSERT_TRUE(bitmaps && saves && scan && stops && cut && plain);
    load_window();
    std::string printer = "P";
    window->batchmode(printer);
    EXPECT_THAT(queued("P"), ElementsAre(stops));
    for (const char* name : {"Bitmaps", "Saves", "Scan", "Cut", "Plain"})
        EXPECT_TRUE(platform::files::FileExists(kOut + name + ".pdf")) << name;
    EXPECT_FALSE(platform::files::FileExists(kOut + "Stops.pdf"));
    EXPECT_THAT(debug_log(), HasSubstr(": page 1: its 40 bitmaps hold 2399401000 pixels (the largest 59985025), "
                                       "beyond the budget of 40000000 a page and 36000000 a bitmap: they are drawn "
                                       "at a reduced size"));
    EXPECT_THAT(debug_log(), HasSubstr("job " + std::to_string(stops) +
                                       " not converted: page 1 is damaged: playing stopped after "));
    // The bitmap whose data is cut short is left out as malformed, and said so.
    EXPECT_THAT(debug_log(), HasSubstr(": page 1: 1 malformed record left out: EMR_STRETCHDIBITS (1)"));
}

}  // namespace
}  // namespace creator_test
