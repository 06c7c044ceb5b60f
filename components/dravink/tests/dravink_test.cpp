// dravink.pdf: the watched folder, which files are printed on which printer
// with which options, what stays in the folder, and the debug log lines.
// The class is driven directly on a recording PDF library; one test runs the
// COM library on the real one, printing through the spooler.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

#include "components/dravink/pdf.h"
#include "platform/com/com.h"
#include "platform/files/files.h"
#include "platform/pdfproc/tests/inflating_pdf.h"
#include "platform/pdfproc/tests/walk_pdfs.h"
#include "platform/registry/registry.h"
#include "platform/spooler/spooler.h"
#include "platform/testing/machine_test.h"
#include "shared/common/crypto.h"
#include "shared/common/regi.h"

namespace {

namespace com = platform::com;
namespace files = platform::files;
namespace reg = platform::registry;
namespace sp = platform::spooler;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The install folder given as the `path` setting in SetUp; log() reads pdf.log from here, and the
// watched folder defaults to its `dravink\` subfolder.
const std::string kInstall = "C:\\Program Files\\Nuvexa\\";
// The same root the class reads its settings from, so set() writes exactly what the class reads.
const std::string kSettings = "HKLM\\SOFTWARE\\Nuvexa\\pdf\\";
// The same text as dravink::kOwnPdfPrinter; the class compares printer names with it
// case-insensitively, so no case of this name is ever printed on.
const std::string kOwn = "Tarnholtz PDF Printer";

// ------------------------------------------------ recording PDF library

// What put_file writes before the file's path, unless told otherwise.
const std::string kPdfHead = "%PDF- ";

// What the recording library answers and what it saw. All RecordingQuickPdf objects share it
// through g_pdf, because the COM runtime, not the test, creates them.
struct Recording {
    std::string default_printer;
    std::string printer_names;
    std::set<std::string> unloadable;  // paths that do not load
    // print_file takes only 1 as success; 0 makes it log "printing failed" and leave the file in
    // the folder.
    int32_t print_result = 1;
    // Passed on as the last page, which is why expected prints read "<printer> 1 3 7".
    int32_t pages = 3;
    // One entry per recorded call, in call order; PageCount is not recorded.
    std::vector<std::string> calls;
};
// Reset to defaults in SetUp, so no test sees another's printers, results or calls.
Recording g_pdf;

// Answers pdf::print_file's calls on the PDF library by recording them instead of printing. Its
// table has no LoadProblem or PrintProblem, so those calls fail and print_file falls back to its
// own wording, which the tests expect ("it cannot be opened as a PDF", "printing on X failed").
class RecordingQuickPdf : public com::Dispatch<RecordingQuickPdf> {
public:
    using Args = com::Args;
    using Result = com::Result;
    // The file is known by what it holds: the path put_file gave it.
    Result LoadFromHandle(Args& a) {
        // Up to 4096 bytes are enough for any path a test writes with put_file.
        char text[4096];
        // The handle is read as a descriptor with pread at offset 0, which leaves the file
        // position as it was.
        const ssize_t n = ::pread(a.int32(0), text, sizeof text, 0);
        const std::string held = n > 0 ? std::string(text, static_cast<size_t>(n)) : "";
        // A prefix test. "%PDF- C:\drop\a.pdf" gives "C:\drop\a.pdf"; a file written with other
        // text is known by its whole text.
        const std::string path = held.rfind(kPdfHead, 0) == 0 ? held.substr(kPdfHead.size()) : held;
        g_pdf.calls.push_back("LoadFromHandle " + path);
        // 0 sends print_file down the load-failure branch, so the file stays and its reason is
        // logged.
        return g_pdf.unloadable.count(path) ? 0 : 1;
    }
    Result GetDefaultPrinterName(Args&) {
        g_pdf.calls.push_back("GetDefaultPrinterName");
        return g_pdf.default_printer;
    }
    Result GetPrinterNames(Args&) {
        g_pdf.calls.push_back("GetPrinterNames");
        return g_pdf.printer_names;
    }
    // The 7 comes back into print_file as the options argument of PrintDocument, which is where
    // the final "7" of every expected print comes from.
    Result PrintOptions(Args& a) {
        g_pdf.calls.push_back("PrintOptions " + a.text(0) + " " + a.text(1) + " " + a.text(2));
        return 7;
    }
    // Not recorded; its 3 appears only as the last page in PrintDocument.
    Result PageCount(Args&) { return g_pdf.pages; }
    // Records printer, first page, last page and options in that order, the text printed()
    // returns.
    Result PrintDocument(Args& a) {
        g_pdf.calls.push_back("PrintDocument " + a.text(0) + " " + a.text(1) + " " + a.text(2) + " " + a.text(3));
        return g_pdf.print_result;
    }
    // Only these six names can be called; the counts match the arguments each method reads, as in
    // pdf::com_members.
    static std::span<const com::Member<RecordingQuickPdf>> com_members() {
        static const com::Member<RecordingQuickPdf> m[] = {
            com::method("LoadFromHandle", &RecordingQuickPdf::LoadFromHandle, 1),
            com::method("GetDefaultPrinterName", &RecordingQuickPdf::GetDefaultPrinterName),
            com::method("GetPrinterNames", &RecordingQuickPdf::GetPrinterNames),
            com::method("PrintOptions", &RecordingQuickPdf::PrintOptions, 3),
            com::method("PageCount", &RecordingQuickPdf::PageCount),
            com::method("PrintDocument", &RecordingQuickPdf::PrintDocument, 4),
        };
        // A static array, so the span stays valid after the call returns.
        return m;
    }
};

// Registered for this process only by use_recording_library and revoked in TearDown, or earlier
// when a test wants the PDF library gone.
const char* const kRecordingClsid = "{0BD8488D-4D9A-43BB-9F0A-3667DE28AFBC}";

// Text in the suite's Base64 alphabet.
std::string encode(std::string_view text) {
    // Encodes with no '=' padding; set_folder's decoding has to accept that, as
    // SetFolderTakesTheEncodedFolderAsItIs checks.
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (unsigned char c : text) {
        // High bits shifted out of the 32 are never needed: at most 13 unread bits remain after a
        // byte is added.
        bits = (bits << 8) | c;
        count += 8;
        while (count >= 6) {
            count -= 6;
            out += base64::kAlphabet[(bits >> count) & 63];
        }
    }
    // The last 2 or 4 bits are padded with zeros on the right to make a full character.
    if (count > 0) out += base64::kAlphabet[(bits << (6 - count)) & 63];
    return out;
}

// A PDF file of `pages` empty A4 pages.
std::string pdf_text(int pages) {
    // The references assume add() numbers objects 1, 2, 3 and so on in the order added: catalog 1,
    // page tree 2, pages from 3.
    pdftest::HandMadePdf pdf;
    std::string kids;
    // Page i is object 3 + i, so the kids are listed in the same order the pages are added below.
    for (int i = 0; i < pages; ++i) kids += pdftest::HandMadePdf::ref(3 + i) + " ";
    pdf.add("<< /Type /Catalog /Pages 2 0 R >>");
    // /Count equals the number of kids, so the PDF library sees `pages` pages.
    pdf.add("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
    for (int i = 0; i < pages; ++i) pdf.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>");
    return pdf.text();
}

// A PDF whose page tree holds its one page `depth` nodes deep.
std::string deep_page_tree_pdf(int depth) {
    // Object 2 is the first tree node; node 2 + i lists object 3 + i. With depth 2, nodes 2 and 3
    // form a chain and object 4 is the page.
    pdftest::HandMadePdf pdf;
    pdf.add("<< /Type /Catalog /Pages 2 0 R >>");
    for (int i = 0; i < depth; ++i)
        pdf.add("<< /Type /Pages /Kids [" + pdftest::HandMadePdf::ref(3 + i) + "] /Count 1 >>");
    // The one leaf page, with no /Parent, closes the chain of `depth` nodes.
    pdf.add("<< /Type /Page /MediaBox [0 0 595 842] >>");
    return pdf.text();
}

// A PDF of one page that opens only with the password "secret" (qpdf
// encrypts it).
std::string locked_pdf() {
    // The process id keeps parallel test runs from writing the same temporary files.
    const std::filesystem::path plain = std::filesystem::temp_directory_path() / ("plain-" + std::to_string(::getpid()) + ".pdf");
    const std::filesystem::path locked = plain.string() + ".locked";
    { std::ofstream(plain, std::ios::binary) << pdf_text(1); }
    int status = -1;
    // 256-bit encryption with an open password, so the file cannot be opened without that
    // password.
    platform::testing::run_tool("qpdf --encrypt secret owner 256 -- " + platform::testing::quoted(plain.string()) + " " +
                                    platform::testing::quoted(locked.string()),
                                &status);
    std::ifstream in(locked, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(plain);
    std::filesystem::remove(locked);
    // Checked after both files are removed, so a failed tool run leaves no files behind and
    // returns an empty text.
    EXPECT_EQ(status, 0);
    return bytes;
}

// Each test starts with fresh registry and log state, a clean g_pdf, the logging library
// installed, and debug logging on.
class DravinkTest : public platform::testing::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        regi::reset_state_for_tests();
        // g_pdf is global, so one test's printers, results and calls must not reach the next.
        g_pdf = Recording{};
        // The debug log, on, through the logging library of this machine.
        std::filesystem::create_directories(host(kInstall));
        install_library("tessiro.dll");
        set("path", kInstall);
        set("debug", "1");
        regi::write_log("start");  // the first message switches the log on
    }
    void TearDown() override {
        // Without this, a later test would be handed the recording library under the PDF library's
        // ProgId.
        com::revoke_process_class(kRecordingClsid);
        regi::reset_state_for_tests();
        // Closes the spooler store and the registry, so the machine goes down with nothing of
        // either still open.
        sp::close_store();
        reg::close_all();
        MachineTest::TearDown();
    }
    void install_library(const std::string& file) {
        // host() gives the real path of a machine path, which std::filesystem needs; the binary
        // must be in place before it is registered.
        std::filesystem::copy_file(platform::testing::built_binary(file), host(kInstall + file));
        std::string error;
        ASSERT_EQ(com::register_library(kInstall + file, &error), com::S_OK) << file << ": " << error;
    }
    static void use_recording_library() {
        // Registered under the ProgId print_file creates, so com::create_object gives print_file a
        // RecordingQuickPdf.
        ASSERT_EQ(com::register_process_class(com::class_entry<RecordingQuickPdf>("iSED.QuickPDF", kRecordingClsid)),
                  com::S_OK);
    }
    // An empty value is how a case clears a setting; the class then treats it as absent, as in
    // clamped_setting's fallback.
    static void set(const std::string& name, const std::string& value) {
        ASSERT_TRUE(reg::shell_reg_write(kSettings + name, value)) << name;
    }
    void put_file(const std::string& path, const std::optional<std::string>& text = std::nullopt) {
        // Parent folders are made first, because write_all_atomic is given only the file's path.
        std::filesystem::create_directories(host(path).parent_path());
        // By default the text is kPdfHead plus the path, so LoadFromHandle can tell which file it
        // was handed.
        ASSERT_TRUE(files::write_all_atomic(path, text.value_or(kPdfHead + path))) << path;
    }
    static std::string log() {
        // An absent log reads as "", so a test with no logging yet compares against empty lines.
        auto b = files::read_all(kInstall + "pdf.log");
        return b ? std::string(b->begin(), b->end()) : "";
    }
    // The log's messages after their time stamps.
    static std::vector<std::string> log_lines() {
        std::vector<std::string> out;
        const std::string text = log();
        // Each line is cut at "\r\n". A final "\r\n" leaves start equal to size, so no empty last
        // line is added.
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find("\r\n", start);
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(start, end - start);
            const size_t colon = line.find(": ");
            // Only the text before the first ": " is dropped, so "found: c:\x.pdf" keeps its own
            // ": ", and a line without one is kept whole.
            out.push_back(colon == std::string::npos ? line : line.substr(colon + 2));
            start = end + 2;
        }
        return out;
    }
    // Builds the class in this process, so its constructor reads whatever settings the test has
    // just written.
    static com::Ref<dravink::pdf> make() { return com::make_object<dravink::pdf>(); }
    // The COM libraries of the build and two paused printers: the suite's
    // own (the default) and "Paper A".
    void real_printing() {
        // Unlike the recording library, these tests print through the registered COM libraries of
        // the build.
        install_library("dravink.dll");
        install_library("pdfproc.dll");
        ASSERT_TRUE(files::write_all_atomic("C:\\Windows\\inf\\nuvexa.inf", sp::shipped_inf("nuvexa.inf")));
        ASSERT_EQ(sp::install_inf("C:\\Windows\\inf\\nuvexa.inf"), sp::ERROR_SUCCESS);
        // The suite's own printer is added first and becomes the default, so the class must turn
        // away from the default and pick "Paper A" from the printer list.
        for (const std::string& name : {kOwn, std::string("Paper A")}) {  // the first becomes the default
            sp::PrinterInfo2 r;
            r.pPrinterName = name;
            r.pPortName = "LPT1:";
            r.pDriverName = "Nuvexa Postscript Printer";
            r.pPrintProcessor = "WinPrint";
            sp::PrinterHandle h = sp::AddPrinter("", 2, r);
            ASSERT_NE(h, 0u) << sp::GetLastError();
            // Paused queues keep every job, so printer_jobs can count them afterwards.
            ASSERT_TRUE(sp::SetPrinter(h, 0, nullptr, sp::PRINTER_CONTROL_PAUSE));
            sp::ClosePrinter(h);
        }
    }
    std::vector<std::string> printed() const {
        std::vector<std::string> out;
        for (const auto& c : g_pdf.calls)
            if (c.rfind("PrintDocument ", 0) == 0) out.push_back(c.substr(14));
        return out;
    }
};

