// The settings dialog's frame: its controls and their texts, the load that
// puts every stored setting into them, the tabs, the OK buttons and closing.
#include "creator/settings/settingsdialog.h"

#include <algorithm>

#include <QWidget>

#include "creator/common/button_pictures.h"
#include "platform/ui/application.h"
#include "shared/common/crypto.h"
#include "shared/common/regi.h"
#include "shared/common/text.h"

namespace ui = platform::ui;
namespace com = platform::com;
namespace text = common_text;

namespace {

// Registry prefixes, kRoot for the machine's settings and kUser for the user's; key names are
// appended straight onto them.
const std::string kRoot(regi::kSettingsRoot);
const std::string kUser(regi::kUserRoot);

// The dialog is laid out in twips; 11 twips make one pixel here, which
// leaves room for the platform's larger fonts.
int px(int twips) { return twips / 11; }

}  // namespace

void settingsdialog::create_user_root_keys() {
    // The parent key is created before its child, so the second call has a key to create under.
    regi::reg_create_key(regi::HKEY_CURRENT_USER, "Software\\Nuvexa");
    regi::reg_create_key(regi::HKEY_CURRENT_USER, "Software\\Nuvexa\\pdf");
}

settingsdialog::settingsdialog() : Form("settingsdialog") {
    TabStrip1.on_click = [this] { TabStrip1_Click(); };
    // Six OK buttons, one on each frame, all end in ok_Click.
    for (CommandButton* b : {&Command1, &Command2, &Command3, &Command4, &Command5, &Command7})
        b->on_click = [this] { ok_Click(); };

    sign.on_click = [this] { sign_Click(); };
    keys.on_click = [this] { keys_Click(); };
    dontencrypt.on_click = [this] { dontencrypt_Click(); };
    signtext.on_click = [this] { signtext_Click(); };
    for (TextBox* b : {&px1, &py1, &px2, &py2}) {
        // Each position box captures itself, so the one change handler checks whichever box
        // changed; all four share the same key filter.
        b->on_change = [this, b] { position_Change(*b); };
        b->on_key_press = [this](int& KeyAscii) { position_KeyPress(KeyAscii); };
    }
    addname.on_click = [this] { addname_Click(); };
    adddate.on_click = [this] { adddate_Click(); };
    Command6.on_click = [this] { Command6_Click(); };

    Mapi.on_click = [this] { Mapi_Click(); };
    server.on_change = [this] { server_Change(); };
    port.on_change = [this] { port_Change(); };
    uname.on_change = [this] { uname_Change(); };
    passwd.on_change = [this] { passwd_Change(); };

    // Typing and choosing from the list both reach one handler, for the printer box as for the
    // paper box.
    pcombo.on_change = [this] { pcombo_Change(); };
    pcombo.on_click = [this] { pcombo_Change(); };
    paper.on_change = [this] { paper_Change(); };
    paper.on_click = [this] { paper_Change(); };
    Check1.on_click = [this] { Check1_Click(); };
    verz.on_change = [this] { verz_Change(); };
    const std::pair<CheckBox*, Box> boxes[] = {
        {&CanPrint, Box::CanPrint},           {&CanCopy, Box::CanCopy},
        {&CanChange, Box::CanChange},         {&CanAddNotes, Box::CanAddNotes},
        {&CanFillFields, Box::CanFillFields}, {&CanCopyAccess, Box::CanCopyAccess},
        {&CanAssemble, Box::CanAssemble},     {&CanPrintFull, Box::CanPrintFull},
        {&pdfversion, Box::pdfversion},       {&AutoRotateCenter, Box::AutoRotateCenter},
        {&ps, Box::ps},                       {&fp, Box::fp},
        {&sl, Box::sl},
    };
    // The Box value is copied into each lambda, so a click tells printer_options which switch
    // changed; options_ maps that value back to the control.
    for (const auto& [control, box] : boxes) control->on_click = [this, b = box] { printer_options::box_click(options_, b); };
    Combo1.on_change = [this] { printer_options::hardcopy_change(options_); };
    Combo1.on_click = [this] { printer_options::hardcopy_click(options_); };
}

// ------------------------------------------------------------------ design

