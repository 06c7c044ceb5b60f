// Paper files: the keys of a paper INI, listing, deleting, free names, the
// overlay settings a box writes and the size text.
#include <fstream>

#include <gmock/gmock.h>

#include "creator/letterhead/papers.h"
#include "creator/tests/letterh_fixture.h"

namespace preview_tests {
namespace {

using ::testing::ElementsAre;

// The lines of a file as key=value pairs, section headers as they stand.
std::vector<std::string> lines_of(const std::string& path) {
    // read_all yields an optional, so a missing file gives no lines instead of failing.
    const auto b = files::read_all(path);
    std::vector<std::string> out;
    std::string text = b ? std::string(b->begin(), b->end()) : "";
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        // The '\r' of a CRLF ending is dropped and empty lines are skipped, so only real lines
        // count.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) out.push_back(line);
        // Moving past the '\n' ends the loop after a last line without one, since start then
        // exceeds the size.
        start = end + 1;
    }
    return out;
}

class PapersTest : public PreviewTest {
protected:
    // wm_back 1 and l_front 2 are set while wm_front and l_back keep 0, so the file shows both
    // kinds of value.
    static papers::PaperIni sample() {
        papers::PaperIni p;
        p.name = "20260101120000";
        p.printer = "P";
        p.dpi = 300;
        p.orientation = 1;
        p.papersize = 9;
        p.emfy = 29700;
        p.emfx = 21000;
        p.wm_back = 1;
        p.l_front = 2;
        p.comment = "Briefkopf";
        return p;
    }
    static std::string key(const std::string& name, const char* k) {
        // Reads a key of section PAGE in the named paper's INI, or "" when the key is missing.
        return fileapi::ini_read("PAGE", k, "", kPages + name + ".ini");
    }
};

TEST_F(PapersTest, APaperIniHoldsItsFourteenKeysInOrder) {
    // Creating the pages folder must give the fixture's kPages.
    const std::string folder = papers::pages_folder(true);
    EXPECT_EQ(folder, kPages);
    ASSERT_TRUE(papers::write_paper(folder, sample(), ""));
    // A header and fourteen keys. ininame and emfname are the folder plus the name with ".ini" and
    // ".nvx".
    EXPECT_THAT(lines_of(kPages + "20260101120000.ini"),
                ElementsAre("[PAGE]", "ininame=" + kPages + "20260101120000.ini",
                            "emfname=" + kPages + "20260101120000.nvx", "name=20260101120000", "printer=P", "dpi=300",
                            "orientation=1", "papersize=9", "emfy=29700", "emfx=21000", "wm_back=1", "wm_front=0",
                            "l_back=0", "l_front=2", "comment=Briefkopf"));
    // No page file: no image is written.
    EXPECT_FALSE(exists(kPages + "20260101120000.nvx"));
}

TEST_F(PapersTest, ANameThatIsNoPlainFileNameWritesNothing) {
    const std::string folder = papers::pages_folder(true);
    const std::string page = regi::get_temp_folder() + "page.tmp";
    // Parent references, separators, an empty name, a drive colon and a quote are no plain file
    // names, so write_paper fails before it copies anything.
    for (const char* name : {"..\\..\\x", "..\\x", "a/b", "..", "", "x:y", "x\"y", "c:x"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(files::write_all_atomic(page, "EMF"));
        papers::PaperIni p = sample();
        p.name = name;
        EXPECT_FALSE(papers::write_paper(folder, p, page));
        // The page file is rewritten each round anyway; it must survive, as the failed save
        // returns before the copy.
        EXPECT_TRUE(exists(page));  // the page file is not used up either
    }
    EXPECT_FALSE(exists(kInstall + "x.ini"));
    EXPECT_FALSE(exists("C:\\Program Files\\x.ini"));
    EXPECT_FALSE(exists("C:\\Program Files\\x.nvx"));
    // An empty list shows that no INI reached the pages folder either.
    EXPECT_TRUE(papers::list_papers(folder).empty());
}

TEST_F(PapersTest, EmptyValuesRemoveTheirKeysAndTheCommentIsTrimmed) {
    struct Case {
        const char* what;
        std::string printer, comment;
        std::string want_printer, want_comment;
        // A printer key written empty is removed. The comment is trimmed, an empty one becomes the
        // name, and "\r\n" inside it is removed ("Kopf\r\nzwei" gives "Kopfzwei").
        bool has_printer;
    } cases[] = {
        {"all set", "P", "Kopf", "P", "Kopf", true},
        {"empty printer", "", "Kopf", "", "Kopf", false},
        {"comment with blanks", "P", "  Kopf  ", "P", "Kopf", true},
        {"empty comment", "P", "", "P", "20260101120000", true},
        {"line break in the comment", "P", "Kopf\r\nzwei", "P", "Kopfzwei", true},
    };
    const std::string folder = papers::pages_folder(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        papers::PaperIni p = sample();
        // Written over a paper that had a printer: the key goes.
        ASSERT_TRUE(papers::write_paper(folder, p, ""));
        p.printer = c.printer;
        p.comment = c.comment;
        ASSERT_TRUE(papers::write_paper(folder, p, ""));
        EXPECT_EQ(key(p.name, "printer"), c.want_printer);
        EXPECT_EQ(key(p.name, "comment"), c.want_comment);
        const auto lines = lines_of(kPages + p.name + ".ini");
        // rfind at position 0 is a prefix test: it counts lines starting with "printer=".
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("printer=", 0) == 0; }),
                  c.has_printer ? 1 : 0);
        // Fifteen lines are the header and fourteen keys; fourteen when the printer key was
        // removed.
        EXPECT_EQ(lines.size(), c.has_printer ? 15u : 14u);
    }
}

