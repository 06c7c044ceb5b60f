// The preview's mail command beyond its window: the mail body file, the
// user's choice of Simple MAPI, and the SMTP send of the composed mail.
#pragma once

#include <string>

#include "creator/filing/smtp.h"

namespace preview_mail {

// <install folder>mailbody.txt, the install folder being the setting `path`.
std::string body_file();
// The body file's text; "" when it is missing or empty.
std::string read_body(const std::string& file);
// Replaces the body file through a temporary file, so a failed write keeps
// the old text.
bool write_body(const std::string& file, const std::string& text);

// The user value HKCU\SOFTWARE\Nuvexa\pdf\MAPI asks for Simple MAPI: 1 or
// more, or a text that is not a number ("" counts as 0).
bool mapi_chosen();
// Switches it off (0, REG_DWORD) after Simple MAPI could not be used.
void mapi_off();

// The box shown when no mail program took a mail handed over by Simple
// MAPI: that mail goes through the composer from now on, and whether to
// write this one there. The box shows the mailer's last error (the mail
// program's words) apart from this text.
std::string not_handed_text(bool english);

// A sender or recipient the composer may send to: neither "" nor the
// box's placeholder "Text1".
bool usable_address(const std::string& address);

// The composed mail.
struct Mail {
    std::string to, from, body, subject, attachment;
};
enum class SendResult {
    NotCreated,  // no CDO.Message: nothing sent, nothing to report
    Sent,
    Failed,      // an error from configuring to sending
};
SendResult send(const creator::SmtpAccount& account, const Mail& mail);

}  // namespace preview_mail