void settingsdialog::design() {
    Caption("Einstellungen");
    // Worked through px: 7680 twips give 698 pixels and 3225 give 293, since the division drops
    // the remainder.
    Move(-1, -1, px(7680), px(3225));
    FixedSize(true);
    // The tab row; the frames below it are the strip's pages.
    TabStrip1.Move(px(120), px(120), px(7455), px(600) - px(120));
    for (const char* tab : {"PDF", "Speichern", "Email", "Druck Einstellungen", "Digitale Unterschrift",
                            "Unterschrift Einstellungen"})
        TabStrip1.TabsAdd(tab);

    const std::pair<Frame*, const char*> frames[] = {
        {&pdfframe, "PDF"},
        {&sframe, "Speichern"},
        {&mailframe, "Mail Server"},
        {&Frame2, "Druckausgabe auf Drucker"},
        {&Frame1, "Digitale Unterschrift"},
        {&sigsettings, "Einstellungen Digitale Unterschrift"},
    };
    for (const auto& [f, caption] : frames) {
        // All six frames share one rectangle below the tab row; TabStrip1_Click decides which of
        // them is seen.
        f->Move(px(240), px(600), px(7215), px(2415));
        f->Caption(caption);
        // The frames lie on one another: only the top one may be seen.
        f->widget()->setAutoFillBackground(true);
    }
    // The strip shows its first tab at first, and only that tab's frame is
    // seen and reached, as after a click on the tab: a frame lying under
    // it would take the focus out of sight, and keys typed there would
    // change settings nobody sees.
    for (Frame* hidden : {&sframe, &mailframe, &Frame2}) {
        hidden->Enabled(false);
        hidden->Visible(false);
    }
    Frame1.Visible(false);
    // The stamp tab also stays disabled until signing is on; sign_Click and Form_Load enable it.
    sigsettings.Enabled(false);
    sigsettings.Visible(false);

    for (CommandButton* b : {&Command1, &Command2, &Command4, &Command5, &Command7}) b->Move(px(5640), px(1800), px(1335), px(375));
    // Command3 sits higher than the other OK buttons, at px(360), which is 32 pixels from the
    // frame's top.
    Command3.Move(px(5640), px(360), px(1335), px(375));
    // Each picture is sized to the button, px(1335) by px(375), which is 121 by 34 pixels.
    for (CommandButton* b : {&Command1, &Command2, &Command3, &Command4, &Command5, &Command7})
        button_pictures::set_picture(*b, button_pictures::Icon::Tick, "Ok", px(1335), px(375));
    lay_out();
}