TEST_F(DravinkTest, CreationTakesTheWatchedFolder) {
    struct Case {
        const char* dravinkfolder;
        const char* path;
        const char* folder;
        bool created;
    };
    // Cases in order: a dravinkfolder setting used as written and not created; a `path` with no
    // final '\' that gets one; a `path` that has one; and "C:", shorter than 3 characters, which
    // gives no folder at all.
    for (const Case& c : {Case{"C:\\drop", "C:\\Program Files\\Nuvexa\\", "C:\\drop", false},
                          Case{"", "C:\\Program Files\\Nuvexa", "C:\\Program Files\\Nuvexa\\dravink\\", true},
                          Case{"", "C:\\Apps\\Nuvexa\\", "C:\\Apps\\Nuvexa\\dravink\\", true}, Case{"", "C:", "", false}}) {
        SCOPED_TRACE(c.folder);
        set("dravinkfolder", c.dravinkfolder);
        set("path", c.path);
        auto p = make();
        EXPECT_EQ(p->folder(), c.folder);
        // An empty expected folder has nothing on disk to check.
        if (*c.folder) {
            EXPECT_EQ(std::filesystem::is_directory(host(c.folder)), c.created);
        }
        set("path", kInstall);
        // The constructor's log line is its last one, even when the folder is empty.
        EXPECT_EQ(log_lines().back(), std::string("dravink folder is: ") + c.folder);
    }
}

