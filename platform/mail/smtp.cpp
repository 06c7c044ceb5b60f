#include "platform/mail/smtp.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/core/core.h"

namespace platform::mail {

namespace cdo_error {

std::string description(int32_t code, const std::string& server_reply, int32_t transport_code) {
    const std::string reply = server_reply;
    switch (code) {
        case kFailedToConnect:
            return "The transport failed to connect to the server.\r\n";
        case kConnectionDropped:
            return "The transport lost its connection to the server.\r\n";
        case kSenderRejected:
            return "The server rejected the sender address. The server response was: " + reply + "\r\n";
        case kRecipientsRejected:
            return "The server rejected one or more recipient addresses. The server response was: " + reply + "\r\n";
        case kSendFailed: {
            char buf[16];
            std::snprintf(buf, sizeof buf, "0x%08X", static_cast<uint32_t>(transport_code ? transport_code : code));
            return std::string("The message could not be sent to the SMTP server. The transport error code was ") + buf +
                   ". The server response was " + (reply.empty() ? "not available" : reply) + "\r\n";
        }
        case kFromMissing:
            return "At least one of the From or Sender fields is required, and neither was found.\r\n";
        case kRecipientMissing:
            return "At least one recipient is required, but none were found.\r\n";
        case kServerRequired:
            return "The SMTP server name is required, and was not found in the configuration source.\r\n";
        case kBadSendUsing:
            return "The \"SendUsing\" configuration value is invalid.\r\n";
        case kFileNotFound:
            return "The system cannot find the file specified.\r\n";
        default:
            return "Unspecified error\r\n";
    }
}

}  // namespace cdo_error

namespace {

using namespace cdo_error;

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What the dialogue showed: the verb of the last command and the server's
// last reply. The command lines themselves are never kept (AUTH carries
// the credentials).
struct Transcript {
    std::string verb;
    bool greeted = false;
    bool quitting = false;  // QUIT and its reply do not count
    std::vector<std::string> reply;
    bool reply_done = true;
    bool data_open = false;  // DATA was answered 354: the message goes
    bool accepted = false;   // the message's end was answered 2xx

    int code() const {
        if (reply.empty() || reply.front().size() < 3) return 0;
        int c = 0;
        for (int i = 0; i < 3; ++i) {
            if (!std::isdigit(static_cast<unsigned char>(reply.front()[i]))) return 0;
            c = c * 10 + (reply.front()[i] - '0');
        }
        return c;
    }
    // "550 5.1.1 <x>: Recipient address rejected" (continuation lines joined).
    std::string text() const {
        if (reply.empty()) return "";
        std::string t = reply.front().substr(0, 3);
        for (const auto& line : reply) {
            if (line.size() > 4) t += " " + line.substr(4);
        }
        return t;
    }
};

// The clock of one send. It stands still while no reply comes, no command
// goes, and no byte of the message leaves or is taken by the server (the
// connection's queue of bytes the server has not taken shrinks); standing
// still for the time-out gives the send up, wherever it is. A server that
// keeps moving, however slowly, may take the time-out plus the message's
// size at the floor rate, and never longer.
constexpr int64_t kFloorBytesPerSecond = 128;

struct Watch {
    using Clock = std::chrono::steady_clock;
    std::chrono::seconds idle_limit;
    Clock::time_point last_move;
    Clock::time_point deadline;  // of the whole send
    std::vector<curl_socket_t> sockets;  // open: the connection's, once made
    curl_off_t uploaded = 0;
    int queued = 0;  // bytes sent that the server has not taken yet
    bool given_up = false;

    Watch(long timeout, long bound)
        : idle_limit(timeout), last_move(Clock::now()), deadline(last_move + std::chrono::seconds(bound)) {}