void settingsdialog::lay_out() {
    // PDF: printer, paper, compression, encryption.
    Label3.Caption("Überwachter Drucker:");
    // Inside the frames most places are given in pixels directly; only parts of the mail frame
    // still convert from twips.
    Label3.Move(12, 28, 150, 24);
    pcombo.Move(165, 26, 420, 26);
    pcombo.Text("Combo1");
    Label4.Caption("Papiergröße:");
    Label4.Move(12, 64, 150, 24);
    paper.Move(165, 62, 200, 26);
    paper.Text("Combo1");
    Check1.Caption("PDF komprimieren");
    Check1.Move(12, 100, 400, 22);
    pdfversion.Caption("128 Bit Verschlüsselung");
    pdfversion.Move(12, 154, 400, 22);

    // Save: folder, then two columns of permissions.
    Label5.Caption("Standard Verzeichnis:");
    Label5.Move(12, 34, 150, 20);
    verz.Move(165, 30, 295, 26);
    const std::pair<CheckBox*, const char*> left[] = {{&CanPrint, "Drucken zulässig"},
                                                      {&CanPrintFull, "Vektordruck erlaubt"},
                                                      {&CanChange, "Ändern erlaubt"},
                                                      {&CanAddNotes, "Kommentieren zulässig"}};
    const std::pair<CheckBox*, const char*> right[] = {{&CanCopy, "Kopieren von Inhalt zulässig"},
                                                       {&CanCopyAccess, "Inhalt für Zugriff entnehmen zulässig"},
                                                       {&CanAssemble, "Dokumentzusammenstellung zulässig"},
                                                       {&CanFillFields, "Formularfelder ausfüllen zulässig"}};
    // Row i of both columns sits at 72 + 28 i pixels: 72, 100, 128 and 156.
    for (int i = 0; i < 4; ++i) {
        left[i].first->Caption(left[i].second);
        left[i].first->Move(12, 72 + 28 * i, 270, 22);
        right[i].first->Caption(right[i].second);
        right[i].first->Move(290, 72 + 28 * i, 300, 22);
    }

    // e-Mail: the places the window definition gives.
    Label1.Caption("Postausgangsserver:");
    Label1.Move(px(240), px(480), px(1680), 20);
    server.Move(px(1920), px(360), px(3975), 28);
    Label2.Caption("Port:");
    Label2.Move(px(6120), px(480), px(480), 20);
    port.Move(px(6600), px(360), 48, 28);
    Label6.Caption("Benutzername:");
    Label6.Move(px(240), px(960), px(1680), 20);
    uname.Move(px(1920), px(840), px(5055), 28);
    Label7.Caption("Passwort:");
    Label7.Move(px(240), px(1440), px(1680), 20);
    passwd.Move(px(1920), px(1320), px(5055), 28);
    passwd.PasswordChar("*");
    for (TextBox* b : {&server, &port, &uname, &passwd}) b->FontSize(12);
    // The port box holds any port (five digits) whole at the box's font and
    // stays inside its frame; its label and the server box make room.
    const int port_width = std::max(48, port.TextWidth("99999") + 16);
    // The box moves left only when its right edge would come closer than 12 pixels to the frame's
    // right side.
    const int port_left = std::min(port.Left(), mailframe.Width() - 12 - port_width);
    port.Move(port_left, -1, port_width, -1);
    // The label and then the server box are placed from the port's new left edge, so this order
    // must stay: each step reads the place the step before set. The label ends one pixel before
    // the port box.
    Label2.Move(port_left - Label2.Width() - 1, -1);
    // The server box can only shrink, ending 12 pixels before the port label.
    server.Move(-1, -1, std::min(server.Width(), Label2.Left() - 12 - server.Left()), -1);
    Mapi.Caption("Benutze MAPI wenn möglich (Outlook muss als Standard gesetzt sein.");
    Mapi.Move(px(240), px(1920), 440, 22);

    // Print settings.
    hcprinter.Caption("Druckausgabe auf Drucker:");
    hcprinter.Move(12, 32, 175, 20);
    Combo1.Move(190, 28, 395, 26);
    ps.Caption("Seiten nicht skalieren");
    ps.Move(12, 70, 190, 22);
    sl.Caption("Seiten verkleinern");
    sl.Move(205, 70, 180, 22);
    fp.Caption("Seiten vergrößern");
    fp.Move(390, 70, 190, 22);
    AutoRotateCenter.Caption("Ausdruck automatisch drehen und zentrieren");
    AutoRotateCenter.Move(12, 104, 575, 22);

    // Digital signature, top to bottom.
    keys.Move(12, 28, 575, 26);
    reason.Move(12, 62, 575, 26);
    sign.Caption("unterschreibe digital");
    sign.Move(12, 100, 400, 22);
    dontencrypt.Caption("erstelle unverschluesseltes PDF ");
    dontencrypt.Move(12, 128, 400, 22);

    // Signature stamp: text at the left, buttons beside it, position box right.
    textsig.Move(12, 24, 240, 106);
    signtext.Caption("Aktiviere Text Unterschrift");
    signtext.Move(12, 138, 240, 22);
    adddate.Caption("Datum");
    adddate.Move(260, 24, 86, 28);
    addname.Caption("Name");
    addname.Move(260, 58, 86, 28);
    Command6.Caption("Standard");
    Command6.Move(260, 92, 86, 28);
    Frame3.Caption("Position in % der Seitengröße");
    Frame3.Move(356, 18, 230, 116);
    ol.Caption("oben links:");
    ol.Move(8, 34, 96, 20);
    px1.Move(106, 30, 52, 26);
    py1.Move(164, 30, 52, 26);
    ur.Caption("unten rechts:");
    ur.Move(8, 74, 96, 20);
    px2.Move(106, 70, 52, 26);
    py2.Move(164, 70, 52, 26);
}

