// Test support: a real slapd on loopback, with a small schema that has the
// directory attributes the suite reads (sAMAccountName, proxyAddresses) and
// the classes user, container and domainDNS. One search returns at most two
// entries unless it is paged. Header-only so that tests of other folders can
// use it too.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace platform::directory::testing {

// The database suffix; the constructor adds its entry, as a domainDNS, ahead of the given LDIF.
inline constexpr const char* kSuffix = "dc=nuvexa,dc=test";
// Configured as rootdn, with admin_password() as its password.
inline constexpr const char* kAdminDn = "cn=admin,dc=nuvexa,dc=test";

// The constructor writes schema, configuration and data into a fresh temp folder, loads the data
// with slapadd and starts slapd on a free loopback port. The destructor stops the server and
// removes the folder.
class SlapdServer {
public:
    // Starts slapd with the entries of `ldif` (added below the suffix
    // entry, which the server makes itself). `ok()` tells whether it runs.
    explicit SlapdServer(const std::string& ldif) {
        namespace fs = std::filesystem;
        std::random_device rd;
        // The process id and a random number keep parallel test processes apart.
        dir_ = fs::temp_directory_path() / ("nuvexa-slapd-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
        fs::create_directories(dir_ / "db");
        // A fresh random password for each server.
        admin_password_ = "pw" + std::to_string(rd()) + std::to_string(rd());
        write(dir_ / "test.schema", schema());
        write(dir_ / "slapd.conf",
              "include /etc/ldap/schema/core.schema\n"
              "include " + (dir_ / "test.schema").string() + "\n"
              "pidfile " + (dir_ / "slapd.pid").string() + "\n"
              "modulepath /usr/lib/ldap\n"
              "moduleload back_mdb\n"
              "database mdb\n"
              "maxsize 16777216\n"
              "suffix \"" + std::string(kSuffix) + "\"\n"
              "rootdn \"" + std::string(kAdminDn) + "\"\n"
              "rootpw " + admin_password_ + "\n"
              "directory " + (dir_ / "db").string() + "\n"
              // Like a domain controller, the server caps what one search
              // returns; only paged searches read larger containers whole.
              "limits * size.soft=2 size.hard=2 size.prtotal=unlimited\n"
              "access to * by * read\n");
        // The suffix entry comes first, so every entry of `ldif` finds its parent already loaded.
        write(dir_ / "data.ldif",
              "dn: " + std::string(kSuffix) + "\nobjectClass: domainDNS\ndc: nuvexa\n\n" + ldif);
        // The database is loaded offline, before slapd runs; if this fails ok_ stays false.
        if (!run({"/usr/sbin/slapadd", "-q", "-f", (dir_ / "slapd.conf").string(), "-l",
                  (dir_ / "data.ldif").string()})) {
            return;
        }
        // Up to five tries, since a port found free can be taken before slapd binds it.
        for (int attempt = 0; attempt < 5 && !ok_; ++attempt) start();
    }

    ~SlapdServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        std::error_code ec;
        // With that variable set, the folder is kept for inspection.
        if (!std::getenv("NUVEXA_KEEP_MACHINE")) std::filesystem::remove_all(dir_, ec);
    }

    bool ok() const { return ok_; }
    // A numeric loopback address, which is_loopback_uri accepts, so a bind password needs no TLS.
    std::string uri() const { return "ldap://127.0.0.1:" + std::to_string(port_) + "/"; }
    const std::string& admin_password() const { return admin_password_; }
    const std::filesystem::path& folder() const { return dir_; }

private:
    static std::string schema() {
        return "attributetype ( 2.25.190712251001.1 NAME 'sAMAccountName' EQUALITY caseIgnoreMatch "
               "SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 SINGLE-VALUE )\n"
               "attributetype ( 2.25.190712251001.2 NAME 'proxyAddresses' EQUALITY caseIgnoreMatch "
               "SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 )\n"
               "objectclass ( 2.25.190712251001.3 NAME 'user' SUP top STRUCTURAL MUST cn "
               "MAY ( sAMAccountName $ proxyAddresses $ description ) )\n"
               "objectclass ( 2.25.190712251001.4 NAME 'container' SUP top STRUCTURAL MUST cn )\n"
               "objectclass ( 2.25.190712251001.5 NAME 'domainDNS' SUP top STRUCTURAL MUST dc )\n";
    }

    static void write(const std::filesystem::path& p, const std::string& text) {
        std::ofstream(p) << text;
    }

    // Forks and execs argv[0]; if exec fails the child exits with 127. Returns true only on a
    // normal exit with status 0.
    static bool run(const std::vector<std::string>& argv) {
        pid_t pid = ::fork();
        if (pid < 0) return false;
        if (pid == 0) {
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // Binds port 0 so the kernel picks one, then reads it back. Closing the socket frees the port
    // without reserving it. Returns 0 when the bind or the lookup fails.
    static int free_port() {
        int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        socklen_t len = sizeof a;
        int port = 0;
        if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
            port = ntohs(a.sin_port);
        }
        ::close(s);
        return port;
    }

    // A successful connect means slapd is listening.
    static bool can_connect(int port) {
        int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(s);
        return ok;
    }

    void start() {
        port_ = free_port();
        // A port of 0 means none was found, and ok_ stays false.
        if (port_ == 0) return;
        std::string conf = (dir_ / "slapd.conf").string();
        // slapd listens on exactly the URI that tests connect to.
        std::string listen = uri();
        pid_ = ::fork();
        if (pid_ < 0) return;
        if (pid_ == 0) {
            // -d keeps slapd in the foreground as our child; its output is
            // not wanted.
            int devnull = ::open("/dev/null", O_WRONLY);
            // stdout and stderr are sent to /dev/null when it opens; otherwise they are left as
            // they are.
            if (devnull >= 0) {
                ::dup2(devnull, 1);
                ::dup2(devnull, 2);
            }
            ::execl("/usr/sbin/slapd", "slapd", "-d", "0", "-f", conf.c_str(), "-h", listen.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Wait (bounded) until it accepts connections, or has ended.
        for (int i = 0; i < 200; ++i) {
            int status = 0;
            // slapd ended, for example because the port was taken: it is reaped here, pid_ is
            // reset and the constructor may try again.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            // At most 200 polls 50 ms apart, about ten seconds.
            if (can_connect(port_)) {
                ok_ = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        // After the timeout the child is stopped and reaped, so -1 means no server runs.
        pid_ = -1;
    }

    std::filesystem::path dir_;
    std::string admin_password_;
    // -1 when no slapd child runs; the destructor signals only a positive pid.
    pid_t pid_ = -1;
    int port_ = 0;
    bool ok_ = false;
};

}  // namespace platform::directory::testing
