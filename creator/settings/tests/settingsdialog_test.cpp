// The settings dialog, offscreen, on a fresh machine: what its load shows
// and stores, the tabs, and every tab's controls with the settings they
// write, acted on as a user would.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabBar>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "creator/settings/settingsdialog.h"
#include "creator/tests/creator_test.h"
#include "platform/registry/registry.h"
#include "platform/ui/testing.h"
#include "shared/common/crypto.h"
#include "shared/common/regi.h"

namespace creator_test {
namespace {

namespace ui = platform::ui;
namespace uit = platform::ui::testing;
namespace reg = platform::registry;
using ::testing::ElementsAre;
using ::testing::StartsWith;

const std::string kUser = "HKCU\\SOFTWARE\\Nuvexa\\pdf\\";

// Maps a missing value to the string "<absent>", so expectations compare presence and content
// alike, e.g. read(kUser + "sign") is "<absent>" until the dialog stores sign.
std::string read(const std::string& path) { return reg::shell_reg_read(path).value_or("<absent>"); }

// Each test starts with one dialog in dlg, made by the member initializer; tests that need a fresh
// load after changing stored values unload it and replace it with a new one.
class SettingsDialogTest : public CreatorTest {
protected:
    // Unloads the test's dialog, then releases the shared default instance too, so a dialog made
    // through ui::Form::Default in one test is not reused by the next; DoEvents lets queued window
    // work run before the base class tears down.
    void TearDown() override {
        if (dlg) dlg->Unload();
        dlg.reset();
        ui::Form::ReleaseDefault<settingsdialog>();
        ui::DoEvents();
        CreatorTest::TearDown();
    }

    // Tab 0 means no choice, so Show opens the dialog as it loads; other numbers go to choose_tab
    // first and run 1 to 6, one more than the QTabBar index, e.g. open(3) is the e-Mail tab, whose
    // QTabBar index is 2.
    void open(int tab = 0) {
        if (tab) dlg->choose_tab(tab);
        dlg->Show();
    }
    QWidget* c(const std::string& name) {
        // Looks a control up by object name in the dialog's window; a missing name records a
        // non-fatal failure carrying the name and returns null to the caller.
        QWidget* w = uit::find_control(dlg->window(), name);
        EXPECT_TRUE(w) << name;
        return w;
    }
    // The cast is unchecked, so the name must be that of a QCheckBox.
    bool ticked(const std::string& name) { return static_cast<QCheckBox*>(c(name))->isChecked(); }
    std::string text(const std::string& name) {
        // Tries the widget kinds in this order; a QCheckBox falls under QAbstractButton and gives
        // its caption, as for "sign", and a group box gives its title, as for "mailframe".
        QWidget* w = c(name);
        if (auto* l = qobject_cast<QLineEdit*>(w)) return l->text().toStdString();
        if (auto* b = qobject_cast<QComboBox*>(w)) return b->currentText().toStdString();
        if (auto* t = qobject_cast<QPlainTextEdit*>(w)) return t->toPlainText().toStdString();
        if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text().toStdString();
        if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title().toStdString();
        if (auto* l = qobject_cast<QLabel*>(w)) return l->text().toStdString();
        return "<no text>";
    }
    std::vector<std::string> items(const std::string& name) {
        auto* b = static_cast<QComboBox*>(c(name));
        std::vector<std::string> out;
        // Entries in list order, whichever one is current.
        for (int i = 0; i < b->count(); ++i) out.push_back(b->itemText(i).toStdString());
        return out;
    }
    // Replaces a text box's whole text by typing.
    void retype(const std::string& name, const std::string& typed) {
        auto* l = static_cast<QLineEdit*>(c(name));
        l->selectAll();
        // Typing an empty string sends no key, so Backspace removes the selected text instead;
        // otherwise the first typed character replaces the selection.
        if (typed.empty()) uit::press_key(l, Qt::Key_Backspace);
        uit::type_text(l, typed);
    }
    void set_user(const std::string& name, const std::string& v, const char* type = "REG_SZ") {
        // Writes under kUser as REG_SZ unless a type is given; the fatal assertion returns from
        // this helper only, so the calling test goes on after a failed write.
        ASSERT_TRUE(reg::shell_reg_write(kUser + name, v, type)) << name;
    }
    static std::string printer_value(const std::string& printer, const std::string& name) {
        // Per-printer values lie in a key named after the printer under kRoot's printer key, e.g.
        // printer_value("alpha", "pdfversion") reads pdfversion from the alpha key there.
        return read(kRoot + "printer\\" + printer + "\\" + name);
    }
    std::vector<std::string> visible_frames() {
        std::vector<std::string> out;
        // Checks the six frames in a fixed order and keeps those not hidden; isHidden reports the
        // widget's own hidden state, not whether a parent hides it.
        for (const char* f : {"pdfframe", "sframe", "mailframe", "Frame2", "Frame1", "sigsettings"})
            if (!c(f)->isHidden()) out.push_back(f);
        return out;
    }

