/*
 * Implements the CDO.Message automation object: a CdoMessage holds the mail's texts and
 * attachments, a CdoConfiguration that owns one CdoFields, and a cached composed copy of the
 * message. Field writes through Fields.Item go to a pending map, and only Update copies them into
 * the effective map that Send reads, so a caller must call Update before Send. Every setter and
 * attachment call empties the cache, and composed() rebuilds it on demand for Send and GetStream.
 * GetStream wraps the composed text in a CdoStream, whose ReadText hands the text back in pieces
 * by advancing a cursor.
 */
#include "platform/mail/cdo.h"

#include <cctype>

#include "platform/files/files.h"

namespace platform::mail {

namespace {

// The word after the last '/' (or ':'), lower-cased.
std::string short_name(std::string_view full) {
    // Cutting at either '/' or ':' makes a namespaced name and a bare name the same key:
    // "a/b/SendUsing" gives "sendusing". A name with no separator is kept whole, and a name ending
    // in a separator gives an empty key.
    auto pos = full.find_last_of("/:");
    std::string_view tail = pos == std::string_view::npos ? full : full.substr(pos + 1);
    std::string r;
    // Each char is converted to unsigned char before tolower, so bytes above 0x7F never reach it
    // as negative values.
    for (char c : tail) r.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return r;
}

com::Result cdo_fail(int32_t code, const std::string& description) { return com::Result::fail(code, description); }

// Takes the text from cdo_error's description of the code, so the number and the message reported
// to the caller always match.
com::Result cdo_fail(int32_t code) { return com::Result::fail(code, cdo_error::description(code)); }

}  // namespace

// ------------------------------------------------------------------ Fields

std::span<const com::Member<CdoFields>> CdoFields::com_members() {
    // The table is built once and shared by every instance. Item starts as a getter and is then
    // made assignable, with put_Item handling the writes.
    static const com::Member<CdoFields> m[] = {
        [] {
            auto item = com::getter<CdoFields>("Item", &CdoFields::Item, 1, 1);
            item.can_put = true;
            item.put = &CdoFields::put_Item;
            return item;
        }(),
        com::method<CdoFields>("Update", &CdoFields::Update),
        com::getter<CdoFields>("Count", &CdoFields::Count),
    };
    return m;
}

com::Result CdoFields::Item(com::Args& a) {
    // Reads the pending map, so a value that has been set reads back at once, even before Update.
    // An unknown name gives an empty Result.
    std::string name = short_name(a.text(0));
    auto it = pending_.find(name);
    return it == pending_.end() ? com::Result() : com::Result(it->second);
}

com::Result CdoFields::put_Item(com::Args& a) {
    // A write arrives as the name plus the value, so any other argument count fails. The
    // dereferenced value is stored, replacing any earlier value under the same short name.
    if (a.size() != 2) return com::Result::fail(com::DISP_E_BADPARAMCOUNT);
    pending_[short_name(a.text(0))] = a[1].deref();
    return {};
}

com::Result CdoFields::Update(com::Args&) {
    // Copies the whole pending map, so no field reaches Send until Update runs. Writes made after
    // this stay pending until the next Update.
    effective_ = pending_;
    return {};
}

// Counts pending fields, including ones that are not yet in effect.
com::Result CdoFields::Count(com::Args&) { return static_cast<int32_t>(pending_.size()); }

// Expects the short, lower-cased name: no prefix is stripped here.
com::Variant CdoFields::effective(const std::string& name) const {
    auto it = effective_.find(name);
    return it == effective_.end() ? com::Variant() : it->second;
}

// ----------------------------------------------------------- Configuration

CdoConfiguration::CdoConfiguration() : fields_(com::make_object<CdoFields>()) {}

std::span<const com::Member<CdoConfiguration>> CdoConfiguration::com_members() {
    static const com::Member<CdoConfiguration> m[] = {
        com::getter<CdoConfiguration>("Fields", &CdoConfiguration::Fields),
    };
    return m;
}

// Hands out the same CdoFields every time, so every Fields call and Send see one set of values.
com::Result CdoConfiguration::Fields(com::Args&) { return com::Variant(com::ObjectRef(fields_)); }

// ------------------------------------------------------------------ Stream

std::span<const com::Member<CdoStream>> CdoStream::com_members() {
    static const com::Member<CdoStream> m[] = {
        com::property("Type", &CdoStream::Type),
        com::property("Charset", &CdoStream::Charset),
        com::method<CdoStream>("ReadText", &CdoStream::ReadText, 0, 1),
        com::getter<CdoStream>("Size", &CdoStream::get_Size),
    };
    return m;
}

com::Result CdoStream::ReadText(com::Args& a) {
    // Only text mode (Type 2) can be read. A stream left in its default binary mode fails with
    // this error.
    if (Type != 2) return com::Result::fail(static_cast<int32_t>(0x800A0C93), "Operation is not allowed in this context.");
    // With 10 bytes, pos_ 4 and a count of 3, take is 3 and pos_ moves to 7. A count of 20 is
    // clipped to the 6 bytes left. Once pos_ reaches the end, every later call returns "".
    int32_t count = a.size() > 0 ? a.int32(0) : -1;  // -1: all that is left
    size_t take = bytes_.size() - pos_;
    if (count >= 0 && static_cast<size_t>(count) < take) take = static_cast<size_t>(count);
    std::string text = bytes_.substr(pos_, take);
    pos_ += take;
    std::string cs;
    // The charset name is compared without regard to letter case.
    for (char c : Charset) cs.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    // US-ASCII keeps seven bits of each byte, as the ADO stream does.
    if (cs == "us-ascii" || cs == "ascii")
        for (auto& c : text) c = static_cast<char>(static_cast<unsigned char>(c) & 0x7F);
    return text;
}

// Reports the length of the whole text, whatever the read position.
com::Result CdoStream::get_Size(com::Args&) { return static_cast<int32_t>(bytes_.size()); }

// ----------------------------------------------------------------- Message

CdoMessage::CdoMessage() : configuration_(com::make_object<CdoConfiguration>()) {}

std::span<const com::Member<CdoMessage>> CdoMessage::com_members() {
    static const com::Member<CdoMessage> m[] = {
        com::property<CdoMessage>("To", &CdoMessage::get_To, &CdoMessage::put_To),
        com::property<CdoMessage>("From", &CdoMessage::get_From, &CdoMessage::put_From),
        com::property<CdoMessage>("Subject", &CdoMessage::get_Subject, &CdoMessage::put_Subject),
        com::property<CdoMessage>("TextBody", &CdoMessage::get_TextBody, &CdoMessage::put_TextBody),
        com::getter<CdoMessage>("Configuration", &CdoMessage::Configuration),
        com::method<CdoMessage>("AddAttachment", &CdoMessage::AddAttachment, 1, 3),
        com::method<CdoMessage>("AddAttachmentBytes", &CdoMessage::AddAttachmentBytes, 2, 2),
        com::method<CdoMessage>("Send", &CdoMessage::Send, 0, 1),
        com::method<CdoMessage>("GetStream", &CdoMessage::GetStream),
    };
    return m;
}

// Every setter empties the cache, so the next composed() builds the message again from the new
// value.
com::Result CdoMessage::put_To(com::Args& a) {
    message_.to = a.text(0);
    composed_.clear();
    return {};
}
com::Result CdoMessage::put_From(com::Args& a) {
    message_.from = a.text(0);
    composed_.clear();
    return {};
}
com::Result CdoMessage::put_Subject(com::Args& a) {
    message_.subject = a.text(0);
    composed_.clear();
    return {};
}
com::Result CdoMessage::put_TextBody(com::Args& a) {
    message_.text_body = a.text(0);
    composed_.clear();
    return {};
}

com::Result CdoMessage::Configuration(com::Args&) { return com::Variant(com::ObjectRef(configuration_)); }

com::Result CdoMessage::AddAttachment(com::Args& a) {
    std::string path = a.text(0);
    // An empty path skips the read. Both an empty path and an unreadable file fail with
    // kFileNotFound, and nothing is added to the message.
    auto data = path.empty() ? std::nullopt : files::read_all(path);
    if (!data) return cdo_fail(cdo_error::kFileNotFound);
    auto slash = path.find_last_of("\\/");
    Attachment att;
    // Keeps the part after the last back or forward slash: "C:\dir\a.txt" gives "a.txt". The bytes
    // are read now, so later changes to the file do not reach the message.
    att.file_name = slash == std::string::npos ? path : path.substr(slash + 1);
    att.data = std::move(*data);
    message_.attachments.push_back(std::move(att));
    composed_.clear();
    return {};
}

com::Result CdoMessage::AddAttachmentBytes(com::Args& a) {
    const std::string name = a.text(0);
    const auto slash = name.find_last_of("\\/");
    Attachment att;
    att.file_name = slash == std::string::npos ? name : name.substr(slash + 1);
    // An empty name, or one ending in a slash, fails before anything is attached.
    if (att.file_name.empty()) return com::Result::fail(com::E_INVALIDARG);
    att.data = a.bytes(1);
    message_.attachments.push_back(std::move(att));
    composed_.clear();
    return {};
}

const std::string& CdoMessage::composed() {
    // An empty cache means "compose again", so a message is composed at most once between changes.
    if (composed_.empty()) composed_ = compose(message_, compose_options_now());
    return composed_;
}

com::Result CdoMessage::Send(com::Args& a) {
    // Who is told that the server accepted the message: an object, or no one.
    const com::ObjectRef notify = a.object(0);
    // Send only ever reads the effective map, never values that are still pending.
    const CdoFields& f = configuration_->fields();
    // A missing or non-numeric sendusing reads as 0 and fails.
    if (f.effective("sendusing").to_int32().value_or(0) != 2) return cdo_fail(cdo_error::kBadSendUsing);

    // Only the first From address becomes the sender. Every To address becomes a recipient.
    auto from = parse_address_list(message_.from);
    if (from.empty()) return cdo_fail(cdo_error::kFromMissing);
    std::vector<std::string> recipients;
    for (const auto& r : parse_address_list(message_.to)) recipients.push_back(r.address);
    if (recipients.empty()) return cdo_fail(cdo_error::kRecipientMissing);

    SmtpSettings s;
    s.server = f.effective("smtpserver").str();
    if (s.server.empty()) return cdo_fail(cdo_error::kServerRequired);
    com::Variant port = f.effective("smtpserverport");
    // An unset port gives 25. A value that does not convert gives 0.
    s.port = port.is_empty() ? 25 : port.to_int32().value_or(0);
    s.use_ssl = f.effective("smtpusessl").to_bool().value_or(false);
    s.authenticate = f.effective("smtpauthenticate").to_int32().value_or(0);
    s.user = f.effective("sendusername").str();
    s.password = f.effective("sendpassword").str();
    com::Variant timeout = f.effective("smtpconnectiontimeout");
    // An unset timeout gives default_timeout_seconds(). A value that does not convert gives 30.
    s.timeout_seconds = timeout.is_empty() ? default_timeout_seconds() : timeout.to_int32().value_or(30);

    std::function<void()> accepted;
    // Without a notify object, accepted stays empty when it is passed to smtp_send.
    if (notify) accepted = [&notify] { notify.call("Accepted"); };
    SendResult r = smtp_send(s, from.front().address, recipients, composed(), accepted);
    // Passes on the SMTP layer's own error code and text.
    if (!r.ok()) return cdo_fail(r.error, r.description);
    return {};
}

com::Result CdoMessage::GetStream(com::Args&) {
    // CdoStream takes its text by value, so a stream already handed out keeps that copy after the
    // message changes.
    return com::Variant(com::ObjectRef(com::make_object<CdoStream>(composed())));
}

com::ClassEntry cdo_message_class_entry() {
    return com::class_entry<CdoMessage>(kCdoMessageProgId, kCdoMessageClsid, {}, "CDO.Message");
}

}  // namespace platform::mail
