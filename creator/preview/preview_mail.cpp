/*
 * Backs the preview's mail command with settings, file work and one SMTP send. body_file builds
 * the body file's path from the install folder setting, and read_body and write_body read and
 * replace that file. mapi_chosen and mapi_off read and clear the user's Simple MAPI value. send
 * creates a CDO message object, hands the mail to the composer and turns the composer's pending
 * error into a result.
 */
#include "creator/preview/preview_mail.h"

#include "platform/files/files.h"
#include "platform/mail/cdo.h"
#include "shared/common/fileapi.h"
#include "shared/common/regi.h"
#include "shared/common/text.h"

namespace com = platform::com;

namespace {

const std::string kRoot(regi::kSettingsRoot);
const std::string kUserMapi = std::string(regi::kUserRoot) + "MAPI";

}  // namespace

namespace preview_mail {

std::string body_file() {
    std::string folder = regi::reg_read(kRoot + "path");
    // A folder of fewer than 3 characters gets no separator, so an unset `path` gives a bare
    // "mailbody.txt"; "C:\" already ends in '\' and gets none added.
    if (folder.size() >= 3 && folder.back() != '\\') folder += '\\';
    return folder + "mailbody.txt";
}

std::string read_body(const std::string& file) { return fileapi::read_text_file(file); }

bool write_body(const std::string& file, const std::string& text) {
    return platform::files::write_all_atomic(file, text);
}

bool mapi_chosen() {
    const std::string value = regi::reg_read(kUserMapi);
    // A missing value is read as "0", so SMTP is the default; a text that is not a number gives no
    // number and counts as chosen.
    const auto n = common_text::to_number(value.empty() ? std::string_view("0") : std::string_view(value));
    return !n || *n >= 1;
}

void mapi_off() { regi::reg_write_dword(kUserMapi, 0); }

std::string not_handed_text(bool english) {
    if (english)
        return "No mail program took the mail.\n\nFrom now on mail is written in the PDF Mailer and sent over SMTP, "
               "until \"Use MAPI\" is switched on again in the settings.\n\nWrite this mail in the PDF Mailer now?";
    return "Kein E-Mail-Programm hat die Mail übernommen.\n\nVon nun an werden Mails im Mailer geschrieben und über "
           "SMTP gesendet, bis \"Benutze MAPI\" in den Einstellungen wieder eingeschaltet wird.\n\nDiese Mail jetzt im "
           "Mailer schreiben?";
}

bool usable_address(const std::string& address) { return !address.empty() && address != "Text1"; }

SendResult send(const creator::SmtpAccount& account, const Mail& mail) {
    com::ObjectRef message = com::create_object(platform::mail::kCdoMessageProgId);
    if (!message) return SendResult::NotCreated;
    creator::PendingError err;
    // The attachment goes as a one-element list; whether err.set is true after the call decides
    // between Failed and Sent.
    creator::compose_and_send(message, account, {mail.to, mail.from, mail.body, mail.subject, {mail.attachment}}, err);
    return err.set ? SendResult::Failed : SendResult::Sent;
}

}  // namespace preview_mail