    static long bound(long timeout, size_t message_size) {
        return timeout + static_cast<long>((message_size + kFloorBytesPerSecond - 1) / kFloorBytesPerSecond);
    }
    void moved() { last_move = Clock::now(); }
    // False once the send is to be given up.
    bool still_in_time(curl_off_t now_uploaded) {
        if (given_up) return false;
        const auto now = Clock::now();
        const curl_socket_t socket = sockets.empty() ? CURL_SOCKET_BAD : sockets.back();
        int now_queued = 0;
        if (socket == CURL_SOCKET_BAD || ::ioctl(socket, SIOCOUTQ, &now_queued) != 0) now_queued = 0;
        if (now_uploaded != uploaded || now_queued != queued) {
            uploaded = now_uploaded;
            queued = now_queued;
            last_move = now;
        }
        if (now < deadline && now - last_move < idle_limit) return true;
        // Given up, for good: the connection is cut, so that closing it
        // does not wait for a QUIT reply from the server that stood still.
        given_up = true;
        for (const curl_socket_t open : sockets) ::shutdown(open, SHUT_RDWR);
        return false;
    }
};

struct Dialogue {
    Transcript transcript;
    Watch* watch;
    const std::function<void()>* accepted = nullptr;  // told once the message is accepted
    bool told = false;
};

void note(Transcript* t, curl_infotype type, const char* data, size_t size) {
    std::string line(data, size);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (type == CURLINFO_HEADER_IN && !t->quitting) {
        if (t->reply_done) t->reply.clear();
        t->reply.push_back(line);
        t->reply_done = line.size() < 4 || line[3] != '-';
        if (t->reply_done) {
            t->greeted = true;
            // DATA is answered twice: 354 to go on, then, after the
            // message's end, the server's verdict on the message.
            if (t->verb == "DATA" && t->code() == 354) t->data_open = true;
            else if (t->verb == "DATA" && t->data_open && t->code() / 100 == 2) t->accepted = true;
        }
    } else if (type == CURLINFO_HEADER_OUT) {
        static const char* const kVerbs[] = {"EHLO", "HELO", "STARTTLS", "AUTH", "MAIL", "RCPT", "DATA", "RSET"};
        std::string word;
        for (char c : line) {
            if (c == ' ') break;
            word.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
        }
        if (word == "QUIT") t->quitting = true;
        for (const char* v : kVerbs)
            if (word == v && !t->quitting) t->verb = word;
    }
}

int on_debug(CURL*, curl_infotype type, char* data, size_t size, void* p) {
    auto* d = static_cast<Dialogue*>(p);
    if (type == CURLINFO_HEADER_IN || type == CURLINFO_HEADER_OUT || type == CURLINFO_SSL_DATA_IN ||
        type == CURLINFO_SSL_DATA_OUT)
        d->watch->moved();
    // Nothing may unwind through libcurl.
    try {
        note(&d->transcript, type, data, size);
        if (d->transcript.accepted && !d->told) {
            d->told = true;
            if (d->accepted && *d->accepted) (*d->accepted)();
        }
    } catch (...) {
    }
    return 0;
}

// Called at least once a second while the send runs: non-zero gives it up.
int on_progress(void* p, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
    return static_cast<Watch*>(p)->still_in_time(uploaded) ? 0 : 1;
}

// The sockets of the send, opened and closed here so that the watch knows
// the connection's.
curl_socket_t on_open_socket(void* p, curlsocktype, curl_sockaddr* address) {
    const curl_socket_t s = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (s != CURL_SOCKET_BAD) static_cast<Watch*>(p)->sockets.push_back(s);
    return s;
}

int on_close_socket(void* p, curl_socket_t s) {
    auto& open = static_cast<Watch*>(p)->sockets;
    open.erase(std::remove(open.begin(), open.end(), s), open.end());
    return ::close(s);
}

struct Upload {
    const std::string* data;
    size_t pos = 0;
};

size_t on_read(char* buf, size_t size, size_t n, void* p) {
    auto* u = static_cast<Upload*>(p);
    size_t left = u->data->size() - u->pos;
    size_t take = std::min(left, size * n);
    std::copy_n(u->data->data() + u->pos, take, buf);
    u->pos += take;
    return take;
}

// Adds the CA certificates of the machine's extra CA file to the store
// that already holds the system's.
CURLcode add_ca_file(CURL*, void* ssl_ctx, void* parm) {
    const auto* file = static_cast<const std::string*>(parm);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    if (!store || X509_STORE_load_file(store, file->c_str()) != 1) return CURLE_SSL_CACERT_BADFILE;
    return CURLE_OK;
}

// The host part of the address: a name or an IPv4 address as it stands,
// an IPv6 address in brackets; nothing that could change the address's
// meaning (user, path, another port).
std::string url_host(const std::string& server) {
    bool v6 = server.find(':') != std::string::npos;
    for (unsigned char c : server) {
        bool ok = std::isalnum(c) || c == '.' || c == '-' || (!v6 && c == '_') || (v6 && c == ':');
        if (!ok) return "";
    }
    if (server.empty()) return "";
    return v6 ? "[" + server + "]" : server;
}

std::string helo_name(const std::string& wanted) {
    std::string name;
    for (char c : wanted.empty() ? core::computer_name() : wanted)
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.') name.push_back(c);
    return name.empty() ? "localhost" : name;
}

std::string base64_of(const std::string& s) {
    static const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < s.size(); i += 3) {
        uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(s[i])) << 16;
        if (i + 1 < s.size()) v |= static_cast<uint32_t>(static_cast<unsigned char>(s[i + 1])) << 8;
        if (i + 2 < s.size()) v |= static_cast<unsigned char>(s[i + 2]);
        out.push_back(kB64[(v >> 18) & 63]);
        out.push_back(kB64[(v >> 12) & 63]);
        out.push_back(i + 1 < s.size() ? kB64[(v >> 6) & 63] : '=');
        out.push_back(i + 2 < s.size() ? kB64[v & 63] : '=');
    }
    return out;
}

