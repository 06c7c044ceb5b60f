/*
 * These tests cover the preview form's two separate jobs: measuring a page and holding its
 * picture. get_dpi reads only a metafile's frame and overwrites ten size fields with values
 * rounded half to even. Examples are 595 points for 210 mm, and 8 inches for 8.5. An unreadable or
 * missing file resets every field to zero. load_image and unload_image fill and empty the held
 * picture without measuring anything, and get_dpi leaves no picture behind.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "folvane/previewform.h"
#include "platform/files/files.h"
#include "platform/gdi/emf_writer.h"
#include "platform/testing/machine_test.h"

namespace {

namespace gdi = platform::gdi;
namespace files = platform::files;

class PreviewFormTest : public platform::testing::MachineTest {
protected:
    // A page of the given frame (0.01 mm) written to a file; returns its path.
    std::string page(const std::string& path, int32_t w, int32_t h, bool spooler_tail = false) {
        // The frame is given in hundredths of a millimetre. One drawing record is enough for a
        // valid page.
        gdi::EmfWriter e(w, h, 600);
        e.move_to(0, 0);
        auto bytes = e.finish();
        // Sixteen bytes of trailing records follow the metafile's end, as on a spooled page.
        // Measuring must still read the frame.
        if (spooler_tail) bytes.insert(bytes.end(), {0x0D, 0, 0, 0, 8, 0, 0, 0, 0x0E, 0, 0, 0, 8, 0, 0, 0});
        EXPECT_TRUE(files::write_all_atomic(path, bytes.data(), bytes.size()));
        return path;
    }
};

using Measures = std::array<int32_t, 10>;
Measures measures(const folvane::previewform& f) {
    // The order matches the expected arrays in the cases: points, dots, inches, millimetres, then
    // twips, each as x and y.
    return {f.xpoint, f.ypoint, f.xdot, f.ydot, f.xinch, f.yinch, f.xmm, f.ymm, f.xtwip, f.ytwip};
}

TEST_F(PreviewFormTest, MeasuresPagesFromTheirFrame) {
    ASSERT_TRUE(files::write_all_atomic("C:\\text.emf", "this is no picture"));
    struct Case {
        const char* name;
        std::string path;
        Measures expect;  // xpoint ypoint xdot ydot xinch yinch xmm ymm xtwip ytwip
    };
    // Points and dots agree, and twips are points times 20, for example 595 × 20 = 11900. The wide
    // case is 3619.5 mm, which must round to 3620, and 142.5 inches, which must round to 142.
    const std::vector<Case> cases = {
        {"A4", page("C:\\a4.emf", 21000, 29700), {595, 842, 595, 842, 8, 12, 210, 297, 11900, 16840}},
        {"Letter: 8.5 inches round to 8", page("C:\\letter.emf", 21590, 27940),
         {612, 792, 612, 792, 8, 11, 216, 279, 12240, 15840}},
        {"A4 landscape", page("C:\\land.emf", 29700, 21000), {842, 595, 842, 595, 12, 8, 297, 210, 16840, 11900}},
        {"halves to the even number", page("C:\\half.emf", 3810, 1270), {108, 36, 108, 36, 2, 0, 38, 13, 2160, 720}},
        {"a half millimetre that floating point would miss", page("C:\\wide.emf", 361950, 21000),
         {10260, 595, 10260, 595, 142, 8, 3620, 210, 205200, 11900}},
        {"a spooled page with the spooler's records after it", page("C:\\p.nvx", 21000, 29700, true),
         {595, 842, 595, 842, 8, 12, 210, 297, 11900, 16840}},
        {"unreadable file", "C:\\text.emf", {}},
        {"missing file", "C:\\missing.emf", {}},
    };
    folvane::previewform form;
    EXPECT_EQ(measures(form), Measures{});
    EXPECT_STREQ(folvane::previewform::caption, "EMF Viewer");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        form.get_dpi(c.path);  // each call follows the one before: only this file counts
        EXPECT_EQ(measures(form), c.expect);
        // Measuring never loads the picture.
        EXPECT_TRUE(form.emf().empty());
    }
}

TEST_F(PreviewFormTest, LoadAndUnloadTheImage) {
    folvane::previewform form;
    form.load_image(page("C:\\a4.emf", 21000, 29700));
    EXPECT_FALSE(form.emf().empty());
    EXPECT_EQ(form.emf().width(), 21000);
    form.load_image("C:\\missing.emf");
    // A failed load empties the picture held from the previous successful load.
    EXPECT_TRUE(form.emf().empty());
    form.load_image("C:\\a4.emf");
    form.unload_image();
    EXPECT_TRUE(form.emf().empty());
    EXPECT_EQ(form.xpoint, 0);  // loading measures nothing
}

}  // namespace
