// The COM class CDO.Message: an SMTP message composed by our MIME writer
// and sent through libcurl (cdo.dll).
//
// Members (called by name, any letter case):
//   To, From, Subject, TextBody            texts (read and write)
//   Configuration                          the message's configuration object:
//     .Fields.Item(name) = value           sets a field; reading gives its value
//     .Fields.Update()                     puts the fields set so far in effect
//   AddAttachment(path)                    reads the file now; fails when it is missing
//   AddAttachmentBytes(name, bytes)        attaches the bytes (a byte array) under the
//                                          file name `name` (a path gives its last part):
//                                          for content the caller holds itself
//   Send([notify])                         sends; fails with CDO's number and text.
//                                          `notify`, an object, is told the moment the
//                                          server accepted the message (its reply to the
//                                          message's end), before QUIT: its Accepted() is
//                                          called once. From then on Send succeeds,
//                                          whatever QUIT's answer is, or none.
//   GetStream()                            a stream of the composed message:
//     .Type = 2, .Charset = "US-ASCII", .ReadText()   the message as text
//
// A field is named by its full name in the configuration namespace; only the
// word after the last '/' counts, so any namespace prefix (or none) names
// the same field. Fields used by Send, once in effect:
//   sendusing              2 (through an SMTP port); anything else fails Send
//   smtpserver             server name or address
//   smtpserverport         port (default 25)
//   smtpusessl             True: TLS at once on port 465, else STARTTLS (required)
//   smtpauthenticate       0 none (default), 1 basic (AUTH PLAIN or LOGIN), 2 NTLM
//   sendusername, sendpassword
//   smtpconnectiontimeout  seconds to connect, to wait for a reply, and to
//                          wait for a send that stops moving (default 30);
//                          the whole send never takes longer than that
//                          plus the message's size at 128 bytes a second
// The machine setting `mail_ca_file` may name a file of CA certificates
// (host path) trusted besides the system's; `mail_timeout_seconds` changes
// the default time-out.
#pragma once

#include <map>
#include <span>
#include <string>
#include <vector>

#include "platform/com/com.h"
#include "platform/mail/mime.h"
#include "platform/mail/smtp.h"

namespace platform::mail {

inline constexpr const char* kCdoMessageProgId = "CDO.Message";
inline constexpr const char* kCdoMessageClsid = "{0DFD8403-65D2-4B3D-A9F4-31AA3FC57434}";
// The configuration namespace our callers write before a field's name.
inline constexpr const char* kCdoConfigurationNamespace = "http://schemas.nuvexa.invalid/cdo/configuration/";

// The field name as callers write it: namespace + short name.
inline std::string cdo_field(const std::string& short_name) { return kCdoConfigurationNamespace + short_name; }

class CdoFields : public com::Dispatch<CdoFields> {
public:
    static std::span<const com::Member<CdoFields>> com_members();
    com::Result Item(com::Args& a);
    com::Result put_Item(com::Args& a);
    com::Result Update(com::Args& a);
    com::Result Count(com::Args& a);

    // The value in effect for a short field name (Empty when unset).
    com::Variant effective(const std::string& short_name) const;

private:
    std::map<std::string, com::Variant> pending_;
    std::map<std::string, com::Variant> effective_;
};

class CdoConfiguration : public com::Dispatch<CdoConfiguration> {
public:
    CdoConfiguration();
    static std::span<const com::Member<CdoConfiguration>> com_members();
    com::Result Fields(com::Args& a);
    const CdoFields& fields() const { return *fields_; }

private:
    com::Ref<CdoFields> fields_;
};

// The ADO text stream GetStream hands out.
class CdoStream : public com::Dispatch<CdoStream> {
public:
    explicit CdoStream(std::string bytes = "") : bytes_(std::move(bytes)) {}
    static std::span<const com::Member<CdoStream>> com_members();
    com::Result ReadText(com::Args& a);
    com::Result get_Size(com::Args& a);

    int32_t Type = 1;  // 1 binary, 2 text
    std::string Charset = "Unicode";

private:
    std::string bytes_;
    size_t pos_ = 0;
};

class CdoMessage : public com::Dispatch<CdoMessage> {
public:
    CdoMessage();
    static std::span<const com::Member<CdoMessage>> com_members();

    com::Result get_To(com::Args&) { return message_.to; }
    com::Result put_To(com::Args& a);
    com::Result get_From(com::Args&) { return message_.from; }
    com::Result put_From(com::Args& a);
    com::Result get_Subject(com::Args&) { return message_.subject; }
    com::Result put_Subject(com::Args& a);
    com::Result get_TextBody(com::Args&) { return message_.text_body; }
    com::Result put_TextBody(com::Args& a);
    com::Result Configuration(com::Args& a);
    com::Result AddAttachment(com::Args& a);
    com::Result AddAttachmentBytes(com::Args& a);
    com::Result Send(com::Args& a);
    com::Result GetStream(com::Args& a);

private:
    const std::string& composed();

    MailMessage message_;
    com::Ref<CdoConfiguration> configuration_;
    std::string composed_;  // "" = to be composed again
};

// The class as the COM library registers it.
com::ClassEntry cdo_message_class_entry();

}  // namespace platform::mail