TEST_F(DravinkTest, PrintsThePdfFilesOfTheFolderByTheirOwnNamesAndDeletesThem) {
    use_recording_library();
    g_pdf.default_printer = kOwn;
    // Parsed by other_printer as: the suite's own name with its quotes stripped (skipped), an
    // empty element (skipped), then "Paper A", the one used; "Paper B" is never reached.
    g_pdf.printer_names = "\"Tarnholtz PDF Printer\",,\"Paper A\",Paper B";
    set("dravinkfolder", "C:\\drop");  // no final '\'
    // Left alone: c.txt (not ".pdf"), "pdf" (its path ends in "\pdf", not ".pdf"), and dropx.pdf,
    // which sits beside the folder, not in it.
    for (const char* f : {"C:\\drop\\a.pdf", "C:\\drop\\B.PDF", "C:\\drop\\c.txt", "C:\\drop\\pdf", "C:\\dropx.pdf"})
        put_file(f);

    make().call("printfolder");

    // B.PDF comes before a.pdf because that is the order entries() gives. The "1 1" are
    // PageScaling and auto-rotate, both unset, so both fall back to 1.
    EXPECT_THAT(g_pdf.calls, ElementsAre("LoadFromHandle C:\\drop\\B.PDF", "GetDefaultPrinterName", "GetPrinterNames",
                                         "PrintOptions 1 1 Nuvexa PDF Dravink", "PrintDocument Paper A 1 3 7",
                                         "LoadFromHandle C:\\drop\\a.pdf", "GetDefaultPrinterName", "GetPrinterNames",
                                         "PrintOptions 1 1 Nuvexa PDF Dravink", "PrintDocument Paper A 1 3 7"));
    EXPECT_FALSE(files::FileExists("C:\\drop\\a.pdf"));
    EXPECT_FALSE(files::FileExists("C:\\drop\\B.PDF"));
    EXPECT_TRUE(files::FileExists("C:\\drop\\c.txt"));
    EXPECT_TRUE(files::FileExists("C:\\drop\\pdf"));
    EXPECT_TRUE(files::FileExists("C:\\dropx.pdf"));  // outside the folder
    auto lines = log_lines();
    // Drops the log lines from SetUp and the constructor, leaving only this call's lines.
    lines.erase(lines.begin(), std::find(lines.begin(), lines.end(), "going to check: C:\\drop"));
    // "found" shows the lower-cased path; "going to print" shows the file's own name.
    EXPECT_THAT(lines, ElementsAre("going to check: C:\\drop", "found: c:\\drop\\b.pdf",
                                   "going to print: C:\\drop\\B.PDF", "printer for hardcopy is: Paper A",
                                   "found: c:\\drop\\a.pdf", "going to print: C:\\drop\\a.pdf",
                                   "printer for hardcopy is: Paper A"));
}

