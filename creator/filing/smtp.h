// The SMTP account of the settings and the configuration of a CDO.Message
// for it: one rule for every mail creator sends (the filed job's mail and
// the preview's).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/com.h"

namespace creator {

// The last failure of a run of late-bound calls: the run's error.
struct PendingError {
    bool set = false;
    platform::com::Result result;
    void note(const platform::com::Result& r) {
        if (r.ok()) return;
        set = true;
        result = r;
    }
};

// The authentication method from `SMTPAuthenticate` (always 1 or 2) and the
// SSL flag from `usessl`.
int32_t smtp_authenticate_method(const std::string& setting);
bool smtp_use_ssl(const std::string& setting);
// The port from `port`; nullopt when it is not a whole number.
std::optional<int32_t> smtp_port(const std::string& setting);

// Where and how a message goes.
struct SmtpAccount {
    std::string server;
    std::optional<int32_t> port;  // not set: the message's default
    std::string user;
    std::string password;  // deciphered
    int32_t method = 1;
    bool ssl = false;
};

// The login of the settings: `smtpuser`, `smtppass` deciphered with the SMTP
// key, `SMTPAuthenticate` and `usessl`; server and port are the caller's.
SmtpAccount smtp_login(const std::string& server, std::optional<int32_t> port);

// Sets the message's server fields (sendusing, port, server; user name,
// password and method only with both user name and password; smtpusessl as
// asked, with or without a login) and puts them in effect. Failures go into
// `err`.
void configure_smtp(const platform::com::ObjectRef& message, const SmtpAccount& account, PendingError& err);

// One attachment: a file read when it is attached, or bytes the caller
// holds itself under a file name (nullopt: the content could not be had,
// and the message is not made whole).
struct MailAttachment {
    MailAttachment(std::string file) : path(std::move(file)) {}
    MailAttachment(std::string file_name, std::optional<std::vector<uint8_t>> bytes)
        : name(std::move(file_name)), data(std::move(bytes)), held(true) {}
    std::string path;
    std::string name;
    std::optional<std::vector<uint8_t>> data;
    bool held = false;  // the content is `data`, not the file at `path`
};

// What goes into a message.
struct MailContent {
    std::string to, from, body, subject;
    std::vector<MailAttachment> attachments;  // in order
};

// Configures `message` for `account`, fills it and sends it. A message that
// could not be made whole (an attachment missing or unreadable, a field
// refused) is never sent: the send counts as failed with that step's error,
// and the server sees nothing. Failures go into `err`. `accepted`, when
// given, is called the moment the server accepted the message, before the
// send ends: the mail is sent from then on, whatever comes after.
void compose_and_send(const platform::com::ObjectRef& message, const SmtpAccount& account,
                      const MailContent& content, PendingError& err, const std::function<void()>& accepted = {});

}  // namespace creator
