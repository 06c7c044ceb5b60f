// "Make PDF" on the real engine: the file names, the sorted and unsorted
// layouts, the job information file, signing for one run, opening the
// filed PDF, and the cases that keep the job in the queue.
#include <filesystem>
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "creator/filing/filing.h"
#include "creator/filing/tests/filing_fixture.h"
#include "shared/common/regi.h"
#include "platform/files/files.h"
#include "platform/gdi/emf_writer.h"
#include "platform/registry/registry.h"
#include "platform/testing/machine_test.h"
#include "shared/printers/printers.h"

namespace creator_test {
namespace {

namespace files = platform::files;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

TEST(CleanDocname, MakesAFileNameStemFromATitle) {
    const std::pair<const char*, const char*> cases[] = {
        {"Microsoft Word - Report.docx", " Report"},
        {"a.txt", "a"},
        {"ab.c", "ab.c"},
        {"http://x.com/a?b", "x"},
        {"C:\\dir\\f.txt", "Cdirf"},
        {"notes.txt - Notepad", "notes"},
        {"Microsoft PowerPoint - deck.pptx", " deck"},
        {"plan;v2|final", "planv2final"},
        {"Budget <2026>*", "Budget 2026"},
        {"Say \"hi\"", "Say hi"},
        {"Line 1\r\nLine\t2\x7f\xC2\x85.txt", "Line 1Line2"},
        {"caf\xC3\xA9.txt", "caf\xC3\xA9"},
    };
    for (const auto& [title, stem] : cases) EXPECT_EQ(creator::clean_docname(title), stem) << title;
}

TEST(SafeFolderName, KeepsEveryNameInsideItsParentAndWithinTheLongestName) {
    const std::string two_byte = [] {
        std::string s;
        for (int i = 0; i < 300; ++i) s += "\xC3\xA9";
        return s;
    }();
    const std::pair<std::string, std::string> cases[] = {
        {"clerk", "clerk"},
        {"", "_"},
        {".", "_"},
        {"..", "_"},
        {"...", "_"},
        {".. ", "_"},
        {" ", "_"},
        {"a\\b", "a_b"},
        {"..\\..\\x", ".._.._x"},
        {"c:d/e", "c_d_e"},
        {"q\"<>|?*", "q______"},
        {"cl\x01" "erk\r\n\x7f", "cl_erk___"},
        {std::string(300, 'o'), std::string(255, 'o')},
        {two_byte, two_byte.substr(0, 254)},  // never half a character
        {std::string(300, '.') + "x", "_"},  // cut to dots alone
    };
    for (const auto& [name, folder] : cases) EXPECT_EQ(creator::safe_folder_name(name), folder) << name;
}

// The lines of a text file, without line ends.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

TEST_F(FilingTest, SortedLayoutFilesThePdfAndItsInformationFileThenCancelsTheJob) {
    advance_job_ids_to(7);
    ASSERT_EQ(submit_job("clerk", "Quarterly.doc"), 7u);
    load_window();
    const std::string submitted = window->job_entries()[0].submitted;
    const std::string folder = kOut + "clerk\\P\\";
    make_first();

    const std::string stem = "7_" + stamp();
    // The engine converts in the machine's own temporary folder; only the
    // filed files come into the output folder, and nothing of the run's
    // stays behind in the temporary folder.
    const std::string temp = regi::get_temp_folder();
    EXPECT_THAT(debug_log(), HasSubstr("pdfpath: " + temp + stamp() + "_7.tmp.~"));
    EXPECT_THAT(files_in(folder), ElementsAre(stem + ".ini", stem + ".pdf"));
    EXPECT_THAT(files_in(temp), IsEmpty());
    const auto check =
        platform::testing::run_program("/usr/bin/qpdf", {"--check", host(folder + stem + ".pdf").string()});
    EXPECT_EQ(check.exit_code, 0) << check.out;
    EXPECT_THAT(lines_of(read(folder + stem + ".ini")),
                ElementsAre("[PDF]", "printer=P", "path=" + folder + stem + ".pdf", "document=Quarterly.doc",
                            "jobid=7", "MachineName=\\\\DESK7", "name=clerk", "time=" + submitted));
    EXPECT_THAT(queued("P"), IsEmpty());
    EXPECT_THAT(runner.requests(), IsEmpty());  // not opened
    EXPECT_EQ(window->enabled["makeit"], true);
}

TEST_F(FilingTest, UnsortedLayoutNamesFilesAfterTheTitleAndKeepsAnEarlierDocument) {
    set_dword("nosort", 1);
    std::filesystem::create_directories(host(kOut));  // not made for the unsorted layout
    submit_job("clerk", "Microsoft Word - Report.docx");
    const uint32_t second = submit_job("clerk", "Microsoft Word - Report.docx");
    load_window();
    make_first();
    EXPECT_THAT(debug_log(), HasSubstr("pdfpath: " + regi::get_temp_folder() + " Report_" + stamp() + ".tmp.~"));
    make_first();
    const std::string again = " Report_" + std::to_string(second);
    EXPECT_THAT(files_in(kOut), ElementsAre(" Report.ini", " Report.pdf", again + ".ini", again + ".pdf"));
    EXPECT_THAT(lines_of(read(kOut + again + ".ini")), ::testing::Contains("jobid=" + std::to_string(second)));
    EXPECT_THAT(queued("P"), IsEmpty());
}

// The value of `key` in an information file; "<none>" when it has none.
std::string ini_value(const std::string& text, const std::string& key) {
    for (const auto& line : lines_of(text))
        if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
    return "<none>";
}

// 300 characters of two bytes each.
std::string two_byte_title() {
    std::string s;
    for (int i = 0; i < 300; ++i) s += "\xC3\xA9";
    return s;
}

// Titles and owners that no file name could hold as they stand: each job
// is filed under a name the file system takes, inside the output folder,
// and its information file's path names the PDF written.
TEST_F(FilingTest, HostileTitlesAndOwnersAreFiledUnderNamesThatFit) {
    struct Case {
        const char* name;
        std::string owner;
        std::string title;
        std::string folder;  // below kOut; "" = the unsorted layout
        std::string stem;    // "<id>" = the job id; "<cut>" = a prefix of the title
    };
    const std::string long_title(300, 'x');
    const Case cases[] = {
        {"control characters", "clerk", "Line 1\r\nLine\t2\x7f.txt", "", "Line 1Line2"},
        {"forbidden characters", "clerk", "a\\b/c:d*e?f\"g<h>i|j.doc", "", "abcdefghij"},
        {"empty title", "clerk", "", "", "<id>"},
        {"dots", "clerk", "...", "", "<id>"},
        {"dots and a blank", "clerk", ".. ", "", "<id>"},
        {"300 characters", "clerk", long_title, "", "<cut>"},
        {"300 characters again", "clerk", long_title, "", "<cut>_<id>"},
        {"300 two-byte characters", "clerk", two_byte_title(), "", "<cut>"},
        {"owner with control and forbidden characters", "cl\terk\n<x>", "Memo", "cl_erk__x_\\P\\", ""},
        {"owner of dots", "...", "Memo", "_\\P\\", ""},
        {"owner of dots and a blank", ".. ", "Memo", "_\\P\\", ""},
        {"owner of 300 characters", std::string(300, 'o'), "Memo", std::string(255, 'o') + "\\P\\", ""},
    };
    std::filesystem::create_directories(host(kOut));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool sorted = !c.folder.empty();
        set_dword("nosort", sorted ? 0 : 1);
        const std::string folder = kOut + c.folder;
        const auto before = files_in(folder);
        const uint32_t id = submit_job(c.owner, c.title);
        load_window();
        make_first();
        EXPECT_THAT(queued("P"), IsEmpty());

        std::vector<std::string> added;
        for (const auto& name : files_in(folder))
            if (std::find(before.begin(), before.end(), name) == before.end()) added.push_back(name);
        ASSERT_EQ(added.size(), 2u) << ::testing::PrintToString(added);
        const std::string stem = added[0].substr(0, added[0].size() - 4);
        EXPECT_THAT(added, ElementsAre(stem + ".ini", stem + ".pdf"));
        EXPECT_LE((stem + ".pdf").size(), 255u);
        const std::string sid = std::to_string(id);
        if (sorted) {
            EXPECT_THAT(stem, ::testing::StartsWith(sid + "_"));
        } else if (c.stem == "<id>") {
            EXPECT_EQ(stem, sid);
        } else if (c.stem.starts_with("<cut>")) {
            const std::string cut = c.stem == "<cut>" ? stem : stem.substr(0, stem.size() - sid.size() - 1);
            if (c.stem != "<cut>") { EXPECT_EQ(stem, cut + "_" + sid); }
            EXPECT_TRUE(c.title.starts_with(cut));
            EXPECT_GT(cut.size(), 150u);  // cut to fit, not to nothing
            // Cut between two characters, never inside one.
            EXPECT_NE(static_cast<unsigned char>(c.title[cut.size()]) & 0xC0, 0x80);
        } else {
            EXPECT_EQ(stem, c.stem);
        }
        const std::string path = ini_value(read(folder + stem + ".ini"), "path");
        EXPECT_EQ(path, folder + stem + ".pdf");
        EXPECT_TRUE(files::FileExists(path)) << path;
    }
    // No folder or file of a hidden name.
    for (const auto& name : files_in(kOut)) EXPECT_NE(name[0], '.') << name;
}

// In the unsorted layout a title already filed gets `<title>_<jobid>`, and
// when that is taken too, a further free name: three jobs, three PDFs,
// nothing replaced. A name counts as taken by its information file alone.
TEST_F(FilingTest, UnsortedLayoutNeverReplacesWhatIsThere) {
    set_dword("nosort", 1);
    std::filesystem::create_directories(host(kOut));
    advance_job_ids_to(7);
    for (const char* title : {"Report.txt", "Report_9.txt", "Report.txt"}) submit_job("clerk", title);
    load_window();
    for (int i = 0; i < 3; ++i) make_first();
    EXPECT_THAT(queued("P"), IsEmpty());
    EXPECT_THAT(files_in(kOut), ElementsAre("Report.ini", "Report.pdf", "Report_9.ini", "Report_9.pdf",
                                            "Report_9_2.ini", "Report_9_2.pdf"));
    const std::pair<const char*, const char*> jobs[] = {{"Report", "7"}, {"Report_9", "8"}, {"Report_9_2", "9"}};
    for (const auto& [stem, id] : jobs) {
        EXPECT_EQ(ini_value(read(kOut + stem + ".ini"), "jobid"), id) << stem;
        EXPECT_EQ(ini_value(read(kOut + stem + ".ini"), "path"), kOut + stem + ".pdf");
    }

    // An information file alone holds its name.
    std::filesystem::remove_all(host(kOut));
    std::filesystem::create_directories(host(kOut));
    const std::string earlier = "[PDF]\r\nprinter=Q\r\npath=C:\\elsewhere\\Report.pdf\r\njobid=99\r\n";
    ASSERT_TRUE(files::write_all_atomic(kOut + "Report.ini", earlier));
    const std::string id = std::to_string(submit_job("clerk", "Report.txt"));
    window->get_jobs("P");
    make_first();
    EXPECT_THAT(files_in(kOut), ElementsAre("Report.ini", "Report_" + id + ".ini", "Report_" + id + ".pdf"));
    EXPECT_EQ(read(kOut + "Report.ini"), earlier);
}

TEST_F(FilingTest, SigningIsSwitchedOnForOneRunFromTheUserRootFirst) {
    struct Case {
        const char* user;
        const char* machine;
        bool signed_run;
    } cases[] = {{"1", "0", true}, {"", "0", false}, {"", "2", true}, {"0", "1", false}, {"", "yes", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.user) + "/" + c.machine);
        platform::registry::shell_reg_write("HKCU\\SOFTWARE\\Nuvexa\\pdf\\sign", c.user);
        set("sign", c.machine);
        submit_job("clerk", "Signed");
        load_window();
        const size_t before = debug_log().size();
        make_first();
        EXPECT_EQ(debug_log().substr(before).find("nuvexapdf.edit cannot be created") != std::string::npos,
                  c.signed_run);
        EXPECT_EQ(window->engine().get("digisign").value.to_bool(), false);
        EXPECT_THAT(queued("P"), IsEmpty());
    }
}

