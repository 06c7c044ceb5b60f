#include <gtest/gtest.h>

#include <string>

#include "platform/files/files.h"
#include "platform/gdi/tests/damaged_emf.h"
#include "platform/gdi/tests/gdi_test_util.h"
#include "platform/testing/machine_test.h"

namespace {

using namespace gdi_test;
using namespace std::string_literals;
namespace files = platform::files;

class PictureTest : public platform::testing::MachineTest {};

TEST_F(PictureTest, LoadsAMetafileWithItsFrameSize) {
    EmfWriter w(27940, 21590, 300, "App\0Letter landscape\0\0"s);  // Letter, landscape
    select_fill(w, RGB(0, 0, 255));
    w.rectangle({0, 0, 3300, 2550});
    const auto bytes = w.finish();
    ASSERT_TRUE(files::write_all_atomic("C:\\page.emf", bytes.data(), bytes.size()));

    Picture p;
    ASSERT_TRUE(p.load_file("c:\\PAGE.EMF"));
    EXPECT_EQ(p.width(), 27940);
    EXPECT_EQ(p.height(), 21590);
    auto img = p.render(110, 85);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width, 110);
    EXPECT_EQ(rgb_at(*img, 55, 42), kBlue);
    EXPECT_EQ(GetEnhMetaFileDescription("C:\\page.emf"), "App\0Letter landscape\0\0"s);
}

TEST_F(PictureTest, UnreadableFilesLeaveAnEmptyPicture) {
    ASSERT_TRUE(files::write_all_atomic("C:\\text.emf", "not a metafile at all, just some text"));
    Picture p;
    EXPECT_TRUE(p.load_bytes(page([](EmfWriter&) {})));
    for (const char* path : {"C:\\missing.emf", "C:\\text.emf"}) {
        EXPECT_FALSE(p.load_file(path)) << path;
        EXPECT_TRUE(p.empty());
        EXPECT_EQ(p.width(), 0);
        EXPECT_FALSE(p.render(10, 10));
    }
    EXPECT_EQ(GetEnhMetaFileDescription("C:\\missing.emf"), "");
}

TEST_F(PictureTest, RendersOntoWhiteOrOntoATransparentImage) {
    Picture p;
    ASSERT_TRUE(p.load_bytes(page([](EmfWriter& w) {
        select_fill(w, RGB(0, 0, 255));
        w.rectangle({0, 0, 100, 100});  // the upper left corner only
    })));
    const auto white = p.render(100, 100);
    const auto clear = p.render(100, 100, nullptr, true);
    ASSERT_TRUE(white && clear);
    EXPECT_EQ(rgb_at(*clear, 0, 0), kBlue);
    EXPECT_EQ(clear->pixel(0, 0) >> 24, 0xFFu);
    // Where the picture draws nothing: white, or nothing at all.
    EXPECT_EQ(white->pixel(90, 90), 0xFFFFFFFFu);
    EXPECT_EQ(clear->pixel(90, 90), 0u);
}

// A picture is shown whole or not at all: one whose play stops (a state
// saved beyond the 100,000 kept, restored) or whose metafile is cut short
// gives no image and says why; the same page just within the limit is
// drawn.
TEST_F(PictureTest, APictureThatCannotBeDrawnWholeGivesNoImageAndSaysWhy) {
    namespace dmg = platform::gdi::testing;
    std::vector<uint8_t> cut = dmg::lines_page(40);
    cut.resize(cut.size() / 2);
    struct Case {
        const char* name;
        std::vector<uint8_t> page;
        std::string why;  // "" when drawn
    } cases[] = {
        {"100,000 states saved, the last restored", dmg::saved_states_page(100'000), ""},
        {"100,001 states saved, the last restored", dmg::saved_states_page(100'001),
         "records: more than 100000 saved states"},
        {"a page cut in half", cut, "the metafile is damaged: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Picture p;
        ASSERT_TRUE(p.load_bytes(c.page));
        PlayStats st;
        std::string why = "unset";
        const auto img = p.render(60, 80, &st, false, &why);
        EXPECT_EQ(img.has_value(), c.why.empty()) << why;
        if (c.why.empty()) {
            EXPECT_EQ(why, "");
            EXPECT_EQ(rgb_at(*img, 30, 40), kBlue);  // the state saved 100,000th, restored
        } else {
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
        }
    }
}

}  // namespace