// Replaces captions that lay_out and design set; controls not named here keep the captions they
// were given there.
void settingsdialog::english_texts() {
    adddate.Caption("Date");
    addname.Caption("Name");
    Command6.Caption("Default");
    Frame3.Caption("Position on Page (%)");
    ol.Caption("upper left:");
    ur.Caption("bottom right:");
    signtext.Caption("Enable Text Signature");
    Check1.Caption("Compress PDF");
    Label1.Caption("Address:");
    Label3.Caption("Printer to monitor:");
    Label4.Caption("Paper size:");
    Label5.Caption("Default directory:");
    Label6.Caption("User:");
    Label7.Caption("Password:");
    Frame1.Caption("Digital Signature");
    sign.Caption("digital sign PDF");
    Mapi.Caption("Use MAPI if possible (Outlook must be configured as default)");
    sframe.Caption("Save");
    hcprinter.Caption("Hardcopy Printer:");
    AutoRotateCenter.Caption("Rotate pages to fit on the output medium, and center on the page");
    fp.Caption("Fit to paper");
    ps.Caption("No PageScaling");
    sl.Caption("Shrink large pages");
    Frame2.Caption("Hardcopy Configuration");
    const char* tabs[] = {"PDF", "Save", "e-Mail", "Print Settings", "Digital Signature", "Signature Settings"};
    // Tabs are counted from 1 here, as in SelectedItem.
    for (int i = 0; i < 6; ++i) TabStrip1.TabCaption(i + 1, tabs[i]);
    sigsettings.Caption("Signature Settings");
    dontencrypt.Caption("do not encrypt signed PDF");
    CanAddNotes.Caption("CanAddNotes");
    CanAssemble.Caption("CanAssemble");
    CanChange.Caption("CanChange");
    CanCopy.Caption("CanCopy");
    CanFillFields.Caption("CanFillFields");
    CanPrint.Caption("CanPrint");
    CanPrintFull.Caption("CanPrintFull");
    CanCopyAccess.Caption("CanCopyAccess");
    pdfversion.Caption("128 bit encryption");
}

// -------------------------------------------------------------------- load

