// The preview's mail command: Simple MAPI through nuvexa_mapi.mailer when
// the user chose it and the machine has it, else the composer and SMTP. A
// mail no mail program takes is told in a box that offers the composer.
#include "creator/preview/MailForm.h"
#include "creator/preview/preview_mail.h"
#include "creator/preview/previewit.h"
#include "creator/settings/settingsdialog.h"
#include "shared/common/regi.h"

namespace com = platform::com;
namespace ui = platform::ui;

namespace {

const std::string kRoot(regi::kSettingsRoot);

}  // namespace

void previewit::maile_Click() {
    maile.MousePointer(11);
    maile.Enabled(false);
    okbut.Enabled(false);
    printrequest_ = false;
    if (!preview_mail::mapi_chosen() || !mail_by_mapi()) mail_by_smtp();
    Timer1.Enabled(true);
    maile.MousePointer(0);
    maile.Enabled(true);
    okbut.Enabled(true);
}

// False when Simple MAPI cannot be used here: the user's choice is switched
// off and the caller goes on with SMTP. Whether it can is decided by the
// mail program too: when none takes the mail, the choice goes off, and a
// box above the preview says so and offers the composer.
bool previewit::mail_by_mapi() {
    com::ObjectRef mailer = com::create_object("nuvexa_mapi.mailer");
    if (!mailer || !mailer.call("Mapi_Installed").value.to_bool().value_or(false)) {
        preview_mail::mapi_off();
        return false;
    }
    mailer.put("strSubject", "");
    if (strbody.empty()) strbody = preview_mail::read_body(preview_mail::body_file());
    if (temppdf_.empty() || !pdfready_) temppdf_ = make_pdf();
    mailer.put("strBody", strbody);
    mailer.put("txtFile", temppdf_);
    mailer.put("myhwnd", static_cast<int32_t>(hWnd()));
    if (!docuinfo_.document.empty()) mailer.put("strSubject", docuinfo_.document);
    const size_t slash = temppdf_.rfind('\\');
    mailer.put("txtFileDescription", slash == std::string::npos ? temppdf_ : temppdf_.substr(slash + 1));
    lower_for_child();
    const bool handed = mailer.call("mail").value.to_bool().value_or(false);
    raise_after_child();
    if (handed) return true;
    preview_mail::mapi_off();
    const bool english = regi::get_language() == 1;
    return ui::MsgBox(preview_mail::not_handed_text(english), ui::vbYesNo | ui::vbExclamation, Caption(),
                      english ? ui::Language::English : ui::Language::German,
                      mailer.get("lasterror").value.str()) != ui::vbYes;
}

void previewit::mail_by_smtp() {
    MailForm& composer = Form::Default<MailForm>();
    if (useuser) {
        composer.useuser = true;
        regi::switch_to_per_user_mode();
    }
    if (regi::reg_read(kRoot + "server").empty() || regi::reg_read(kRoot + "port").empty()) {
        regi::reg_write_dword(kRoot + "showemailsettings", 1);
        lower_for_child();
        settingsdialog& dialog = settingsdialog::Default();
        dialog.action = 3;
        dialog.choose_tab(3);
        dialog.Show(ui::vbModal);
        raise_after_child();
    }
    if (!pdfready_) temppdf_ = make_pdf();
    composer.mailit = false;
    lower_for_child();
    composer.Show(ui::vbModal);
    raise_after_child();
    // Closed through its close box the composer is gone, and its boxes
    // would load afresh: only OK leaves a mail to send.
    if (composer.mailit && !temppdf_.empty()) {
        preview_mail::Mail mail;
        mail.to = composer.mto.Text();
        mail.from = composer.from.Text();
        mail.subject = composer.subject.Text();
        mail.body = composer.body.Text();
        mail.attachment = temppdf_;
        const std::string server = regi::reg_read(kRoot + "server");
        const auto port = creator::smtp_port(regi::reg_read(kRoot + "port"));
        if (preview_mail::usable_address(mail.to) && preview_mail::usable_address(mail.from) && !server.empty() &&
            port && *port >= 1) {
            const auto result = preview_mail::send(creator::smtp_login(server, port), mail);
            if (result == preview_mail::SendResult::Sent) {
                jobdone_ = true;
            } else if (result == preview_mail::SendResult::Failed) {
                if (regi::get_language() == 1)
                    ui::MsgBox("Could not connect to SMTP Server. Please verify your settings!",
                               ui::vbOKOnly | ui::vbCritical, "SMTP Problems");
                else
                    ui::MsgBox("Keine Verbindung zum SMTP-Server. Bitte prüfen Sie die Einstellungen!",
                               ui::vbOKOnly | ui::vbCritical, "SMTP-Probleme", ui::Language::German);
            }
        }
    }
    composer.Unload();
}
