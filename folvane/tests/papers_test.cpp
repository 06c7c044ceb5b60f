// Overlay papers: the choice of the papers, the forced paper of one run,
// where each position is drawn and how a paper is scaled to the page.
#include <gtest/gtest.h>

#include "folvane/tests/engine_test.h"

namespace {

using namespace folvane_tests;

const std::string kPages = "C:\\Program Files\\Nuvexa\\pages\\";

class EnginePapersTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        write_file("C:\\spool\\00012.SPL", spool_file({emf_page("one"), emf_page("two")}));
        for (const char* name : {"wb", "wf", "lb", "lf"}) paper(name, "300", "9");
    }
    // A paper INI file and its image.
    void paper(const std::string& name, const std::string& dpi, const std::string& papersize,
               const std::string& emfx = "21000", const std::string& emfy = "29700") {
        write_file(kPages + name + ".nvx", emf_page("paper " + name));
        const std::string ini = kPages + name + ".ini";
        std::string text = "[PAGE]\r\nemfname=" + kPages + name + ".nvx\r\n";
        if (!dpi.empty()) text += "dpi=" + dpi + "\r\n";
        text += "papersize=" + papersize + "\r\nemfx=" + emfx + "\r\nemfy=" + emfy + "\r\n";
        write_file(ini, text);
    }
    static std::string ini(const std::string& name) { return kPages + name + ".ini"; }
    void all_settings() {
        setting("waterbehind", ini("wb"));
        setting("waterfront", ini("wf"));
        setting("layerbehind", ini("lb"));
        setting("layerfront", ini("lf"));
    }
    // Runs the engine on the two-page spool file; the overlay calls in order.
    std::vector<std::string> run(FakeEngine& e) {
        std::string spl = "C:\\spool\\00012.SPL", pdf = "C:\\out\\a.pdf", header = "00012.SPL.txt",
                    body = "00012.SPL.emf", temp = "";
        e->spl2pdf(spl, pdf, header, body, temp);
        std::vector<std::string> r;
        for (const auto& c : e.drawing->calls)
            if (c.rfind("play", 0) == 0 || c.rfind("place", 0) == 0 || c.rfind("template", 0) == 0 || c == "new page")
                r.push_back(c.substr(0, c.find(' ', c.find(' ') + 1)));  // without the scales
        return r;
    }
};

TEST_F(EnginePapersTest, SettingsPapersAtTheirFourPositions) {
    all_settings();
    FakeEngine e;
    e->jobpagesize = 9;
    const std::vector<std::string> expected = {
        // the two watermark templates, drawn once
        "template on", "play wb.nvx", "template off", "template on", "play wf.nvx", "template off",
        // page 1
        "place 1", "play lb.nvx", "play 000012.SPL.emf", "play lf.nvx", "place 2",
        // page 2
        "new page", "place 1", "play lb.nvx", "play 100012.SPL.emf", "play lf.nvx", "place 2"};
    EXPECT_EQ(run(e), expected);
    EXPECT_EQ(e->waterbehind, "c:\\program files\\nuvexa\\pages\\wb.ini");  // read lower-cased
}

TEST_F(EnginePapersTest, SettingsAreReadLowerCased) {
    setting("layerfront", "C:\\PROGRAM FILES\\NUVEXA\\PAGES\\LF.INI");
    FakeEngine e;
    e->jobpagesize = 9;
    const auto calls = run(e);
    EXPECT_EQ(e->layerfront, "c:\\program files\\nuvexa\\pages\\lf.ini");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "play lf.nvx"), 2);
}

TEST_F(EnginePapersTest, SkipWatermarksIgnoresTheSettingsForOneRun) {
    all_settings();
    FakeEngine e;
    e->jobpagesize = 9;
    e->skipwatermarks = true;
    EXPECT_EQ(run(e), (std::vector<std::string>{"play 000012.SPL.emf", "new page", "play 100012.SPL.emf"}));
    EXPECT_FALSE(e->skipwatermarks);
    // The next run applies the settings again.
    e.drawing->calls.clear();
    EXPECT_EQ(run(e).size(), 17u);
}

