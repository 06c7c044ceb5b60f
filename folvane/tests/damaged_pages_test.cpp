// The engine's verdict on damaged pages, without help from its callers: a
// job whose page lost records to a damaged record size (a single one
// included), or whose spool file was cut, converts to nothing (False, no
// PDF, the page named); a page that holds one record
// more than its header counts, or padding after its end-of-file record that
// its header's byte count covers, converts whole.
#include <gtest/gtest.h>

#include <functional>

#include "folvane/tests/real_engine_test.h"
#include "platform/files/files.h"
#include "platform/gdi/tests/damaged_emf.h"

namespace {

using namespace folvane_tests;
namespace com = platform::com;
namespace sp = platform::spooler;
namespace files = platform::files;
namespace dmg = platform::gdi::testing;

using EngineDamageTest = RealEngineTest;

// The second of three pages of lines changed by `change`; record 101 is a
// MOVETOEX of 16 bytes among MOVETOEX and LINETO records of 16 bytes.
TEST_F(EngineDamageTest, APageThatLostRecordsFailsTheRunAndAnUnusualWholeOneConverts) {
    struct Case {
        const char* name;
        std::function<Bytes(Bytes)> change;
        bool converts;
    };
    const Case cases[] = {
        {"a MOVETOEX size that skips 516 records", [](Bytes b) { return dmg::skipping(std::move(b), 101, 516); },
         false},
        {"size byte 0x10 -> 0x11 (not a multiple of four)",
         [](Bytes b) { return dmg::with_size_byte(std::move(b), 101, 0, 0x11); }, false},
        {"size byte 0x10 -> 0x18 (lands inside a record)",
         [](Bytes b) { return dmg::with_size_byte(std::move(b), 101, 0, 0x18); }, false},
        {"size byte 0x10 -> 0x20 (swallows one record)",
         [](Bytes b) { return dmg::with_size_byte(std::move(b), 101, 0, 0x20); }, false},
        {"a mapped page's SETWINDOWORGEX 16 -> 32 (swallows SETWINDOWEXTEX)",
         [](Bytes) { return dmg::with_record_size(dmg::mapped_page(), 2, 32); }, false},
        {"size byte 0x10 -> 0x30 (skips two records)",
         [](Bytes b) { return dmg::with_size_byte(std::move(b), 101, 0, 0x30); }, false},
        {"size byte 0x10 -> 0x50 (skips four records)",
         [](Bytes b) { return dmg::with_size_byte(std::move(b), 101, 0, 0x50); }, false},
        {"size byte 0x10 -> 0x90 (skips eight records)",
         [](Bytes b) { return dmg::with_size_byte(std::move(b), 101, 0, 0x90); }, false},
        {"size byte 0x10 -> 0x00", [](Bytes b) { return dmg::with_size_byte(std::move(b), 101, 0, 0x00); }, false},
        {"second size byte 0x00 -> 0x01 (skips sixteen records)",
         [](Bytes b) { return dmg::with_size_byte(std::move(b), 101, 1, 0x01); }, false},
        {"third size byte 0x00 -> 0x01 (past the page)",
         [](Bytes b) { return dmg::with_size_byte(std::move(b), 101, 2, 0x01); }, false},
        {"one record more than the header counts", [](Bytes b) { return dmg::one_record_uncounted(std::move(b)); },
         true},
        {"padding after the end-of-file record in the header's count",
         [](Bytes b) { return dmg::padded(std::move(b), 8); }, true},
        {"unchanged", [](Bytes b) { return b; }, true},
    };
    com::ObjectRef pdf = engine();
    ASSERT_TRUE(pdf);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t job = submit({dmg::lines_page(), c.change(dmg::lines_page()), dmg::lines_page()});
        const std::string out = "C:\\out\\damaged" + std::to_string(++n) + ".pdf";
        EXPECT_EQ(convert(pdf, job, out), c.converts);
        EXPECT_EQ(exists(out), c.converts);
        const std::string damaged = pdf.call("get_damaged").value.str();
        EXPECT_EQ(damaged.rfind("page 2 is damaged: ", 0) == 0, !c.converts) << damaged;
        if (c.converts) {
            const std::string info = run_tool("pdfinfo " + quoted(host_path(out)));
            EXPECT_NE(info.find("Pages:           3"), std::string::npos) << info;
        }
    }
}

