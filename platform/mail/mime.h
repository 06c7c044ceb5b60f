// The MIME writer behind CDO.Message: turns a message (sender, recipients,
// subject, text body, attached files) into the 7-bit text that goes over
// SMTP and into a saved .eml file.
//
// - The body is UTF-8 text, sent quoted-printable; its line breaks (CR LF,
//   a lone CR or a lone LF) become CR LF.
// - Attachments are base64, named by their file name (RFC 2231 when the
//   name is not ASCII).
// - Header values that are not plain ASCII are sent as encoded words
//   (RFC 2047); the display names of addresses too, never the addresses.
// - No CR or LF of a value reaches a header: control characters in a value
//   become blanks, so a value cannot add a header line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::mail {

struct Attachment {
    std::string file_name;  // the name the receiver sees (no folder)
    std::vector<uint8_t> data;
};

struct MailMessage {
    std::string from;     // address list as the user wrote it
    std::string to;       // "a@x; Name <b@y>, c@z"
    std::string subject;
    std::string text_body;
    std::vector<Attachment> attachments;
};

// One entry of an address list.
struct Address {
    std::string name;     // display name ("" when none)
    std::string address;  // the addr-spec
};

// Splits an address list at ',' and ';' (outside quotes, angle brackets and
// comments). "Name <a@x>" and "\"Name\" <a@x>" give name and address; a
// bare item is the address. Items without an address are left out; control
// characters and blanks in an address are dropped.
std::vector<Address> parse_address_list(std::string_view text);

// What varies from one composition to the next (tests fix these).
struct ComposeOptions {
    int64_t unix_ms = 0;             // the Date header's instant
    int utc_offset_minutes = 0;      // the Date header's zone
    std::string message_id;          // without angle brackets
    std::string boundary;            // of the multipart body
};

// Options for a message composed now: the platform clock's local time, a
// fresh message id at the computer's name and a fresh boundary.
ComposeOptions compose_options_now();

// The whole message, header and body, lines ending in CR LF.
std::string compose(const MailMessage& m, const ComposeOptions& o);

// Building blocks (exposed for tests).
// A header value: the text itself when it is printable ASCII, else encoded
// words ("=?utf-8?B?...?=") folded onto continuation lines.
std::string encode_header_value(std::string_view text);
std::string quoted_printable(std::string_view text);
std::string base64_lines(const std::vector<uint8_t>& data);  // 76 characters a line
// "Mon, 14 Dec 2026 12:00:00 +0100".
std::string rfc5322_date(int64_t unix_ms, int utc_offset_minutes);

}  // namespace platform::mail