TEST_F(DravinkTest, FilesThatDoNotPrintStayForTheNextCall) {
    use_recording_library();
    // No dravinkfolder is set, so the class watches kInstall's `dravink\` subfolder.
    g_pdf.default_printer = "Paper";
    const std::string folder = kInstall + "dravink\\";
    put_file(folder + "broken.pdf");
    put_file(folder + "good.pdf");
    g_pdf.unloadable = {folder + "broken.pdf"};
    g_pdf.print_result = 0;

    auto p = make();
    p.call("printfolder");
    EXPECT_TRUE(files::FileExists(folder + "broken.pdf"));
    EXPECT_TRUE(files::FileExists(folder + "good.pdf"));
    // broken.pdf stops at LoadFromHandle and never reaches PrintDocument.
    EXPECT_THAT(printed(), ElementsAre("Paper 1 3 7"));
    // Each file left says why, once.
    auto lines = log_lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "printing failed"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "not printed, left in the folder: " + folder + "broken.pdf: it cannot be opened as a PDF"),
              1);
    // good.pdf comes after broken.pdf in entries(), so its reason is the call's last log line.
    EXPECT_EQ(lines.back(), "not printed, left in the folder: " + folder + "good.pdf: printing on Paper failed");

    // Tried again at the next call; printed this time.
    g_pdf.print_result = 1;
    p.call("printfolder");
    EXPECT_FALSE(files::FileExists(folder + "good.pdf"));
    // broken.pdf still does not load, so it stays on every call.
    EXPECT_TRUE(files::FileExists(folder + "broken.pdf"));

    // Without the PDF library nothing is printed and nothing goes.
    com::revoke_process_class(kRecordingClsid);
    put_file(folder + "later.pdf");
    p.call("printfolder");
    EXPECT_TRUE(files::FileExists(folder + "later.pdf"));
    EXPECT_EQ(log_lines().back(), "not printed, left in the folder: " + folder +
                                      "later.pdf: the PDF processing library cannot be created");
}

