// winhost emf, run as a program on the test's machine.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/files/files.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/tests/damaged_emf.h"
#include "platform/pdfdraw/tests/pdf_inspect.h"
#include "platform/testing/machine_test.h"

namespace {

using namespace platform;
using gdi::EmfWriter;

class WinhostEmfTest : public platform::testing::MachineTest {
protected:
    std::string winhost(const std::string& args, int* status) {
        return pdf_inspect::run("'" + platform::testing::built_binary("winhost").string() + "' emf " + args + " 2>&1",
                                status);
    }
    // `pdf` of a page of lines and then `page` into C:\out.pdf (made anew):
    // its exit status is 0 and the PDF there when `drawn`, else 1 with
    // `refused` and `cause` in what it said and no PDF.
    void expect_pdf_after_a_good_page(const std::vector<uint8_t>& page, bool drawn, const std::string& refused,
                                      const std::string& cause = "") {
        const std::vector<uint8_t> good = gdi::testing::lines_page(20);
        const std::string out = host("C:\\out.pdf").string();
        std::filesystem::remove(out);
        ASSERT_TRUE(files::write_all_atomic("C:\\good.emf", good.data(), good.size()));
        ASSERT_TRUE(files::write_all_atomic("C:\\page.emf", page.data(), page.size()));
        int status = -1;
        const std::string said = winhost("pdf '" + out + "' 'C:\\good.emf' 'C:\\page.emf'", &status);
        EXPECT_EQ(status, drawn ? 0 : 1) << said;
        EXPECT_EQ(std::filesystem::exists(out), drawn);
        if (!drawn) {
            EXPECT_NE(said.find(refused), std::string::npos) << said;
            EXPECT_NE(said.find(cause), std::string::npos) << said;
        }
    }
};

TEST_F(WinhostEmfTest, InfoPdfAndPngOfGeneratedPages) {
    int status = -1;
    winhost("demo 'C:\\p1.emf' 1 2", &status);
    ASSERT_EQ(status, 0);
    const auto letter = gdi::demo_page(2, 2, 21590, 27940);
    ASSERT_TRUE(files::write_all_atomic("C:\\p2.emf", letter.data(), letter.size()));

    const std::string info = winhost("info 'C:\\p1.emf'", &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(info.find("frame: 0,0 - 21000,29700"), std::string::npos) << info;
    EXPECT_NE(info.find("description: \"Nuvexa PDF\\0Demonstration page 1\\0\\0\""), std::string::npos) << info;
    EXPECT_NE(info.find("unsupported records: 0"), std::string::npos) << info;

    const std::string out = host("C:\\out.pdf").string();
    winhost("pdf '" + out + "' 'C:\\p1.emf' 'C:\\p2.emf'", &status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(pdf_inspect::qpdf_check(out));
    const auto pdf = pdf_inspect::read(out);
    EXPECT_EQ(pdf.sizes, (std::vector<std::pair<int, int>>{{595, 842}, {612, 792}}));
    EXPECT_NE(pdf_inspect::text(out).find("Page 2 of 2"), std::string::npos);

    winhost("png 'C:\\p1.png' 'C:\\p1.emf' --width 210", &status);
    EXPECT_EQ(status, 0);
    auto png = files::read_all("C:\\p1.png");
    ASSERT_TRUE(png && png->size() > 24);
    auto be32 = [&](size_t o) { return ((*png)[o] << 24) | ((*png)[o + 1] << 16) | ((*png)[o + 2] << 8) | (*png)[o + 3]; };
    EXPECT_EQ(be32(16), 210);
    EXPECT_EQ(be32(20), 297);

    winhost("info 'C:\\missing.emf'", &status);
    EXPECT_EQ(status, 1);
    winhost("", &status);
    EXPECT_EQ(status, 2);
}

// A file that is missing, empty or no metafile fails `pdf` as it fails
// `info` and `png`: the reason (with the page, when there are several),
// exit code 1, and no PDF. So does a page whose records end before its
// end-of-file record (cut in half, or zero bytes over its middle); a page
// with a record no player knows is drawn.
TEST_F(WinhostEmfTest, PdfOfUnreadableInputFailsAndWritesNothing) {
    EmfWriter w(2100, 2970, 96);
    w.rectangle({10, 10, 50, 50});
    const std::vector<uint8_t> good = w.finish();
    const std::vector<uint8_t> cut(good.begin(), good.begin() + 60);  // a header cut short
    const std::vector<uint8_t> text = {'%', 'P', 'D', 'F', '-', '1', '.', '4', '\n'};
    auto rectangles = [](bool unknown) {
        EmfWriter r(2100, 2970, 96);
        for (int i = 0; i < 40; ++i) {
            r.rectangle({i, i, 50 + i, 50 + i});
            if (unknown && i == 20) r.record(500, {1, 2, 3});
        }
        return r.finish();
    };
    std::vector<uint8_t> half = rectangles(false), zeroed = half;
    half.resize(half.size() / 2);
    std::fill(zeroed.begin() + zeroed.size() / 2 - 32, zeroed.begin() + zeroed.size() / 2 + 32, 0);
    const std::vector<uint8_t> unknown = rectangles(true);
    ASSERT_TRUE(files::write_all_atomic("C:\\page.emf", good.data(), good.size()));
    ASSERT_TRUE(files::write_all_atomic("C:\\empty.emf", good.data(), 0));
    ASSERT_TRUE(files::write_all_atomic("C:\\cut.emf", cut.data(), cut.size()));
    ASSERT_TRUE(files::write_all_atomic("C:\\text.emf", text.data(), text.size()));
    ASSERT_TRUE(files::write_all_atomic("C:\\half.emf", half.data(), half.size()));
    ASSERT_TRUE(files::write_all_atomic("C:\\zeroed.emf", zeroed.data(), zeroed.size()));
    ASSERT_TRUE(files::write_all_atomic("C:\\unknown.emf", unknown.data(), unknown.size()));
    const std::string out = host("C:\\out.pdf").string();
    struct Case {
        std::string pages;
        std::string says;
    } cases[] = {
        {"'C:\\missing.emf'", "cannot read C:\\missing.emf"},
        {"'C:\\empty.emf'", "C:\\empty.emf is not an enhanced metafile"},
        {"'C:\\cut.emf'", "C:\\cut.emf is not an enhanced metafile"},
        {"'C:\\text.emf'", "C:\\text.emf is not an enhanced metafile"},
        {"'C:\\page.emf' 'C:\\cut.emf' 'C:\\page.emf'", "page 2 (C:\\cut.emf) is not an enhanced metafile"},
        {"'C:\\page.emf' 'C:\\page.emf' 'C:\\missing.emf'", "cannot read page 3 (C:\\missing.emf)"},
        {"'C:\\page.emf' 'C:\\half.emf' 'C:\\page.emf'", "page 2 (C:\\half.emf) is damaged: "},
        {"'C:\\zeroed.emf' 'C:\\page.emf'", "page 1 (C:\\zeroed.emf) is damaged: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pages);
        int status = -1;
        const std::string said = winhost("pdf '" + out + "' " + c.pages, &status);
        EXPECT_EQ(status, 1);
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        EXPECT_FALSE(std::filesystem::exists(out));
        if (c.pages.find(' ') == std::string::npos) {
            winhost("info " + c.pages, &status);
            EXPECT_EQ(status, 1);
            winhost("png 'C:\\out.png' " + c.pages, &status);
            EXPECT_EQ(status, 1);
        }
    }
    int status = -1;
    winhost("pdf '" + out + "' 'C:\\page.emf' 'C:\\unknown.emf'", &status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(pdf_inspect::qpdf_check(out));
}


// A page that lost records to a damaged record size (the walk lands on a
// later record boundary and still reaches its end-of-file record) fails
// `pdf` naming the page; a page holding one record more than its header
// counts, or padding after its end-of-file record that its header's byte
// count covers, is drawn.
TEST_F(WinhostEmfTest, PdfOfAPageThatLostRecordsFailsAndAnUnusualWholeOneIsDrawn) {
    namespace dmg = gdi::testing;
    const std::vector<uint8_t> good = dmg::lines_page();
    struct Case {
        const char* name;
        std::vector<uint8_t> page;
        bool drawn;
    } cases[] = {
        {"a MOVETOEX size that skips 516 records", dmg::skipping(good, 101, 516), false},
        {"size byte 0x10 -> 0x20 (one record swallowed)", dmg::with_size_byte(good, 101, 0, 0x20), false},
        {"SETWINDOWORGEX 16 -> 32 (SETWINDOWEXTEX swallowed)", dmg::with_record_size(dmg::mapped_page(), 2, 32), false},
        {"size byte 0x10 -> 0x18", dmg::with_size_byte(good, 101, 0, 0x18), false},
        {"size byte 0x10 -> 0x30", dmg::with_size_byte(good, 101, 0, 0x30), false},
        {"size byte 0x10 -> 0x90", dmg::with_size_byte(good, 101, 0, 0x90), false},
        {"second size byte 0x00 -> 0x01", dmg::with_size_byte(good, 101, 1, 0x01), false},
        {"one record more than the header counts", dmg::one_record_uncounted(good), true},
        {"padding counted in the header's byte count", dmg::padded(good, 8), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_pdf_after_a_good_page(c.page, c.drawn, "page 2 (C:\\page.emf) is damaged: ");
    }
}

// A page whose playing stops at a limit of the page's budget is not drawn
// short: `pdf` fails naming the page and writes nothing. Pages that cost
// what the budget allows are drawn whole: a long clip changed over and
// over before it draws, or drawn after each change, 20,000 dashed lines.
// A page is drawn as it asks or refused, whatever it holds: the 257th clip
// path cuts what follows, a path of more than 2 million dashes and a
// dashed line far past the page show their dashes, and a page that
// restores a state saved beyond the 100,000 kept is refused saying so.
TEST_F(WinhostEmfTest, PdfOfAPageThePlayerStopsOnFailsAndCostlyPagesWithinTheBudgetAreDrawn) {
    namespace dmg = gdi::testing;
    // Red in the middle of the page, white at the corner of its first eighth.
    const auto red_middle = [](const pdf_inspect::Grey& g) {
        EXPECT_LT(g.at(g.width / 2, g.height / 2), 128);
        EXPECT_GT(g.at(g.width / 8, g.height / 8), 250);
    };
    // Dashes of 300 pixels (10 at 20 dpi), 300 apart, from the page's left
    // edge along rows 2000 and 5000.
    const auto dashed_rows = [](const pdf_inspect::Grey& g) {
        for (const int row : {2000, 5000})
            for (int k = 0; k < 8; ++k) {
                EXPECT_LT(g.at(20 * k + 5, row / 30), 128) << row << ", dash " << k;
                EXPECT_GT(g.at(20 * k + 15, row / 30), 200) << row << ", gap " << k;
            }
    };
    EmfWriter clips(21000, 29700, 600);
    for (int i = 0; i < 257; ++i) {
        const int32_t in = i < 256 ? 0 : 1240;  // the page, then its middle
        clips.begin_path();
        clips.rectangle({in, in * 7 / 5, clips.device_width() - in, clips.device_height() - in * 7 / 5});
        clips.end_path();
        clips.select_clip_path(gdi::RGN_AND);
    }
    clips.select_object(clips.create_brush(gdi::BS_SOLID, gdi::RGB(0xFF, 0, 0)));
    clips.rectangle({0, 0, clips.device_width(), clips.device_height()});
    EmfWriter dashes(21000, 29700, 600);
    dashes.select_object(dashes.ext_create_pen(gdi::PS_GEOMETRIC | gdi::PS_USERSTYLE | gdi::PS_ENDCAP_FLAT, 60, 0, {300, 300}));
    // A line of 8 dashes across the page and 100 of 20,000 dashes each far below it, in one record.
    std::vector<std::vector<gdi::PointL>> lines(101, {{0, 10'000'000}, {12'000'000, 10'000'000}});
    lines[0] = {{0, 2000}, {4800, 2000}};
    dashes.poly_polyline(lines);
    dashes.move_to(0, 5000);
    dashes.line_to(60'000'000, 5000);  // 100,000 dashes, stroked in pieces
    struct Case {
        const char* name;
        std::vector<uint8_t> page;
        bool drawn;
        std::function<void(const pdf_inspect::Grey&)> check;
        const char* cause = "";
    } cases[] = {
        {"30000 clip changes under a clip of 3001 points", gdi::clip_changes_page(), true, red_middle},
        {"30000 clip changes, each drawn", gdi::clip_and_draw_page(), true, red_middle},
        {"20000 dashed lines", gdi::dashed_lines_page(), true, nullptr},
        {"257 clip paths", clips.finish(), true, red_middle},
        {"2 million dashes on a path, a dashed line far past the page", dashes.finish(), true, dashed_rows},
        {"dashes past the page's work", dmg::endless_dashes_page(), false, nullptr,
         "records: dashes and curves took too much work"},
        {"a state saved beyond the 100000 kept, restored", dmg::saved_states_page(), false, nullptr,
         "records: more than 100000 saved states"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_pdf_after_a_good_page(c.page, c.drawn, "page 2: playing stopped after ", c.cause);
        if (!c.check) continue;
        const pdf_inspect::Grey g = pdf_inspect::grey_page(host("C:\\out.pdf"), 2, 20);
        ASSERT_FALSE(g.px.empty());
        c.check(g);
    }
}

// `png` shows a page whole or writes nothing: a page whose playing stops
// (its dashes past the page's work, a state saved beyond the 100,000 kept
// and restored) or whose records are cut short fails with the cause and
// leaves no image; the same page just within the limit is written.
TEST_F(WinhostEmfTest, PngOfAPageThePlayerStopsOnFailsWithTheCauseAndWritesNothing) {
    namespace dmg = gdi::testing;
    std::vector<uint8_t> half = dmg::lines_page();
    half.resize(half.size() / 2);
    struct Case {
        const char* name;
        std::vector<uint8_t> page;
        const char* cause;  // nullptr: written
    } cases[] = {
        {"dashes past the page's work", dmg::endless_dashes_page(),
         "records: dashes and curves took too much work: not drawn whole, nothing written"},
        {"a state saved beyond the 100000 kept, restored", dmg::saved_states_page(),
         "records: more than 100000 saved states: not drawn whole, nothing written"},
        {"100000 states saved, the last restored", dmg::saved_states_page(100'000), nullptr},
        {"a page cut in half", half, "C:\\page.emf is damaged: "},
    };
    const std::string out = host("C:\\page.png").string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(out);
        ASSERT_TRUE(files::write_all_atomic("C:\\page.emf", c.page.data(), c.page.size()));
        int status = -1;
        const std::string said = winhost("png 'C:\\page.png' 'C:\\page.emf' --width 100", &status);
        EXPECT_EQ(status, c.cause ? 1 : 0) << said;
        EXPECT_EQ(std::filesystem::exists(out), !c.cause) << said;
        if (c.cause) {
            EXPECT_NE(said.find(c.cause), std::string::npos) << said;
            EXPECT_NE(said.find("C:\\page.emf"), std::string::npos) << said;
        }
    }
}

// A page scanned on A3 at 600 dpi (a 1-bit bitmap of 7016 x 9921 pixels,
// its data all there) is drawn, reduced to the page's budget: its stripes
// show where they belong.
TEST_F(WinhostEmfTest, PdfOfAScannedA3PageShowsItsStripes) {
    const std::vector<uint8_t> scan = gdi::scanned_page();
    ASSERT_TRUE(files::write_all_atomic("C:\\scan.emf", scan.data(), scan.size()));
    const std::string out = host("C:\\scan.pdf").string();
    int status = -1;
    const std::string said = winhost("pdf '" + out + "' 'C:\\scan.emf'", &status);
    ASSERT_EQ(status, 0) << said;
    EXPECT_EQ(pdf_inspect::read(out).sizes, (std::vector<std::pair<int, int>>{{842, 1191}}));
    const pdf_inspect::Grey g = pdf_inspect::grey_page(out, 1, 20);
    ASSERT_FALSE(g.px.empty());
    // Bands of 600 of the page's 9921 rows, black from the top.
    for (int band = 0; band < 16; ++band) {
        const int y = static_cast<int>((band * 600 + 300) * double(g.height) / 9921);
        EXPECT_EQ(g.at(g.width / 2, y) < 128, band % 2 == 0) << "band " << band;
    }
}

// A photo beside an odd bitmap keeps its size in the PDF: beside a valid
// 1-bit bitmap of 32 x 1,300,000 pixels (drawn reduced to one image's
// height) or beside a header claiming 2,000,000 x 100 pixels over 64 bytes
// of data (left out, and said so); a PNG image of 7000 x 7000 pixels, beyond
// one bitmap's budget, is drawn reduced.
TEST_F(WinhostEmfTest, PdfOfAPhotoBesideAnOddBitmapKeepsThePhoto) {
    std::vector<uint32_t> px(2000 * 2000, 0x3070B0);
    const gdi::Dib photo = gdi::make_jpeg_dib(2000, 2000, px);
    const gdi::Dib tall = gdi::make_mono_dib(32, 1'300'000, 0);
    const gdi::Dib bogus = gdi::testing::claiming(2'000'000, 100);
    const gdi::Dib png = gdi::make_png_dib(7000, 7000, [](int, int y) { return y % 200 < 100 ? 0u : 0xFFFFFFu; });
    auto page = [](std::vector<const gdi::Dib*> dibs) {
        EmfWriter w(21000, 29700, 600);
        for (size_t i = 0; i < dibs.size(); ++i)
            w.stretch_dibits(static_cast<int32_t>(i) * 2400, 0, 2400, 2400, *dibs[i]);
        return w.finish();
    };
    const std::string malformed = "page 1: 1 malformed record left out: EMR_STRETCHDIBITS (1)";
    struct Case {
        const char* name;
        std::vector<uint8_t> page;
        std::vector<std::pair<int, int>> images;
        bool left_out;
    } cases[] = {
        {"a photo beside 32 x 1,300,000", page({&photo, &tall}), {{2000, 2000}, {1, 32500}}, false},
        {"a photo beside a header claiming 2,000,000 x 100", page({&photo, &bogus}), {{2000, 2000}}, true},
        {"a PNG image of 7000 x 7000", page({&png}), {{3500, 3500}}, false},
    };
    const std::string out = host("C:\\out.pdf").string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(out);
        ASSERT_TRUE(files::write_all_atomic("C:\\page.emf", c.page.data(), c.page.size()));
        int status = -1;
        const std::string said = winhost("pdf '" + out + "' 'C:\\page.emf'", &status);
        EXPECT_EQ(status, 0) << said;
        EXPECT_EQ(said.find(malformed) != std::string::npos, c.left_out) << said;
        EXPECT_EQ(pdf_inspect::image_sizes(out, 1), c.images);
    }
}

}  // namespace