TEST_F(EnginePapersTest, ForcedPaperGoesToTheHighestSetBit) {
    all_settings();
    paper("forced", "300", "9");
    const struct {
        int32_t pos;
        const char* where;  // the position property that holds the paper, "" = none
    } cases[] = {{0, ""}, {1, "waterbehind"}, {2, "waterfront"}, {3, "waterfront"}, {4, "layerbehind"},
                 {8, "layerfront"}, {12, "layerfront"}, {15, "layerfront"}, {16, ""}};
    for (const auto& c : cases) {
        FakeEngine e;
        e->jobpagesize = 9;
        e->forcewatermark = ini("forced");
        e->watermarkpos = c.pos;
        const auto calls = run(e);
        SCOPED_TRACE(c.pos);
        const std::string where = c.where;
        EXPECT_EQ(e->waterbehind, where == "waterbehind" ? ini("forced") : "");
        EXPECT_EQ(e->waterfront, where == "waterfront" ? ini("forced") : "");
        EXPECT_EQ(e->layerbehind, where == "layerbehind" ? ini("forced") : "");
        EXPECT_EQ(e->layerfront, where == "layerfront" ? ini("forced") : "");
        // Nothing of the settings' papers is drawn.
        for (const char* p : {"play wb.nvx", "play wf.nvx", "play lb.nvx", "play lf.nvx"})
            EXPECT_EQ(std::count(calls.begin(), calls.end(), p), 0) << p;
        const auto forced = std::count(calls.begin(), calls.end(), "play forced.nvx");
        EXPECT_EQ(forced, where.empty() ? 0 : (where.rfind("water", 0) == 0 ? 1 : 2));
        // One run only.
        EXPECT_EQ(e->forcewatermark, "");
        EXPECT_EQ(e->watermarkpos, 0);
        EXPECT_FALSE(e->skipwatermarks);
        EXPECT_TRUE(e->nowatermarks);
    }
}

TEST_F(EnginePapersTest, ForcedPaperWithUpperCaseIniIsIgnored) {
    setting("layerfront", ini("lf"));
    FakeEngine e;
    e->jobpagesize = 9;
    e->forcewatermark = kPages + "WF.INI";
    e->watermarkpos = 2;
    const auto calls = run(e);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "play lf.nvx"), 2);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "place 1"), 0);
    EXPECT_EQ(e->forcewatermark, "");
}

TEST_F(EnginePapersTest, ScaleOfAPaperToThePage) {
    // Used DC resolution 72, paper dpi 300: 0.24 before the size factors.
    struct Case {
        int32_t job_paper;    // the job's device-mode paper code
        const char* papersize;
        const char* emfx;
        const char* emfy;
        const char* scales;   // x then y
    } cases[] = {
        // Same paper code as the job: factors 1, whatever the measured size.
        {9, "9", "10000", "10000", "0.24 0.24"},
        // An A4 paper on a Letter page (612 x 792): x 595/612, y 842/792.
        {1, "9", "21000", "29700", "0.246857 0.225748"},
        // An A4 paper on an A3 page (842 x 1191): stretched.
        {8, "9", "21000", "29700", "0.339630 0.339480"},
    };
    for (const auto& c : cases) {
        paper("lf", "300", c.papersize, c.emfx, c.emfy);
        setting("layerfront", ini("lf"));
        FakeEngine e;
        e->jobpagesize = c.job_paper;
        run(e);
        const auto plays = e.calls("play lf.nvx");
        ASSERT_EQ(plays.size(), 2u);
        double x = 0, y = 0;
        ASSERT_EQ(std::sscanf(plays[0].c_str(), "play lf.nvx %lf %lf", &x, &y), 2);
        double ex = 0, ey = 0;
        std::sscanf(c.scales, "%lf %lf", &ex, &ey);
        EXPECT_NEAR(x, ex, 1e-5) << c.job_paper;
        EXPECT_NEAR(y, ey, 1e-5) << c.job_paper;
    }
}

TEST_F(EnginePapersTest, PaperWithoutResolutionOrSizeDrawsNothing) {
    paper("wb", "", "1");           // no dpi
    paper("lb", "0", "1");          // dpi 0
    paper("lf", "300", "1", "0");   // no width: no factor
    paper("wf", "abc", "1");        // dpi not a number
    all_settings();
    FakeEngine e;
    e->jobpagesize = 9;
    const auto calls = run(e);
    // The templates exist and are placed, but nothing of any paper is played;
    // the pages themselves are drawn.
    for (const char* p : {"play wb.nvx", "play wf.nvx", "play lb.nvx", "play lf.nvx"})
        EXPECT_EQ(std::count(calls.begin(), calls.end(), p), 0) << p;
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "play 000012.SPL.emf"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "play 100012.SPL.emf"), 1);
    for (const auto& c : e.calls("play")) EXPECT_EQ(c.find("inf"), std::string::npos) << c;
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "place 1"), 2);
}

TEST_F(EnginePapersTest, MissingPaperFilesAreSkipped) {
    setting("waterbehind", kPages + "gone.ini");
    setting("layerfront", kPages + "gone.ini");
    FakeEngine e;
    e->jobpagesize = 9;
    const auto calls = run(e);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "play 000012.SPL.emf"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "play 100012.SPL.emf"), 1);
    EXPECT_EQ(e.calls("play").size(), 2u);
}

}  // namespace
