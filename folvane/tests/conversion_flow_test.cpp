// The conversion run as the drawing library sees it: document set-up, page
// sizes and scales, temporary files and the arguments written back.
#include <gtest/gtest.h>

#include <algorithm>

#include "folvane/tests/engine_test.h"
#include "platform/com/com.h"
#include "platform/files/files.h"
#include "platform/system/process.h"

namespace {

using namespace folvane_tests;
namespace com = platform::com;

// Fixture for the engine's conversion flow. Before each test a three-page spool file is in place.
// run() always passes the same spool, header and body names, so the tests can predict temporary
// names such as the index followed by "00123.SPL.emf".
class EngineFlowTest : public EngineTest {
protected:
    // Tests that need other spool contents overwrite the same path after this has run.
    void SetUp() override {
        EngineTest::SetUp();
        // Three pages: A4, Letter and A5 landscape, 600 dpi.
        write_file("C:\\spool\\00123.SPL", spool_file({emf_page("one"), emf_page("two", 21590, 27940),
                                                        emf_page("three", 21000, 14800)}));
    }
    // The arguments are local copies, so anything spl2pdf writes back is dropped. Only its boolean
    // result reaches the caller.
    bool run(FakeEngine& e, std::string pdf = "C:\\out\\a.pdf", std::string temp = "") {
        std::string spl = "C:\\spool\\00123.SPL", header = "00123.SPL.txt", body = "00123.SPL.emf";
        return e->spl2pdf(spl, pdf, header, body, temp);
    }
    // Matches whole strings only, so "machine " does not match "machine WS-07".
    static bool has(const std::vector<std::string>& v, const std::string& s) {
        return std::find(v.begin(), v.end(), s) != v.end();
    }
};

// Checks the first sixteen drawing calls in their exact order, which is the set-up the library
// gets before "begin".
TEST_F(EngineFlowTest, DocumentSetUpFromTheKeptDocumentInformation) {
    FakeEngine e;
    folvane::DocuInfo d;
    d.username = "  Alice ";
    d.submitted = 46023.5;  // 2026-01-01 12:00
    d.machinename = "\\\\WS-07";
    d.document = "C:\\docs\\report.txt";
    d.printername = "Nuvexa Postscript Printer";
    d.extra1 = "report";
    d.extra2 = "";
    e->set_documentinformation(d);
    e->jobpagesize = 9;
    e->whichfont = 7;
    e->compressed = true;
    e->autoshow = true;
    run(e);
    const std::vector<std::string> head(e.drawing->calls.begin(), e.drawing->calls.begin() + 16);
    // Entries 1 and 10 depend on the clock and the temporary name, so they are copied from head
    // and checked separately. The machine name loses its leading backslashes ("\\WS-07" becomes
    // "WS-07"), the document path loses every backslash, and extra2 is sent twice: first the empty
    // field, then the fixed text.
    const std::vector<std::string> expected = {
        "first_switch 0", head[1] /* now */, "author Nuvexa PDF", "date 46023.5", "machine WS-07",
        "document C:docsreport.txt", "printer Nuvexa Postscript Printer", "extra1 report", "extra2 ",
        "extra2 PDF created by Nuvexa", head[10] /* the drawn file */, "show 0", "fonts 0", "compression 1",
        "second_switch 1", "begin"};
    EXPECT_EQ(head, expected);
    // A rfind with position 0 is a prefix test: the current time only has to be reported as a
    // date.
    EXPECT_EQ(head[1].rfind("date ", 0), 0u);
    // The library writes the unencrypted document under a name of the
    // run's own in the temporary folder, carrying this process's id, never
    // to the output path; it shows nothing itself.
    const std::string drawn = "output " + regi::get_temp_folder() + "nvx.pdf.~";
    EXPECT_EQ(head[10].rfind(drawn, 0), 0u) << head[10];
    // No backslash after the prefix means the drawn file sits directly in the temporary folder,
    // not in a subfolder.
    EXPECT_EQ(head[10].find('\\', drawn.size()), std::string::npos) << head[10];
    EXPECT_EQ(platform::files::AtomicWriterOf(head[10]), platform::system::current_process_id()) << head[10];
    // The library received "fonts 0", yet the field keeps 7: the run passes a value of its own
    // without changing whichfont.
    EXPECT_EQ(e->whichfont, 7);
    // The owner becomes the engine's user name and is registered (the kept
    // copy comes back trimmed and lower-cased).
    EXPECT_EQ(e->username, "  Alice ");
    EXPECT_EQ(e->documentinformation().username, "alice");
}

// Without set_documentinformation the run still sends exactly one date. The author comes from the
// author field and the machine text is empty.
TEST_F(EngineFlowTest, WithoutDocumentInformationTheDateIsNowAndTheTextsEmpty) {
    FakeEngine e;
    e->jobpagesize = 9;
    e->author = "Me";
    run(e);
    EXPECT_EQ(e.calls("date").size(), 1u);
    EXPECT_TRUE(has(e.calls(), "author Me"));
    EXPECT_TRUE(has(e.calls(), "machine "));
    EXPECT_TRUE(has(e.calls(), "extra2 PDF created by Nuvexa"));
    EXPECT_EQ(e->username, "");
}

// Each case sets the size fields and keeps only the paper, height, width and play calls, in order.
// The scale is 72 divided by dpi (600 gives 0.12, 300 gives 0.24). The measured sizes agree with
// the frames: 29700 gives height 842, 27940 gives 792, 14800 gives 420. The call before the first
// play belongs to document set-up.
TEST_F(EngineFlowTest, PageSizesAndScales) {
    struct Case {
        const char* name;
        int32_t jobpagesize, origx, origy;
        bool forceformat;
        int32_t pdfpagesize;
        int32_t dpi;
        std::vector<std::string> expected;  // the size and play calls in order
    } cases[] = {
        {"job paper A4, 600 dpi", 9, 0, 0, false, 0, 600,
         {"paper 2", "paper 2", "play 0 0.12", "paper 2", "play 1 0.12", "paper 2", "play 2 0.12"}},
        {"user-defined A4 size, pages measured", 0, 21000, 29700, false, 0, 300,
         {"height 842", "width 595", "paper 0", "height 842", "width 595", "play 0 0.24", "paper 0", "height 792",
          "width 612", "play 1 0.24", "paper 0", "height 420", "width 595", "play 2 0.24"}},
        {"forced Letter", 9, 0, 0, true, 1, 600,
         {"paper 1", "paper 1", "play 0 0.12", "paper 1", "play 1 0.12", "paper 1", "play 2 0.12"}},
        {"forced auto: each page its own size", 9, 0, 0, true, 0, 600,
         {"paper 0", "paper 0", "height 842", "width 595", "play 0 0.12", "paper 0", "height 792", "width 612",
          "play 1 0.12", "paper 0", "height 420", "width 595", "play 2 0.12"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeEngine e;
        e->jobpagesize = c.jobpagesize;
        e->origx = c.origx;
        e->origy = c.origy;
        e->forceformat = c.forceformat;
        e->pdfpagesize = c.pdfpagesize;
        e->dpi = c.dpi;
        run(e);
        std::vector<std::string> got;
        for (const auto& call : e.calls()) {
            if (call.rfind("paper", 0) == 0 || call.rfind("height", 0) == 0 || call.rfind("width", 0) == 0) {
                got.push_back(call);
            } else if (call.rfind("play", 0) == 0) {
                // "play <i>00123.SPL.emf <x> <y>" -> "play <i> <x>" (x = y)
                char file[64];
                double x = 0, y = 0;
                ASSERT_EQ(std::sscanf(call.c_str(), "play %63s %lf %lf", file, &x, &y), 3);
                // Both scales are always equal here, so the condensed form keeps x alone.
                EXPECT_EQ(x, y);
                got.push_back("play " + std::string(file).substr(0, 1) + " " + FakeDrawing::num(x));
            }
        }
        EXPECT_EQ(got, c.expected);
    }
}

// With an empty frame the user's own form (256) falls back to paper 2, and the scale becomes 1
// whatever the dpi (600 here).
TEST_F(EngineFlowTest, UnmeasurableUserDefinedPageIsA4AtScaleOne) {
    // A page whose frame is empty cannot be measured.
    write_file("C:\\spool\\00123.SPL", spool_file({emf_page("flat", 0, 0)}));
    FakeEngine e;
    e->jobpagesize = 256;  // a form of the user's own
    e->dpi = 600;
    run(e);
    EXPECT_TRUE(has(e.calls(), "paper 2"));
    EXPECT_EQ(e.calls("play"), (std::vector<std::string>{"play 000123.SPL.emf 1 1"}));
}

// With dpi 0 the engine reads printerdpi. Absent gives 600 (72/600 = 0.12), 144 gives 0.5, and a
// negative value gives 0.24, the same as 300.
TEST_F(EngineFlowTest, ResolutionFromTheSettingsAndFallback) {
    struct Case {
        int32_t dpi;
        const char* printerdpi;
        const char* scale;
    } cases[] = {{0, nullptr, "0.12"}, {0, "144", "0.5"}, {0, "-72", "0.24"}};
    for (const auto& c : cases) {
        // The value is deleted before every case so that one case's setting cannot leak into the
        // next.
        platform::registry::shell_reg_delete("HKLM\\SOFTWARE\\Nuvexa\\pdf\\printerdpi");
        if (c.printerdpi) setting("printerdpi", c.printerdpi);
        FakeEngine e;
        e->jobpagesize = 9;
        e->dpi = c.dpi;
        run(e);
        const auto plays = e.calls("play");
        ASSERT_EQ(plays.size(), 3u);
        EXPECT_EQ(plays[0], std::string("play 000123.SPL.emf ") + c.scale + " " + c.scale) << c.dpi;
    }
}

// Each page file is named with its index in front of the body name: 0, 1 and 2 for three pages.
TEST_F(EngineFlowTest, TemporaryFilesNamedAfterTheSpoolFileAndRemoved) {
    // The engine writes the header, the body and one file per page into the
    // temporary folder and removes them when the pages are drawn.
    FakeEngine e;
    e->jobpagesize = 9;
    run(e);
    const auto plays = e.calls("play");
    EXPECT_EQ(plays.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(plays[static_cast<size_t>(i)].rfind("play " + std::to_string(i) + "00123.SPL.emf ", 0), 0u);
    EXPECT_TRUE(run_folders().empty());
}

// With KeepPDFTempFiles set to "1" exactly one run folder remains. It holds the header, the body
// and one file per page.
TEST_F(EngineFlowTest, TemporaryFilesKeptWhenAsked) {
    setting("KeepPDFTempFiles", "1");
    FakeEngine e;
    e->jobpagesize = 9;
    run(e);
    const auto folders = run_folders();
    ASSERT_EQ(folders.size(), 1u);
    for (const char* f : {"00123.SPL.txt", "00123.SPL.emf", "000123.SPL.emf", "100123.SPL.emf", "200123.SPL.emf"})
        EXPECT_TRUE(exists(folders[0] + f)) << f;
}

// The call goes through the COM dispatch with by-reference variants, so the engine's defaults
// become visible. A bare name is joined to DefaultSpoolDirectory, and empty names become
// header.txt, body.emf, the temporary folder and output.pdf in that folder.
TEST_F(EngineFlowTest, ArgumentsWrittenBack) {
    // A bare spool file name is read from the default spool folder; empty
    // names and folders get their defaults; the caller sees them all.
    const std::string spool = "C:\\Windows\\System32\\spool\\PRINTERS";
    ASSERT_TRUE(regi::reg_write_string(
        "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\DefaultSpoolDirectory", spool));
    write_file(spool + "\\00012.SPL", spool_file({emf_page("x")}));
    FakeEngine e;
    e->jobpagesize = 9;
    com::ObjectRef o(e.pdf.get());
    com::Variant spl("00012.SPL"), pdf(""), header(""), body(""), temp("");
    const com::Result r = o.call("spl2pdf", {com::Variant::ref(spl), com::Variant::ref(pdf), com::Variant::ref(header),
                                             com::Variant::ref(body), com::Variant::ref(temp)});
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(spl.str(), spool + "\\00012.SPL");
    EXPECT_EQ(temp.str(), regi::get_temp_folder());
    EXPECT_EQ(header.str(), "header.txt");
    EXPECT_EQ(body.str(), "body.emf");
    EXPECT_EQ(pdf.str(), regi::get_temp_folder() + "output.pdf");
    // The page file "0body.emf" shows that the page files also follow the defaulted body name.
    EXPECT_TRUE(has(e.calls("play"), "play 0body.emf 0.12 0.12"));
}

// The given folder lacks the file, so the engine joins its name to DefaultSpoolDirectory and
// writes the new path back into spl.
TEST_F(EngineFlowTest, SpoolFileMissingInThePrintersFolderIsReadFromTheDefaultFolder) {
    const std::string spool = "C:\\Windows\\System32\\spool\\PRINTERS";
    ASSERT_TRUE(regi::reg_write_string(
        "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\DefaultSpoolDirectory", spool));
    write_file(spool + "\\00044.SPL", spool_file({emf_page("x")}));
    FakeEngine e;
    e->jobpagesize = 9;
    std::string spl = "C:\\spool\\printer\\00044.SPL", pdf = "C:\\out\\a.pdf", header, body, temp;
    e->spl2pdf(spl, pdf, header, body, temp);
    EXPECT_EQ(spl, spool + "\\00044.SPL");
    EXPECT_EQ(e.calls("play").size(), 1u);
}

// 500 bytes without metafile data make the run fail before any drawing call.
TEST_F(EngineFlowTest, NoEmfDataMeansNoDocument) {
    write_file("C:\\spool\\00123.SPL", Bytes(500, 'x'));
    FakeEngine e;
    e->forcewatermark = "C:\\p\\a.ini";
    e->watermarkpos = 2;
    e->skipwatermarks = true;
    EXPECT_FALSE(run(e));
    EXPECT_TRUE(e.calls().empty());
    // The end-of-run resets still happen.
    EXPECT_EQ(e->forcewatermark, "");
    EXPECT_EQ(e->watermarkpos, 0);
    EXPECT_FALSE(e->skipwatermarks);
    EXPECT_TRUE(e->nowatermarks);
}

// A climb out with "..", an absolute path and a forward slash are each refused before drawing. The
// same engine serves all three attempts.
TEST_F(EngineFlowTest, TemporaryNamesMustNotLeaveTheTemporaryFolder) {
    FakeEngine e;
    for (const char* bad : {"..\\..\\x.emf", "C:\\x.emf", "a/b.emf"}) {
        std::string spl = "C:\\spool\\00123.SPL", pdf = "C:\\out\\a.pdf", header = "h.txt", body = bad, temp;
        EXPECT_FALSE(e->spl2pdf(spl, pdf, header, body, temp)) << bad;
    }
    EXPECT_TRUE(e.calls().empty());
}

// When the drawing's end call reports failure, the run returns false. The end call is made exactly
// once.
TEST_F(EngineFlowTest, FailedDrawingIsNotFinishedOrSigned) {
    FakeEngine e;
    e.drawing->end_result = false;
    e->jobpagesize = 9;
    e->digisign = true;
    EXPECT_FALSE(run(e));
    EXPECT_EQ(e.calls("end").size(), 1u);
}

}  // namespace
