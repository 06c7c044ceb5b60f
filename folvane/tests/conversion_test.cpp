// The engine on the real libraries: a spooled job becomes an encrypted PDF
// that the PDF tools accept, with the permissions and strength of the
// printer's settings and the password record inside; the paper copy goes to
// the right printer; a failing finishing step fails the run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "folvane/tests/real_engine_test.h"
#include "platform/gdi/emf_writer.h"
#include "platform/testing/machine_test.h"
#include "shared/common/crypto.h"

namespace {

using namespace folvane_tests;
namespace com = platform::com;
namespace sp = platform::spooler;

// The value of "NAME = value" in qpdf's output ("" when absent).
std::string field(const std::string& text, const std::string& name) {
    std::smatch m;
    if (std::regex_search(text, m, std::regex("(^|\n)" + name + " = ([^\n]*)"))) return m[2];
    return "";
}

// pdfinfo's output with runs of blanks made one.
std::string pdfinfo(const std::string& host_file) {
    std::string out;
    for (char c : run_tool("pdfinfo -f 1 -l 9 " + quoted(host_file)))
        if (c != ' ' || out.empty() || out.back() != ' ') out.push_back(c);
    return out;
}

std::vector<Bytes> demo_pages(int n) {
    std::vector<Bytes> pages;
    for (int i = 1; i <= n; ++i) pages.push_back(platform::gdi::demo_page(i, n));
    return pages;
}

using EngineConversionTest = RealEngineTest;

TEST_F(EngineConversionTest, JobPrintedWithWinhostBecomesAnEncryptedPdf) {
    // The application's side: three pages printed to the paused printer.
    std::string args;
    for (int i = 1; i <= 3; ++i) {
        const std::string page = "C:\\jobs\\page" + std::to_string(i) + ".emf";
        write_file(page, platform::gdi::demo_page(i, 3));
        args += " " + quoted(page);
    }
    int status = 0;
    const std::string printed =
        run_tool(quoted(platform::testing::built_binary("winhost").string()) + " print --printer " +
                     quoted(kSuitePrinter) + " --document 'Quarterly report' --paper 9 --orientation 1 --dpi 600" + args,
                 &status);
    ASSERT_EQ(status, 0) << printed;
    const uint32_t job = static_cast<uint32_t>(std::stoul(printed));
    sp::close_store();  // the job was written by another process

    // The suite's side, as the main window does it.
    com::ObjectRef pdf = engine();
    ASSERT_TRUE(pdf);
    pdf.put("dpi", 600);
    pdf.put("jobpagesize", 9);
    pdf.put("oriantation", 1);
    ASSERT_TRUE(pdf.call("set_documentinformation", {folvane::to_variant(docuinfo())}).ok());
    const std::string out = "C:\\Nuvexa\\out\\20260101120000_" + std::to_string(job) + ".tmp";
    write_file(out, std::string());  // the folder exists; an old file is replaced
    ASSERT_TRUE(convert(pdf, job, out));

    const std::string file = host_path(out);
    const std::string check = run_tool("qpdf --check " + quoted(file), &status);
    EXPECT_EQ(status, 0) << check;
    EXPECT_NE(check.find("No syntax or stream encoding errors"), std::string::npos) << check;
    // The job's pages, A4, with their text in order.
    const std::string info = pdfinfo(file);
    EXPECT_NE(info.find("Pages: 3"), std::string::npos) << info;
    for (int i = 1; i <= 3; ++i)
        EXPECT_NE(info.find("Page " + std::to_string(i) + " size: 595 x 842 pts"), std::string::npos) << info;
    EXPECT_NE(info.find("Title: Quarterly report"), std::string::npos) << info;
    const std::string text = run_tool("pdftotext " + quoted(file) + " -");
    const size_t p1 = text.find("Page 1 of 3"), p2 = text.find("Page 2 of 3"), p3 = text.find("Page 3 of 3");
    ASSERT_NE(p1, std::string::npos) << text;
    ASSERT_NE(p2, std::string::npos) << text;
    ASSERT_NE(p3, std::string::npos) << text;
    EXPECT_LT(p1, p2);
    EXPECT_LT(p2, p3);
    // Encrypted, 40-bit (the document key is the password for changes),
    // opened without a password.
    const std::string enc = encryption(out);
    EXPECT_EQ(field(enc, "R"), "2") << enc;
    EXPECT_NE(run_tool("qpdf --show-encryption --password=" + quoted(kDocumentKey) + " " + quoted(file))
                  .find("Supplied password is owner password"),
              std::string::npos);
    // The password record: deciphered and decoded, the password for changes.
    const std::string record = custom_value(out, "Nuvexa");
    EXPECT_EQ(record.size(), 24u) << record;  // 7 characters: 10 + 2 "=", two digits each
    EXPECT_EQ(base64::base64_decode(crypto::decipher(record, kDocumentKey)), kDocumentKey);
    EXPECT_EQ(pdf.get("keyname").value.str(), kDocumentKey);
    // No temporary file or folder is left.
    EXPECT_TRUE(run_folders().empty());
    const std::string name = sp::spool_file_name(job);
    for (const std::string& f : {name + ".txt", name + ".emf", "0" + name + ".emf", "2" + name + ".emf"})
        EXPECT_FALSE(exists(regi::get_temp_folder() + f)) << f;
}

TEST_F(EngineConversionTest, PagesOfTheirOwnSizes) {
    // Paper "auto": every page gets the size of its own picture.
    const uint32_t job = submit({platform::gdi::demo_page(1, 3), platform::gdi::demo_page(2, 3, 21590, 27940),
                                 platform::gdi::demo_page(3, 3, 29700, 21000)});
    com::ObjectRef pdf = engine();
    pdf.put("dpi", 600);
    pdf.put("jobpagesize", 9);
    pdf.put("forceformat", true);
    pdf.put("pdfpagesize", 0);
    ASSERT_TRUE(convert(pdf, job, "C:\\out\\sizes.pdf"));
    const std::string info = pdfinfo(host_path("C:\\out\\sizes.pdf"));
    EXPECT_NE(info.find("Page 1 size: 595 x 842 pts"), std::string::npos) << info;
    EXPECT_NE(info.find("Page 2 size: 612 x 792 pts"), std::string::npos) << info;
    EXPECT_NE(info.find("Page 3 size: 842 x 595 pts"), std::string::npos) << info;
}

TEST_F(EngineConversionTest, PageCarryingAnotherMetafileStaysOnePageWithAllItsText) {
    // Text before and after a comment that holds a whole metafile (as the
    // multi-format comment does) and one that holds header-like bytes.
    namespace gdi = platform::gdi;
    gdi::EmfWriter w(21000, 29700, 600);
    gdi::LogFont lf;
    lf.height = -100;
    lf.face_name = "DejaVu Sans";
    w.select_object(w.create_font(lf));
    w.text_out(300, 300, "before the comments");
    w.comment_multiformats(emf_page("inside the comment"), {0, 0, 2100, 2970});
    Bytes fake(120, 0);
    fake[8] = 1;
    fake[49] = 'E', fake[50] = 'M', fake[51] = 'F';
    w.comment(fake);
    w.text_out(300, 600, "after the comments");
    const uint32_t job = submit({w.finish(), emf_page("the second page")});
    com::ObjectRef pdf = engine();
    pdf.put("dpi", 600);
    pdf.put("jobpagesize", 9);
    ASSERT_TRUE(convert(pdf, job, "C:\\out\\nested.pdf"));
    const std::string file = host_path("C:\\out\\nested.pdf");
    EXPECT_NE(pdfinfo(file).find("Pages: 2"), std::string::npos) << pdfinfo(file);
    const std::string page1 = run_tool("pdftotext -f 1 -l 1 " + quoted(file) + " -");
    EXPECT_NE(page1.find("before the comments"), std::string::npos) << page1;
    EXPECT_NE(page1.find("after the comments"), std::string::npos) << page1;
    const std::string page2 = run_tool("pdftotext -f 2 -l 2 " + quoted(file) + " -");
    EXPECT_NE(page2.find("the second page"), std::string::npos) << page2;
}

TEST_F(EngineConversionTest, PermissionsAndStrengthFromThePrintersSettings) {
    // P is the PDF's permission word: bits 3 print, 4 change, 5 copy, 6 notes,
    // 9 fill fields, 10 copy for accessibility, 11 assemble, 12 full-quality
    // print; the reserved bits set (-3904 with no permission).
    const std::vector<std::pair<const char*, const char*>> all_off_but_full_print = {
        {"pdfversion", "0"},    {"CanPrint", "0"},      {"CanCopy", "0"},        {"CanChange", "0"},
        {"CanAddNotes", "0"},   {"CanFillFields", "0"}, {"CanCopyAccess", "0"}, {"CanAssemble", "0"},
        {"CanPrintFull", "1"}};
    auto all_off_but = [&](const char* name, const char* value) {
        auto v = all_off_but_full_print;
        v.emplace_back(name, value);
        return v;
    };
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> printer_values;
        const char* secure;  // nullptr = absent
        const char* keyname;
        const char* P;
        const char* revision;  // 2 = 40-bit, 3 = 128-bit (revision 3 or 4)
    } cases[] = {
        // Flags 1, 1, 0, 1, 1, 0, 0, 1.
        {"defaults", {{"pdfversion", "1"}}, nullptr, "", "-1548", "2"},
        // Flags 1, 0, 0, 1, 1, 0, 0, 0.
        {"secure", {}, "1", "", "-3612", "3"},
        {"secure not a number", {}, "yes", "", "-3612", "3"},
        // Flags 1, 1, 0, 1, 1, 1, 0, 0.
        {"own password", {}, nullptr, "s3cret", "-3084", "3"},
        // Each term of the strength rule alone asks for 128 bits; none of
        // them leaves the printer's 40 bits.
        {"own password, no term of the rule", all_off_but_full_print, nullptr, "s3cret", "-1856", "2"},
        {"CanCopyAccess 1", all_off_but("CanCopyAccess", "1"), nullptr, "s3cret", "-1344", "3"},
        {"CanAssemble 1", all_off_but("CanAssemble", "1"), nullptr, "s3cret", "-832", "3"},
        {"CanPrintFull 0", all_off_but("CanPrintFull", "0"), nullptr, "s3cret", "-3904", "3"},
        {"CanFillFields 1", all_off_but("CanFillFields", "1"), nullptr, "s3cret", "-1600", "3"},
        // Flags 1, 1, 0, 1, 0, 0, 0, 1.
        {"own password, pdfversion 1 keeps 128-bit",
         {{"pdfversion", "1"}, {"CanCopyAccess", "0"}, {"CanFillFields", "0"}, {"CanPrintFull", "1"}},
         nullptr, "s3cret", "-1804", "3"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* v : {"pdfversion", "CanPrint", "CanCopy", "CanChange", "CanAddNotes", "CanFillFields",
                              "CanCopyAccess", "CanAssemble", "CanPrintFull"})
            platform::registry::shell_reg_delete("HKLM\\SOFTWARE\\Nuvexa\\pdf\\printer\\" + kSuitePrinter + "\\" + v);
        platform::registry::shell_reg_delete("HKLM\\SOFTWARE\\Nuvexa\\pdf\\secure");
        for (const auto& [k, v] : c.printer_values) printer_setting(kSuitePrinter, k, v);
        if (c.secure) setting("secure", c.secure);
        const uint32_t job = submit(demo_pages(1));
        com::ObjectRef pdf = engine();
        pdf.put("dpi", 600);
        pdf.put("jobpagesize", 9);
        pdf.put("keyname", c.keyname);
        const std::string out = "C:\\out\\perm" + std::to_string(++n) + ".pdf";
        ASSERT_TRUE(convert(pdf, job, out));
        const std::string password = *c.keyname ? c.keyname : kDocumentKey;
        const std::string enc = encryption(out, password);
        // Revision 2 is the 40-bit handler; 3 and 4 are 128-bit ones.
        const std::string r = field(enc, "R");
        EXPECT_EQ(r == "2" ? "2" : (r == "3" || r == "4" ? "3" : r), std::string(c.revision)) << enc;
        EXPECT_EQ(field(enc, "P"), c.P) << enc;
        EXPECT_NE(enc.find("Supplied password is owner password"), std::string::npos) << enc;
        EXPECT_EQ(pdf.get("keylength").value.to_int32(), std::string(c.revision) == "3" ? 1 : 0);
        EXPECT_EQ(pdf.get("keyname").value.str(), password);
        // The record holds the password for changes.
        EXPECT_EQ(base64::base64_decode(crypto::decipher(custom_value(out, "Nuvexa"), kDocumentKey)), password);
    }
}

