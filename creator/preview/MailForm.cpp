/*
 * Runs the mail composer form. The constructor binds each box's change event and the OK click to
 * handlers, `design` places three label-and-box rows, the body and the OK button, and `Form_Load`
 * sets English captions when asked and fills the boxes. A change to the sender, recipient or
 * subject writes that text back under the settings root and clears `mailit`. A change to the body
 * only clears it. OK sets `mailit`, writes the body file and hides the form.
 */
#include "creator/preview/MailForm.h"

#include <initializer_list>

#include "creator/common/button_pictures.h"
#include "creator/preview/preview_mail.h"
#include "shared/common/regi.h"

namespace ui = platform::ui;

namespace {

// Every key this form reads or writes is this root followed by a name such as "formemail".
const std::string kRoot(regi::kSettingsRoot);

// An empty result counts as an absent setting, and `Form_Load` then falls back to another name.
std::string setting(const char* name) { return regi::reg_read(kRoot + name); }

}  // namespace

MailForm::MailForm() : Form("MailForm") {
    from.on_change = [this] { from_Change(); };
    mto.on_change = [this] { mto_Change(); };
    subject.on_change = [this] { subject_Change(); };
    body.on_change = [this] { body_Change(); };
    OKButton.on_click = [this] { OKButton_Click(); };
}

void MailForm::design() {
    Caption("Mailer");
    Move(-1, -1, 528, 320);
    FixedSize(true);
    Frame1.Move(8, 4, 512, 308);
    // A label sits 4 units below the top of its box. For example, the subject row at top 72 puts
    // Label3 at 76 and its box at 72. The rows are 28 units apart.
    const struct {
        ui::Label* label;
        ui::TextBox* box;
        const char* text;
        int top;
    } rows[] = {{&Label1, &from, "Von:", 16}, {&Label2, &mto, "An:", 44}, {&Label3, &subject, "Betreff:", 72}};
    for (const auto& r : rows) {
        r.label->Move(10, r.top + 4, 72, 18);
        r.label->Caption(r.text);
        r.box->Move(88, r.top, 414, 22);
    }
    body.Move(88, 104, 414, 194);
    OKButton.Move(10, 104, 72, 30);
    for (ui::TextBox* box : {&from, &mto, &subject, &body}) {
        box->FontName("Lucida Console");
        box->FontSize(8.25);
    }
    // The mail is written top to bottom, then sent: OK comes after the body
    // it stands beside.
    int tab = 0;
    for (ui::Control* c : std::initializer_list<ui::Control*>{&from, &mto, &subject, &body, &OKButton}) c->TabIndex(tab++);
}

void MailForm::Form_Load() {
    // This runs before any setting is read, so every lookup below goes through the per-user mode.
    if (useuser) regi::switch_to_per_user_mode();
    // Language 1 gives the English captions; any other value keeps the German ones from `design`.
    const bool english = regi::get_language() == 1;
    if (english) {
        Caption("PDF Mailer");
        Label1.Caption("From:");
        Label2.Caption("To:");
        Label3.Caption("Subject:");
    }
    button_pictures::set_picture(OKButton, button_pictures::Icon::Tick, "OK", 70, 28);
    OKButton.ToolTipText("OK");
    // Filling the boxes below fires their change events, which also leave `mailit` false.
    mailit = false;
    bodyfile_ = preview_mail::body_file();
    // Filling a box runs its change event, so a default taken from the main
    // window's mail settings is stored as the composer's own value.
    from.Text(setting("formemail"));
    // Example: if "formemail" is empty, the "email" value is shown, and `from_Change` then writes
    // it to "formemail".
    if (from.Text().empty()) from.Text(setting("email"));
    mto.Text(setting("formto"));
    if (mto.Text().empty()) mto.Text(setting("to"));
    subject.Text(setting("formsubject"));
    if (subject.Text().empty()) subject.Text(setting("subject"));
    // The body is never stored in settings; it is read again from the body file at every load.
    body.Text(preview_mail::read_body(bodyfile_));
}

void MailForm::from_Change() {
    regi::reg_write_string(kRoot + "formemail", from.Text());
    mailit = false;
}

void MailForm::mto_Change() {
    regi::reg_write_string(kRoot + "formto", mto.Text());
    mailit = false;
}

void MailForm::subject_Change() {
    regi::reg_write_string(kRoot + "formsubject", subject.Text());
    mailit = false;
}

void MailForm::body_Change() { mailit = false; }

void MailForm::OKButton_Click() {
    mailit = true;
    // The body file is written before `Hide`, so the caller finds it once the modal display ends.
    preview_mail::write_body(bodyfile_, body.Text());
    Hide();
}