TEST_F(FilingTest, ShowitOpensTheFiledPdfOnce) {
    submit_job("clerk", "Shown");
    load_window();
    window->showit = true;
    make_first();
    const auto requests = runner.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_THAT(requests[0].command_line, ::testing::MatchesRegex("\"C:\\\\out\\\\clerk\\\\P\\\\[0-9]+_[0-9]{14}\\.pdf\""));
    EXPECT_EQ(requests[0].window_style, 1);
    EXPECT_FALSE(requests[0].wait);
    EXPECT_FALSE(window->showit);

    // Nothing filed: nothing opened, and showit is reset all the same.
    set_dword("save2folder", 0);
    submit_job("clerk", "Not filed");
    window->reload_all();
    window->showit = true;
    make_first();
    EXPECT_EQ(runner.requests().size(), 1u);
    EXPECT_FALSE(window->showit);
}

TEST_F(FilingTest, APathWithAQuoteIsNotOpened) {
    set_dword("nosort", 1);
    const std::string out = "C:\\o\"ut\\";
    set("pdfpath", out);
    std::filesystem::create_directories(host(out));
    submit_job("clerk", "Say \"hi\" calc");
    load_window();
    window->showit = true;
    make_first();
    EXPECT_THAT(files_in(out), ::testing::Contains("Say hi calc.pdf"));
    EXPECT_THAT(runner.requests(), IsEmpty());
    EXPECT_THAT(debug_log(), HasSubstr("not opened: the file name holds a quote"));
}

