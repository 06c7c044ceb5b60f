/*
 * Tests fileapi::split_spool_file, which finds the EMF pages in a spool file and splits the file
 * into a header and a body. The header is every byte before the first EMF record plus that
 * record's first byte, or a single 0 when the file starts with a record. The body runs from the
 * first record to the end with a 0 appended. Each entry of emfpages holds a page's bytes up to the
 * next page, spooler records included, with a 0 appended. Offsets list where pages 2 onward start
 * within the body. The source file is left as it was.
 */
#include "shared/common/fileapi.h"
#include "platform/files/files.h"
#include "platform/gdi/emf_writer.h"
#include "shared/common/tests/common_test.h"
#include "shared/common/tests/emf_bytes.h"

#include <functional>

namespace {

namespace files = platform::files;
using namespace common_tests;

class SpoolSplitTest : public CommonTest {
protected:
    void SetUp() override {
        CommonTest::SetUp();
        files::CreateFolder("C:\\spool");
    }
    static void write(const std::string& path, const Bytes& b) { files::write_all_atomic(path, b.data(), b.size()); }
    static Bytes read(const std::string& path) { return files::read_all(path).value_or(Bytes{}); }
    // The result when no usable EMF record is found: a one-byte header and body, a count of 1 and
    // a single one-byte page.
    static void expect_empty_result(const fileapi::SpoolSplit& s) {
        EXPECT_EQ(s.header, Bytes{0});
        EXPECT_EQ(s.body, Bytes{0});
        EXPECT_EQ(s.count, 1);
        EXPECT_EQ(s.offsets, "");
        ASSERT_EQ(s.emfpages.size(), 1u);
        EXPECT_EQ(s.emfpages[0], Bytes{0});
    }
};

TEST_F(SpoolSplitTest, FileStartingWithEmfHoldsThreePages) {
    Bytes p1 = emf_page(10), p2 = emf_page(20), p3 = emf_page(30);
    Bytes file = concat({p1, p2, p3});
    write("C:\\spool\\00001.SPL", file);
    auto s = fileapi::split_spool_file("C:\\spool\\00001.SPL", "C:\\spool\\h.bin", "C:\\spool\\b.emf");
    EXPECT_EQ(s.header, Bytes{0});
    EXPECT_EQ(s.body, with_zero(file));
    EXPECT_EQ(s.count, 3);
    // Offsets are relative to the body, which begins at p1, so page 2 starts at p1.size() and page
    // 3 at p1.size() + p2.size().
    EXPECT_EQ(s.offsets, std::to_string(p1.size()) + "," + std::to_string(p1.size() + p2.size()));
    ASSERT_EQ(s.emfpages.size(), 4u);
    EXPECT_EQ(s.emfpages[0], with_zero(p1));
    EXPECT_EQ(s.emfpages[1], with_zero(p2));
    EXPECT_EQ(s.emfpages[2], with_zero(p3));
    // With more than one page, emfpages ends with an empty entry; the one-page cases below have
    // none.
    EXPECT_TRUE(s.emfpages[3].empty());
    EXPECT_EQ(s.splpath, "C:\\spool\\00001.SPL");
    EXPECT_EQ(s.headername, "C:\\spool\\h.bin");
    EXPECT_EQ(s.emfname, "C:\\spool\\b.emf");
    // The one-byte header is not written; the body is, with its trailing 0.
    EXPECT_FALSE(files::FileExists("C:\\spool\\h.bin"));
    EXPECT_EQ(read("C:\\spool\\b.emf"), with_zero(file));
    EXPECT_EQ(read("C:\\spool\\00001.SPL"), file);
}

TEST_F(SpoolSplitTest, LeadingPartAndOnePage) {
    Bytes lead = filled(300, 0xAA), page = emf_page(40);
    write("C:\\spool\\00002.SPL", concat({lead, page}));
    auto s = fileapi::split_spool_file("C:\\spool\\00002.SPL", "C:\\spool\\h.bin", "C:\\spool\\b.emf");
    Bytes header = lead;
    header.push_back(1);  // the first byte of the EMF record
    // Here the header is 301 bytes long and is written to h.bin.
    EXPECT_EQ(s.header, header);
    EXPECT_EQ(s.body, with_zero(page));
    EXPECT_EQ(s.count, 1);
    EXPECT_EQ(s.offsets, "");
    ASSERT_EQ(s.emfpages.size(), 1u);
    EXPECT_EQ(s.emfpages[0], s.body);
    EXPECT_EQ(read("C:\\spool\\h.bin"), header);
    EXPECT_EQ(read("C:\\spool\\b.emf"), with_zero(page));
}

TEST_F(SpoolSplitTest, PagesKeepTheSpoolerRecordsBetweenThem) {
    Bytes lead = filled(64, 0x11), p1 = emf_page(8), gap = filled(24, 0x22), p2 = emf_page(8);
    write("C:\\spool\\00003.SPL", concat({lead, p1, gap, p2, gap}));
    auto s = fileapi::split_spool_file("C:\\spool\\00003.SPL", "", "");
    EXPECT_EQ(s.count, 2);
    // The 24-byte gap after each page stays with that page, so page 2 starts at p1.size() + 24 in
    // the body and the trailing gap ends page 2.
    EXPECT_EQ(s.offsets, std::to_string(p1.size() + gap.size()));
    ASSERT_EQ(s.emfpages.size(), 3u);
    EXPECT_EQ(s.emfpages[0], with_zero(concat({p1, gap})));
    EXPECT_EQ(s.emfpages[1], with_zero(concat({p2, gap})));
    EXPECT_TRUE(s.emfpages[2].empty());
}

TEST_F(SpoolSplitTest, EmfLettersInsidePageDataStartNoPage) {
    Bytes page = emf_page(200);
    // "EMF" inside the comment, preceded 41 bytes earlier by filler, not 1,0,0,0.
    page[108 + 12 + 100] = 'E';
    page[108 + 12 + 101] = 'M';
    page[108 + 12 + 102] = 'F';
    // A record type of 1 41 bytes before, but a size whose third byte is not 0.
    Bytes second = emf_page(8);
    // Byte 6 is the third byte of the second page's size field, so that header fails the start
    // test and the whole file stays one page.
    second[6] = 1;
    Bytes file = concat({page, second});
    write("C:\\spool\\00004.SPL", file);
    auto s = fileapi::split_spool_file("C:\\spool\\00004.SPL", "", "");
    EXPECT_EQ(s.count, 1);
    EXPECT_EQ(s.offsets, "");
    EXPECT_EQ(s.emfpages[0], with_zero(file));
}

TEST_F(SpoolSplitTest, FilesWithoutAUsableEmfRecordGiveTheEmptyResult) {
    // 44 bytes that begin like an EMF header: too short for the start test,
    // and its letters lie at 41, below 42.
    Bytes short_emf = emf_page(0);
    // Cut to 44 bytes, the record is one byte short of the 45 that FortyFiveByteEmfStartsTheFile
    // shows is enough.
    short_emf.resize(44);
    write("C:\\spool\\short.SPL", short_emf);
    write("C:\\spool\\b.emf", {9, 9});
    auto s = fileapi::split_spool_file("C:\\spool\\short.SPL", "C:\\spool\\h.bin", "C:\\spool\\b.emf");
    expect_empty_result(s);
    EXPECT_FALSE(files::FileExists("C:\\spool\\h.bin"));
    EXPECT_EQ(read("C:\\spool\\b.emf"), (Bytes{9, 9}));  // left untouched

    // Here the letters sit at offset 1, too early for a record type 41 bytes before them; the
    // cases after it are all-filler, empty and absent files.
    write("C:\\spool\\early.SPL", concat({Bytes{'x', 'E', 'M', 'F'}, filled(100, 0)}));
    expect_empty_result(fileapi::split_spool_file("C:\\spool\\early.SPL", "", ""));
    write("C:\\spool\\none.SPL", filled(500, 7));
    expect_empty_result(fileapi::split_spool_file("C:\\spool\\none.SPL", "", ""));
    write("C:\\spool\\empty.SPL", {});
    expect_empty_result(fileapi::split_spool_file("C:\\spool\\empty.SPL", "", ""));
    // A file that does not exist gives the same result as an empty one.
    expect_empty_result(fileapi::split_spool_file("C:\\spool\\missing.SPL", "", ""));
}

TEST_F(SpoolSplitTest, FortyFiveByteEmfStartsTheFile) {
    Bytes head = emf_page(0);
    head.resize(45);
    write("C:\\spool\\45.SPL", head);
    // The size field at offset 48 lies past these 45 bytes, yet the file is still taken as one
    // page that starts at its first byte.
    auto s = fileapi::split_spool_file("C:\\spool\\45.SPL", "", "");
    EXPECT_EQ(s.header, Bytes{0});
    EXPECT_EQ(s.body, with_zero(head));
    EXPECT_EQ(s.count, 1);
}

namespace gdi = platform::gdi;

// A page with a line of text, the project's writer at 600 dpi.
Bytes text_page(const std::string& text, const std::function<void(gdi::EmfWriter&)>& more = {}) {
    // Builds one page with EmfWriter: a font is selected, any extra records from more are added,
    // then the text, and the finished EMF bytes are returned.
    gdi::EmfWriter w(21000, 29700, 600);
    gdi::LogFont lf;
    lf.height = -100;
    lf.face_name = "DejaVu Sans";
    w.select_object(w.create_font(lf));
    if (more) more(w);
    w.text_out(300, 300, text);
    return w.finish();
}

// Neither a real EMF embedded in a comment nor a fake header with record type 1 and the letters 41
// bytes later may start a new page.
TEST_F(SpoolSplitTest, NothingInsideAPageStartsAnotherPage) {
    struct Case {
        const char* name;
        Bytes page;
    } cases[] = {
        {"an EMF embedded in a multi-format comment",
         text_page("outer text", [](gdi::EmfWriter& w) { w.comment_multiformats(text_page("inner"), {0, 0, 100, 100}); })},
        {"header-like bytes in a comment", text_page("all of the text", [](gdi::EmfWriter& w) {
             Bytes fake(200, 0);
             fake[20] = 1;  // record type 1 and " EMF" 41 bytes later
             fake[61] = 'E', fake[62] = 'M', fake[63] = 'F';
             w.comment(fake);
         })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Alone, and as the first of two pages after a spooler part.
        write("C:\\spool\\one.SPL", c.page);
        auto s = fileapi::split_spool_file("C:\\spool\\one.SPL", "", "");
        EXPECT_EQ(s.count, 1);
        EXPECT_EQ(s.offsets, "");
        ASSERT_EQ(s.emfpages.size(), 1u);
        EXPECT_EQ(s.emfpages[0], with_zero(c.page));

        const Bytes second = text_page("second page"), gap = filled(16, 0x22);
        // After a 40-byte lead, the 16-byte gap stays with the first page, so page 2 starts at
        // page.size() + 16 within the body.
        write("C:\\spool\\two.SPL", concat({filled(40, 0x11), c.page, gap, second}));
        s = fileapi::split_spool_file("C:\\spool\\two.SPL", "", "");
        EXPECT_EQ(s.count, 2);
        EXPECT_EQ(s.offsets, std::to_string(c.page.size() + gap.size()));
        ASSERT_EQ(s.emfpages.size(), 3u);
        EXPECT_EQ(s.emfpages[0], with_zero(concat({c.page, gap})));
        EXPECT_EQ(s.emfpages[1], with_zero(second));
    }
}

TEST_F(SpoolSplitTest, PageSizesThatDoNotFitTheFile) {
    const Bytes p1 = emf_page(8), p2 = emf_page(8);
    // The first page's size is the little-endian value at offset 48; with_size overwrites it with
    // sizes the file cannot back.
    auto with_size = [](Bytes b, uint32_t n) {
        for (int i = 0; i < 4; ++i) b[48 + static_cast<size_t>(i)] = static_cast<uint8_t>(n >> (8 * i));
        return b;
    };
    struct Case {
        const char* name;
        uint32_t first_size;
        int32_t count;
    } cases[] = {
        // Runs past the file: the first page ends at the file's end.
        {"past the end", 0x7FFFFFF0u, 1},
        {"one byte past the end", static_cast<uint32_t>(p1.size() + p2.size() + 1), 1},
        // Too small to hold its own header: the next byte is searched, as
        // for a header without a usable size.
        {"zero", 0, 2},
        {"smaller than a header", 40, 2},
        // Exactly up to the second page.
        {"exact", static_cast<uint32_t>(p1.size()), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = concat({with_size(p1, c.first_size), p2});
        write("C:\\spool\\sizes.SPL", file);
        const auto s = fileapi::split_spool_file("C:\\spool\\sizes.SPL", "", "");
        EXPECT_EQ(s.count, c.count);
        // A size past the file's end makes the first page take the whole file, so the second
        // header is not taken as a page; otherwise page 2 is found at p1.size().
        if (c.count == 1) {
            EXPECT_EQ(s.emfpages[0], with_zero(file));
        } else {
            EXPECT_EQ(s.offsets, std::to_string(p1.size()));
        }
    }
}

}  // namespace
