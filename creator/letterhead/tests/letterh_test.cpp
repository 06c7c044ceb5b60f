// The letterhead manager, offscreen: the job's page, saving, selecting,
// the overlay boxes, deleting, the texts and the pictures.
#include <gmock/gmock.h>

#include <QFontMetrics>
#include <QLabel>

#include <filesystem>
#include <functional>

#include "creator/letterhead/papers.h"
#include "creator/tests/letterh_fixture.h"
#include "platform/gdi/tests/damaged_emf.h"

namespace preview_tests {
namespace {

using ::testing::ElementsAre;
using LetterheadWindowTest = LetterheadTest;

// Each case lays the same spool in the printer's own folder, in the default place or nowhere. When
// the manager finds it, the first page goes to the temp folder under the fixture's stamp with
// ".tmp", at 21000 x 29700 hundredths of a millimetre. When it finds none, the page file is the
// bare temp folder and the width is 0.
TEST_F(LetterheadWindowTest, TheJobsPageComesFromThePrintersFolderTheDefaultFolderOrNowhere) {
    const uint32_t job = print_job(2);
    const std::string def = spool_file(job);
    // The spool is read once and written back in each case, so every case offers the same bytes.
    const auto spool = bytes_of(def);
    const auto page = first_page(spool);
    // A page of more than 100 bytes keeps the byte comparison below from passing on an empty
    // extraction.
    ASSERT_GT(page.size(), 100u);
    const std::string own = "C:\\Spool\\Own\\";
    std::filesystem::create_directories(host(own));
    // The printer's SpoolDirectory setting points the manager at `own` as a second place to look,
    // beside the default spool file.
    ASSERT_TRUE(regi::reg_write_string(kSettings + "printer\\" + kPrinter + "\\SpoolDirectory", own));
    struct Case {
        const char* what;
        bool in_own, in_default, shown;
    } cases[] = {
        {"printer's folder", true, false, true},
        {"default folder", false, true, true},
        {"neither", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both copies are removed first, so a file left by the previous case cannot make the next
        // one pass.
        files::DeleteFile(own + fileapi::spool_file_name(job));
        files::DeleteFile(def);
        if (c.in_own) {
            ASSERT_TRUE(files::write_all_atomic(own + fileapi::spool_file_name(job), spool.data(), spool.size()));
        }
        if (c.in_default) {
            ASSERT_TRUE(files::write_all_atomic(def, spool.data(), spool.size()));
        }
        auto m = open_manager(job);
        const std::string tmp = regi::get_temp_folder() + kStamp + ".tmp";
        if (c.shown) {
            EXPECT_EQ(m->pagefile(), tmp);
            EXPECT_EQ(bytes_of(tmp), page);
            EXPECT_EQ(m->emfx(), 21000);
            EXPECT_EQ(m->emfy(), 29700);
        } else {
            // With no spool found, the page file name keeps only the temp folder (the file part is
            // empty) and no size is read.
            EXPECT_EQ(m->pagefile(), regi::get_temp_folder());
            EXPECT_EQ(m->emfx(), 0);
        }
        // Closing deletes the page file.
        click(*m, "ende");
        // The click unloads the window, and that is when the temp page must disappear.
        EXPECT_FALSE(m->Loaded());
        EXPECT_FALSE(exists(tmp));
    }
}

// A job's page the drawing stops on is not shown in part: the sheet says
// that it cannot be shown whole, in the window's language; its size is
// read all the same.
TEST_F(LetterheadWindowTest, AJobsPageThatCannotBeDrawnWholeIsToldNotShownInPart) {
    set("language", "1");
    // Language 1 gives the English message. The helper's page stops playback at its saved-state
    // limit.
    auto m = open_manager(print_pages({platform::gdi::testing::saved_states_page()}));
    auto* image = qobject_cast<QLabel*>(uit::find_control(m->window(), "pview"));
    ASSERT_NE(image, nullptr);
    // A null pixmap shows that no part of the page was drawn onto the label.
    EXPECT_TRUE(image->pixmap().isNull());
    EXPECT_THAT(m->Label1.Caption(), ::testing::StartsWith("This page cannot be shown whole: playing stopped after "));
    EXPECT_THAT(m->Label1.Caption(), ::testing::EndsWith(" records: more than 100000 saved states."));
    // The width still comes out as 21000, so the size is read even though the drawing failed.
    EXPECT_EQ(m->emfx(), 21000);
    click(*m, "ende");
}

// The page files the preview and the letterhead manager write in the
// temporary folder: a link pointing nowhere under the file's name is
// replaced, never written through; the page is shown all the same, and
// nothing comes into being where the link points.
TEST_F(LetterheadWindowTest, ADanglingLinkAtAPageFileNameCreatesNothingAtItsTarget) {
    const uint32_t job = print_job(2);
    const std::string tmp = regi::get_temp_folder() + kStamp + ".tmp";
    // The target's folder exists but the file does not, so the link made below dangles.
    const std::filesystem::path target = machine_folder() / "elsewhere" / "page.emf";
    std::filesystem::create_directories(target.parent_path());
    struct Case {
        const char* window;
        // Each case returns the width it read, so one expectation proves the page was shown in
        // either window.
        std::function<int32_t()> show;  // the width of the page shown
    } cases[] = {
        {"the preview",
         [&] {
             auto p = open_preview(job);
             const int32_t width = p->pagewidth();
             // The window is unloaded before returning, so the page file is released before the
             // next case removes it.
             p->Unload();
             return width;
         }},
        {"the letterhead manager",
         [&] {
             auto m = open_manager(job);
             const int32_t width = m->emfx();
             click(*m, "ende");
             return width;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.window);
        // The previous case left a plain file at this name; it goes before the link is made.
        std::filesystem::remove(host(tmp));
        std::filesystem::create_symlink(target, host(tmp));
        EXPECT_EQ(c.show(), 21000);
        // symlink_status looks at the target itself without following links, so this proves
        // nothing was created there.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(target)));
        // The name no longer holds a link: the window replaced it rather than writing through it.
        EXPECT_FALSE(std::filesystem::is_symlink(host(tmp)));
    }
}

// Saving with no paper selected stores the job's first page as <stamp>.nvx and writes all fourteen
// INI keys. The empty comment becomes the stamp. The page file is handed over: it is emptied and
// deleted.
TEST_F(LetterheadWindowTest, SavingBeforeASelectionStoresTheJobsPageAsANewPaper) {
    const uint32_t job = print_job(2);
    const auto page = first_page(bytes_of(spool_file(job)));
    // The older paper "Alt" comes first in the folder, so the new one must be listed after it.
    stored_paper("20250505101010", {{"comment", "Alt"}});
    auto m = open_manager(job);
    EXPECT_TRUE(m->speicher.Enabled());
    // The overlay boxes stay disabled until a paper is selected.
    for (auto* box : {&m->water, &m->waterinfront, &m->layerbehind, &m->layerfront}) EXPECT_FALSE(box->Enabled());
    click(*m, "speicher");
    const std::string ini = kStamp + ".ini";
    EXPECT_EQ(bytes_of(kPages + kStamp + ".nvx"), page);
    // The keys and the values the save writes from the job: its printer, resolution, orientation,
    // paper size and page size in hundredths of a millimetre.
    const std::pair<const char*, std::string> keys[] = {
        {"ininame", kPages + ini}, {"emfname", kPages + kStamp + ".nvx"}, {"name", kStamp}, {"printer", kPrinter},
        {"dpi", "600"}, {"orientation", "1"}, {"papersize", "9"}, {"emfy", "29700"}, {"emfx", "21000"},
        {"wm_back", "0"}, {"wm_front", "0"}, {"l_back", "0"}, {"l_front", "0"}, {"comment", kStamp},
    };
    for (const auto& [k, v] : keys) EXPECT_EQ(key(ini, k), v) << k;
    EXPECT_FALSE(m->speicher.Enabled());
    EXPECT_THAT(list_of(*m), ElementsAre("Alt", kStamp));
    EXPECT_EQ(m->pagefile(), "");
    EXPECT_FALSE(exists(regi::get_temp_folder() + kStamp + ".tmp"));
    m->Unload();

    // Another job's page taken within the same second replaces nothing.
    const uint32_t other = print_job(1);
    auto n = open_manager(other);
    n->comment.Text("Second");
    click(*n, "speicher");
    EXPECT_EQ(key("20260101120001.ini", "comment"), "Second");
    // The first paper's INI and image keep their content: the second save replaced neither.
    EXPECT_EQ(key(ini, "comment"), kStamp);
    EXPECT_EQ(bytes_of(kPages + kStamp + ".nvx"), page);
    EXPECT_EQ(bytes_of(kPages + "20260101120001.nvx"), first_page(bytes_of(spool_file(other))));
    n->Unload();
}

// Without a job there is no page file. Save is enabled only after a selection, and then it
// rewrites the selected INI and keeps its image.
TEST_F(LetterheadWindowTest, WithoutAJobSaveWaitsForASelectionAndRewritesOnlyTheIni) {
    stored_paper("20250505101010", {{"printer", "P"}, {"dpi", "300"}, {"papersize", "9"}, {"emfy", "29700"},
                                    {"emfx", "21000"}, {"wm_back", "0"}, {"l_front", "0"}, {"comment", "Alt"}},
                 "Alt GmbH");
    const auto image = bytes_of(kPages + "20250505101010.nvx");
    auto m = open_manager(0, false);
    EXPECT_EQ(m->pagefile(), "");
    EXPECT_FALSE(m->speicher.Enabled());
    select(*m, 0);
    EXPECT_TRUE(m->speicher.Enabled());
    EXPECT_EQ(m->comment.Text(), "Alt");
    EXPECT_EQ(m->printername, "P");
    // The blanks around the text are trimmed when saved, as the comment check below shows.
    m->comment.Text("  Neu  ");
    // The box writes l_front to the INI at once, and the following save keeps the value.
    click(*m, "layerfront");
    click(*m, "speicher");
    EXPECT_EQ(key("20250505101010.ini", "comment"), "Neu");
    EXPECT_EQ(key("20250505101010.ini", "l_front"), "1");
    // Printer and dpi come from the selected INI, not from a job, since none was opened.
    EXPECT_EQ(key("20250505101010.ini", "printer"), "P");
    EXPECT_EQ(key("20250505101010.ini", "dpi"), "300");
    EXPECT_EQ(bytes_of(kPages + "20250505101010.nvx"), image);
    EXPECT_THAT(list_of(*m), ElementsAre("Neu"));
    EXPECT_FALSE(m->speicher.Enabled());
    // After saving, the selection is gone, so the boxes are disabled again along with the save
    // button.
    EXPECT_FALSE(m->layerfront.Enabled());
    m->Unload();
}

// The INI's name key is set to path-like texts each round. The save still uses the INI's own file
// name, so it writes only evil.ini and evil.nvx and puts the plain name back.
TEST_F(LetterheadWindowTest, APaperWhoseNameLeadsOutOfThePagesFolderIsSavedUnderItsOwnFileName) {
    stored_paper("evil", {{"comment", "Evil"}, {"papersize", "9"}});
    for (const char* name : {"..\\..\\x", "..\\x", "sub/x", "x:y"}) {
        SCOPED_TRACE(name);
        // Rewritten every round, because the previous save set the key back to "evil".
        fileapi::ini_write("PAGE", "name", name, kPages + "evil.ini");
        auto m = open_manager(print_job(1));
        select(*m, 0);
        // papername is the base name of the INI file, not the stored name key.
        EXPECT_EQ(m->papername(), "evil");
        click(*m, "speicher");
        EXPECT_EQ(key("evil.ini", "name"), "evil");
        EXPECT_EQ(key("evil.ini", "ininame"), kPages + "evil.ini");
        EXPECT_EQ(key("evil.ini", "comment"), "Evil");
        EXPECT_TRUE(exists(kPages + "evil.nvx"));  // the job's page, as the paper's image
        m->Unload();
    }
    // Nothing lies outside the pages folder, and no other paper was made.
    for (const char* outside : {"C:\\Program Files\\x.ini", "C:\\Program Files\\x.nvx", "C:\\Program Files\\Nuvexa\\x.ini",
                                "C:\\Program Files\\Nuvexa\\x.nvx"})
        EXPECT_FALSE(exists(outside)) << outside;
    // One listed paper shows that none of the four saves made a second INI.
    const auto stored = papers::list_papers(kPages);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].file, "evil.ini");
}

// The details show the file, printer, DPI and the size in millimetres with the user's separator.
// For example, 21590 gives "215,9" or "215.9", and 21000 gives "210" with no decimals.
TEST_F(LetterheadWindowTest, InfosNameTheFilePrinterResolutionAndSize) {
    struct Case {
        const char* separator;
        const char* emfx;
        const char* emfy;
        const char* size;
    } cases[] = {
        {",", "21590", "27940", "215,9:279,4"},
        {".", "21590", "27940", "215.9:279.4"},
        {",", "21000", "29700", "210:297"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        ui::set_decimal_separator(c.separator);
        // Each round rewrites the same stamp's paper, so selecting row 0 picks it with the new
        // size.
        stored_paper(kStamp, {{"printer", "P"}, {"dpi", "300"}, {"emfx", c.emfx}, {"emfy", c.emfy}, {"comment", "Kopf"}});
        auto m = open_manager(0, false);
        select(*m, 0);
        EXPECT_EQ(m->infos.Caption(), kStamp + ".ini\r\nPrinter: P\r\nDPI: 300\r\nSize: " + c.size + "\r\n");
        m->Unload();
    }
}

// The details show one line each: a printer name too long for the label
// shows its start and "…", the lines after it stay in view above the close
// button, and the whole details are the label's tool tip; a short name
// shows whole, without a tip.
TEST_F(LetterheadWindowTest, ALongPrinterNameIsCutAndTheOtherDetailsStayInView) {
    // A short name fits. The two long names, one with blanks and one a single word, must both be
    // cut to the label's width.
    const struct Case {
        const char* what;
        std::string printer;
        bool cut;
    } cases[] = {
        {"short", "Office", false},
        {"long, with blanks", "Accounting Department Colour Laser Printer on the Second Floor beside the Kitchen", true},
        {"long, one word", "\\\\printserver-north.example.internal\\Accounting_Colour_Laser_Second_Floor", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        stored_paper(kStamp, {{"printer", c.printer}, {"dpi", "300"}, {"emfx", "21000"}, {"emfy", "29700"},
                              {"comment", "Kopf"}});
        auto m = open_manager(0, false);
        select(*m, 0);
        // Events are processed so the label's cut text and geometry are settled before they are
        // measured.
        ui::DoEvents();
        const std::string whole = kStamp + ".ini\r\nPrinter: " + c.printer + "\r\nDPI: 300\r\nSize: 210:297\r\n";
        // The caption keeps the whole text; only what the label displays is cut.
        EXPECT_EQ(m->infos.Caption(), whole);
        auto* label = qobject_cast<QLabel*>(uit::find_control(m->window(), "infos"));
        ASSERT_TRUE(label);
        const QString text = label->text();
        // Removing '\r' before splitting on '\n' lets each line compare without the carriage
        // return.
        const QStringList lines = QString(text).remove('\r').split('\n');
        ASSERT_GE(lines.size(), 4) << text.toStdString();
        EXPECT_EQ(lines[0].toStdString(), kStamp + ".ini");
        EXPECT_TRUE(lines[1].startsWith(QLatin1String("Printer: "))) << lines[1].toStdString();
        // U+2026 is the ellipsis character. It ends the printer line exactly in the cut cases.
        EXPECT_EQ(lines[1].endsWith(QChar(0x2026)), c.cut) << lines[1].toStdString();
        EXPECT_EQ(lines[2].toStdString(), "DPI: 300");
        EXPECT_EQ(lines[3].toStdString(), "Size: 210:297");
        // Each line within the label's width, all of them within its
        // height, and none in the close button's row.
        const QFontMetrics fm = label->fontMetrics();
        const QRect room = label->contentsRect();
        for (const QString& line : lines) EXPECT_LE(fm.horizontalAdvance(line), room.width()) << line.toStdString();
        // The trailing line break is trimmed, so it adds no empty line to the measured height.
        const QRect drawn = fm.boundingRect(room, Qt::AlignLeft | Qt::AlignTop, QString(text).trimmed());
        EXPECT_LE(drawn.bottom(), room.bottom());
        QWidget* close = uit::find_control(m->window(), "ende");
        // The bottom of the drawn text, in window coordinates, must lie above the top of the close
        // button.
        EXPECT_LT(label->mapTo(m->window(), drawn.bottomLeft()).y(), close->mapTo(m->window(), QPoint(0, 0)).y());
        // The tool tip is set only when the text was cut, and then it holds the whole caption.
        EXPECT_EQ(label->toolTip().toStdString(), c.cut ? whole : "");
        if (c.cut) uit::screenshot(*m, std::string("letterh-long-printer-") + (c.printer.find(' ') == std::string::npos ? "word" : "blanks"));
        m->Unload();
    }
}

// A box click writes its flag into the selected paper's INI and may store the path in its setting.
// A watermark also clears both layer settings. Selecting another paper sets the box values, and
// only boxes whose value changes run their handler.
TEST_F(LetterheadWindowTest, BoxesStoreThePaperAndASelectionRunsOnlyTheBoxesItChanges) {
    const std::string a = kPages + "20260101100000.ini";
    stored_paper("20260101100000", {{"wm_back", "0"}, {"comment", "A"}});
    stored_paper("20260101100001", {{"wm_back", "1"}, {"l_front", "2"}, {"comment", "B"}});
    set("layerbehind", "C:\\other.ini");
    set("layerfront", "C:\\other.ini");
    auto m = open_manager(0, false);
    select(*m, 0);
    // paperreg is the full path of the selected INI, the value a ticked box stores.
    EXPECT_EQ(m->paperreg(), a);
    click(*m, "water");
    EXPECT_EQ(regi::reg_read(kSettings + "waterbehind"), a);
    // Ticking the watermark cleared both layer settings, though they named another paper.
    EXPECT_EQ(regi::reg_read(kSettings + "layerbehind"), "");
    EXPECT_EQ(regi::reg_read(kSettings + "layerfront"), "");
    EXPECT_EQ(key("20260101100000.ini", "wm_back"), "1");

    // B's wm_back equals the box: its handler does not run, so the setting
    // keeps naming A and the layer setting set meanwhile stays.
    set("layerbehind", "C:\\other.ini");
    // The water box already shows 1 from A's click, and B's wm_back is 1 too, so the selection
    // changes nothing there.
    select(*m, 1);
    EXPECT_EQ(m->water.Value(), 1);
    // The value 2 is the box's greyed third state.
    EXPECT_EQ(m->layerfront.Value(), 2);  // greyed
    EXPECT_EQ(regi::reg_read(kSettings + "waterbehind"), a);
    EXPECT_EQ(regi::reg_read(kSettings + "layerbehind"), "C:\\other.ini");
    // Unticking for B leaves the setting that names A.
    click(*m, "water");
    // The setting names A, and set_overlay clears only a setting naming this paper, so unticking
    // for B keeps it.
    EXPECT_EQ(regi::reg_read(kSettings + "waterbehind"), a);
    EXPECT_EQ(key("20260101100001.ini", "wm_back"), "0");
    // Unticking for A clears it, whatever the case of the stored path.
    set("waterbehind", common_text::lower(a));
    select(*m, 0);
    // A's INI holds wm_back=1 from the first click, so selecting A ticks the box again.
    EXPECT_EQ(m->water.Value(), 1);
    click(*m, "water");
    EXPECT_EQ(regi::reg_read(kSettings + "waterbehind"), "");
    m->Unload();
}

TEST_F(LetterheadWindowTest, DeleteRemovesTheSelectedPaperAndDisablesTheBoxes) {
    stored_paper("20260101100000", {{"comment", "A"}}, "A");
    stored_paper("20260101100001", {{"comment", "B"}}, "B");
    set("waterbehind", kPages + "20260101100000.ini");
    auto m = open_manager(0, false);
    // With no paper selected, the delete button leaves the list as it is.
    click(*m, "Command5");  // nothing selected: nothing happens
    EXPECT_THAT(list_of(*m), ElementsAre("A", "B"));
    select(*m, 0);
    EXPECT_TRUE(m->water.Enabled());
    click(*m, "Command5");
    EXPECT_FALSE(exists(kPages + "20260101100000.ini"));
    EXPECT_FALSE(exists(kPages + "20260101100000.nvx"));
    EXPECT_THAT(list_of(*m), ElementsAre("B"));
    for (auto* box : {&m->water, &m->waterinfront, &m->layerbehind, &m->layerfront}) EXPECT_FALSE(box->Enabled());
    // Only the overlay boxes are disabled; the delete button stays usable for the next paper.
    EXPECT_TRUE(m->Command5.Enabled());
    // The setting still names the deleted paper, because delete_paper does not touch the overlay
    // settings.
    EXPECT_EQ(regi::reg_read(kSettings + "waterbehind"), kPages + "20260101100000.ini");
    m->Unload();
}

// Language 0 gives the German texts and 1 the English ones. The layout numbers are the same in
// both.
TEST_F(LetterheadWindowTest, TextsInBothLanguagesAndTheLayout) {
    struct Text {
        const char* control;
        const char* de;
        const char* en;
    } texts[] = {
        {"Frame1", "Optionen", "Options"},
        {"Frame2", "Archiv", "Archive"},
        {"Label2", "Name:", "Name:"},
        {"water", "Wasserzeichen hinter den Druck legen", "Place Watermark behind Print"},
        {"waterinfront", "Wasserzeichen vor den Druck legen", "Place Watermark in front of Print"},
        {"layerbehind", "Papier hinter den Druck legen", "Place Paper behind Print"},
        {"layerfront", "Papier vor den Druck legen", "Place Paper in front of Print"},
    };
    for (const char* language : {"0", "1"}) {
        set("language", language);
        const bool en = language[0] == '1';
        auto m = open_manager(0, false);
        EXPECT_EQ(m->Caption(), en ? "Letterhead" : "Briefpapier");
        EXPECT_EQ(m->Frame1.Caption(), en ? texts[0].en : texts[0].de);
        EXPECT_EQ(m->Frame2.Caption(), en ? texts[1].en : texts[1].de);
        EXPECT_EQ(m->Label2.Caption(), en ? texts[2].en : texts[2].de);
        ui::CheckBox* boxes[] = {&m->water, &m->waterinfront, &m->layerbehind, &m->layerfront};
        // The four boxes in the order of texts[3..6].
        for (int i = 0; i < 4; ++i) EXPECT_EQ(boxes[i]->Caption(), en ? texts[3 + i].en : texts[3 + i].de);
        // Picture buttons: the words are drawn, not captions.
        for (auto* b : {&m->Command5, &m->speicher, &m->ende}) EXPECT_EQ(b->Caption(), "");
        // The layout around the 341 x 478 page.
        EXPECT_EQ(m->Height(), 478 + 32);
        EXPECT_EQ(m->Width(), 633);
        EXPECT_EQ(m->Frame2.Left(), 373);
        EXPECT_EQ(m->Frame1.Top(), 16 + 161 + 8);
        EXPECT_EQ(m->Command5.Top(), 185 + 161 + 8);
        EXPECT_EQ(m->speicher.Left() + m->speicher.Width(), 373 + 241);
        EXPECT_EQ(m->ende.Top() + m->ende.Height(), 16 + 478);
        EXPECT_EQ(m->infos.Top(), 354 + 25 + 8);
        EXPECT_EQ(m->infos.Top() + m->infos.Height(), m->ende.Top() - 8);
        m->Show();
        ui::DoEvents();
        // An empty text from centred_dialog_fault means the shown window passed that check.
        EXPECT_EQ(uit::centred_dialog_fault(m->window()), "");
        m->Unload();
    }
}

// One picture of the manager opened on a job in German, one of a selected paper in English. The
// stored wm_back and l_front flags make ticked boxes visible.
TEST_F(LetterheadWindowTest, Screenshots) {
    stored_paper("20260101100000", {{"printer", kPrinter}, {"dpi", "600"}, {"papersize", "9"}, {"emfx", "21000"},
                                    {"emfy", "29700"}, {"wm_back", "1"}, {"comment", "Briefkopf"}},
                 "Nuvexa Handels GmbH - Briefkopf");
    stored_paper("20260101100001", {{"comment", "Entwurf"}, {"l_front", "1"}}, "ENTWURF");
    const uint32_t job = print_job(2);
    auto m = open_manager(job);
    ui::DoEvents();
    uit::screenshot(*m, "letterh-job-de");
    m->Unload();

    set("language", "1");
    auto n = open_manager(0, false);
    select(*n, 0);
    ui::DoEvents();
    uit::screenshot(*n, "letterh-paper-en");
    n->Unload();
}

}  // namespace
}  // namespace preview_tests