TEST_F(FilingTest, MakeiniOffWritesNoInformationFile) {
    set_dword("noini", 1);
    submit_job("clerk", "Plain");
    load_window();
    make_first();
    const auto names = files_in(kOut + "clerk\\P\\");
    ASSERT_EQ(names.size(), 1u);
    EXPECT_THAT(names[0], ::testing::EndsWith(".pdf"));
}

// Each of these keeps the job in the queue and files nothing.
TEST_F(FilingTest, JobsThatCannotBeKeptAreNotConverted) {
    struct Case {
        const char* name;
        std::function<void(FakeMain&)> arrange;
        const char* logged;
    } cases[] = {
        {"no output folder", [](FakeMain& w) { w.pdfpath_Text(""); }, "kept: no output folder"},
        {"mail only, no server",
         [](FakeMain& w) {
             w.save2folder_Value(0);
             w.Check1_Value(1);
             w.email_Text("me@example.org");
         },
         "kept: saving is off and the mail settings are incomplete"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t id = submit_job("clerk", "Kept");
        load_window();
        c.arrange(*window);
        make_first();
        EXPECT_THAT(debug_log(), HasSubstr(c.logged));
        EXPECT_THAT(queued("P"), ElementsAre(id));
        EXPECT_THAT(files_in(kOut + "clerk\\P\\"), IsEmpty());
        window->joblist_ListIndex(0);
        window->delprintjob_Click();
    }
}

TEST_F(FilingTest, AJobStillBeingWrittenIsNotConverted) {
    sp::JobSubmission job;
    job.printer = "P";
    job.document = "Half";
    auto writer = sp::EmfJobWriter::start(job);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->add_page(platform::gdi::demo_page(1, 2)));
    load_window();
    make_first();
    EXPECT_THAT(debug_log(), HasSubstr("job " + std::to_string(writer->job_id()) + " is busy: not converted"));
    EXPECT_THAT(queued("P"), ElementsAre(writer->job_id()));
    EXPECT_THAT(files_in(kOut), IsEmpty());
}

