// The splitter on spool files written by the print spooler.
#include "platform/files/files.h"
#include "platform/spooler/spooler.h"
#include "platform/testing/suite_printer.h"
#include "shared/common/fileapi.h"
#include "shared/common/printer.h"
#include "shared/common/tests/common_test.h"
#include "shared/common/tests/emf_bytes.h"

namespace {

namespace sp = platform::spooler;
namespace files = platform::files;
using namespace common_tests;

const std::string kPrinter = "Nuvexa Postscript Printer";

class SpooledJobTest : public CommonTest {
protected:
    void SetUp() override {
        CommonTest::SetUp();
        sp::close_store();
        ASSERT_EQ(platform::testing::install_suite_driver(), "");
        ASSERT_EQ(platform::testing::add_suite_printer(kPrinter, true), "");
    }
    void TearDown() override {
        sp::close_store();
        CommonTest::TearDown();
    }
};

TEST_F(SpooledJobTest, SplitsTheSpoolersFileAtItsPages) {
    // The suite records the printer's spool folder; the spooler writes there.
    std::string folder = "C:\\Spool\\Nuvexa";
    printer::set_spool_directory(kPrinter, folder);
    sp::JobSubmission job;
    job.printer = kPrinter;
    job.document = "three pages";
    const std::vector<Bytes> pages = {emf_page(16, 0x31), emf_page(300, 0x32), emf_page(4, 0x33)};
    uint32_t id = sp::submit_emf_job(job, pages);
    ASSERT_NE(id, 0u);

    const std::string spl = printer::get_spool_directory(kPrinter) + fileapi::spool_file_name(id);
    EXPECT_EQ(spl, "C:\\Spool\\Nuvexa\\" + sp::spool_file_name(id));
    const Bytes file = files::read_all(spl).value_or(Bytes{});
    ASSERT_FALSE(file.empty());
    const auto where = sp::job_pages(kPrinter, id);
    ASSERT_EQ(where.size(), 3u);
    const size_t p = where[0].offset;

    auto s = fileapi::split_spool_file(spl, "C:\\Spool\\h.bin", "C:\\Spool\\b.emf");
    EXPECT_EQ(s.header, Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(p) + 1));
    EXPECT_EQ(s.body, with_zero(Bytes(file.begin() + static_cast<std::ptrdiff_t>(p), file.end())));
    EXPECT_EQ(s.count, 3);
    EXPECT_EQ(s.offsets, std::to_string(where[1].offset - p) + "," + std::to_string(where[2].offset - p));
    ASSERT_EQ(s.emfpages.size(), 4u);
    for (size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const size_t from = where[k].offset - p;
        const size_t to = k + 1 < 3 ? where[k + 1].offset - p : s.body.size() - 1;
        EXPECT_EQ(s.emfpages[k], with_zero(Bytes(s.body.begin() + static_cast<std::ptrdiff_t>(from),
                                                 s.body.begin() + static_cast<std::ptrdiff_t>(to))));
        // Each page starts with the EMF the application printed.
        ASSERT_GE(s.emfpages[k].size(), pages[k].size());
        EXPECT_TRUE(std::equal(pages[k].begin(), pages[k].end(), s.emfpages[k].begin()));
    }
    EXPECT_TRUE(s.emfpages[3].empty());
    EXPECT_EQ(files::read_all("C:\\Spool\\h.bin").value_or(Bytes{}), s.header);
    EXPECT_EQ(files::read_all("C:\\Spool\\b.emf").value_or(Bytes{}), s.body);
    EXPECT_EQ(files::read_all(spl).value_or(Bytes{}), file);  // never changed
}