TEST_F(DravinkTest, ThePaperPrinterIsNeverTheSuitesPdfPrinter) {
    use_recording_library();
    struct Case {
        const char* dravinkprinter;
        const char* default_printer;
        const char* names;
        const char* printer;  // "" = not printed
    };
    // Cases in order: default used; dravinkprinter used as written; dravinkprinter naming the
    // suite's printer in another case, so the list gives "Paper B"; a list holding only the
    // suite's printer, so nothing is printed; nothing at all; and an empty first element skipped
    // for "Paper C".
    const Case cases[] = {
        {"", "Paper Default", "Paper B", "Paper Default"},
        {"Paper X", "Tarnholtz PDF Printer", "", "Paper X"},
        {"tarnholtz pdf PRINTER", "Paper Default", "Tarnholtz PDF Printer,Paper B", "Paper B"},
        {"", "Tarnholtz PDF Printer", "\"TARNHOLTZ PDF PRINTER\"", ""},
        {"", "", "", ""},
        {"", "", ",\"Paper C\"", "Paper C"},
    };
    const std::string file = kInstall + "dravink\\doc.pdf";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.printer);
        set("dravinkprinter", c.dravinkprinter);
        g_pdf.default_printer = c.default_printer;
        g_pdf.printer_names = c.names;
        g_pdf.calls.clear();
        // Written again for each case, because a printed case deletes the file.
        put_file(file);
        make().call("printfolder");
        if (*c.printer) {
            EXPECT_THAT(printed(), ElementsAre(std::string(c.printer) + " 1 3 7"));
            EXPECT_FALSE(files::FileExists(file));
        } else {
            EXPECT_TRUE(printed().empty());
            EXPECT_TRUE(files::FileExists(file));
            // With no printer found, the class logs "there is no printer to print it on" and never
            // logs an empty printer name.
            EXPECT_THAT(log(), Not(HasSubstr("printer for hardcopy is: \r\n")));
        }
    }
}

TEST_F(DravinkTest, PrintOptionsComeFromPageScalingAndTheWatchedPrinter) {
    use_recording_library();
    g_pdf.default_printer = "Paper";
    set("printmonitor", "Office PDF");
    struct Case {
        const char* scaling;
        const char* rotate;  // nullptr = not set
        const char* options;
    };
    const std::string file = kInstall + "dravink\\doc.pdf";
    // PageScaling is clamped to 0..2 and rotate to 0..1: "5" gives 2, "-1" gives 0, "7" gives 1,
    // "abc" fails to parse and counts as 0, and an empty value falls back to 1. The first case,
    // with nothing set, gives "1 1".
    for (const Case& c : {Case{"", nullptr, "1 1"}, Case{"5", "0", "2 0"}, Case{"-1", "7", "0 1"},
                          Case{"abc", "-3", "0 0"}, Case{"1", "", "1 1"}, Case{"2", "1", "2 1"}}) {
        SCOPED_TRACE(c.options);
        set("PageScaling", c.scaling);
        // A rotate value stays set for later cases; only the first case has it unset.
        if (c.rotate) set("printer\\Office PDF\\AutoRotateCenter", c.rotate);
        g_pdf.calls.clear();
        put_file(file);
        make().call("printfolder");
        EXPECT_THAT(g_pdf.calls, ::testing::Contains("PrintOptions " + std::string(c.options) + " Nuvexa PDF Dravink"));
    }
}

TEST_F(DravinkTest, SetFolderTakesTheEncodedFolderAsItIs) {
    use_recording_library();
    g_pdf.default_printer = "Paper";
    put_file("C:\\Other Place\\x.pdf");
    put_file(kInstall + "dravink\\y.pdf");
    auto p = make();
    com::Variant text(encode("C:\\Other Place"));
    ASSERT_TRUE(p.call("set_folder", {com::Variant::ref(text)}).ok());
    EXPECT_EQ(p->folder(), "C:\\Other Place");
    EXPECT_EQ(text, com::Variant(encode("C:\\Other Place")));
    p.call("printfolder");
    // With no final '\', the folder is joined to "x.pdf" with one separator; the default folder's
    // y.pdf is no longer watched.
    EXPECT_FALSE(files::FileExists("C:\\Other Place\\x.pdf"));
    EXPECT_TRUE(files::FileExists(kInstall + "dravink\\y.pdf"));
}

// The COM library on the real PDF library: the jobs land in the paper
// printer's queue.
TEST_F(DravinkTest, ComLibraryPrintsThroughTheSpooler) {
    real_printing();
    const std::string folder = kInstall + "dravink\\";
    put_file(folder + "a.pdf", pdf_text(2));
    put_file(folder + "B.PDF", pdf_text(1));
    put_file(folder + "c.txt", "not a PDF");
    put_file(folder + "broken.pdf", "not a PDF either");

    com::HRESULT hr = 0;
    com::ObjectRef p = com::create_object("dravink.pdf", &hr);
    ASSERT_TRUE(p) << com::error_text(hr);
    ASSERT_TRUE(p.call("printfolder").ok());
    // Released before the queues are read, so the object's document is gone first.
    p.reset();

    auto jobs = sp::printer_jobs("Paper A");
    ASSERT_EQ(jobs.size(), 2u);
    // Every job carries kJobTitle as its document name, the third argument of PrintOptions.
    for (const auto& j : jobs) EXPECT_EQ(j.pDocument, "Nuvexa PDF Dravink");
    // The suite's own printer, though it is the default, gets no job.
    EXPECT_TRUE(sp::printer_jobs(kOwn).empty());
    EXPECT_FALSE(files::FileExists(folder + "a.pdf"));
    EXPECT_FALSE(files::FileExists(folder + "B.PDF"));
    EXPECT_TRUE(files::FileExists(folder + "c.txt"));
    // broken.pdf does not load and stays; c.txt is never tried.
    EXPECT_TRUE(files::FileExists(folder + "broken.pdf"));
    const std::string text = log();
    const std::string lower_folder = "c:\\program files\\nuvexa\\dravink\\";
    for (const std::string& line :
         {"going to check: " + folder, "found: " + lower_folder + "a.pdf", "going to print: " + folder + "B.PDF",
          "found: " + lower_folder + "broken.pdf", std::string("printer for hardcopy is: Paper A")})
        EXPECT_THAT(text, HasSubstr(": " + line + "\r\n"));
}

