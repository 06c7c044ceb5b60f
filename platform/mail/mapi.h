// Simple MAPI: MAPILogon, BMAPISendMail and MAPILogoff, backed by the
// desktop's mail program.
//
// The real provider hands a mail to `xdg-email` (the machine setting
// `mail_client` may name another program: a host path, or a name looked up
// on PATH), started with an argument vector, never through a shell:
//   <program> [--subject S] [--body B] [--attach <host path>]...
// (empty texts are left out: xdg-email refuses them). It can only open the
// mail program's compose window, so a send needs MAPI_DIALOG. Logon fails
// with MAPI_E_LOGIN_FAILURE when the program is missing. The send waits for
// the program to end, letting window messages through (the pump of
// platform/core/message_pump.h), and maps its exit code: 0 ->
// SUCCESS_SUCCESS, 2 -> MAPI_E_ATTACHMENT_NOT_FOUND, else MAPI_E_FAILURE. A missing
// attachment (an empty path too) gives MAPI_E_ATTACHMENT_NOT_FOUND before
// anything is started.
//
// A test installs a RecordingMapi (like the recording command runner): it
// records every call with its records and answers chosen codes.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace platform::mail::mapi {

constexpr uint32_t SUCCESS_SUCCESS = 0;
constexpr uint32_t MAPI_USER_ABORT = 1;
constexpr uint32_t MAPI_E_FAILURE = 2;
constexpr uint32_t MAPI_E_LOGIN_FAILURE = 3;
constexpr uint32_t MAPI_E_ATTACHMENT_NOT_FOUND = 11;
constexpr uint32_t MAPI_E_INVALID_SESSION = 19;

constexpr uint32_t MAPI_LOGON_UI = 0x1;
constexpr uint32_t MAPI_DIALOG = 0x8;

using LHANDLE = uint32_t;

// The records of BMAPISendMail, fields in their order; texts are ANSI
// (UTF-8 here).
struct MapiMessage {
    int32_t reserved = 0;
    std::string subject;
    std::string note_text;
    std::string message_type;
    std::string date_received;
    std::string conversation_id;
    int32_t flags = 0;
    int32_t recip_count = 0;
    int32_t file_count = 0;
    bool operator==(const MapiMessage&) const = default;
};

struct MapiRecip {
    int32_t reserved = 0;
    int32_t recip_class = 0;
    std::string name;
    std::string address;
    int32_t eid_size = 0;
    std::string entry_id;
    bool operator==(const MapiRecip&) const = default;
};

struct MapiFile {
    int32_t reserved = 0;
    int32_t flags = 0;
    int32_t position = 0;
    std::string path_name;  // Windows path
    std::string file_name;  // the name shown
    std::string file_type;
    bool operator==(const MapiFile&) const = default;
};

uint32_t MAPILogon(intptr_t ui_param, const std::string& profile_name, const std::string& password, uint32_t flags,
                   uint32_t reserved, LHANDLE* session);
// Uses the first recip_count recipients and file_count files of the arrays.
uint32_t BMAPISendMail(LHANDLE session, intptr_t ui_param, MapiMessage& message, std::vector<MapiRecip>& recips,
                       std::vector<MapiFile>& files, uint32_t flags, uint32_t reserved);
uint32_t MAPILogoff(LHANDLE session, intptr_t ui_param, uint32_t flags, uint32_t reserved);

// What is behind the three calls.
class Provider {
public:
    virtual ~Provider() = default;
    virtual uint32_t logon(intptr_t ui_param, const std::string& profile_name, const std::string& password,
                           uint32_t flags, uint32_t reserved, LHANDLE* session) = 0;
    virtual uint32_t send_mail(LHANDLE session, intptr_t ui_param, const MapiMessage& message,
                               const std::vector<MapiRecip>& recips, const std::vector<MapiFile>& files,
                               uint32_t flags, uint32_t reserved) = 0;
    virtual uint32_t logoff(LHANDLE session, intptr_t ui_param, uint32_t flags, uint32_t reserved) = 0;
};

// Installs a provider for the process (the COM libraries it loaded
// included); nullptr restores the real one. The caller keeps ownership.
void set_provider(Provider* p);

// One call as the recording provider saw it.
struct Call {
    enum Kind { Logon, SendMail, Logoff } kind = Logon;
    intptr_t ui_param = 0;
    std::string profile_name;  // Logon
    bool password_given = false;  // Logon: whether a password was passed (never the password)
    uint32_t flags = 0;
    uint32_t reserved = 0;
    LHANDLE session = 0;           // SendMail, Logoff: the handle passed; Logon: the one given out
    MapiMessage message;           // SendMail
    std::vector<MapiRecip> recips; // SendMail: the whole array passed
    std::vector<MapiFile> files;   // SendMail: the whole array passed
};

// Records every call and answers with the chosen codes; logon gives out
// the handle `session_handle` when it answers 0.
class RecordingMapi : public Provider {
public:
    uint32_t logon_code = SUCCESS_SUCCESS;
    uint32_t send_code = SUCCESS_SUCCESS;
    uint32_t logoff_code = SUCCESS_SUCCESS;
    LHANDLE session_handle = 0x1234;

    uint32_t logon(intptr_t ui_param, const std::string& profile_name, const std::string& password, uint32_t flags,
                   uint32_t reserved, LHANDLE* session) override;
    uint32_t send_mail(LHANDLE session, intptr_t ui_param, const MapiMessage& message,
                       const std::vector<MapiRecip>& recips, const std::vector<MapiFile>& files, uint32_t flags,
                       uint32_t reserved) override;
    uint32_t logoff(LHANDLE session, intptr_t ui_param, uint32_t flags, uint32_t reserved) override;

    std::vector<Call> calls() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

// Installs a provider for the lifetime of the object (tests).
class ScopedProvider {
public:
    explicit ScopedProvider(Provider& p);
    ~ScopedProvider();
    ScopedProvider(const ScopedProvider&) = delete;
    ScopedProvider& operator=(const ScopedProvider&) = delete;

private:
    Provider* previous_;
};

}  // namespace platform::mail::mapi