// The checks of the spooler's records around the pages find every damage
// that would lose a page or leave a page's records broken, on the file the
// spooler writes: the first fault found, where (before page 1, or after
// page k's metafile) and whether it is the next page's.
TEST_F(SpooledJobTest, DamagedRecordsAroundThePagesAreFound) {
    sp::JobSubmission job;
    job.printer = kPrinter;
    job.document = "three pages";
    const uint32_t id = sp::submit_emf_job(job, {emf_page(16, 0x31), emf_page(300, 0x32), emf_page(4, 0x33)});
    ASSERT_NE(id, 0u);
    const Bytes whole = files::read_all(sp::job_spool_file(kPrinter, id)).value_or(Bytes{});
    const auto where = sp::job_pages(kPrinter, id);
    ASSERT_EQ(where.size(), 3u);
    auto zeros = [](Bytes b, size_t from, size_t n) {
        std::fill(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(from + n), 0);
        return b;
    };
    auto cut = [](Bytes b, size_t n) {
        b.resize(n);
        return b;
    };
    const size_t end1 = where[0].offset + where[0].size, end3 = where[2].offset + where[2].size;
    struct Case {
        const char* name;
        Bytes file;
        int32_t pages;      // that the splitter finds
        const char* place;  // "" when whole
        bool next_page;
        const char* says;
    } cases[] = {
        {"whole", whole, 3, "", false, ""},
        {"zeros over page 1's header", zeros(whole, where[0].offset, 108), 2, "lead", true, "is not whole"},
        {"zeros over page 2's header", zeros(whole, where[1].offset, 108), 2, "after page 1", true, "is not whole"},
        {"zeros between pages 1 and 2", zeros(whole, end1, 16), 3, "after page 1", false, "zero bytes"},
        {"cut where page 3 begins", cut(whole, where[2].offset), 2, "after page 2", true, "the data ends where"},
        {"cut after page 3", cut(whole, end3 + 4), 3, "after page 3", false, "ends inside a spooler record"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto s = fileapi::split_spool_bytes(with_zero(c.file));
        EXPECT_EQ(s.count, c.pages);
        std::string place;
        fileapi::SpoolFault fault = fileapi::spool_lead_fault(s.header);
        if (!fault.what.empty()) place = "lead";
        for (int32_t k = 0; k < s.count && place.empty(); ++k) {
            // The page's metafile is as long as its header says.
            const Bytes& page = s.emfpages[size_t(k)];
            const uint32_t n = uint32_t(page[48]) | uint32_t(page[49]) << 8 | uint32_t(page[50]) << 16 |
                               uint32_t(page[51]) << 24;
            ASSERT_LE(n, page.size() - 1);
            fault = fileapi::spool_tail_fault(std::span<const uint8_t>(page.data() + n, page.size() - 1 - n),
                                              k + 1 == s.count);
            if (!fault.what.empty()) place = "after page " + std::to_string(k + 1);
        }
        EXPECT_EQ(place, c.place) << fault.what;
        EXPECT_EQ(fault.next_page, c.next_page) << fault.what;
        EXPECT_NE(fault.what.find(c.says), std::string::npos) << fault.what;
    }
}

// A spool file in which no page is found is a job printed with no page
// only when it reads as the spooler's records; anything else there (another
// data type after the job's leading part, damage) is named, so that the
// job, whose only copy it is, is not taken for an empty one.
TEST_F(SpooledJobTest, AFileWithoutPagesIsWholeOnlyWhenItReadsAsTheSpoolersRecords) {
    sp::JobSubmission job;
    job.printer = kPrinter;
    job.document = "no page";
    const uint32_t blank = sp::submit_emf_job(job, {});
    const uint32_t one = sp::submit_emf_job(job, {emf_page(16, 0x31)});
    ASSERT_TRUE(blank && one);
    const Bytes lead = files::read_all(sp::job_spool_file(kPrinter, blank)).value_or(Bytes{});
    const Bytes paged = files::read_all(sp::job_spool_file(kPrinter, one)).value_or(Bytes{});
    const auto where = sp::job_pages(kPrinter, one);
    ASSERT_EQ(where.size(), 1u);
    ASSERT_GT(lead.size(), 16u);
    const std::string postscript = "%!PS-Adobe-3.0\n%%Title: report\n%%Pages: 1\n/Helvetica findfont 12 scalefont\n";
    const Bytes other(postscript.begin(), postscript.end());
    struct Case {
        const char* name;
        Bytes file;
        const char* says;  // "" when whole
    } cases[] = {
        {"the spooler's records and no page", lead, ""},
        {"its leading part, then another data type", concat({lead, other}), "runs past the data"},
        {"its leading part, then zeros", concat({lead, filled(64, 0)}), "zero bytes where a spooler record belongs"},
        {"cut inside its last record", Bytes(lead.begin(), lead.end() - 6), "runs past the data"},
        {"a page announced and not there", Bytes(paged.begin(), paged.begin() + std::ptrdiff_t(where[0].offset)),
         "the data ends where its metafile"},
        {"another data type alone", other, "does not begin with the spool file's header record"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(fileapi::emf_data_start(with_zero(c.file)));
        const std::string fault = fileapi::spool_fault_without_pages(c.file);
        if (*c.says == 0)
            EXPECT_EQ(fault, "");
        else
            EXPECT_NE(fault.find(c.says), std::string::npos) << fault;
    }
}

}  // namespace