TEST_F(PapersTest, APageFileBecomesTheImageAndIsDeleted) {
    const std::string folder = papers::pages_folder(true);
    const std::string page = regi::get_temp_folder() + "20260101120000.tmp";
    ASSERT_TRUE(files::write_all_atomic(page, "page bytes"));
    ASSERT_TRUE(papers::write_paper(folder, sample(), page));
    // The image holds exactly the page file's bytes.
    EXPECT_EQ(files::read_all(kPages + "20260101120000.nvx").value_or(std::vector<uint8_t>{}),
              std::vector<uint8_t>({'p', 'a', 'g', 'e', ' ', 'b', 'y', 't', 'e', 's'}));
    EXPECT_FALSE(exists(page));
    // A page file that cannot be copied ends the save: no INI is written.
    papers::PaperIni other = sample();
    other.name = "20260101120001";
    // A missing page file makes the copy fail, and the save stops before any INI key is written.
    EXPECT_FALSE(papers::write_paper(folder, other, regi::get_temp_folder() + "gone.tmp"));
    EXPECT_FALSE(exists(kPages + "20260101120001.ini"));
}

TEST_F(PapersTest, ListingTakesLowerCaseIniFilesWithTheirComments) {
    // Paper sizes 9 and 1 and a paper with none, beside a non-INI file, exercise both the plain
    // listing and the filtered one.
    write_paper("20260101100000.ini", {{"papersize", "9"}, {"comment", "Briefkopf"}});
    write_paper("20260101100001.ini", {{"papersize", "1"}, {"comment", "Letter"}});
    write_paper("20260101100002.ini", {{"comment", "No size"}});
    ASSERT_TRUE(files::write_all_atomic(kPages + "notes.txt", "x"));
    auto listed = [] {
        std::vector<std::string> all;
        for (const auto& p : papers::list_papers(kPages)) all.push_back(p.file + "|" + p.comment);
        return all;
    };
    // Paths find files case-insensitively: the two spellings are made on
    // the host, one after the other.
    const auto upper = host(kPages) / "X.INI";
    std::ofstream(upper) << "[PAGE]\r\ncomment=Upper\r\n";
    EXPECT_THAT(listed(), ElementsAre("20260101100000.ini|Briefkopf", "20260101100001.ini|Letter",
                                      "20260101100002.ini|No size"));
    std::filesystem::remove(upper);
    std::ofstream(host(kPages) / "X.ini") << "[Other]\r\ncomment=Not a paper\r\n";
    // X.ini is listed though its section is not PAGE; its comment is then "".
    EXPECT_THAT(listed(), ElementsAre("20260101100000.ini|Briefkopf", "20260101100001.ini|Letter",
                                      "20260101100002.ini|No size", "X.ini|"));
    // The preview's list: the papers of one paper size.
    std::vector<std::string> a4;
    // Filtering for 9 drops size 1, the paper without a size and X.ini.
    for (const auto& p : papers::list_papers(kPages, 9)) a4.push_back(p.comment);
    EXPECT_THAT(a4, ElementsAre("Briefkopf"));
}

TEST_F(PapersTest, AnEmptyInstallFolderGivesThePagesFolderOfTheDrive) {
    set("path", "");
    // An empty install folder still gets its '\', so the pages folder becomes "\pages\".
    EXPECT_EQ(papers::pages_folder(false), "\\pages\\");
}

