// Test support: a real SMTP server on loopback (smtp_server.py beside this
// header, run by Debian's /usr/bin/python3 with python3-aiosmtpd), with
// TLS on a CA made at start, an optional login, chosen rejections, and the
// messages it accepted read back decoded. Header-only, so that tests of
// any folder can use it (they link nuvexa_testing, as every test does):
//
//     namespace mt = platform::mail::testing;
//     mt::SmtpServerOptions o;
//     o.tls = mt::SmtpServerOptions::Tls::StartTls;
//     o.user = "clerk"; o.password = "s3cret";
//     mt::SmtpServer server(o);
//     ASSERT_TRUE(server.ok()) << server.failure();
//     server.trust_in_machine();            // machine setting mail_ca_file
//     ... send to server.host() : server.port() ...
//     auto mails = server.messages();       // or server.wait_for(1) first
//     mails[0].header("Subject"), mails[0].body, mails[0].attachment("a.pdf")
//
// The script is copied into <build>/tests by platform/mail's CMakeLists;
// scripts can run it from the source tree (see its --help).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/core/core.h"
#include "platform/testing/machine_test.h"

namespace platform::mail::testing {

struct SmtpServerOptions {
    enum class Tls { None, StartTls, Implicit };
    Tls tls = Tls::None;
    std::string host = "127.0.0.1";
    int port = 0;                      // 0: a free port
    std::string cert_names;            // subjectAltName; "" = DNS:localhost,IP:<host>
    std::string user;                  // the login accepted; "" = none offered
    std::string password;
    std::string mechanisms = "PLAIN,LOGIN";  // AUTH mechanisms offered
    bool auth_required = false;        // refuse mail without a login
    std::vector<std::string> reject_senders;
    std::vector<std::string> reject_recipients;
    bool reject_data = false;          // refuse every message after DATA
    bool stall_data = false;           // answer DATA, then read nothing more
    int read_rate = 0;                 // bytes a second a message is read at; 0 = at once
    int reply_delay_ms = 0;            // before each line of each reply
    // QUIT: answered at once, `quit_delay_ms` late, only once the file
    // `quit_gate` is there, or never (the sender has to give up).
    int quit_delay_ms = 0;
    std::filesystem::path quit_gate;
    bool quit_never = false;
    // The process whose id this file holds (written by the sender's own
    // process) is ended (SIGKILL) when QUIT comes, before it is answered.
    std::filesystem::path kill_on_quit;

    // STARTTLS, mail only with this login.
    static SmtpServerOptions starttls_login(std::string user, std::string password) {
        SmtpServerOptions o;
        o.tls = Tls::StartTls;
        o.user = std::move(user);
        o.password = std::move(password);
        o.auth_required = true;
        return o;
    }
};

// One message the server accepted.
struct ReceivedMail {
    std::filesystem::path folder;
    std::string mail_from;              // envelope
    std::vector<std::string> rcpt_to;   // envelope
    std::string auth_user, auth_mechanism;  // "" when no login
    bool tls = false;                   // received over TLS
    std::string raw;                    // as received
    std::vector<std::pair<std::string, std::string>> headers;  // decoded, in order
    std::string body;                   // decoded text of the text part (UTF-8)
    std::vector<std::string> attachment_names;  // sorted

    // The first header of that name (any case); "" when none.
    std::string header(const std::string& name) const {
        for (const auto& [n, v] : headers)
            if (n.size() == name.size() &&
                std::equal(n.begin(), n.end(), name.begin(),
                           [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) ==
                                                       std::tolower(static_cast<unsigned char>(b)); }))
                return v;
        return "";
    }
    std::filesystem::path attachment_path(const std::string& name) const { return folder / "attachments" / name; }
    std::string attachment(const std::string& name) const { return read(attachment_path(name)); }