// A folder where the final PDF would go takes the name: the job is filed
// under the next one, and the folder stays.
TEST_F(FilingTest, AFolderUnderTheFinalNameTakesIt) {
    const uint32_t id = submit_job("clerk", "Blocked");
    load_window();
    const std::string folder = kOut + "clerk\\P\\";
    const std::string stem = std::to_string(id) + "_" + stamp();
    std::filesystem::create_directories(host(folder + stem + ".pdf\\inside"));
    make_first();
    EXPECT_THAT(queued("P"), IsEmpty());
    EXPECT_THAT(files_in(folder), ElementsAre(stem + ".pdf", stem + "_2.ini", stem + "_2.pdf"));
    EXPECT_TRUE(std::filesystem::is_directory(host(folder + stem + ".pdf\\inside")));
}

// A page of forty lines of text: its records are small, so a run of zero
// bytes anywhere in it meets the size of a record. `extra` adds a record of
// a type no player knows.
std::vector<uint8_t> text_page(int page, bool extra = false) {
    platform::gdi::EmfWriter w(21000, 29700, 600);
    platform::gdi::LogFont lf;
    lf.height = -100;
    lf.face_name = "DejaVu Sans";
    w.select_object(w.create_font(lf));
    for (int line = 0; line < 40; ++line) {
        w.text_out(600, 600 + 150 * line, "Page " + std::to_string(page) + ", line " + std::to_string(line + 1));
        if (extra && line == 20) w.record(500, {1, 2, 3, 4});
    }
    return w.finish();
}