// A PDF of 1 MB whose page inflates to 1 GiB is refused before anything is
// built from it, by `winhost pdf print` and by the folder printing alike,
// each naming the cause; nothing reaches the printer and the file stays.
TEST_F(DravinkTest, APageThatInflatesBeyondThePrintingBudgetIsRefusedWithItsCause) {
    real_printing();
    const std::string folder = kInstall + "dravink\\";
    // 1 << 30 bytes is 1 GiB of page content, packed into a file under 1200 KiB by the next check.
    const std::string bomb = pdftest::inflating_pdf(uint64_t{1} << 30);
    ASSERT_LT(bomb.size(), 1200u * 1024);
    put_file(folder + "inflating.pdf", bomb);
    const std::string why = "page 1 decodes to more than 256 MB";

    const auto winhost = platform::testing::run_program(
        platform::testing::built_binary("winhost"), {"pdf", "print", folder + "inflating.pdf", "Paper A"});
    // The command-line path and the folder path must refuse the file with the same cause text.
    EXPECT_EQ(winhost.exit_code, 1);
    EXPECT_THAT(winhost.out, HasSubstr("winhost pdf: printing on Paper A failed: " + why)) << winhost.out;

    com::ObjectRef p = com::create_object("dravink.pdf");
    ASSERT_TRUE(p);
    ASSERT_TRUE(p.call("printfolder").ok());
    p.reset();
    // StartsWith allows for text after the cause.
    EXPECT_THAT(log_lines(), ::testing::Contains(::testing::StartsWith(
                                 "not printed, left in the folder: " + folder + "inflating.pdf: " + why)));
    EXPECT_TRUE(files::FileExists(folder + "inflating.pdf"));
    EXPECT_TRUE(sp::printer_jobs("Paper A").empty());
}

// PDFs anyone may drop into the folder or hand to `winhost pdf print`,
// however they are made (drawings, functions, colour spaces, masks or a
// page tree nested without end or holding themselves, streams inflating
// without end), are refused with their cause, by both alike: no crash,
// the file stays, nothing reaches the printer; a plain PDF beside each is
// printed.
TEST_F(DravinkTest, HostilePdfsAreRefusedWithTheirCauseAndThePdfBesideThemIsPrinted) {
    real_printing();
    const std::string folder = kInstall + "dravink\\";
    // 1 << 20 bytes, one MiB, for sizing the inflating streams.
    constexpr uint64_t kMiB = uint64_t{1} << 20;
    const std::string structure = "a stream of the file's own structure (an object or cross-reference stream) "
                                  "decodes to more than 32 MB";
    const std::string document = "the document decodes to more than 300 MB";
    struct Case {
        const char* name;
        std::string pdf;
        std::string why;
    } cases[] = {
        {"forms nested 200,000 deep", pdftest::nested_forms_pdf(200000),
         "page 1 nests forms, patterns or glyphs more than 64 deep"},
        {"a form that draws itself", pdftest::self_drawing_form_pdf(),
         "page 1 is damaged: the form /Me (object 4) draws itself"},
        {"an object stream inflating to 1 GiB", pdftest::packed_pages_pdf(1024 * kMiB), structure},
        {"a cross-reference stream inflating to 1 GiB", pdftest::packed_pages_pdf(0, 1024 * kMiB), structure},
        {"five pages of 240 MB", pdftest::heavy_pages_pdf(5, 240 * kMiB, false), document},
        {"five pages showing one stream of 240 MB", pdftest::heavy_pages_pdf(5, 240 * kMiB, true), document},
        {"a shading's function array that holds itself", pdftest::shading_pdf(pdftest::array_holding_itself),
         "page 1 is damaged: the function of a shading (object 4) holds itself"},
        {"function arrays 200,000 deep",
         pdftest::shading_pdf([](pdftest::HandMadePdf& pdf) { return pdftest::nested_arrays(pdf, 200000, pdftest::kFunction); }),
         "page 1 nests functions more than 256 objects deep"},
        {"an image's colour space that holds itself", pdftest::image_pdf(pdftest::array_holding_itself),
         "page 1 is damaged: the colour space of the image /Im (object 5) holds itself"},
        {"colour spaces 200,000 deep",
         pdftest::image_pdf([](pdftest::HandMadePdf& pdf) { return pdftest::nested_arrays(pdf, 200000, "/DeviceRGB"); }),
         "page 1 nests colour spaces more than 256 objects deep"},
        {"an image that is its own mask",
         pdftest::image_pdf([](pdftest::HandMadePdf&) { return std::string("/DeviceGray"); }, true),
         "page 1 is damaged: the mask of the image /Im (object 4) holds itself"},
        {"a transfer function that holds itself", pdftest::transfer_pdf(pdftest::array_holding_itself),
         "page 1 is damaged: a function of the graphics state /GS (object 4) holds itself"},
        {"a document locked by a password to open it", locked_pdf(),
         "the document is encrypted with a password to open it: it cannot be printed without that password"},
        {"a page tree 100,000 deep", deep_page_tree_pdf(100000),
         "the file's page tree nests more than 256 deep: a page tree may nest at most 256 deep"},
    };
    // Queues stay paused, so each case adds exactly two jobs, both from plain.pdf: one through
    // winhost and one through the folder.
    size_t printed = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case rewrites both files; hostile.pdf is removed at the end of the case, and
        // plain.pdf is removed when the folder prints it.
        put_file(folder + "hostile.pdf", c.pdf);
        put_file(folder + "plain.pdf", pdf_text(1));

        const auto winhost = [&](const std::string& file) {
            return platform::testing::run_program(platform::testing::built_binary("winhost"),
                                                  {"pdf", "print", folder + file, "Paper A"});
        };
        const auto refused = winhost("hostile.pdf");
        EXPECT_EQ(refused.exit_code, 1);
        EXPECT_THAT(refused.out, HasSubstr(c.why)) << refused.out;
        // The plain file prints through the same program, so the refusal above belongs to the
        // other file alone.
        EXPECT_EQ(winhost("plain.pdf").exit_code, 0);
        EXPECT_EQ(sp::printer_jobs("Paper A").size(), ++printed);

        com::ObjectRef p = com::create_object("dravink.pdf");
        ASSERT_TRUE(p);
        ASSERT_TRUE(p.call("printfolder").ok());
        p.reset();
        EXPECT_THAT(log_lines(), ::testing::Contains(::testing::StartsWith(
                                     "not printed, left in the folder: " + folder + "hostile.pdf: " + c.why)));
        EXPECT_TRUE(files::FileExists(folder + "hostile.pdf"));
        // The file beside the refused one is still printed and deleted within the same call.
        EXPECT_FALSE(files::FileExists(folder + "plain.pdf"));
        EXPECT_EQ(sp::printer_jobs("Paper A").size(), ++printed);
        files::DeleteFile(folder + "hostile.pdf");
    }
}