    static std::string read(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

class SmtpServer {
public:
    explicit SmtpServer(SmtpServerOptions options = {}) : options_(std::move(options)) {
        namespace fs = std::filesystem;
        std::string tmpl = (fs::temp_directory_path() / "nuvexa-smtp-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) {
            failure_ = "cannot make a folder";
            return;
        }
        dir_ = tmpl;
        start();
    }

    ~SmtpServer() {
        stop();
        std::error_code ec;
        if (!dir_.empty() && !std::getenv("NUVEXA_KEEP_MACHINE")) std::filesystem::remove_all(dir_, ec);
    }

    SmtpServer(const SmtpServer&) = delete;
    SmtpServer& operator=(const SmtpServer&) = delete;

    bool ok() const { return port_ > 0; }
    // Why the server did not start (its own output).
    std::string failure() const { return failure_; }
    const std::string& host() const { return options_.host; }
    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    const std::filesystem::path& folder() const { return dir_; }
    // The CA that signed the server's certificate (TLS modes).
    std::filesystem::path ca_file() const { return dir_ / "tls" / "ca.pem"; }
    // Makes the current machine trust that CA for mail.
    void trust_in_machine() const { platform::core::set_machine_setting("mail_ca_file", ca_file().string()); }

    // The messages accepted so far, in the order received.
    std::vector<ReceivedMail> messages() const {
        namespace fs = std::filesystem;
        std::vector<ReceivedMail> out;
        std::vector<fs::path> folders;
        std::error_code ec;
        for (fs::directory_iterator it(dir_ / "mail", ec), end; !ec && it != end; it.increment(ec))
            if (fs::exists(it->path() / "done")) folders.push_back(it->path());
        std::sort(folders.begin(), folders.end());
        for (const auto& f : folders) out.push_back(load(f));
        return out;
    }

    // How many connections were made to it, how many messages it stopped
    // reading (stall_data), and how many QUITs it was sent.
    size_t connections() const { return lines_of(dir_ / "connections"); }
    size_t stalls() const { return lines_of(dir_ / "stalled"); }
    size_t quits() const { return lines_of(dir_ / "quits"); }
    // When it last stopped reading a message (stall_data), as the wall
    // clock had it; nullopt before it ever did.
    std::optional<std::chrono::system_clock::time_point> last_stall() const {
        struct stat st {};
        if (::stat((dir_ / "stalled").c_str(), &st) != 0) return std::nullopt;
        return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    }

    // Waits (real time) until `n` messages were accepted: for mail sent by
    // another process. False when they did not come in time.
    bool wait_for(size_t n, int timeout_ms = 20000) const {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (messages().size() < n) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

private:
    static size_t lines_of(const std::filesystem::path& p) {
        const std::string text = ReceivedMail::read(p);
        return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    }

    static ReceivedMail load(const std::filesystem::path& f) {
        ReceivedMail m;
        m.folder = f;
        m.raw = ReceivedMail::read(f / "message.eml");
        m.body = ReceivedMail::read(f / "body.txt");
        std::istringstream env(ReceivedMail::read(f / "envelope"));
        for (std::string line; std::getline(env, line);) {
            auto sp = line.find(' ');
            std::string key = line.substr(0, sp), value = sp == std::string::npos ? "" : line.substr(sp + 1);
            if (key == "from") m.mail_from = value;
            if (key == "to") m.rcpt_to.push_back(value);
            if (key == "tls") m.tls = value == "1";
            if (key == "auth") {
                auto sp2 = value.rfind(' ');
                m.auth_user = value.substr(0, sp2);
                m.auth_mechanism = sp2 == std::string::npos ? "" : value.substr(sp2 + 1);
            }
        }
        std::istringstream hs(ReceivedMail::read(f / "headers"));
        for (std::string line; std::getline(hs, line);) {
            auto colon = line.find(": ");
            if (colon != std::string::npos) m.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
        }
        std::error_code ec;
        for (std::filesystem::directory_iterator it(f / "attachments", ec), end; !ec && it != end; it.increment(ec))
            m.attachment_names.push_back(it->path().filename().string());
        std::sort(m.attachment_names.begin(), m.attachment_names.end());
        return m;
    }

    void start() {
        namespace fs = std::filesystem;
        std::vector<std::string> args{"/usr/bin/python3", "-Es",
                                      platform::testing::built_binary("smtp_server.py").string(),
                                      "--dir", dir_.string(), "--host", options_.host,
                                      "--port", std::to_string(options_.port), "--mechanisms", options_.mechanisms};
        switch (options_.tls) {
            case SmtpServerOptions::Tls::None: args.insert(args.end(), {"--tls", "none"}); break;
            case SmtpServerOptions::Tls::StartTls: args.insert(args.end(), {"--tls", "starttls"}); break;
            case SmtpServerOptions::Tls::Implicit: args.insert(args.end(), {"--tls", "implicit"}); break;
        }
        if (!options_.cert_names.empty()) args.insert(args.end(), {"--cert-names", options_.cert_names});
        if (!options_.user.empty()) {
            fs::path pw = dir_ / "password";
            {
                std::ofstream(pw, std::ios::binary) << options_.password;
            }
            fs::permissions(pw, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
            args.insert(args.end(), {"--user", options_.user, "--password-file", pw.string()});
        }
        if (options_.auth_required) args.push_back("--auth-required");
        for (const auto& s : options_.reject_senders) args.insert(args.end(), {"--reject-sender", s});
        for (const auto& r : options_.reject_recipients) args.insert(args.end(), {"--reject-recipient", r});
        if (options_.reject_data) args.push_back("--reject-data");
        if (options_.stall_data) args.push_back("--stall-data");
        if (options_.read_rate > 0) args.insert(args.end(), {"--read-rate", std::to_string(options_.read_rate)});
        if (options_.reply_delay_ms > 0)
            args.insert(args.end(), {"--reply-delay", std::to_string(options_.reply_delay_ms / 1000.0)});
        if (options_.quit_delay_ms > 0)
            args.insert(args.end(), {"--quit-delay", std::to_string(options_.quit_delay_ms / 1000.0)});
        if (!options_.quit_gate.empty()) args.insert(args.end(), {"--quit-gate", options_.quit_gate.string()});
        if (options_.quit_never) args.push_back("--quit-never");
        if (!options_.kill_on_quit.empty()) args.insert(args.end(), {"--kill-on-quit", options_.kill_on_quit.string()});

        int out[2];
        if (::pipe(out) != 0) {
            failure_ = "no pipe";
            return;
        }
        const std::string log = (dir_ / "server.log").string();
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        posix_spawn_file_actions_addclose(&fa, out[1]);
        posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int rc = ::posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), ::environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(out[1]);
        if (rc != 0) {
            ::close(out[0]);
            pid_ = -1;
            failure_ = "cannot start /usr/bin/python3";
            return;
        }
        // "PORT <n>" once it listens (making the certificates comes first).
        std::string text;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{out[0], POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0) continue;
            char buf[256];
            ssize_t n = ::read(out[0], buf, sizeof buf);
            if (n <= 0) break;
            text.append(buf, static_cast<size_t>(n));
        }
        ::close(out[0]);
        if (text.rfind("PORT ", 0) == 0) port_ = std::atoi(text.c_str() + 5);
        if (port_ <= 0) {
            stop();
            failure_ = "the SMTP server did not start: " + ReceivedMail::read(log);
        }
    }

    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            int status = 0;
            pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_ || (r < 0 && errno != EINTR)) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    SmtpServerOptions options_;
    std::filesystem::path dir_;
    std::string failure_;
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace platform::mail::testing
