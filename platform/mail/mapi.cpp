/*
 * Routes the three Simple MAPI entry points to one process-wide Provider: the one installed
 * through set_provider or ScopedProvider, otherwise a DesktopMapi that starts the desktop's mail
 * program. Each entry point catches any exception and answers MAPI_E_FAILURE instead. DesktopMapi
 * hands out session handles under a mutex and checks them on send and logoff. Its send builds an
 * argument vector, runs the program and maps the exit code. RecordingMapi instead appends each
 * call to a locked list and returns the codes a test chose.
 */
#include "platform/mail/mapi.h"

#include <atomic>
#include <filesystem>
#include <set>

#include "platform/core/core.h"
#include "platform/core/message_pump.h"
#include "platform/system/command.h"
#include "platform/system/process.h"

namespace platform::mail::mapi {

namespace {

// The desktop's mail program: the machine setting mail_client, else
// xdg-email.
std::string mail_program() { return system::find_host_program(core::machine_setting("mail_client", "xdg-email")); }

class DesktopMapi : public Provider {
public:
    uint32_t logon(intptr_t, const std::string&, const std::string&, uint32_t, uint32_t, LHANDLE* session) override {
        // *session is zeroed first, so a failed logon leaves 0. Handles count up from 1, so 0
        // never names a live session.
        if (session) *session = 0;
        if (mail_program().empty()) return MAPI_E_LOGIN_FAILURE;
        std::lock_guard<std::mutex> l(m_);
        LHANDLE h = ++last_;
        sessions_.insert(h);
        if (session) *session = h;
        return SUCCESS_SUCCESS;
    }

    uint32_t send_mail(LHANDLE session, intptr_t, const MapiMessage& message, const std::vector<MapiRecip>& recips,
                       const std::vector<MapiFile>& files, uint32_t flags, uint32_t) override {
        // Session 0 means "no logon" and skips the check. Any other handle must be one that logon
        // gave out and logoff has not removed.
        if (session != 0) {
            std::lock_guard<std::mutex> l(m_);
            if (!sessions_.count(session)) return MAPI_E_INVALID_SESSION;
        }
        const std::string program = mail_program();
        if (program.empty()) return MAPI_E_LOGIN_FAILURE;
        // The mail program can only open its compose window.
        if (!(flags & MAPI_DIALOG)) return MAPI_E_FAILURE;

        std::vector<std::string> argv{program, "--utf8"};
        if (!message.subject.empty()) argv.insert(argv.end(), {"--subject", message.subject});
        if (!message.note_text.empty()) argv.insert(argv.end(), {"--body", message.note_text});
        // Uses the first file_count entries, clipped to the array and with a negative count read
        // as 0: a count of 3 with 2 files takes 2, and -1 takes none.
        const size_t nfiles = std::min<size_t>(files.size(), static_cast<size_t>(std::max(0, message.file_count)));
        for (size_t i = 0; i < nfiles; ++i) {
            if (files[i].path_name.empty()) return MAPI_E_ATTACHMENT_NOT_FOUND;
            std::filesystem::path host = core::to_host_path(files[i].path_name);
            std::error_code ec;
            // Each file is checked on the host before anything starts, so a missing file returns
            // without launching the program.
            if (!std::filesystem::is_regular_file(host, ec)) return MAPI_E_ATTACHMENT_NOT_FOUND;
            argv.insert(argv.end(), {"--attach", host.string()});
        }
        // Recipients: 1 To, 2 Cc, 3 Bcc; "SMTP:" in front of an address
        // goes. An address that would read as an option is left out.
        std::vector<std::string> to;
        const size_t nrecips = std::min<size_t>(recips.size(), static_cast<size_t>(std::max(0, message.recip_count)));
        for (size_t i = 0; i < nrecips; ++i) {
            std::string a = recips[i].address.empty() ? recips[i].name : recips[i].address;
            // Only exactly "SMTP:" or "smtp:" is stripped; "Smtp:" stays.
            if (a.size() >= 5 && (a.compare(0, 5, "SMTP:") == 0 || a.compare(0, 5, "smtp:") == 0)) a = a.substr(5);
            if (a.empty() || a.front() == '-') continue;
            // Any class other than 2 or 3, including 0 and 1, is treated as To.
            if (recips[i].recip_class == 2)
                argv.insert(argv.end(), {"--cc", a});
            else if (recips[i].recip_class == 3)
                argv.insert(argv.end(), {"--bcc", a});
            else
                to.push_back(a);
        }
        // To addresses go last, as plain arguments after every option.
        argv.insert(argv.end(), to.begin(), to.end());

        system::Process p = system::Process::create_host(program, argv);
        if (!p.valid()) return MAPI_E_FAILURE;
        while (p.wait(20) == system::WAIT_TIMEOUT) core::pump_messages();
        switch (p.exit_code()) {
            case 0: return SUCCESS_SUCCESS;
            case 2: return MAPI_E_ATTACHMENT_NOT_FOUND;  // a file named did not exist
            default: return MAPI_E_FAILURE;
        }
    }