TEST_F(EngineConversionTest, HardCopyGoesToTheRightPrinter) {
    // Paused, so that the copies stay in their queues to be looked at.
    add_printer("Office Laser", true);
    add_printer("Zeta Printer", true);
    add_printer("Alpha Printer", true);
    ASSERT_TRUE(sp::SetDefaultPrinter("Alpha Printer"));
    struct Case {
        const char* name;
        const char* hardcopy;  // per-printer value
        const char* enabled;   // hardcopyenabled
        bool forceprint;
        const char* printed_on;  // "" = no copy
    } cases[] = {
        {"named printer", "Office Laser", "1", false, "Office Laser"},
        {"the suite's own printer: the last other one", "nuvexa postscript printer", "1", false, "Zeta Printer"},
        {"empty: the default printer", "", "1", false, "Alpha Printer"},
        {"not enabled", "Office Laser", "0", false, ""},
        {"not enabled but forced", "Office Laser", "0", true, "Office Laser"},
        {"enabled by a text that is no number", "Office Laser", "on", false, "Office Laser"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        printer_setting(kSuitePrinter, "hardcopy", c.hardcopy);
        printer_setting(kSuitePrinter, "hardcopyenabled", c.enabled);
        for (const char* p : {"Office Laser", "Zeta Printer", "Alpha Printer"}) {
            sp::PrinterHandle h = 0;
            sp::PrinterDefaults d;
            d.DesiredAccess = sp::PRINTER_ACCESS_ADMINISTER;
            ASSERT_TRUE(sp::OpenPrinter(p, &h, &d));
            sp::SetPrinter(h, 0, nullptr, sp::PRINTER_CONTROL_PURGE);
            sp::ClosePrinter(h);
        }
        const uint32_t job = submit(demo_pages(2), kSuitePrinter, "Invoice 7");
        com::ObjectRef pdf = engine();
        pdf.put("dpi", 600);
        pdf.put("jobpagesize", 9);
        pdf.put("dohardcopy", true);
        pdf.put("forceprint", c.forceprint);
        folvane::DocuInfo d = docuinfo("Invoice 7");
        ASSERT_TRUE(pdf.call("set_documentinformation", {folvane::to_variant(d)}).ok());
        ASSERT_TRUE(convert(pdf, job, "C:\\out\\copy.pdf"));
        const std::string target = c.printed_on;
        for (const char* p : {"Office Laser", "Zeta Printer", "Alpha Printer"}) {
            const auto jobs = sp::printer_jobs(p);
            EXPECT_EQ(jobs.size(), target == p ? 1u : 0u) << p;
            if (target == p && !jobs.empty()) {
                EXPECT_EQ(jobs[0].pDocument, "Invoice 7");
                EXPECT_EQ(jobs[0].pDatatype, "RAW");
            }
        }
        // A copy sent ends the request; one that was not sent stays asked for.
        EXPECT_EQ(pdf.get("dohardcopy").value.to_bool(), target.empty());
        EXPECT_EQ(pdf.get("forceprint").value.to_bool(), target.empty() && c.forceprint);
    }
}

TEST_F(EngineConversionTest, NoOtherPrinterMeansNoCopy) {
    // Only the suite's printer exists, and it is the default.
    printer_setting(kSuitePrinter, "hardcopyenabled", "1");
    const uint32_t job = submit(demo_pages(1));
    com::ObjectRef pdf = engine();
    pdf.put("dpi", 600);
    pdf.put("jobpagesize", 9);
    pdf.put("dohardcopy", true);
    ASSERT_TRUE(convert(pdf, job, "C:\\out\\copy.pdf"));
    EXPECT_EQ(sp::printer_jobs(kSuitePrinter).size(), 1u);  // only the job itself
    EXPECT_EQ(pdf.get("dohardcopy").value.to_bool(), true);
}

// The paper copy of a job of pages as a word processor prints them (long
// contents naming fonts and images that are objects of their own) is
// printed whole; a copy the printing refuses (a printer that takes no
// job) is logged with its cause, never as sent, and the run still makes
// its PDF.
TEST_F(EngineConversionTest, APaperCopyOfReportPagesIsPrintedAndARefusedOneIsLoggedWithItsCause) {
    // The debug log, written by the logging library to <install>pdf.log.
    const std::string install = "C:\\Program Files\\Nuvexa\\";
    std::filesystem::create_directories(host(install));
    std::filesystem::copy_file(platform::testing::built_binary("tessiro.dll"), host(install + "tessiro.dll"));
    std::string error;
    ASSERT_EQ(com::register_library(install + "tessiro.dll", &error), com::S_OK) << error;
    setting("debug", "1");
    const auto log = [&] {
        auto b = platform::files::read_all(install + "pdf.log");
        return b ? std::string(b->begin(), b->end()) : std::string();
    };
    add_printer("Office Laser", true);
    std::vector<Bytes> pages;
    for (int i = 1; i <= 6; ++i) pages.push_back(platform::gdi::report_page(i, 6));
    const auto copy = [&](const std::string& printer, const std::string& out) {
        printer_setting(kSuitePrinter, "hardcopy", printer);
        const uint32_t job = submit(pages, kSuitePrinter, "Report");
        com::ObjectRef pdf = engine();
        pdf.put("dpi", 600);
        pdf.put("jobpagesize", 9);
        pdf.put("forceprint", true);
        EXPECT_TRUE(convert(pdf, job, out));
        EXPECT_TRUE(exists(out));
    };

    copy("Office Laser", "C:\\out\\report.pdf");
    const auto jobs = sp::printer_jobs("Office Laser");
    ASSERT_EQ(jobs.size(), 1u);
    const std::string sheets = host_path("C:\\out\\sheets.pdf");
    std::filesystem::copy_file(platform::core::to_host_path(sp::job_spool_file("Office Laser", jobs[0].JobId)), sheets);
    EXPECT_EQ(run_tool("qpdf --show-npages " + quoted(sheets)), "6\n");
    EXPECT_NE(run_tool("pdftotext " + quoted(sheets) + " -").find("Report, page 6 of 6"), std::string::npos);
    EXPECT_NE(log().find("hard copy of C:\\out\\report.pdf sent to Office Laser"), std::string::npos) << log();

    copy("Gone Printer", "C:\\out\\gone.pdf");
    EXPECT_NE(log().find("hard copy of C:\\out\\gone.pdf not printed on Gone Printer: the printer Gone Printer did "
                         "not take the job"),
              std::string::npos)
        << log();
    EXPECT_EQ(log().find("sent to Gone Printer"), std::string::npos);
    EXPECT_EQ(sp::printer_jobs("Office Laser").size(), 1u);
}

TEST_F(EngineConversionTest, PdfThatCannotBeEncryptedFailsTheRunAndNeverReachesTheOutput) {
    const uint32_t job = submit(demo_pages(1));
    com::ObjectRef pdf = engine();
    pdf.put("dpi", 600);
    pdf.put("jobpagesize", 9);
    // Without the processing library.
    ASSERT_EQ(com::unregister_library(platform::testing::built_binary("pdfproc.dll").string()), com::S_OK);
    EXPECT_FALSE(convert(pdf, job, "C:\\out\\plain.pdf"));
    EXPECT_FALSE(exists("C:\\out\\plain.pdf"));
    // Without a document key there is no password for changes.
    std::string error;
    ASSERT_EQ(com::register_library(platform::testing::built_binary("pdfproc.dll").string(), &error), com::S_OK);
    platform::registry::shell_reg_delete("HKLM\\SOFTWARE\\Nuvexa\\pdf\\cipherkey_document");
    EXPECT_FALSE(convert(pdf, job, "C:\\out\\plain.pdf"));
    EXPECT_FALSE(exists("C:\\out\\plain.pdf"));
    // A file already under the output name is left as it was, and the
    // unencrypted drawing is gone with the run's temporary folder.
    write_file("C:\\out\\earlier.pdf", std::string("earlier"));
    EXPECT_FALSE(convert(pdf, job, "C:\\out\\earlier.pdf"));
    EXPECT_EQ(platform::files::read_all("C:\\out\\earlier.pdf"), (Bytes{'e', 'a', 'r', 'l', 'i', 'e', 'r'}));
    EXPECT_TRUE(run_folders().empty());
}

TEST_F(EngineConversionTest, WithoutTheDrawingLibraryNothingIsMade) {
    ASSERT_EQ(com::unregister_library(platform::testing::built_binary("pdfdraw.dll").string()), com::S_OK);
    const uint32_t job = submit(demo_pages(1));
    com::ObjectRef pdf = engine();
    ASSERT_TRUE(pdf);
    EXPECT_EQ(pdf.get("started").value, com::Variant(false));
    EXPECT_EQ(pdf.get("loaded").value, com::Variant(false));
    pdf.put("jobpagesize", 9);
    EXPECT_FALSE(convert(pdf, job, "C:\\out\\none.pdf"));
    EXPECT_FALSE(exists("C:\\out\\none.pdf"));
}

// The signing component as a recorder, registered in this process.
struct Signer : com::Dispatch<Signer> {
    static inline std::vector<std::string> calls;
    std::string username, pdfpath, savepath;
    com::Result signit(com::Args&) {
        calls.push_back("signit " + username + " | " + pdfpath + " | " + savepath);
        return true;
    }
    static std::span<const com::Member<Signer>> com_members() {
        static const com::Member<Signer> m[] = {
            com::property("username", &Signer::username), com::property("pdfpath", &Signer::pdfpath),
            com::property("savepath", &Signer::savepath), com::method("signit", &Signer::signit)};
        return m;
    }
};

TEST_F(EngineConversionTest, SigningHandOver) {
    const com::ClassEntry signer =
        com::class_entry<Signer>("nuvexapdf.edit", "{5B0F1C2E-7A4D-4C55-9E0B-3D2A1F6E8C71}");
    ASSERT_EQ(com::register_process_class(signer), com::S_OK);
    Signer::calls.clear();
    const uint32_t job = submit(demo_pages(1));
    com::ObjectRef pdf = engine();
    pdf.put("dpi", 600);
    pdf.put("jobpagesize", 9);
    pdf.put("digisign", true);
    ASSERT_TRUE(pdf.call("set_documentinformation", {folvane::to_variant(docuinfo())}).ok());
    EXPECT_TRUE(convert(pdf, job, "C:\\out\\signed.pdf"));
    // A failed conversion hands nothing over.
    EXPECT_FALSE(convert(pdf, job + 1000, "C:\\out\\none.pdf"));
    com::revoke_process_class(signer.clsid);
    EXPECT_EQ(Signer::calls, (std::vector<std::string>{"signit alice | C:\\out\\signed.pdf | C:\\out\\signed.pdf"}));
    // Without the signing component the PDF is made all the same, unsigned.
    Signer::calls.clear();
    pdf.put("digisign", true);
    EXPECT_TRUE(convert(pdf, job, "C:\\out\\unsigned.pdf"));
    EXPECT_TRUE(exists("C:\\out\\unsigned.pdf"));
    EXPECT_TRUE(Signer::calls.empty());
}

}  // namespace