// Only the plain files of the folder are printed: a link named as a PDF
// (to a file the printing account can read and others not), a FIFO and a
// folder are left as they are, each named in the log, and `winhost pdf
// print` refuses them at once.
TEST_F(DravinkTest, WhatIsNoPlainFileIsLeftAsItIsAndNamed) {
    real_printing();
    const std::string folder = kInstall + "dravink\\";
    put_file("C:\\Private\\secret.pdf", pdf_text(1));
    // Readable only by its owner, the test's account.
    std::filesystem::permissions(host("C:\\Private\\secret.pdf"), std::filesystem::perms::owner_read);
    put_file(folder + "plain.pdf", pdf_text(1));
    // A link named as a PDF in the watched folder, leading to the private file.
    ASSERT_EQ(::symlink(host("C:\\Private\\secret.pdf").c_str(), host(folder + "link.pdf").c_str()), 0);
    // A FIFO would block a reader opening it for reading until a writer appears; the class must
    // refuse it without opening it to read.
    ASSERT_EQ(::mkfifo(host(folder + "fifo.pdf").c_str(), 0600), 0);
    std::filesystem::create_directory(host(folder + "folder.pdf"));
    const struct {
        const char* name;
        std::string why;
    } left[] = {
        {"link.pdf", "it is a symbolic link, not the PDF itself"},
        {"fifo.pdf", "it is a FIFO (a named pipe), not a PDF file"},
        {"folder.pdf", "it is a folder, not a PDF file"},
    };

    com::ObjectRef p = com::create_object("dravink.pdf");
    ASSERT_TRUE(p);
    ASSERT_TRUE(p.call("printfolder").ok());
    p.reset();
    auto jobs = sp::printer_jobs("Paper A");
    // Only plain.pdf is printed.
    EXPECT_EQ(jobs.size(), 1u);
    EXPECT_FALSE(files::FileExists(folder + "plain.pdf"));
    EXPECT_TRUE(std::filesystem::is_symlink(host(folder + "link.pdf")));
    // The link is not followed, so its target is neither printed nor deleted.
    EXPECT_TRUE(files::FileExists("C:\\Private\\secret.pdf"));
    EXPECT_TRUE(std::filesystem::is_fifo(host(folder + "fifo.pdf")));
    EXPECT_TRUE(std::filesystem::is_directory(host(folder + "folder.pdf")));
    for (const auto& l : left) {
        SCOPED_TRACE(l.name);
        EXPECT_THAT(log_lines(), ::testing::Contains("not printed, left in the folder: " + folder + l.name + ": " + l.why));
        // Refused before print_file, so no "going to print" line is written.
        EXPECT_THAT(log(), Not(HasSubstr("going to print: " + folder + l.name)));
        // Refused at once: a program waiting on the FIFO would be ended
        // by `timeout` after 30 seconds (status 124).
        const auto winhost = platform::testing::run_program(
            "/usr/bin/timeout", {"30", platform::testing::built_binary("winhost").string(), "pdf", "print",
                                 folder + l.name, "Paper A"});
        // 1 is the program's own refusal; a hang on the FIFO would instead end with timeout's 124.
        EXPECT_EQ(winhost.exit_code, 1);
        EXPECT_THAT(winhost.out, HasSubstr("winhost pdf: cannot open " + folder + l.name + ": " + l.why));
    }
    EXPECT_EQ(sp::printer_jobs("Paper A").size(), 1u);
}

