/*
 * Sends a filed job's PDF by SMTP through a late-bound mail message object, reading the login, the
 * authentication method and SSL from the settings registry. mail_possible gates the send, and the
 * recipient is resolved and, with makeini, written to the job's ini before the message object is
 * made. The configuration fields are put one by one, then the message is addressed, given its
 * body, subject and attachments, and sent. Every late-bound result goes to one PendingError, so
 * the run goes on after a failing step and only the last failure is reported. On failure the
 * composed message is saved as an .eml file beside the ini, and the error goes to the ini and the
 * log.
 */
#include "creator/mailjob.h"

#include <vector>

#include "platform/com/com.h"
#include "platform/mail/cdo.h"
#include "shared/common/crypto.h"
#include "shared/common/fileapi.h"
#include "shared/common/myuser.h"
#include "shared/common/regi.h"
#include "shared/common/text.h"

namespace creator {

namespace com = platform::com;
using common_text::contains;

namespace {

// Settings key prefix; each key name is appended directly, as in kRoot + "smtpuser".
const std::string kRoot(regi::kSettingsRoot);

// The last failure of a run of late-bound calls: the run's error.
struct PendingError {
    bool set = false;
    com::Result result;
    // Successful results are ignored, so a later success never clears an earlier failure, while a
    // later failure replaces it.
    void note(const com::Result& r) {
        if (r.ok()) return;
        set = true;
        result = r;
    }
};

// Sets one configuration field through the collection's Item property; a null collection is noted
// as E_POINTER instead of invoked, so a failed Configuration or Fields read still leaves an error.
void put_field(const com::ObjectRef& fields, const std::string& name, com::Variant value, PendingError& err) {
    std::vector<com::Variant> args{com::Variant(platform::mail::cdo_field(name)), std::move(value)};
    if (!fields) {
        err.note(com::Result::fail(com::E_POINTER));
        return;
    }
    err.note(fields->invoke("Item", com::PropertyPut, args));
}

// The composed message as US-ASCII text.
std::string message_text(const com::ObjectRef& message) {
    // Gives an empty string when no stream can be had; otherwise the stream is switched to text in
    // US-ASCII before ReadText.
    com::Result r = message.call("GetStream");
    com::ObjectRef stream = r.ok() ? r.value.object() : com::ObjectRef();
    if (!stream) return "";
    stream.put("Type", 2);
    stream.put("Charset", "US-ASCII");
    return stream.call("ReadText").value.str();
}

}  // namespace

bool mail_possible(const MailRequest& request) {
    return request.enabled && !request.server.empty() && !request.sender.empty() && !request.port.empty();
}

// Maps the setting to 1 or 2: empty, unreadable, zero or negative text gives 1, and 3 or more
// gives 2, so "2" gives 2 and "7" also gives 2.
int32_t smtp_authenticate_method(const std::string& setting) {
    const auto v = common_text::to_whole(setting.empty() ? "1" : setting, INT32_MIN, INT32_MAX);
    if (!v || *v <= 0) return 1;
    return *v >= 3 ? 2 : static_cast<int32_t>(*v);
}

bool smtp_use_ssl(const std::string& setting) {
    // Empty counts as "0"; any whole value of 1 or more turns SSL on, so "2" does too, while "-1"
    // or unreadable text leaves it off.
    const auto v = common_text::to_whole(setting.empty() ? "0" : setting, INT32_MIN, INT32_MAX);
    return v && *v >= 1;
}

MailOutcome mail_filed_job(const MailRequest& request) {
    MailOutcome out;
    if (!mail_possible(request)) return out;

    std::string owner = request.owner;
    std::string owner_mail = myuser::get_user_mail(owner);
    // An address without "@" is dropped, so the To box or the sender is used instead.
    if (!contains(owner_mail, "@")) owner_mail.clear();
    const std::string user = regi::reg_read(kRoot + "smtpuser");
    const std::string password = crypto::decipher(regi::reg_read(kRoot + "smtppass"), crypto::smtp_key());
    const int32_t method = smtp_authenticate_method(regi::reg_read(kRoot + "SMTPAuthenticate"));
    const bool ssl = smtp_use_ssl(regi::reg_read(kRoot + "usessl"));

    // The owner's address, else the To box; with an empty To box the mail
    // goes to the sender, who then becomes the default recipient.
    std::string to = owner_mail.empty() ? request.to_box : owner_mail;
    // For example an owner address "a@b" with an empty To box still sends to the sender: an empty
    // To box alone forces it, whatever the owner address.
    const bool to_sender = to.empty() || request.to_box.empty();
    if (to_sender) to = request.sender;
    out.recipient = to;
    // The recipient is recorded in the ini even when the message object cannot be made below.
    if (request.makeini) fileapi::ini_write("PDF", "recipient", to, request.ini);

    com::ObjectRef message = com::create_object(platform::mail::kCdoMessageProgId);
    // Without the object the outcome stays not attempted, though its recipient is already set.
    if (!message) return out;
    out.attempted = true;
    // Tells the caller to fill the To box with the sender, who becomes the default recipient.
    if (to_sender) out.fill_to_box = request.sender;
    PendingError err;

    com::Result r = message.get("Configuration");
    com::ObjectRef config = r.ok() ? r.value.object() : com::ObjectRef();
    err.note(r);
    r = config.get("Fields");
    com::ObjectRef fields = r.ok() ? r.value.object() : com::ObjectRef();
    err.note(r);

    put_field(fields, "sendusing", com::Variant(int16_t{2}), err);
    const auto port = common_text::to_whole(request.port, INT32_MIN, INT32_MAX);
    if (port) put_field(fields, "smtpserverport", com::Variant(static_cast<int32_t>(*port)), err);
    put_field(fields, "smtpserver", com::Variant(request.server), err);
    // The login fields and the method go in only when both the user and the deciphered password
    // are non-empty.
    if (!user.empty() && !password.empty()) {
        put_field(fields, "sendusername", com::Variant(user), err);
        put_field(fields, "sendpassword", com::Variant(password), err);
        put_field(fields, "smtpauthenticate", com::Variant(method), err);
    }
    // Asked-for SSL is used with or without a login.
    put_field(fields, "smtpusessl", com::Variant(ssl), err);
    err.note(fields.call("Update"));

    err.note(message.put("To", to));
    err.note(message.put("From", request.sender));
    if (request.makeini)
        err.note(message.put("TextBody", fileapi::read_ascii_text(request.ini)));
    else
        err.note(message.put("TextBody", "  \r\n   \r\n"));
    err.note(message.put("Subject", request.subject));
    if (request.makeini) err.note(message.call("AddAttachment", {com::Variant(request.ini)}));
    err.note(message.call("AddAttachment", {com::Variant(request.pdf)}));
    err.note(message.call("Send"));

    if (err.set) {
        out.failed = true;
        // Line breaks are removed so the error is one line in the ini value and the log entry.
        out.error = common_text::replace_all(err.result.error, "\r\n", "");
        out.error_number = err.result.hr;
        std::string eml = request.ini;
        // Drops a four-character extension, so "a.ini" becomes "a.eml"; a path shorter than four
        // characters only gets ".eml" appended.
        if (eml.size() >= 4) eml.erase(eml.size() - 4);
        eml += ".eml";
        fileapi::write_text_file(eml, message_text(message), false);
        fileapi::ini_write("PDF", "mailerror", out.error, request.ini);
        regi::write_log("Mailer Error: " + out.error + "(" + std::to_string(out.error_number) + ")");
    }
    return out;
}

}  // namespace creator