// A server reply with the password (plain or as sent in AUTH) masked.
std::string masked(std::string text, const SmtpSettings& s) {
    if (s.password.empty()) return text;
    std::string secrets[] = {std::string(1, '\0') + s.user + std::string(1, '\0') + s.password, s.password};
    for (const std::string& secret : {base64_of(secrets[0]), base64_of(secrets[1]), secrets[1]}) {
        for (size_t pos = text.find(secret); pos != std::string::npos; pos = text.find(secret, pos + 4))
            text.replace(pos, secret.size(), "****");
    }
    return text;
}

SendResult fail(int32_t code, const std::string& reply = "", int32_t transport = 0) {
    return SendResult{code, description(code, reply, transport)};
}

SendResult judge(CURLcode rc, const Transcript& t, const SmtpSettings& s) {
    const int code = t.code();
    const std::string reply = masked(t.text(), s);
    if (!t.greeted) return fail(kFailedToConnect);
    if (code >= 400) {
        if (t.verb.empty() || t.verb == "EHLO" || t.verb == "HELO" || t.verb == "STARTTLS")
            return fail(kFailedToConnect);
        if (t.verb == "AUTH") return fail(kSendFailed, reply, kLogonFailure);
        if (t.verb == "MAIL") return fail(kSenderRejected, reply);
        if (t.verb == "RCPT") return fail(kRecipientsRejected, reply);
        if (t.verb == "DATA") return fail(kSendFailed, reply);
    }
    switch (rc) {
        case CURLE_LOGIN_DENIED:  // no mechanism both sides know
            return fail(kSendFailed, "", kLogonFailure);
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_ABORTED_BY_CALLBACK:  // stood still, or past the send's bound
        case CURLE_PARTIAL_FILE:
            // Before the message was accepted for transfer a lost line is a
            // failed connection only while TLS was still being set up.
            return fail(t.verb == "STARTTLS" ? kFailedToConnect : kConnectionDropped);
        default:
            // TLS that could not be set up or verified, STARTTLS not offered,
            // an unusable address.
            return fail(kFailedToConnect);
    }
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

// Runs the transfer, looking at the watch at least every fifth of a second
// in every phase of it: while the connection is made and the server greets
// and answers EHLO, the transport calls back only when something happens.
CURLcode perform_watched(CURL* c, Watch& watch) {
    CURLM* multi = curl_multi_init();
    if (!multi) return CURLE_OUT_OF_MEMORY;
    CURLcode rc = CURLE_OK;
    if (curl_multi_add_handle(multi, c) != CURLM_OK) {
        curl_multi_cleanup(multi);
        return CURLE_OUT_OF_MEMORY;
    }
    for (int running = 1; running;) {
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            rc = CURLE_RECV_ERROR;
            break;
        }
        if (!running) break;
        curl_off_t uploaded = 0;
        curl_easy_getinfo(c, CURLINFO_SIZE_UPLOAD_T, &uploaded);
        if (!watch.still_in_time(uploaded)) {
            rc = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        curl_multi_poll(multi, nullptr, 0, 200, nullptr);
    }
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi, &left))
        if (m->msg == CURLMSG_DONE && m->easy_handle == c) rc = m->data.result;
    curl_multi_remove_handle(multi, c);
    curl_multi_cleanup(multi);
    return rc;
}
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