// The watched folder is used only where no other account can have put it,
// or anything on the way to it, in its place, nor anything in it: another
// account's link in its place (leading to the account's private folder), a
// link in a folder anyone may write, another account's folder there, or a
// folder others may write, has nothing printed and nothing deleted, and the
// log says why. The account's own link, and a folder of its own that others
// may read, are printed from.
TEST_F(DravinkTest, AFolderAnotherAccountCouldHavePutInTheWatchedFoldersPlacePrintsNothing) {
    // lchown to another account's id needs root.
    if (::geteuid() != 0) GTEST_SKIP() << "another account's link takes root to make";
    use_recording_library();
    g_pdf.default_printer = "Paper";
    // An account id that the test's own account is not, used for owning links and folders.
    constexpr uid_t kOther = 4242;
    namespace fs = std::filesystem;
    const auto link = [&](const std::string& at, const std::string& to, uid_t owner) {
        ASSERT_EQ(::symlink(host(to).c_str(), host(at).c_str()), 0) << at;
        ASSERT_EQ(::lchown(host(at).c_str(), owner, owner), 0) << at;
    };
    const auto folder = [&](const std::string& at, fs::perms mode, uid_t owner = 0) {
        fs::create_directories(host(at));
        fs::permissions(host(at), mode, fs::perm_options::replace);
        ASSERT_EQ(::chown(host(at).c_str(), owner, owner), 0) << at;
    };
    // Mode 1777: anyone may write, but the sticky bit limits renames and deletions to the entry's
    // owner.
    const fs::perms sticky_shared = fs::perms::all | fs::perms::sticky_bit;
    struct Row {
        const char* what;
        std::string watched;                  // the setting dravinkfolder
        std::string file;                     // the PDF that a print would take
        std::function<void()> make;           // makes the row's folders
        std::string cause;                    // "" = printed
    } rows[] = {
        {"another account's link in a sticky shared folder", "C:\\shared1\\print\\", "C:\\private1\\secret.pdf",
         [&] {
             folder("C:\\shared1", sticky_shared);
             link("C:\\shared1\\print", "C:\\private1", kOther);
         },
         "other accounts may write the folder C:\\shared1 on the way to it (mode 1777) and print in it belongs to "
         "another account"},
        {"the account's own link in a folder anyone may write", "C:\\shared2\\print\\", "C:\\private2\\secret.pdf",
         [&] {
             folder("C:\\shared2", fs::perms::all);
             link("C:\\shared2\\print", "C:\\private2", 0);
         },
         "other accounts may write the folder C:\\shared2 on the way to it (mode 0777)"},
        {"another account's folder in a sticky shared folder", "C:\\shared3\\print\\", "C:\\shared3\\print\\a.pdf",
         [&] {
             folder("C:\\shared3", sticky_shared);
             folder("C:\\shared3\\print", fs::perms(0755), kOther);
         },
         "it belongs to another account"},
        {"a watched folder others may write", "C:\\print4\\", "C:\\print4\\a.pdf",
         [&] { folder("C:\\print4", fs::perms::all); }, "other accounts may write it (mode 0777)"},
        {"the account's own link in a sticky shared folder", "C:\\shared5\\print\\", "C:\\private5\\secret.pdf",
         [&] {
             folder("C:\\shared5", sticky_shared);
             link("C:\\shared5\\print", "C:\\private5", 0);
         },
         ""},
        {"a folder of its own that others may read", "C:\\print6\\", "C:\\print6\\a.pdf",
         [&] { folder("C:\\print6", fs::perms(0755)); }, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // The PDF first, in a folder of the account's own closed to others
        // (the private one a link leads to, or the watched folder itself).
        put_file(r.file);
        // The private folders are closed to others, so only a link can lead the class to their
        // files.
        if (r.file.find("private") != std::string::npos)
            fs::permissions(host(r.file).parent_path(), fs::perms::owner_all, fs::perm_options::replace);
        // Each row has its own numbered folders, so rows do not disturb one another.
        r.make();
        set("dravinkfolder", r.watched);
        g_pdf.calls.clear();
        make().call("printfolder");
        if (r.cause.empty()) {
            EXPECT_THAT(printed(), ElementsAre("Paper 1 3 7"));
            EXPECT_THAT(g_pdf.calls, ::testing::Contains("LoadFromHandle " + r.file));
            EXPECT_FALSE(files::FileExists(r.file));
            continue;
        }
        // A refused folder is never opened for listing, so the PDF library is not even asked to
        // load a file.
        EXPECT_THAT(g_pdf.calls, ::testing::IsEmpty());
        EXPECT_TRUE(files::FileExists(r.file));
        // The log names the folder as the setting was written, with its final '\'.
        EXPECT_THAT(log_lines(),
                    ::testing::Contains(::testing::StartsWith("nothing printed from " + r.watched + ": " + r.cause)))
            << ::testing::PrintToString(log_lines());
    }
}

}  // namespace
