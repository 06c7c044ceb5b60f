/*
 * Reads the SMTP login from the settings and puts it into a CDO.Message, together with the content
 * to send. smtp_login builds an SmtpAccount from the caller's server and port plus the stored
 * user, deciphered password, method and SSL flag. configure_smtp writes that account as
 * configuration fields, and compose_and_send fills the message and sends it. Every late-bound call
 * reports into one PendingError, which keeps only the last failure, and nothing is sent once it is
 * set.
 */
#include "creator/filing/smtp.h"

#include <climits>
#include <span>
#include <utility>
#include <vector>

#include "platform/mail/cdo.h"
#include "shared/common/crypto.h"
#include "shared/common/regi.h"
#include "shared/common/text.h"

namespace creator {

namespace com = platform::com;

namespace {

// The settings root as a std::string, so each key name can be appended with +.
const std::string kRoot(regi::kSettingsRoot);

// What the message tells when the server accepted it.
class AcceptedNotice : public com::Dispatch<AcceptedNotice> {
public:
    explicit AcceptedNotice(std::function<void()> accepted) : accepted_(std::move(accepted)) {}
    // Runs the caller's callback when the message calls "Accepted"; the notice keeps no other
    // state.
    com::Result Accepted(com::Args&) {
        accepted_();
        return {};
    }
    static std::span<const com::Member<AcceptedNotice>> com_members() {
        static const com::Member<AcceptedNotice> m[] = {com::method("Accepted", &AcceptedNotice::Accepted)};
        return m;
    }

private:
    std::function<void()> accepted_;
};

// Writes one field through the collection's "Item" property. With no collection (getting
// Configuration or Fields failed), it notes E_POINTER instead of calling, so the run still ends in
// an error.
void put_field(const com::ObjectRef& fields, const std::string& name, com::Variant value, PendingError& err) {
    std::vector<com::Variant> args{com::Variant(platform::mail::cdo_field(name)), std::move(value)};
    if (!fields) {
        err.note(com::Result::fail(com::E_POINTER));
        return;
    }
    err.note(fields->invoke("Item", com::PropertyPut, args));
}

}  // namespace

// An empty setting counts as 1. Text that is no whole number, or any value of 0 or below, gives 1;
// 3 and above give 2. So "2" gives 2, "7" gives 2 and "-4" gives 1.
int32_t smtp_authenticate_method(const std::string& setting) {
    const auto v = common_text::to_whole(setting.empty() ? "1" : setting, INT32_MIN, INT32_MAX);
    if (!v || *v <= 0) return 1;
    return *v >= 3 ? 2 : static_cast<int32_t>(*v);
}

// Empty means off. Only a whole number of 1 or more turns SSL on, so "0", "-1" and "yes" leave it
// off.
bool smtp_use_ssl(const std::string& setting) {
    const auto v = common_text::to_whole(setting.empty() ? "0" : setting, INT32_MIN, INT32_MAX);
    return v && *v >= 1;
}

// No default here: a value to_whole cannot read gives nullopt, and configure_smtp then leaves the
// port field unset. "0" or "-5" pass through unchanged.
std::optional<int32_t> smtp_port(const std::string& setting) {
    const auto v = common_text::to_whole(setting, INT32_MIN, INT32_MAX);
    if (!v) return std::nullopt;
    return static_cast<int32_t>(*v);
}

SmtpAccount smtp_login(const std::string& server, std::optional<int32_t> port) {
    SmtpAccount a;
    a.server = server;
    a.port = port;
    a.user = regi::reg_read(kRoot + "smtpuser");
    a.password = crypto::decipher(regi::reg_read(kRoot + "smtppass"), crypto::smtp_key());
    a.method = smtp_authenticate_method(regi::reg_read(kRoot + "SMTPAuthenticate"));
    a.ssl = smtp_use_ssl(regi::reg_read(kRoot + "usessl"));
    return a;
}

void configure_smtp(const com::ObjectRef& message, const SmtpAccount& account, PendingError& err) {
    com::Result r = message.get("Configuration");
    com::ObjectRef config = r.ok() ? r.value.object() : com::ObjectRef();
    err.note(r);
    r = config.get("Fields");
    com::ObjectRef fields = r.ok() ? r.value.object() : com::ObjectRef();
    err.note(r);

    put_field(fields, "sendusing", com::Variant(int16_t{2}), err);
    if (account.port) put_field(fields, "smtpserverport", com::Variant(*account.port), err);
    put_field(fields, "smtpserver", com::Variant(account.server), err);
    // A user name without a password, or the reverse, sends no credentials and no method.
    if (!account.user.empty() && !account.password.empty()) {
        put_field(fields, "sendusername", com::Variant(account.user), err);
        put_field(fields, "sendpassword", com::Variant(account.password), err);
        put_field(fields, "smtpauthenticate", com::Variant(account.method), err);
    }
    // Asked-for SSL is used with or without a login.
    put_field(fields, "smtpusessl", com::Variant(account.ssl), err);
    // The fields written above take effect only through Update.
    err.note(fields.call("Update"));
}

void compose_and_send(const com::ObjectRef& message, const SmtpAccount& account, const MailContent& content,
                      PendingError& err, const std::function<void()>& accepted) {
    configure_smtp(message, account, err);
    err.note(message.put("To", content.to));
    err.note(message.put("From", content.from));
    err.note(message.put("TextBody", content.body));
    err.note(message.put("Subject", content.subject));
    for (const MailAttachment& file : content.attachments) {
        if (!file.held)
            err.note(message.call("AddAttachment", {com::Variant(file.path)}));
        else if (!file.data)
            err.note(com::Result::fail(platform::mail::cdo_error::kFileNotFound,
                                       platform::mail::cdo_error::description(platform::mail::cdo_error::kFileNotFound)));
        else
            err.note(message.call("AddAttachmentBytes", {com::Variant(file.name), com::Variant(*file.data)}));
    }
    // Any failure noted so far, including one already in err before this call, stops here, so a
    // partly built message never reaches the server.
    if (err.set) return;
    if (!accepted) {
        err.note(message.call("Send"));
        return;
    }
    // The notice is made only when a callback is given and goes to Send as its argument.
    const com::ObjectRef notice(com::make_object<AcceptedNotice>(accepted));
    err.note(message.call("Send", {com::Variant(notice)}));
}

}  // namespace creator