// A spool file damaged after it was written, cut in half or with zero bytes
// over its middle, is never filed as a shorter PDF: the conversion fails,
// the job stays queued and the log names the job and the damaged page. A
// whole page holding a record the player does not know converts as ever.
TEST_F(FilingTest, ADamagedSpoolFileKeepsTheJobAndNamesItsPage) {
    const std::vector<std::vector<uint8_t>> pages = {text_page(1), text_page(2), text_page(3)};
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
    } cases[] = {
        {"cut in half", [](std::vector<uint8_t>& b) { b.resize(b.size() / 2); }},
        {"zero bytes over its middle",
         [](std::vector<uint8_t>& b) {
             const auto middle = b.begin() + static_cast<std::ptrdiff_t>(b.size() / 2);
             std::fill(middle - 256, middle + 256, 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t id = submit_job("clerk", "Damaged", pages);
        const std::string spl = sp::job_spool_file("P", id);
        auto bytes = files::read_all(spl);
        ASSERT_TRUE(bytes);
        c.damage(*bytes);
        ASSERT_TRUE(files::write_all_atomic(spl, bytes->data(), bytes->size()));
        load_window();
        make_first();
        const std::string job = "job " + std::to_string(id);
        EXPECT_THAT(debug_log(), HasSubstr("convert_job2pdf: " + job + " not converted: page 2 is damaged: "));
        EXPECT_THAT(debug_log(), HasSubstr(": " + job + " not converted: "));
        EXPECT_THAT(queued("P"), ElementsAre(id));
        EXPECT_THAT(files_in(kOut + "clerk\\P\\"), IsEmpty());
        window->joblist_ListIndex(0);
        window->delprintjob_Click();
        ASSERT_THAT(queued("P"), IsEmpty());
    }

    const uint32_t id = submit_job("clerk", "Unknown record", {text_page(1), text_page(2, true), text_page(3)});
    load_window();
    make_first();
    EXPECT_THAT(queued("P"), IsEmpty());
    const std::string stem = std::to_string(id) + "_" + stamp();
    EXPECT_THAT(files_in(kOut + "clerk\\P\\"), ElementsAre(stem + ".ini", stem + ".pdf"));
    const std::string pdf = host(kOut + "clerk\\P\\" + stem + ".pdf").string();
    const std::string text = platform::testing::run_tool("pdftotext " + platform::testing::quoted(pdf) + " -");
    for (int page = 1; page <= 3; ++page)
        EXPECT_THAT(text, HasSubstr("Page " + std::to_string(page) + ", line 40")) << text;
}

// A job's status text naming a PDF is no proof of a filing (its owner, and
// others, can set it): whatever PDF it names, under this job's own name or
// elsewhere, the job is converted and filed as itself, and the named file
// stays as it was. (A run's own record of its filing is shown by the runs
// killed at each step.)
TEST_F(FilingTest, AStatusTextNamingAPdfIsNoProofOfAFiling) {
    const std::string folder = kOut + "clerk\\P\\";
    // A mark counts only when its PDF exists under a name this job's filing
    // gives; a PDF of another user (or another job) is never taken for it.
    const std::string other = kOut + "mallory\\P\\";
    struct Case {
        const char* name;
        bool earlier_pdf_exists;
        std::string folder_of_mark;  // where the marked PDF lies
        std::string stem_of_mark;    // "" = this job's sorted name
        bool taken;                  // the mark is honoured
    } cases[] = {
        {"a PDF under this job's own name", true, folder, "", false},
        {"ended before its PDF was in place", false, folder, "", false},
        {"a PDF in another user's folder", true, other, "", false},
        {"a PDF of another job", true, folder, "999_20200101000000", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(host(kOut));
        const uint32_t id = submit_job("clerk", "Left behind");
        const std::string marked_stem = c.stem_of_mark.empty() ? std::to_string(id) + "_20200101000000" : c.stem_of_mark;
        const std::string earlier = c.folder_of_mark + marked_stem + ".pdf";
        std::filesystem::create_directories(host(folder));
        std::filesystem::create_directories(host(c.folder_of_mark));
        if (c.earlier_pdf_exists) {
            ASSERT_TRUE(files::write_all_atomic(earlier, "earlier"));
        }
        CPrinterJobs jobs;
        jobs.DeviceName("P");
        ASSERT_TRUE(jobs.SetStatusText(id, "filed as: " + earlier));
        load_window();
        make_first();
        EXPECT_THAT(queued("P"), IsEmpty());
        const std::string stem = c.taken ? marked_stem : std::to_string(id) + "_" + stamp();
        if (c.taken || c.folder_of_mark != folder || !c.earlier_pdf_exists) {
            EXPECT_THAT(files_in(folder), ElementsAre(stem + ".ini", stem + ".pdf"));
        } else {
            EXPECT_THAT(files_in(folder),
                        ::testing::UnorderedElementsAre(stem + ".ini", stem + ".pdf", marked_stem + ".pdf"));
        }
        EXPECT_THAT(read(folder + stem + ".ini"), HasSubstr("path=" + folder + stem + ".pdf"));
        if (c.earlier_pdf_exists) {
            EXPECT_EQ(read(earlier), "earlier");
        }
    }
}

}  // namespace
}  // namespace creator_test