// A spool file cut after it was written: at a record boundary inside the
// last page (its end-of-file record lost), or 12 bytes into the end-of-page
// record after page 1 of 3 (pages 2 and 3 lost with the rest of it).
TEST_F(EngineDamageTest, ACutSpoolFileFailsTheRun) {
    struct Case {
        const char* name;
        std::function<size_t(const std::vector<sp::SpoolPage>&, const Bytes& last)> cut_at;
    };
    const Case cases[] = {
        {"before the last page's end-of-file record",
         [](const std::vector<sp::SpoolPage>& pages, const Bytes& last) {
             const auto records = platform::gdi::EmfFile::parse(last).records();
             return static_cast<size_t>(pages.back().offset) + records.back().offset;
         }},
        {"12 bytes into the end-of-page record after page 1",
         [](const std::vector<sp::SpoolPage>& pages, const Bytes&) {
             return static_cast<size_t>(pages.front().offset) + pages.front().size + 12;
         }},
    };
    com::ObjectRef pdf = engine();
    ASSERT_TRUE(pdf);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes last = dmg::lines_page(50);
        const uint32_t job = submit({dmg::lines_page(50), dmg::lines_page(50), last});
        const std::string spl = sp::job_spool_file(kSuitePrinter, job);
        auto bytes = files::read_all(spl);
        ASSERT_TRUE(bytes);
        const auto pages = sp::job_pages(kSuitePrinter, job);
        ASSERT_EQ(pages.size(), 3u);
        bytes->resize(c.cut_at(pages, last));
        ASSERT_TRUE(files::write_all_atomic(spl, bytes->data(), bytes->size()));
        EXPECT_FALSE(convert(pdf, job, "C:\\out\\cut.pdf"));
        EXPECT_FALSE(exists("C:\\out\\cut.pdf"));
    }
}

// A page the player stops on (more work than a page's budget allows, or a
// state restored that it could not keep) is damaged like any other, the
// first one too: the run fails naming the page and why (the text that has
// creator pass the job over), and writes no PDF. A page that changes a
// long clip 30,000 times before it draws is drawn whole.
TEST_F(EngineDamageTest, APageThePlayerStopsOnFailsTheRunAndALongClipChangedOftenConverts) {
    com::ObjectRef pdf = engine();
    ASSERT_TRUE(pdf);
    const struct {
        std::vector<Bytes> pages;
        const char* damage;
        const char* cause;
    } cases[] = {
        {{dmg::endless_dashes_page(), dmg::lines_page(20)}, "page 1 is damaged: playing stopped after ",
         "records: dashes and curves took too much work"},
        {{dmg::lines_page(20), dmg::endless_dashes_page(), dmg::lines_page(20)},
         "page 2 is damaged: playing stopped after ", "records: dashes and curves took too much work"},
        {{dmg::lines_page(20), dmg::saved_states_page()}, "page 2 is damaged: playing stopped after ",
         "records: more than 100000 saved states"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.pages.size()) + " pages, " + c.damage + c.cause);
        const uint32_t stops = submit(c.pages);
        EXPECT_FALSE(convert(pdf, stops, "C:\\out\\stops.pdf"));
        EXPECT_FALSE(exists("C:\\out\\stops.pdf"));
        const std::string damaged = pdf.call("get_damaged").value.str();
        EXPECT_EQ(damaged.rfind(c.damage, 0), 0u) << damaged;
        EXPECT_NE(damaged.find(c.cause), std::string::npos) << damaged;
    }

    const uint32_t clips = submit({platform::gdi::clip_changes_page()});
    EXPECT_TRUE(convert(pdf, clips, "C:\\out\\clips.pdf"));
    EXPECT_EQ(pdf.call("get_damaged").value.str(), "");
}

// A page whose header counts more bytes than it holds, over the spooler's
// records and the whole next page: the next page lies in what would be the
// first one's padding. The run fails rather than file the job without it.
TEST_F(EngineDamageTest, APageWhoseByteCountCoversTheNextPageFailsTheRun) {
    com::ObjectRef pdf = engine();
    ASSERT_TRUE(pdf);
    const uint32_t job = submit({dmg::lines_page(20), dmg::lines_page(30), dmg::lines_page(40)});
    const std::string spl = sp::job_spool_file(kSuitePrinter, job);
    auto bytes = files::read_all(spl);
    ASSERT_TRUE(bytes);
    const auto pages = sp::job_pages(kSuitePrinter, job);
    ASSERT_EQ(pages.size(), 3u);
    const uint64_t covers = pages[1].offset + pages[1].size - pages[0].offset;
    dmg::put32(*bytes, static_cast<size_t>(pages[0].offset) + 48, static_cast<uint32_t>(covers));
    ASSERT_TRUE(files::write_all_atomic(spl, bytes->data(), bytes->size()));
    EXPECT_FALSE(convert(pdf, job, "C:\\out\\covered.pdf"));
    EXPECT_FALSE(exists("C:\\out\\covered.pdf"));
    const std::string damaged = pdf.call("get_damaged").value.str();
    EXPECT_NE(damaged.find("page 1 is damaged: its metafile's padding holds another metafile"), std::string::npos)
        << damaged;
}

}  // namespace