SendResult send_once(const SmtpSettings& s, const std::string& envelope_from, const std::vector<std::string>& recipients,
                     const std::string& message, const std::function<void()>& accepted) {
    if (s.server.empty()) return fail(kServerRequired);
    if (envelope_from.empty()) return fail(kFromMissing);
    if (recipients.empty()) return fail(kRecipientMissing);
    const std::string host = url_host(s.server);
    if (host.empty() || s.port < 1 || s.port > 65535) return fail(kFailedToConnect);

    const long timeout = s.timeout_seconds > 0 ? s.timeout_seconds : 30;
    const long bound = Watch::bound(timeout, message.size());
    Watch watch(timeout, bound);  // outlives the handle, which closes its sockets through it

    global_init();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return fail(kFailedToConnect);
    CURL* c = curl.get();

    const bool implicit_tls = s.use_ssl && s.port == 465;
    std::string url = std::string(implicit_tls ? "smtps://" : "smtp://") + host + ":" + std::to_string(s.port) + "/" +
                      helo_name(s.helo_name);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(s.use_ssl && !implicit_tls ? CURLUSESSL_ALL : CURLUSESSL_NONE));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    const std::string ca_file = core::machine_setting("mail_ca_file");
    if (!ca_file.empty()) {
        curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, add_ca_file);
        curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &ca_file);
    }
    // The watch gives up a send that stands still or outlasts its bound;
    // the transport's own limits stand behind it. The connection ends with
    // the send, QUIT and all, so the watch sees to that too. The
    // transport's connection phase takes in the server's greeting and its
    // reply to EHLO, line by line: a server that answers each line within
    // the time-out may take longer over them, as long as it keeps moving.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, bound);
    curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, bound);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, bound);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &watch);
    curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &watch);
    curl_easy_setopt(c, CURLOPT_CLOSESOCKETFUNCTION, on_close_socket);
    curl_easy_setopt(c, CURLOPT_CLOSESOCKETDATA, &watch);

    if ((s.authenticate == 1 || s.authenticate == 2) && !s.user.empty()) {
        curl_easy_setopt(c, CURLOPT_USERNAME, s.user.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, s.password.c_str());
        curl_easy_setopt(c, CURLOPT_LOGIN_OPTIONS, s.authenticate == 2 ? "AUTH=NTLM" : "AUTH=PLAIN;AUTH=LOGIN");
    }

    std::string from = "<" + envelope_from + ">";
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
    curl_slist* raw = nullptr;
    for (const auto& r : recipients) {
        curl_slist* next = curl_slist_append(raw, ("<" + r + ">").c_str());
        if (!next) {
            curl_slist_free_all(raw);
            return fail(kFailedToConnect);
        }
        raw = next;
    }
    std::unique_ptr<curl_slist, ListDeleter> rcpt(raw);
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt.get());

    Upload upload{&message};
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, on_read);
    curl_easy_setopt(c, CURLOPT_READDATA, &upload);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));

    Dialogue dialogue{Transcript(), &watch, &accepted};
    curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, on_debug);
    curl_easy_setopt(c, CURLOPT_DEBUGDATA, &dialogue);
    curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);

    const CURLcode rc = perform_watched(c, watch);
    // A message the server accepted is sent: a QUIT that is answered late,
    // never, or by a dropped line decides nothing.
    if (rc == CURLE_OK || dialogue.transcript.accepted) return {};
    return judge(rc, dialogue.transcript, s);
}

}  // namespace

int default_timeout_seconds() {
    const std::string text = core::machine_setting("mail_timeout_seconds");
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || v < 1 || v > 3600) return 30;
    return static_cast<int>(v);
}

SendResult smtp_send(const SmtpSettings& s, const std::string& envelope_from, const std::vector<std::string>& recipients,
                     const std::string& message, const std::function<void()>& accepted) {
    try {
        return send_once(s, envelope_from, recipients, message, accepted);
    } catch (...) {
        return SendResult{kFailedToConnect, description(kFailedToConnect)};
    }
}

}  // namespace platform::mail