    uint32_t logoff(LHANDLE session, intptr_t, uint32_t, uint32_t) override {
        std::lock_guard<std::mutex> l(m_);
        // A second logoff of the same handle, or a logoff of 0, gives MAPI_E_INVALID_SESSION.
        return sessions_.erase(session) ? SUCCESS_SUCCESS : MAPI_E_INVALID_SESSION;
    }

private:
    std::mutex m_;
    std::set<LHANDLE> sessions_;
    LHANDLE last_ = 0;
};

DesktopMapi& desktop() {
    static DesktopMapi d;
    return d;
}

std::atomic<Provider*> installed{nullptr};

Provider& provider() {
    Provider* p = installed.load();
    // A provider that has been installed wins; otherwise the desktop provider, created on first
    // use, answers.
    return p ? *p : desktop();
}

}  // namespace

uint32_t MAPILogon(intptr_t ui_param, const std::string& profile_name, const std::string& password, uint32_t flags,
                   uint32_t reserved, LHANDLE* session) {
    try {
        return provider().logon(ui_param, profile_name, password, flags, reserved, session);
    } catch (...) {
        return MAPI_E_FAILURE;
    }
}

uint32_t BMAPISendMail(LHANDLE session, intptr_t ui_param, MapiMessage& message, std::vector<MapiRecip>& recips,
                       std::vector<MapiFile>& files, uint32_t flags, uint32_t reserved) {
    try {
        return provider().send_mail(session, ui_param, message, recips, files, flags, reserved);
    } catch (...) {
        return MAPI_E_FAILURE;
    }
}

uint32_t MAPILogoff(LHANDLE session, intptr_t ui_param, uint32_t flags, uint32_t reserved) {
    try {
        return provider().logoff(session, ui_param, flags, reserved);
    } catch (...) {
        return MAPI_E_FAILURE;
    }
}

void set_provider(Provider* p) { installed.store(p); }

// ------------------------------------------------------------ the recorder

uint32_t RecordingMapi::logon(intptr_t ui_param, const std::string& profile_name, const std::string& password,
                              uint32_t flags, uint32_t reserved, LHANDLE* session) {
    Call c;
    c.kind = Call::Logon;
    c.ui_param = ui_param;
    c.profile_name = profile_name;
    // Records only whether a password was passed, never the password itself.
    c.password_given = !password.empty();
    c.flags = flags;
    c.reserved = reserved;
    // The handle is given out only when logon_code is success; otherwise the caller gets 0.
    c.session = logon_code == SUCCESS_SUCCESS ? session_handle : 0;
    if (session) *session = c.session;
    // The Call is built outside the lock; only the append is guarded.
    std::lock_guard<std::mutex> l(mutex_);
    calls_.push_back(std::move(c));
    return logon_code;
}

uint32_t RecordingMapi::send_mail(LHANDLE session, intptr_t ui_param, const MapiMessage& message,
                                  const std::vector<MapiRecip>& recips, const std::vector<MapiFile>& files,
                                  uint32_t flags, uint32_t reserved) {
    Call c;
    c.kind = Call::SendMail;
    c.session = session;
    c.ui_param = ui_param;
    c.message = message;
    c.recips = recips;
    c.files = files;
    c.flags = flags;
    c.reserved = reserved;
    std::lock_guard<std::mutex> l(mutex_);
    calls_.push_back(std::move(c));
    return send_code;
}

uint32_t RecordingMapi::logoff(LHANDLE session, intptr_t ui_param, uint32_t flags, uint32_t reserved) {
    Call c;
    c.kind = Call::Logoff;
    c.session = session;
    c.ui_param = ui_param;
    c.flags = flags;
    c.reserved = reserved;
    std::lock_guard<std::mutex> l(mutex_);
    calls_.push_back(std::move(c));
    return logoff_code;
}

std::vector<Call> RecordingMapi::calls() const {
    std::lock_guard<std::mutex> l(mutex_);
    // Returns a copy, so a test can inspect it while other threads keep recording.
    return calls_;
}

void RecordingMapi::clear() {
    std::lock_guard<std::mutex> l(mutex_);
    calls_.clear();
}

// The exchange remembers the provider it replaced, and the destructor puts that one back, whatever
// was installed in between. Nested scopes therefore restore in reverse order.
ScopedProvider::ScopedProvider(Provider& p) : previous_(installed.exchange(&p)) {}
ScopedProvider::~ScopedProvider() { installed.store(previous_); }

}  // namespace platform::mail::mapi
