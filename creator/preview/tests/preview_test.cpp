// The preview's module: the rules that need no window.
#include "creator/preview/preview.h"
#include "creator/tests/preview_fixture.h"

namespace preview_tests {
namespace {

using PreviewModuleTest = PreviewTest;

// Each case sets "popuptime" and reads popup_interval back: an empty value gives 15000, both
// "5000" and the unreadable "abc" give 10000, "30000" is kept, and "99999999999", too big for 32
// bits, is clamped to 2147483647.
TEST_F(PreviewModuleTest, QueueWatchSettings) {
    struct Case {
        const char* popuptime;
        int32_t interval;
    } cases[] = {{"", 15000}, {"5000", 10000}, {"abc", 10000}, {"30000", 30000}, {"99999999999", 2147483647}};
    for (const Case& c : cases) {
        set("popuptime", c.popuptime);
        EXPECT_EQ(preview::popup_interval(), c.interval) << c.popuptime;
    }
    // modal_on is true only for "1" and "x" among these values; empty, "0" and "2" all leave it
    // off.
    struct Modal {
        const char* value;
        bool on;
    } modal[] = {{"", false}, {"0", false}, {"1", true}, {"2", false}, {"x", true}};
    for (const Modal& m : modal) {
        set("modal", m.value);
        EXPECT_EQ(preview::modal_on(), m.on) << m.value;
    }
}

// A non-empty user-root value decides sign_flag alone ("0" turns it off even when the machine
// setting is "1"; "abc" and "2" turn it on). Only an empty user value falls back to the machine's
// "sign" setting.
TEST_F(PreviewModuleTest, SignSettingUserRootFirst) {
    struct Case {
        const char* user;
        const char* machine;
        bool on;
    } cases[] = {{"", "1", true}, {"", "", false}, {"0", "1", false}, {"abc", "", true}, {"2", "0", true}};
    for (const Case& c : cases) {
        // ASSERT stops the loop if the registry write fails, so no case is compared against the
        // previous case's value.
        ASSERT_TRUE(platform::registry::shell_reg_write("HKCU\\SOFTWARE\\Nuvexa\\pdf\\sign", c.user));
        set("sign", c.machine);
        EXPECT_EQ(preview::sign_flag(), c.on) << c.user << "/" << c.machine;
    }
}

// with_pdf_extension appends ".pdf" unless the name already ends in it, in any case.
// is_save_target then rejects a bare folder, a name with no folder ("x.pdf"), and an empty stem
// (".pdf").
TEST_F(PreviewModuleTest, SaveTargets) {
    struct Case {
        const char* typed;
        const char* target;
        bool saves;
    } cases[] = {
        {"C:\\Out\\Report", "C:\\Out\\Report.pdf", true},
        {"C:\\Out\\Report.PDF", "C:\\Out\\Report.PDF", true},
        {"C:\\Out\\", "C:\\Out\\", false},
        {"x.pdf", "x.pdf", false},
        {"C:\\Out\\.pdf", "C:\\Out\\.pdf", false},
        {"", ".pdf", false},
    };
    for (const Case& c : cases) {
        const std::string t = preview::with_pdf_extension(c.typed);
        EXPECT_EQ(t, c.target) << c.typed;
        EXPECT_EQ(preview::is_save_target(t), c.saves) << c.typed;
    }
    // The dialog's first path.
    set("pdfpath", "D:\\pdf");
    // save_dialog_path joins the "pdfpath" folder, the job name and ".pdf"; an empty name leaves
    // just the folder with its trailing backslash.
    EXPECT_EQ(preview::save_dialog_path("Invoice 12"), "D:\\pdf\\Invoice 12.pdf");
    EXPECT_EQ(preview::save_dialog_path(""), "D:\\pdf\\");
    set("lastpdfpath", "C:\\Last\\");
    EXPECT_EQ(preview::save_dialog_path("Invoice 12"), "C:\\Last\\Invoice 12.pdf");
    // A host folder left by an older version is passed over.
    set("lastpdfpath", "/root/Documents/");
    // A stored last folder written with '/' separators is ignored, and "pdfpath" is used again.
    EXPECT_EQ(preview::save_dialog_path("Invoice 12"), "D:\\pdf\\Invoice 12.pdf");
    EXPECT_EQ(preview::folder_of("C:\\Out\\sub\\a.pdf"), "C:\\Out\\sub\\");
}

TEST_F(PreviewModuleTest, SavingReplacesOnlyWithACompletePdf) {
    std::filesystem::create_directories(host("C:\\Out"));
    ASSERT_TRUE(files::write_all_atomic("C:\\Out\\report.pdf", "old"));
    ASSERT_TRUE(files::write_all_atomic("C:\\tmp1.pdf", "%PDF new"));
    // No PDF: the user's file stays.
    EXPECT_FALSE(preview::save_pdf("", "C:\\Out\\Report.pdf"));
    EXPECT_FALSE(preview::save_pdf("C:\\missing.pdf", "C:\\Out\\Report.pdf"));
    // value_or gives an empty vector if the read fails, so a missing file shows up as size 0
    // instead of a crash; 3 is the length of "old".
    EXPECT_EQ(files::read_all("C:\\Out\\report.pdf").value_or(std::vector<uint8_t>{}).size(), 3u);
    // A folder that does not exist: nothing written.
    EXPECT_FALSE(preview::save_pdf("C:\\tmp1.pdf", "C:\\Nowhere\\Report.pdf"));
    // The name as typed finds the file of another case and replaces it.
    EXPECT_TRUE(preview::save_pdf("C:\\tmp1.pdf", "C:\\Out\\Report.pdf"));
    // The save named "Report.pdf" but the read uses "report.pdf", so this confirms the existing
    // file was replaced rather than a second file being created beside it.
    const auto data = files::read_all("C:\\Out\\report.pdf");
    ASSERT_TRUE(data);
    EXPECT_EQ(std::string(data->begin(), data->end()), "%PDF new");
}

TEST_F(PreviewModuleTest, ViewerCommandTemplate) {
    const std::string kOpen = "HKLM\\SOFTWARE\\Classes\\acrobat\\shell\\open\\command\\";
    struct Case {
        const char* stored;
        const char* source;  // the system's open command ("" = none)
        const char* result;  // "" = left unchanged
    } cases[] = {
        // A full template gains the quoted "%1" once, then stays.
        {R"("C:\R\r.exe" "%1" "%2" "%3")", "", R"("C:\R\r.exe" "%1" "%2" "%3" "%1")"},
        {R"("C:\R\r.exe" "%1" "%2" "%3" "%1")", "", R"("C:\R\r.exe" "%1" "%2" "%3" "%1")"},
        // "%1" alone: rebuilt from the first source, its switches cut off.
        {R"("C:\R\r.exe" "%1")", R"("C:\R\r.exe" /n "%1")", R"("C:\R\r.exe" "%1")"},
        {R"(x "%1" "%2" "%3" "%4")", R"(C:\V\v.exe /s)", R"("C:\V\v.exe" "%1")"},
        // No source: nothing to store.
        {R"("C:\R\r.exe" "%1")", "", ""},
    };
    for (const Case& c : cases) {
        // Each case first writes the system open command it needs; an empty source means no
        // command is stored.
        ASSERT_TRUE(platform::registry::shell_reg_write(kOpen, c.source));
        EXPECT_EQ(preview::rebuild_viewer_command(c.stored), c.result) << c.stored;
    }
}

// Each flag adds one bit: wm_back 1, wm_front 2, l_back 4, l_front 8. Any value other than empty
// or "0" sets its bit; for example "0","2","9","1" gives 2+4+8 = 14, and "abc","5","1","" gives
// 1+2+4 = 7.
TEST_F(PreviewModuleTest, PaperFlagsMakeThePositionBits) {
    struct Case {
        const char* wm_back;
        const char* wm_front;
        const char* l_back;
        const char* l_front;
        int32_t bits;
    } cases[] = {{"1", "0", "0", "1", 9}, {"0", "0", "0", "0", 0}, {"", "", "", "", 0},
                 {"abc", "5", "1", "", 7}, {"0", "2", "9", "1", 14}};
    for (const Case& c : cases) {
        write_paper("p.ini", {{"wm_back", c.wm_back}, {"wm_front", c.wm_front}, {"l_back", c.l_back}, {"l_front", c.l_front}});
        EXPECT_EQ(preview::position_bits(kInstall + "pages\\p.ini"), c.bits)
            << c.wm_back << " " << c.wm_front << " " << c.l_back << " " << c.l_front;
    }
    // An empty paper path yields no position bits at all.
    EXPECT_EQ(preview::position_bits(""), 0);
}

}  // namespace
}  // namespace preview_tests
