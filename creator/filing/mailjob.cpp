#include "creator/filing/mailjob.h"

#include "platform/com/com.h"
#include "platform/files/files.h"
#include "platform/mail/cdo.h"
#include "shared/common/fileapi.h"
#include "shared/common/myuser.h"
#include "shared/common/regi.h"
#include "shared/common/text.h"

namespace creator {

namespace com = platform::com;
using common_text::contains;

namespace {

// The composed message as US-ASCII text.
std::string message_text(const com::ObjectRef& message) {
    com::Result r = message.call("GetStream");
    com::ObjectRef stream = r.ok() ? r.value.object() : com::ObjectRef();
    if (!stream) return "";
    stream.put("Type", 2);
    stream.put("Charset", "US-ASCII");
    return stream.call("ReadText").value.str();
}

void not_written(const std::string& ini, const char* key) {
    regi::write_log(std::string("the key ") + key + " cannot be written to " + ini);
}

}  // namespace

bool mail_possible(const MailRequest& request) {
    return request.enabled && !request.server.empty() && !request.sender.empty() && !request.port.empty();
}

MailOutcome mail_filed_job(const MailRequest& request) {
    MailOutcome out;
    if (!mail_possible(request)) return out;

    std::string owner = request.owner;
    std::string owner_mail = myuser::get_user_mail(owner);
    if (!contains(owner_mail, "@")) owner_mail.clear();
    // The owner's address, else the To box; with an empty To box the mail
    // goes to the sender, who then becomes the default recipient.
    std::string to = owner_mail.empty() ? request.to_box : owner_mail;
    const bool to_sender = to.empty() || request.to_box.empty();
    if (to_sender) to = request.sender;
    out.recipient = to;
    JobInformation* const ini = request.information;
    if (request.makeini && !(ini && ini->write({{"recipient", to}}))) not_written(request.ini, "recipient");

    com::ObjectRef message = com::create_object(platform::mail::kCdoMessageProgId);
    if (!message) return out;
    out.attempted = true;
    if (to_sender) out.fill_to_box = request.sender;
    MailContent content{to, request.sender, "", request.subject, {}};
    // The body is the information file as this run wrote it, read as
    // US-ASCII text, or two filler lines without one.
    if (request.makeini) {
        const std::string text = ini ? ini->text() : std::string();
        for (const char c : text) content.body.push_back(static_cast<char>(static_cast<unsigned char>(c) & 0x7F));
        content.attachments.emplace_back(file_name_of(request.ini),
                                         ini ? std::optional<std::vector<uint8_t>>(std::in_place, text.begin(), text.end())
                                             : std::nullopt);
    } else {
        content.body = "  \r\n   \r\n";
    }
    // The PDF as the run keeps it open.
    content.attachments.emplace_back(file_name_of(request.pdf),
                                     request.pdf_file ? request.pdf_file->read_whole() : std::nullopt);
    PendingError err;
    compose_and_send(message, smtp_login(request.server, smtp_port(request.port)), content, err, [&] {
        out.accepted = true;
        if (request.accepted) request.accepted();
    });

    // A message the server accepted is a sent mail, whatever came after.
    if (out.accepted || !err.set) regi::write_log("mail of " + request.pdf + " sent to " + to);
    if (err.set && !out.accepted) {
        out.failed = true;
        out.error = common_text::replace_all(err.result.error, "\r\n", "");
        out.error_number = err.result.hr;
        std::string eml = request.ini;
        if (eml.size() >= 4) eml.erase(eml.size() - 4);
        eml += ".eml";
        // Written through a file of its own and a rename, in the job's
        // folder through its handle: a link under the name is replaced,
        // never written through.
        if (!request.folder || !request.folder->write_atomic(file_name_of(eml), message_text(message))) {
            out.recorded = false;
            regi::write_log("the failed mail cannot be written to " + eml);
        }
        if (!(ini && ini->write({{"mailerror", out.error}}))) {
            out.recorded = false;
            not_written(request.ini, "mailerror");
        }
        regi::write_log("Mailer Error: " + out.error + "(" + std::to_string(out.error_number) + ")");
    }
    return out;
}

}  // namespace creator