TEST_F(PapersTest, DeletingRemovesBothFilesAndLeavesTheOverlaySettings) {
    write_paper("20260101100000.ini", {{"comment", "Briefkopf"}}, "Briefkopf");
    write_paper("20260101100001.ini", {{"comment", "Other"}}, "Other");
    set("waterbehind", kPages + "20260101100000.ini");
    papers::delete_paper(kPages, "20260101100000.ini");
    EXPECT_FALSE(exists(kPages + "20260101100000.ini"));
    EXPECT_FALSE(exists(kPages + "20260101100000.nvx"));
    EXPECT_TRUE(exists(kPages + "20260101100001.ini"));
    EXPECT_TRUE(exists(kPages + "20260101100001.nvx"));
    // The overlay setting still names the deleted INI.
    EXPECT_EQ(regi::reg_read(kSettings + "waterbehind"), kPages + "20260101100000.ini");
}

// Taken are 120000 and 120001 by INIs, and 20261231235959 by an image alone. So 115959 stays,
// 120000 and 120001 both step on to 120002, and the last stamp rolls over the year to
// 20270101000000.
TEST_F(PapersTest, ANewPaperTakesTheNextFreeStamp) {
    write_paper("20260101120000.ini", {});
    write_paper("20260101120001.ini", {});
    ASSERT_TRUE(files::write_all_atomic(kPages + "20261231235959.nvx", "x"));  // an image alone counts too
    const std::pair<const char*, const char*> cases[] = {
        {"20260101115959", "20260101115959"},
        {"20260101120000", "20260101120002"},
        {"20260101120001", "20260101120002"},
        {"20261231235959", "20270101000000"},
    };
    for (const auto& [stamp, want] : cases) EXPECT_EQ(papers::free_name(kPages, stamp), want) << stamp;
}

TEST_F(PapersTest, OverlayBoxesWriteTheirFlagAndSetting) {
    papers::pages_folder(true);
    const std::string mine = kPages + "20260101120000.ini";
    const std::string other = kPages + "20260101120001.ini";
    struct Case {
        const char* what;
        // Boxes 0 to 3 are wm_back, wm_front, l_back and l_front in kOverlays.
        int box;                 // index in kOverlays
        int state;
        std::string before;      // the box's setting before
        std::string paperreg;
        std::string want;        // the box's setting after
        bool layers_cleared;
    } cases[] = {
        {"water ticked", 0, 1, other, mine, mine, true},
        {"water unticked, names this paper in other case", 0, 0, common_text::lower(mine), mine, "", true},
        {"water unticked, names another paper", 0, 0, other, mine, other, true},
        {"water greyed counts as unticked", 0, 2, mine, mine, "", true},
        {"front watermark ticked", 1, 1, "", mine, mine, true},
        {"layer behind ticked", 2, 1, other, mine, mine, false},
        {"layer in front unticked, names another", 3, 0, other, mine, other, false},
        {"no paper value: only the flag", 0, 1, other, "", other, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const papers::Overlay& o = papers::kOverlays[c.box];
        set("layerbehind", other);
        set("layerfront", other);
        set(o.setting, c.before);
        papers::set_overlay(o, c.state, mine, c.paperreg);
        // The flag is written as the state's number, including 2 for greyed.
        EXPECT_EQ(fileapi::ini_read("PAGE", o.key, "", mine), std::to_string(c.state));
        EXPECT_EQ(regi::reg_read(kSettings + o.setting), c.want);
        const std::string layer_left = c.layers_cleared ? "" : other;
        // A layer box's own setting is checked through `want`, so it is skipped here.
        if (c.box != 2) {
            EXPECT_EQ(regi::reg_read(kSettings + "layerbehind"), layer_left);
        }
        if (c.box != 3) {
            EXPECT_EQ(regi::reg_read(kSettings + "layerfront"), layer_left);
        }
    }
}

TEST_F(PapersTest, SizesInMillimetresWithTheUsersSeparator) {
    // Trailing zeros are dropped: 21590 is 215.90 mm and shows "215,9", 21000 shows "210". 105
    // gives "1,05", 1 gives "0.01" and -50 gives "-0,5".
    const std::tuple<int32_t, const char*, const char*> cases[] = {
        {21590, ",", "215,9"}, {27940, ".", "279.4"}, {21000, ",", "210"}, {29700, ",", "297"},
        {105, ",", "1,05"},    {1, ".", "0.01"},      {0, ",", "0"},       {-50, ",", "-0,5"},
    };
    for (const auto& [v, sep, want] : cases) EXPECT_EQ(papers::millimetres(v, sep), want) << v;
}

}  // namespace
}  // namespace preview_tests
