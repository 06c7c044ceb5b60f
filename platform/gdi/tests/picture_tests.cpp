#include <gtest/gtest.h>

#include <string>

#include "platform/files/files.h"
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

}  // namespace