    // Made per test through ui::Form::New, so it is never the shared default instance.
    std::shared_ptr<settingsdialog> dlg = ui::Form::New<settingsdialog>();
};

// ------------------------------------------------------------- load and tabs

TEST_F(SettingsDialogTest, LoadSetsCaptionTextsAndReasonPhrasesByLanguage) {
    // A null language or version means that value stays deleted for the load; the caption ends in
    // a blank when no version is stored, e.g. "Einstellungen ".
    struct Case {
        const char* language;
        const char* version;
        const char* caption;
        const char* first_reason;
        const char* sign_caption;
    } cases[] = {
        {nullptr, nullptr, "Einstellungen ", "Ich bin der Verfasser dieses Dokumentes", "unterschreibe digital"},
        {"1", "2.5", "Settings 2.5", "I am the author of this document", "digital sign PDF"},
        {"2", "2.5", "Einstellungen 2.5", "Ich bin der Verfasser dieses Dokumentes", "unterschreibe digital"},
        {"x", nullptr, "Einstellungen ", "Ich bin der Verfasser dieses Dokumentes", "unterschreibe digital"},
    };
    for (const Case& k : cases) {
        // Both values are deleted first so the previous case's language and version cannot reach
        // this load.
        reg::shell_reg_delete(kRoot + "language");
        reg::shell_reg_delete(kRoot + "ProductVersion");
        if (k.language) set("language", k.language);
        if (k.version) set("ProductVersion", k.version);
        dlg = ui::Form::New<settingsdialog>();
        open();
        EXPECT_EQ(dlg->Caption(), k.caption);
        EXPECT_EQ(items("reason").at(0), k.first_reason);
        EXPECT_EQ(text("sign"), k.sign_caption);
        // Each loaded dialog is unloaded before the next New replaces dlg.
        dlg->Unload();
    }
    // Texts exactly as the window gives them, trailing blank and all.
    EXPECT_EQ(text("dontencrypt"), "erstelle unverschluesseltes PDF ");
    EXPECT_EQ(text("Mapi"), "Benutze MAPI wenn möglich (Outlook muss als Standard gesetzt sein.");
    // English texts keep German where the window has no English one (on
    // the mail tab, shown).
    set("language", "1");
    dlg = ui::Form::New<settingsdialog>();
    open(3);
    EXPECT_EQ(text("dontencrypt"), "do not encrypt signed PDF");
    EXPECT_EQ(text("Label2"), "Port:");
    EXPECT_EQ(text("mailframe"), "Mail Server");
    auto* tabs = qobject_cast<QTabBar*>(c("TabStrip1"));
    ASSERT_TRUE(tabs);
    EXPECT_EQ(tabs->tabText(2).toStdString(), "e-Mail");
}

TEST_F(SettingsDialogTest, LoadStoresTheWatchedPrinterAndResetsTheMailRequest) {
    set("showemailsettings", "1");
    // showemailsettings 1 is reset to 0 by the load, while 2 is left as stored, as the second load
    // shows.
    open();
    // The load shows kNuvexa in the printer box and stores it as printmonitor, while writing
    // neither CanPrint nor pdfversion for that printer.
    EXPECT_EQ(text("pcombo"), kNuvexa);
    EXPECT_EQ(get("printmonitor"), kNuvexa);
    EXPECT_EQ(get("showemailsettings"), "0");
    EXPECT_EQ(printer_value(kNuvexa, "CanPrint"), "<absent>") << "no permission value for a printer that has none";
    EXPECT_EQ(printer_value(kNuvexa, "pdfversion"), "<absent>");
    // Defaults on a fresh load: paper shows auto, and the stamp box starts with px1 60 and py2 2.
    EXPECT_EQ(text("paper"), "auto");
    EXPECT_EQ(text("px1"), "60");
    EXPECT_EQ(text("py2"), "2");
    dlg->Unload();

    set("showemailsettings", "2");
    dlg = ui::Form::New<settingsdialog>();
    open();
    EXPECT_EQ(get("showemailsettings"), "2");
}

TEST_F(SettingsDialogTest, ActionAndChooseTabShowTheirFrame) {
    // action alone, or action passed through choose_tab as well, on the shared instance; visible
    // lists the frames expected to be shown.
    struct Case {
        int action;
        bool through_choose_tab;
        std::vector<std::string> visible;
    } cases[] = {
        {0, false, {"pdfframe"}},  // no tab chosen: the first tab's frame alone, as a click shows it
        {3, false, {"mailframe"}},
        {4, false, {"Frame2"}},
        {3, true, {"mailframe"}},
        {4, true, {"Frame2"}},
        {6, true, {"sigsettings"}},
    };
    for (const Case& k : cases) {
        // The shared instance is fetched anew each pass and released at its end, so every case
        // loads a fresh one.
        settingsdialog& shared = ui::Form::Default<settingsdialog>();
        shared.action = k.action;
        if (k.through_choose_tab) shared.choose_tab(k.action);
        shared.Show();
        std::vector<std::string> shown;
        for (const char* f : {"pdfframe", "sframe", "mailframe", "Frame2", "Frame1", "sigsettings"})
            if (!uit::find_control(shared.window(), f)->isHidden()) shown.push_back(f);
        EXPECT_EQ(shown, k.visible) << "action " << k.action;
        auto* frame2 = uit::find_control(shared.window(), "Frame2");
        // Frame2 is enabled only for action 4, across all six cases.
        EXPECT_EQ(frame2->isEnabled(), k.action == 4);
        ui::Form::ReleaseDefault<settingsdialog>();
    }
    // The tab chosen by the user shows its frame alone; tab 6 enables the
    // stamp frame whatever the signing switch says.
    dlg = ui::Form::New<settingsdialog>();
    open();
    // Index 5 is the sixth tab, the stamp tab, picked as a user click would pick it.
    qobject_cast<QTabBar*>(c("TabStrip1"))->setCurrentIndex(5);
    EXPECT_THAT(visible_frames(), ElementsAre("sigsettings"));
    EXPECT_TRUE(c("sigsettings")->isEnabled());

    // show_mail: the shared instance opens on the e-Mail tab, this one shows
    // its mail frame.
    dlg->show_mail();
    EXPECT_EQ(ui::Form::Default<settingsdialog>().action, 3);
    EXPECT_FALSE(uit::find_control(ui::Form::Default<settingsdialog>().window(), "mailframe")->isHidden());
    EXPECT_FALSE(c("mailframe")->isHidden());
    EXPECT_TRUE(c("pdfframe")->isHidden());
    EXPECT_TRUE(c("sframe")->isHidden());
}

TEST_F(SettingsDialogTest, UseUserMovesEverySettingsRootWriteToTheUser) {
    // Printer P is watched through printmonitor, so the CanPrint click writes a per-printer value
    // for P.
    add_printer("P");
    set("printmonitor", "P");
    for (bool probed : {true, false}) {
        // After creator's start-up probe, or as the first user of the
        // registry in its process (its switch counts as the probe).
        SCOPED_TRACE(probed ? "probed first" : "first registry user");
        // Each pass clears regi's state, the per-user Nuvexa tree and the machine's ctest value,
        // so both passes start from the same stored state.
        regi::reset_state_for_tests();
        reg::delete_tree(reg::Hive::CurrentUser, "SOFTWARE\\Nuvexa");
        reg::delete_value(reg::Hive::LocalMachine, "SOFTWARE\\Nuvexa", "ctest");
        if (probed) regi::probe_per_user_mode();
        dlg = ui::Form::New<settingsdialog>();
        // Set before open, so the dialog is shown with useuser already true.
        dlg->useuser = true;
        open(2);  // the permissions' tab
        // After the click, the values checked below are under kUser and not under kRoot, e.g.
        // CanPrint 1 in kUser's printer\P key and paper 0 directly under kUser.
        uit::click(c("CanPrint"));
        EXPECT_TRUE(regi::per_user_mode());
        EXPECT_EQ(read(kUser + "printmonitor"), "P") << "read from the machine, written for the user";
        EXPECT_EQ(read(kUser + "printer\\P\\CanPrint"), "1");
        EXPECT_EQ(read(kUser + "paper"), "0");
        EXPECT_EQ(printer_value("P", "CanPrint"), "<absent>");
        EXPECT_EQ(get("paper"), "<absent>");
        // The machine's ctest value is 1 only when the probe ran first; entering per-user mode
        // without it leaves ctest absent.
        EXPECT_EQ(read("HKLM\\SOFTWARE\\Nuvexa\\ctest"), probed ? "1" : "<absent>");
        dlg->Unload();
    }
}

// --------------------------------------------------------------- signature

TEST_F(SettingsDialogTest, PositionBoxesHoldWholeNumbersFrom1To99) {
    // Stored value and what px1 shows: a missing value gives the default 60, while 0, 100, 150 and
    // a non-number give 1, and 99 stays 99.
    const std::pair<const char*, const char*> loaded[] = {
        {"", "60"}, {"0", "1"}, {"100", "1"}, {"150", "1"}, {"x", "1"}, {"99", "99"}};
    for (const auto& [stored, shown] : loaded) {
        // An empty stored string here means the value is deleted, not written empty.
        if (*stored)
            set_user("px1", stored);
        else
            reg::shell_reg_delete(kUser + "px1");
        dlg = ui::Form::New<settingsdialog>();
        open(6);
        EXPECT_EQ(text("px1"), shown) << "stored " << stored;
        dlg->Unload();
    }
    dlg = ui::Form::New<settingsdialog>();
    open(6);
    // Typing skips non-digits, so "a5-." shows 5; an emptied box or an out-of-range number such as
    // 0, 100 or 150 shows 1.
    const std::pair<const char*, const char*> typed[] = {
        {"", "1"}, {"0", "1"}, {"100", "1"}, {"150", "1"}, {"99", "99"}, {"a5-.", "5"}};
    for (const auto& [keys, shown] : typed) {
        retype("py1", keys);
        EXPECT_EQ(text("py1"), shown) << "typed " << keys;
    }
    EXPECT_EQ(read(kUser + "py1"), "<absent>") << "only OK stores the position";
}

TEST_F(SettingsDialogTest, PastedPositionsKeepWhatTypingWouldGiveAndOkStoresWhatIsShown) {
    // Pasted with the box's context menu (Ctrl+V is a typed character the
    // box refuses, as any other that is no digit).
    const std::pair<const char*, const char*> pasted[] = {
        {"50.7", "1"}, {"42", "42"}, {" 42 ", "42"}, {"7%", "7"}, {"-5", "5"}, {"abc", "1"}, {"120", "1"}, {"099", "099"}};
    // Paste keeps the digits where typing would, e.g. " 42 " and "7%" give 42 and 7 and "-5" gives
    // 5; "50.7", "abc" and "120" give 1, and "099" stays as pasted.
    for (const auto& [clip, shown] : pasted) {
        SCOPED_TRACE(clip);
        // A new dialog each pass, since the OK click unloads the previous one.
        dlg = ui::Form::New<settingsdialog>();
        open(6);
        auto* box = static_cast<QLineEdit*>(c("px1"));
        QApplication::clipboard()->setText(QString::fromUtf8(clip));
        box->selectAll();
        box->paste();
        EXPECT_EQ(text("px1"), shown);
        uit::click(c("Command7"));
        // OK stores the number shown, so "099" is stored as 99, the string std::stoi and
        // std::to_string make of it.
        EXPECT_EQ(read(kUser + "px1"), std::to_string(std::stoi(shown)));
    }
}

TEST_F(SettingsDialogTest, OkCorrectsAndStoresTheStampBoxReasonAndText) {
    struct Case {
        // Typed corners and what OK stores for px2 and py1; px1 is stored as typed in every case.
        const char *px1, *px2, *py1, *py2;
        const char *stored_px2, *stored_py1;
    } cases[] = {
        {"30", "20", "7", "2", "31", "7"},
        {"99", "50", "7", "2", "1", "7"},
        {"40", "40", "5", "5", "40", "5"},
        {"60", "90", "3", "8", "90", "9"},
    };
    // 30/20 stores px2 31 and 99/50 stores px2 1, while 40/40 and 60/90 keep px2; py1 3 with py2 8
    // stores py1 9, and the other py1 values stay.
    for (const Case& k : cases) {
        dlg = ui::Form::New<settingsdialog>();
        open(6);
        retype("px1", k.px1);
        retype("px2", k.px2);
        retype("py1", k.py1);
        retype("py2", k.py2);
        uit::click(c("Command7"));
        // OK also unloads the dialog.
        EXPECT_FALSE(dlg->Loaded());
        EXPECT_EQ(read(kUser + "px2"), k.stored_px2) << k.px1 << "/" << k.px2;
        EXPECT_EQ(read(kUser + "py1"), k.stored_py1) << k.py1 << "/" << k.py2;
        EXPECT_EQ(read(kUser + "px1"), k.px1);
    }
    // An empty reason stores the first phrase of the dialog's language.
    for (const auto& [language, phrase] : {std::pair{"0", "Ich bin der Verfasser dieses Dokumentes"},
                                          std::pair{"1", "I am the author of this document"}}) {
        set("language", language);
        // The stored reason is deleted so the reason box loads empty; Command5 on tab 5 then
        // stores the phrase for the language.
        reg::shell_reg_delete(kUser + "reason");
        dlg = ui::Form::New<settingsdialog>();
        open(5);
        uit::click(c("Command5"));
        EXPECT_EQ(read(kUser + "reason"), phrase);
    }
}

TEST_F(SettingsDialogTest, StampTextShowsLinesAndIsStoredOnlyByOk) {
    open(6);
    // The default stamp text holds four lines; when stored, line breaks become @@lf@@, as the
    // first write shows with line1@@lf@@line2.
    EXPECT_EQ(static_cast<QPlainTextEdit*>(c("textsig"))->toPlainText().toStdString(),
              "Signed at\n@@date@@\nwith @@signature@@'s digital certificate.\nNo further signature necessary.");
    auto* t = static_cast<QPlainTextEdit*>(c("textsig"));
    t->setPlainText("line1\nline2");
    uit::click(c("Command7"));
    EXPECT_EQ(read(kUser + "signaturetext"), "line1@@lf@@line2");

    // The close box drops an edit of the stamp text.
    dlg = ui::Form::New<settingsdialog>();
    open(6);
    EXPECT_EQ(static_cast<QPlainTextEdit*>(c("textsig"))->toPlainText().toStdString(), "line1\nline2");
    // addname appends @@signature@@ to the end of the text loaded from the previous OK.
    uit::click(c("addname"));
    EXPECT_EQ(static_cast<QPlainTextEdit*>(c("textsig"))->toPlainText().toStdString(), "line1\nline2@@signature@@");
    // DoEvents lets the close finish before the stored value is read.
    uit::close_window(dlg->window());
    ui::DoEvents();
    EXPECT_EQ(read(kUser + "signaturetext"), "line1@@lf@@line2");

    // "Default" brings back the default text and box.
    dlg = ui::Form::New<settingsdialog>();
    open(6);
    retype("px1", "5");
    // Command6 acts on the dialog only; the stored text changes at the OK click that follows.
    uit::click(c("Command6"));
    EXPECT_EQ(text("px1"), "60");
    uit::click(c("Command7"));
    EXPECT_EQ(read(kUser + "signaturetext"),
              "Signed at@@lf@@@@date@@@@lf@@with @@signature@@'s digital certificate.@@lf@@No further signature necessary.");
}

TEST_F(SettingsDialogTest, SigningSwitchesAndTheirCouplings) {
    // The stored printer name has blanks around it; per-printer values go under the trimmed name
    // P.
    add_printer("P");
    set("printmonitor", " P ");
    open(5);
    // No certificate chosen: ticking sign shows it ticked, stores nothing.
    uit::click(c("sign"));
    EXPECT_TRUE(ticked("sign"));
    EXPECT_TRUE(c("sigsettings")->isEnabled());
    EXPECT_EQ(read(kUser + "sign"), "<absent>");
    // Unencrypted signing: compression off under the root and the trimmed printer.
    static_cast<QCheckBox*>(c("Check1"))->setChecked(true);
    uit::click(c("dontencrypt"));
    EXPECT_EQ(read(kUser + "dontencrypt"), "1");
    EXPECT_FALSE(ticked("Check1"));
    EXPECT_EQ(get("compressed"), "0");
    EXPECT_EQ(printer_value("P", "compressed"), "0");
    EXPECT_TRUE(c("reason")->isEnabled());
    // The stamp switch turns signing on and stores it without a certificate.
    uit::click(c("sign"));
    EXPECT_EQ(read(kUser + "dontencrypt"), "0");
    EXPECT_EQ(read(kUser + "signtext"), "0");
    EXPECT_FALSE(ticked("dontencrypt"));
    EXPECT_FALSE(c("dontencrypt")->isEnabled());
    EXPECT_TRUE(c("reason")->isHidden());
    // The signtext switch sits on the stamp tab, so that tab is chosen before the click.
    dlg->choose_tab(6);
    uit::click(c("signtext"));
    EXPECT_TRUE(ticked("sign"));
    EXPECT_EQ(read(kUser + "sign"), "1");
    EXPECT_EQ(read(kUser + "signtext"), "1");

    // With the printer box blank, only the root's compression is stored.
    dlg->Unload();
    // The root's compressed value is deleted before the load so the 0 read below comes from the
    // dontencrypt click.
    reg::shell_reg_delete(kRoot + "compressed");
    dlg = ui::Form::New<settingsdialog>();
    open(1);
    // Clearing the printer box's edit stores an empty printmonitor at once.
    static_cast<QComboBox*>(c("pcombo"))->lineEdit()->selectAll();
    uit::press_key(static_cast<QComboBox*>(c("pcombo"))->lineEdit(), Qt::Key_Backspace);
    EXPECT_EQ(get("printmonitor"), "");
    // The printer's own value is deleted too, so its absence shows that nothing is written under a
    // printer while the box is blank.
    reg::shell_reg_delete(kRoot + "printer\\P\\compressed");
    dlg->choose_tab(5);
    uit::click(c("sign"));
    uit::click(c("dontencrypt"));
    EXPECT_EQ(get("compressed"), "0");
    EXPECT_EQ(printer_value("P", "compressed"), "<absent>");
}

TEST_F(SettingsDialogTest, CertificateBoxListsRsaKeyedCertificatesAndStoresTheChoice) {
    // Three certificates are made with the winhost tool: Alice with an RSA key, Dora with a DSA
    // key whose CA is written to ca.pem, and that CA imported from ca.pem.
    install_library("capicom.dll");
    const auto winhost = platform::testing::built_binary("winhost");
    auto rsa = platform::testing::run_program(winhost, {"cert", "create", "Alice"});
    ASSERT_EQ(rsa.exit_code, 0) << rsa.out;
    // The first output line of the create command is the key container name, later compared with
    // the stored UniqueContainerName.
    const std::string container = rsa.out.substr(0, rsa.out.find('\n'));
    const std::string ca = host("C:\\ca.pem").string();
    auto dsa = platform::testing::run_program(winhost, {"cert", "create", "Dora", "--key", "dsa", "--ca-out", ca});
    ASSERT_EQ(dsa.exit_code, 0) << dsa.out;
    auto keyless = platform::testing::run_program(winhost, {"cert", "import", ca});
    ASSERT_EQ(keyless.exit_code, 0) << keyless.out;
    // The certificate listing is used only in the failure message below.
    auto listing = platform::testing::run_program(winhost, {"cert", "list"});

    open(5);
    const auto listed = items("keys");
    ASSERT_EQ(listed.size(), 1u) << "only the RSA-keyed certificate:\n" << listing.out;
    EXPECT_THAT(listed[0], StartsWith("Alice, Alice Test CA, "));
    // Kept to compare with what the next load shows.
    const std::vector<std::string> alice = listed;
    EXPECT_EQ(text("keys"), "") << "no container chosen yet";

    // Choosing the entry stores the container under both keys read below and leaves sign unstored
    // until it is clicked.
    uit::choose_item(c("keys"), 0);
    EXPECT_EQ(read(kUser + "UniqueContainerName"), container);
    EXPECT_EQ(get("UniqueContainerName"), container);
    EXPECT_EQ(read(kUser + "sign"), "<absent>") << "choosing neither ticks nor stores sign";
    uit::click(c("sign"));
    EXPECT_EQ(read(kUser + "sign"), "1");

    // The next load shows the chosen certificate.
    dlg->Unload();
    dlg = ui::Form::New<settingsdialog>();
    open(5);
    EXPECT_EQ(text("keys"), alice[0]);
    EXPECT_TRUE(ticked("sign"));

    // A stored container that no certificate has unticks sign and stores the 0s.
    dlg->Unload();
    set_user("UniqueContainerName", "gone");
    // signtext is stored as 1 first, so the 0 read afterwards comes from the load.
    set_user("signtext", "1", "REG_DWORD");
    dlg = ui::Form::New<settingsdialog>();
    open(5);
    EXPECT_EQ(text("keys"), "");
    EXPECT_FALSE(ticked("sign"));
    EXPECT_EQ(read(kUser + "sign"), "0");
    EXPECT_EQ(read(kUser + "signtext"), "0");
    EXPECT_EQ(read(kUser + "dontencrypt"), "0");
}

TEST_F(SettingsDialogTest, PrinterBoxSetsTheSpoolFolderOfEachName) {
    // The spool folder is handed on per name: loading with P stores DefaultSpooldir as P's
    // SpoolDirectory, and typing 2 after P gives P2 the same folder.
    install_library("folvane.dll");
    add_printer("P");
    set("printmonitor", "P");
    set("printer\\DefaultSpooldir", "C:\\Spool\\");
    open(1);
    EXPECT_EQ(get("printer\\P\\SpoolDirectory"), "C:\\Spool\\");
    uit::type_text(c("pcombo"), "2");
    EXPECT_EQ(get("printer\\P2\\SpoolDirectory"), "C:\\Spool\\") << "each typed name is handed on";
}

// ------------------------------------------------------------------- mail

TEST_F(SettingsDialogTest, MailBoxesStoreAtEveryKeystroke) {
    open(3);
    // Each keystroke stores the whole box: typing 2 then 5 stores 2, then 25.
    const std::pair<const char*, const char*> typing[] = {{"2", "2"}, {"5", "25"}};
    for (const auto& [key, stored] : typing) {
        uit::type_text(c("port"), key);
        EXPECT_EQ(get("port"), stored);
    }
    // A refused character leaves the selected text removed and the box empty, and the stored port
    // stays 25, since an empty box is not stored.
    for (const char* bad : {"0", "a", "-"}) {
        retype("port", bad);
        EXPECT_EQ(text("port"), "") << bad;
        EXPECT_EQ(get("port"), "25") << bad;
    }
    // Pasting is not filtered as typing is, so -25 reaches the stored port.
    QApplication::clipboard()->setText("-25");
    static_cast<QLineEdit*>(c("port"))->paste();
    EXPECT_EQ(get("port"), "-25");
    retype("port", "587");
    // The stored port is overwritten behind the dialog; the server keystroke then stores the box's
    // 587 again.
    set_dword("port", 1);
    uit::type_text(c("server"), "mx");
    EXPECT_EQ(get("server"), "mx");
    EXPECT_EQ(get("port"), "587") << "a server change stores the port again";

    // The password is stored enciphered with crypto::smtp_key after each keystroke, so the stored
    // value matches the whole text typed so far.
    uit::type_text(c("passwd"), "se");
    EXPECT_EQ(get("smtppass"), crypto::encipher("se", crypto::smtp_key()));
    uit::type_text(c("passwd"), "cret");
    EXPECT_EQ(get("smtppass"), crypto::encipher("secret", crypto::smtp_key()));
    EXPECT_NE(get("smtppass"), "secret");
    uit::type_text(c("uname"), "bob");
    EXPECT_EQ(get("smtpuser"), "bob");

    dlg->Unload();
    dlg = ui::Form::New<settingsdialog>();
    open(3);
    auto* pw = static_cast<QLineEdit*>(c("passwd"));
    // The next load deciphers it into the box, where password echo shows one asterisk per
    // character.
    EXPECT_EQ(pw->text().toStdString(), "secret");
    EXPECT_EQ(pw->echoMode(), QLineEdit::Password);
    EXPECT_EQ(pw->displayText().toStdString(), "******");

    // MAPI greys the eight SMTP controls and keeps their values.
    uit::click(c("Mapi"));
    EXPECT_EQ(read(kUser + "MAPI"), "1");
    for (const char* name : {"server", "port", "uname", "passwd", "Label1", "Label2", "Label6", "Label7"})
        EXPECT_FALSE(c(name)->isEnabled()) << name;
    EXPECT_EQ(get("server"), "mx");
    // A second click enables them again and stores MAPI 0.
    uit::click(c("Mapi"));
    EXPECT_TRUE(c("server")->isEnabled());
    EXPECT_EQ(read(kUser + "MAPI"), "0");
}

// Every port number shows whole at the box's font: with the caret at the
// end of the text nothing has scrolled out at the start.
TEST_F(SettingsDialogTest, FiveDigitPortShownWhole) {
    // Loaded with five digits first, then each port is typed over it.
    set_dword("port", 38415);
    open(3);
    auto* box = static_cast<QLineEdit*>(c("port"));
    ASSERT_EQ(box->text().toStdString(), "38415");
    for (const char* port : {"38415", "99999", "65535"}) {
        retype("port", port);
        uit::press_key(box, Qt::Key_End);
        // The caret's x at the end of the text must be at least the text's width, or the start has
        // scrolled out, and must lie within the contents.
        const int caret = box->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
        EXPECT_GE(caret, box->fontMetrics().horizontalAdvance(QString::fromLatin1(port))) << port;
        EXPECT_LE(caret, box->contentsRect().right()) << port;
    }
    // Inside its frame, right of its label and of the server box.
    QWidget* frame = box->parentWidget();
    // Left to right: server box, Label2, port box, with the port box inside its frame.
    EXPECT_LE(box->geometry().right(), frame->contentsRect().right());
    EXPECT_LT(c("Label2")->geometry().right(), box->x());
    EXPECT_LT(c("server")->geometry().right(), c("Label2")->x());
    uit::screenshot(*dlg, "settingsdialog-mail-port");
}

// ------------------------------------------------------- printers and paper

TEST_F(SettingsDialogTest, PrinterListsAndPerPrinterBoxes) {
    add_printer("Alpha");
    add_printer("Beta");
    add_printer("Raw Laser");
    // Raw Laser is switched to the raw datatype through an administer-access handle, and a
    // connection to the remote printer is added.
    auto raw = sp::printer_info("Raw Laser");
    raw->pDatatype = sp::kDatatypeRaw;
    sp::PrinterDefaults admin;
    admin.DesiredAccess = sp::PRINTER_ACCESS_ADMINISTER;
    sp::PrinterHandle h = 0;
    ASSERT_TRUE(sp::OpenPrinter("Raw Laser", &h, &admin));
    ASSERT_TRUE(sp::SetPrinter(h, 2, &*raw, 0));
    sp::ClosePrinter(h);
    ASSERT_TRUE(sp::AddPrinterConnection("\\\\SERVER\\Remote"));
    set("printmonitor", "alpha");
    reg::shell_reg_write(kRoot + "printer\\alpha\\pdfversion", "1", "REG_DWORD");
    reg::shell_reg_write(kRoot + "printer\\alpha\\CanAssemble", "1", "REG_DWORD");
    open(1);

    // pcombo lists only Alpha and Beta, not the raw-datatype printer or the connection; Combo1
    // lists all of them except Alpha.
    EXPECT_THAT(items("pcombo"), ElementsAre("Alpha", "Beta"));
    EXPECT_THAT(items("Combo1"), ElementsAre("Beta", "Raw Laser", "\\\\SERVER\\Remote"));
    EXPECT_TRUE(ticked("pdfversion"));
    EXPECT_TRUE(ticked("CanAssemble"));

    // Unticking 128-bit encryption: full printing granted, assembling withdrawn.
    uit::click(c("pdfversion"));
    EXPECT_EQ(printer_value("alpha", "CanPrintFull"), "1");
    EXPECT_EQ(printer_value("alpha", "CanAssemble"), "0");
    EXPECT_EQ(printer_value("alpha", "pdfversion"), "0");
    dlg->choose_tab(2);
    // Ticking CanAssemble on the permissions tab ticks pdfversion again and stores both as 1.
    uit::click(c("CanAssemble"));
    EXPECT_TRUE(ticked("pdfversion"));
    EXPECT_EQ(printer_value("alpha", "pdfversion"), "1");
    EXPECT_EQ(printer_value("alpha", "CanAssemble"), "1");

    // Switching to a printer with no values unticks and stores what changes.
    dlg->choose_tab(1);
    // Beta has no stored values, so choosing it stores 0 for CanAssemble and pdfversion and 1 for
    // CanPrintFull, leaving CanPrint unwritten.
    uit::choose_item(c("pcombo"), 1);
    EXPECT_EQ(get("printmonitor"), "Beta");
    EXPECT_EQ(printer_value("Beta", "CanAssemble"), "0");
    EXPECT_EQ(printer_value("Beta", "pdfversion"), "0");
    EXPECT_EQ(printer_value("Beta", "CanPrintFull"), "1");
    EXPECT_EQ(printer_value("Beta", "CanPrint"), "<absent>");

    // Paper: typing chooses "auto"; an entry stores its index and forceformat.
    uit::type_text(c("paper"), "x");
    EXPECT_EQ(text("paper"), "auto");
    EXPECT_EQ(get("paper"), "0");
    EXPECT_EQ(get("forceformat"), "0");
    for (const auto& [index, stored] : {std::pair{1, "1"}, std::pair{19, "19"}}) {
        uit::choose_item(c("paper"), index);
        EXPECT_EQ(get("paper"), stored);
        EXPECT_EQ(get("forceformat"), "1");
    }

    // Typing a printer name stores each partial name.
    static_cast<QComboBox*>(c("pcombo"))->lineEdit()->clear();
    uit::type_text(c("pcombo"), "Ga");
    EXPECT_EQ(get("printmonitor"), "Ga");
    dlg->choose_tab(2);
    // The folder box verz on tab 2 stores pdfpath as typed.
    retype("verz", "C:\\out");
    EXPECT_EQ(get("pdfpath"), "C:\\out");
}

TEST_F(SettingsDialogTest, HardCopyPrinterAndScaling) {
    add_printer("P");
    add_printer("Laser");
    set("printmonitor", "P");
    open(4);
    // With no hardcopy printer stored for P, the four boxes load disabled.
    for (const char* box : {"ps", "fp", "sl", "AutoRotateCenter"}) EXPECT_FALSE(c(box)->isEnabled()) << box;

    // A typed name enables the boxes but is not stored; clicks store nothing.
    uit::type_text(c("Combo1"), "Typed");
    EXPECT_TRUE(c("ps")->isEnabled());
    EXPECT_EQ(printer_value("P", "hardcopy"), "<absent>");
    // With the box cleared again, fp and sl can both be ticked and neither is stored.
    static_cast<QComboBox*>(c("Combo1"))->lineEdit()->clear();
    uit::click(c("fp"));
    uit::click(c("sl"));
    EXPECT_TRUE(ticked("fp") && ticked("sl"));
    EXPECT_EQ(printer_value("P", "PageScaling"), "<absent>");

    // A chosen entry is stored trimmed; then the radio-like rules act.
    static_cast<QComboBox*>(c("Combo1"))->setItemText(0, "Laser  ");
    uit::choose_item(c("Combo1"), 0);
    EXPECT_EQ(printer_value("P", "hardcopy"), "Laser");
    // ps unticks fp and sl and stores PageScaling 0; fp stores 1; unticking fp when nothing else
    // is ticked ticks ps back and stores 0.
    uit::click(c("ps"));
    EXPECT_TRUE(ticked("ps"));
    EXPECT_FALSE(ticked("fp") || ticked("sl"));
    EXPECT_EQ(printer_value("P", "PageScaling"), "0");
    uit::click(c("ps"));
    EXPECT_FALSE(ticked("ps") || ticked("fp") || ticked("sl")) << "unticking the only ps leaves none";
    uit::click(c("fp"));
    EXPECT_EQ(printer_value("P", "PageScaling"), "1");
    uit::click(c("fp"));
    EXPECT_TRUE(ticked("ps")) << "unticking the only fp ticks ps";
    EXPECT_EQ(printer_value("P", "PageScaling"), "0");
    uit::click(c("AutoRotateCenter"));
    EXPECT_EQ(printer_value("P", "AutoRotateCenter"), "1");

    // PageScaling 1 loads fit-to-paper.
    reg::shell_reg_write(kRoot + "printer\\P\\PageScaling", "1", "REG_DWORD");
    dlg->Unload();
    dlg = ui::Form::New<settingsdialog>();
    open(4);
    EXPECT_EQ(text("Combo1"), "Laser");
    EXPECT_TRUE(ticked("fp"));
    EXPECT_FALSE(ticked("ps") || ticked("sl"));
    EXPECT_TRUE(ticked("AutoRotateCenter"));
}

// ---------------------------------------------------------------- pictures

TEST_F(SettingsDialogTest, Screenshots) {
    add_printer("Nuvexa Postscript Printer");
    add_printer("Laser");
    set("ProductVersion", "2.5");
    set("language", "1");
    set("server", "mail.example.com");
    set_dword("port", 25);
    // Picture names in tab order, indexed by tab - 1.
    const char* names[] = {"pdf", "save", "mail", "print", "signature", "stamp"};
    for (int tab = 1; tab <= 6; ++tab) {
        dlg = ui::Form::New<settingsdialog>();
        open(tab);
        uit::screenshot(*dlg, std::string("settingsdialog-") + names[tab - 1]);
        // Tab 1 is already chosen: its frame lies on top of the other two.
        if (tab > 1) {
            EXPECT_EQ(visible_frames().size(), 1u);
        }
        dlg->Unload();
    }
    set("language", "0");
    dlg = ui::Form::New<settingsdialog>();
    open(1);
    uit::screenshot(*dlg, "settingsdialog-pdf-de");
}

}  // namespace
}  // namespace creator_test