void settingsdialog::Form_Load() {
    // Per-user mode is switched on before any registry read below.
    if (useuser) regi::switch_to_per_user_mode();
    create_user_root_keys();

    // Only language 1 selects the English reasons, caption and control texts; any other value
    // keeps the German ones.
    const bool english = regi::get_language() == 1;
    // The five fixed reasons are always listed first, so reason.List(0), which
    // save_signature_settings falls back on, is the first fixed reason.
    reason.Clear();
    if (english) {
        for (const char* r : {"I am the author of this document", "I sign this document", "I agree to this document",
                              "I read this document", "I received this document"})
            reason.AddItem(r);
        Caption("Settings " + regi::reg_read(kRoot + "ProductVersion"));
        english_texts();
    } else {
        for (const char* r : {"Ich bin der Verfasser dieses Dokumentes", "Ich unterschreibe dieses Dokument",
                              "Ich stimme diesem Dokument zu", "Ich habe dieses Dokument gesehen",
                              "Ich habe dieses Dokument bekommen"})
            reason.AddItem(r);
        Caption("Einstellungen " + regi::reg_read(kRoot + "ProductVersion"));
    }
    ui::DoEvents();
    // The strip keeps its first tab unless action is 1 to 6; pending events are handled on both
    // sides of the selection.
    if (action >= 1 && action <= 6) TabStrip1.SelectedItem(action);
    ui::DoEvents();
    sigsettings.Enabled(sign.Value() == ui::vbChecked);

    // Signing reason: the user's own first, the machine's offered too.
    const std::string user_reason = regi::reg_read(kUser + "reason");
    // The user's reason joins the list and becomes the current text. A reason equal to a fixed one
    // is listed twice, since nothing filters duplicates.
    if (!user_reason.empty()) {
        reason.AddItem(user_reason);
        reason.Text(user_reason);
    }
    const std::string machine_reason = regi::reg_read(kRoot + "reason");
    // The machine's reason is only offered in the list, never selected.
    if (!machine_reason.empty()) reason.AddItem(machine_reason);

    const std::pair<TextBox*, const char*> positions[] = {
        {&px1, "60"}, {&py1, "7"}, {&px2, "90"}, {&py2, "2"}};
    // Each box reads the key named like the box, the key save_signature_settings writes; an empty
    // value falls back to the same defaults Command6 sets.
    for (const auto& [box, fallback] : positions) {
        box->Text(regi::reg_read(kUser + box->Name()));
        if (box->Text().empty()) box->Text(fallback);
    }

    textsig.Text(regi::reg_read(kUser + "signaturetext"));
    if (textsig.Text().empty()) textsig.Text(kDefaultStampText);
    // Stored text holds "@@lf@@" for each line break; turning them into CRLF here is the reverse
    // of save_signature_settings.
    textsig.Text(text::replace_all(textsig.Text(), "@@lf@@", "\r\n"));

    // The object is held while the window is loaded; ok_Click and every closing stage release it.
    calls_ = com::create_object("folvane.calls");

    uname.Text(regi::reg_read(kRoot + "smtpuser"));
    // The password is stored enciphered and is shown deciphered with the mail key.
    passwd.Text(crypto::decipher(regi::reg_read(kRoot + "smtppass"), crypto::smtp_key()));
    server.Text(regi::reg_read(kRoot + "server"));
    port.Text(regi::reg_read(kRoot + "port"));

    pcombo.Text(regi::reg_read(kRoot + "printmonitor"));
    regi::write_log("Monitored Printer (Form.load): " + pcombo.Text());
    verz.Text(regi::reg_read(kRoot + "pdfpath"));
    // Only a stored whole number from 0 to 2 sets the compression box; any other text leaves the
    // box as it was.
    if (auto n = text::to_whole(regi::reg_read(kRoot + "compressed"), 0, 2)) Check1.Value(static_cast<int>(*n));

    // A switch text that is not a number counts as on.
    mapi_text_ = regi::reg_read(kUser + "MAPI");
    if (mapi_text_.empty()) mapi_text_ = "0";
    const auto mapi = text::to_number(mapi_text_);
    // Examples: an empty value (made "0") and "0" uncheck, "2" checks, and "abc" checks because it
    // is not a number.
    Mapi.Value(!mapi || *mapi >= 1 ? ui::vbChecked : ui::vbUnchecked);

    // The printer and paper lists are filled here, before the paper index below is checked against
    // ListCount.
    fill_pcombo();
    fill_paper();
    ui::DoEvents();

    sign_text_ = regi::reg_read(kUser + "sign");
    if (sign_text_.empty()) sign_text_ = regi::reg_read(kRoot + "sign");
    if (sign_text_.empty()) sign_text_ = "0";
    // The user's value comes first, then the machine's, then "0". Unlike MAPI, a sign text that is
    // not a number counts as off.
    const auto signing = text::to_number(sign_text_);
    if (signing && *signing != 0) {
        sign.Value(ui::vbChecked);
        dontencrypt.Enabled(true);
        dontencrypt.Visible(true);
    } else {
        sign.Value(ui::vbUnchecked);
        dontencrypt.Enabled(false);
    }

    std::string unencrypted = regi::reg_read(kUser + "dontencrypt");
    if (unencrypted.empty()) unencrypted = "0";
    const auto plain = text::to_number(unencrypted);
    // A zero or non-numeric value leaves unencrypted signing off and hides the reason. Any other
    // number also turns signing on, matching the coupling in sign_Click.
    if (!plain || *plain == 0) {
        dontencrypt.Value(ui::vbUnchecked);
        reason.Enabled(false);
        reason.Visible(false);
    } else {
        if (sign.Value() != ui::vbChecked) sign.Value(ui::vbChecked);
        dontencrypt.Value(ui::vbChecked);
        dontencrypt.Visible(true);
        dontencrypt.Enabled(true);
        reason.Visible(true);
        reason.Enabled(true);
    }

    std::string stamp = regi::reg_read(kUser + "signtext");
    if (stamp.empty()) stamp = "0";
    const auto stamped = text::to_number(stamp);
    signtext.Value(stamped && *stamped != 0 ? ui::vbChecked : ui::vbUnchecked);

    // Example: with five sizes, a stored "3" picks the fourth and "9" is rejected. With no index
    // chosen, the first size is taken and its text shown.
    const auto size = text::to_whole(regi::reg_read(kRoot + "paper"), 0, paper.ListCount() - 1);
    if (size) paper.ListIndex(static_cast<int>(*size));
    if (paper.ListIndex() < 0) paper.ListIndex(0);
    paper.Text(paper.List(paper.ListIndex()));

    // The flag is reset only when it reads exactly "1".
    if (regi::reg_read(kRoot + "showemailsettings") == "1") regi::reg_write_dword(kRoot + "showemailsettings", 0);

    // Certificates come last: when none matches the stored container, fill_keys unchecks signing
    // again, after the stored switch was read above.
    fill_keys();
    ui::DoEvents();
    ui::DoEvents();
}

