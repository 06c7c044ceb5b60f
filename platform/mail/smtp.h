// Sending one composed message to an SMTP server (libcurl), with the
// errors of CDO.Message.
//
// - TLS: `use_ssl` on port 465 speaks TLS at once; on any other port it
//   requires STARTTLS (a server that does not offer it is an error). The
//   server's certificate and name are verified against the system's CAs
//   plus, when the machine setting `mail_ca_file` names one, the CA
//   certificates of that file (a host path).
// - Authentication: 1 (basic) uses AUTH PLAIN or LOGIN, 2 uses NTLM.
// - No log, error text or transcript kept here holds the password: the
//   commands sent are looked at only for their verb, and the password is
//   masked in any server reply quoted in an error.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform::mail {

// CDO's error numbers (HRESULTs) and descriptions.
namespace cdo_error {
constexpr int32_t kFailedToConnect = static_cast<int32_t>(0x80040213);  // -2147220973
constexpr int32_t kConnectionDropped = static_cast<int32_t>(0x80040212);
constexpr int32_t kSendFailed = static_cast<int32_t>(0x80040211);
constexpr int32_t kSenderRejected = static_cast<int32_t>(0x8004020E);
constexpr int32_t kRecipientsRejected = static_cast<int32_t>(0x8004020F);
constexpr int32_t kFromMissing = static_cast<int32_t>(0x8004020D);
constexpr int32_t kRecipientMissing = static_cast<int32_t>(0x8004020C);
constexpr int32_t kServerRequired = static_cast<int32_t>(0x8004020A);
constexpr int32_t kBadSendUsing = static_cast<int32_t>(0x80040220);
constexpr int32_t kLogonFailure = static_cast<int32_t>(0x80040217);  // the transport code of a failed login
constexpr int32_t kFileNotFound = static_cast<int32_t>(0x80070002);

// The description of an error number, ending in CR LF. For the errors
// that quote the server, `server_reply` is its reply ("" = not available);
// a failed send names the transport's own error code too.
std::string description(int32_t code, const std::string& server_reply = "", int32_t transport_code = 0);
}  // namespace cdo_error

struct SmtpSettings {
    std::string server;
    int port = 25;
    bool use_ssl = false;
    int authenticate = 0;  // 0 none, 1 basic, 2 NTLM
    std::string user;
    std::string password;
    // To connect, for each reply of the server, and for a send that stops
    // moving (a server that no longer reads the message). The whole send,
    // the reply to the message included, is bounded by this plus the
    // message's size at a floor rate (128 bytes a second).
    int timeout_seconds = 30;
    std::string helo_name;      // "" = the computer's name
};

struct SendResult {
    int32_t error = 0;        // 0 = sent, else a cdo_error number
    std::string description;  // CDO's text, ending in CR LF
    bool ok() const { return error == 0; }
};

// The time-out of a message that sets none: 30 seconds, or the machine
// setting `mail_timeout_seconds` when it holds a whole number above 0.
int default_timeout_seconds();

// Sends `message` (a composed message, lines ending in CR LF) from
// `envelope_from` to each of `recipients` (addresses without brackets).
// The send has succeeded once the server accepted the message (its 2xx
// reply to the message's end): what comes after, QUIT and its reply or
// none, changes nothing. `accepted`, when given, is called at that moment,
// once, before QUIT is sent.
SendResult smtp_send(const SmtpSettings& settings, const std::string& envelope_from,
                     const std::vector<std::string>& recipients, const std::string& message,
                     const std::function<void()>& accepted = {});

}  // namespace platform::mail