// -------------------------------------------------------------------- tabs

void settingsdialog::choose_tab(int32_t tabnum) {
    ui::DoEvents();
    TabStrip1.SelectedItem(tabnum);
    ui::DoEvents();
}

void settingsdialog::show_mail() {
    // The tab is chosen on the shared instance, but the frames switched below belong to this one;
    // only three frames are touched here.
    settingsdialog& shared = Form::Default<settingsdialog>();
    shared.action = 3;
    shared.choose_tab(3);
    mailframe.Enabled(true);
    mailframe.Visible(true);
    pdfframe.Enabled(false);
    pdfframe.Visible(false);
    sframe.Enabled(false);
    sframe.Visible(false);
}

void settingsdialog::TabStrip1_Click() {
    const int index = TabStrip1.SelectedItem();
    Frame* const by_tab[] = {&pdfframe, &sframe, &mailframe, &Frame2, &Frame1, &sigsettings};
    // An index outside 1 to 6 leaves every frame as it is.
    if (index < 1 || index > 6) return;
    Frame* chosen = by_tab[index - 1];
    Frame* const order[] = {&pdfframe, &mailframe, &Frame2, &sframe, &Frame1, &sigsettings};
    // The chosen frame is matched by address, so the order list does not change which frame wins.
    // Every frame gets its Enabled state before any Visible change.
    for (Frame* f : order) f->Enabled(f == chosen);
    for (Frame* f : order) f->Visible(f == chosen);
}

// ------------------------------------------------------------ OK and close

void settingsdialog::ok_Click() {
    // Only the stamp position, the reason and the stamp text are saved here; calls_ is released
    // before the window unloads.
    save_signature_settings();
    calls_ = nullptr;
    Unload();
}

// Each closing stage releases calls_, so it is gone whichever stage runs; a repeated release just
// leaves it empty.
void settingsdialog::Form_QueryUnload(int&, int) { calls_ = nullptr; }
void settingsdialog::Form_Unload(int&) { calls_ = nullptr; }
void settingsdialog::Form_Terminate() { calls_ = nullptr; }

// -------------------------------------------------- the per-printer boxes

platform::ui::CheckBox* settingsdialog::Options::box(Box b) {
    // Maps each Box to the dialog's check box. hardcopyenabled has no control here, matching
    // has(), and falls through to nullptr.
    switch (b) {
        case Box::CanPrint: return &d_.CanPrint;
        case Box::CanCopy: return &d_.CanCopy;
        case Box::CanChange: return &d_.CanChange;
        case Box::CanAddNotes: return &d_.CanAddNotes;
        case Box::CanFillFields: return &d_.CanFillFields;
        case Box::CanCopyAccess: return &d_.CanCopyAccess;
        case Box::CanAssemble: return &d_.CanAssemble;
        case Box::CanPrintFull: return &d_.CanPrintFull;
        case Box::pdfversion: return &d_.pdfversion;
        case Box::AutoRotateCenter: return &d_.AutoRotateCenter;
        case Box::ps: return &d_.ps;
        case Box::fp: return &d_.fp;
        case Box::sl: return &d_.sl;
        case Box::hardcopyenabled: break;
    }
    return nullptr;
}

int settingsdialog::Options::value(Box b) {
    CheckBox* c = box(b);
    // A Box without a control reads as 0, and the setters below ignore it.
    return c ? c->Value() : 0;
}

void settingsdialog::Options::value(Box b, int v) {
    if (CheckBox* c = box(b)) c->Value(v);
}

void settingsdialog::Options::enabled(Box b, bool e) {
    if (CheckBox* c = box(b)) c->Enabled(e);
}
