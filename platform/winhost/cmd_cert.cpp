// winhost cert: the current user's personal certificate store "My".
//
//   cert create NAME [--email ADDR] [--key rsa|dsa] [--ca-out FILE]
//       makes a throw-away CA and a certificate with a new key issued by it,
//       puts both (with the key) into "My" and prints the key's unique
//       container name; --ca-out writes the CA certificate (PEM) to FILE.
//       NAME comes first: 1 to 64 characters of any script on one line,
//       not blanks alone, no control character or noncharacter.
//   cert import FILE
//       adds a PKCS#12 container (its password read from standard input,
//       used once) or a certificate alone (DER or PEM, no key).
//   cert list
//       one line per certificate: position, subject, issuer, valid to,
//       unique container name (or "-" without a key); a file of the store
//       that gives no certificate is named on standard error with why.
//   --help (-h) anywhere prints the usage.
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/certstore/certstore.h"
#include "platform/core/core.h"
#include "platform/winhost/winhost.h"

namespace {

namespace cs = platform::certstore;

const char kUsage[] =
    "cert create NAME [--email ADDR] [--key rsa|dsa] [--ca-out FILE] | cert import FILE | cert list  "
    "the user's certificate store \"My\"";

int usage() {
    std::fprintf(stderr, "usage: winhost %s\n", kUsage);
    return 2;
}

// The usage asked for (--help, -h): on standard output, a success.
bool asks_for_help(const std::vector<std::string>& args) {
    return std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == "--help" || a == "-h"; });
}

// A host path, or a Windows path on the machine.
bool read_input(const std::string& path, cs::Bytes& out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) f.open(platform::core::to_host_path(path), std::ios::binary);
    if (!f) return false;
    out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
}

std::string day(const platform::core::SystemTime& t) {
    char b[16];
    std::snprintf(b, sizeof b, "%04d-%02d-%02d", t.year, t.month, t.day);
    return b;
}

int create(const std::vector<std::string>& args) {
    // The name comes first; an option in its place is no name.
    if (args.size() < 2 || args[1].rfind("--", 0) == 0) return usage();
    cs::CreateRequest r;
    r.name = args[1];
    std::string ca_out;
    for (size_t i = 2; i < args.size(); i += 2) {
        if (i + 1 >= args.size()) return usage();
        const std::string& v = args[i + 1];
        if (args[i] == "--email") r.email = v;
        else if (args[i] == "--key" && (v == "rsa" || v == "dsa")) r.dsa = v == "dsa";
        else if (args[i] == "--ca-out") ca_out = v;
        else return usage();
    }
    std::string error;
    cs::Created c = cs::create_certificate(r, &error);
    if (!c.certificate || !cs::add_to_store("My", *c.certificate, &error)) {
        std::fprintf(stderr, "winhost cert: %s\n", error.c_str());
        return 1;
    }
    if (!ca_out.empty()) {
        std::ofstream f(ca_out, std::ios::binary | std::ios::trunc);
        f << c.ca_pem;
        if (!f.flush()) {
            std::fprintf(stderr, "winhost cert: cannot write %s\n", ca_out.c_str());
            return 1;
        }
    }
    std::printf("%s\n", c.certificate->key_info()->unique_container_name.c_str());
    return 0;
}

int import(const std::vector<std::string>& args) {
    if (args.size() != 2) return usage();
    cs::Bytes data;
    if (!read_input(args[1], data)) {
        std::fprintf(stderr, "winhost cert: cannot read %s\n", args[1].c_str());
        return 1;
    }
    // The password: a line of standard input (typed without echo at a terminal).
    std::string password;
    if (::isatty(0)) {
        termios old{};
        const bool tty = ::tcgetattr(0, &old) == 0;
        if (tty) {
            termios quiet = old;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            ::tcsetattr(0, TCSANOW, &quiet);
        }
        std::fprintf(stderr, "Password: ");
        std::getline(std::cin, password);
        if (tty) ::tcsetattr(0, TCSANOW, &old);
        std::fprintf(stderr, "\n");
    } else {
        std::getline(std::cin, password);
    }
    if (!password.empty() && password.back() == '\r') password.pop_back();
    std::string error;
    cs::CertificatePtr c = cs::load_certificate(data, password, &error);
    password.assign(password.size(), '\0');
    if (!c || !cs::add_to_store("My", *c, &error)) {
        std::fprintf(stderr, "winhost cert: %s\n", error.c_str());
        return 1;
    }
    auto k = c->key_info();
    std::printf("%s\n", k ? k->unique_container_name.c_str() : "(no private key)");
    return 0;
}

int list(const std::vector<std::string>& args) {
    if (args.size() != 1) return usage();
    std::string error;
    std::vector<cs::UnreadableFile> unreadable;
    auto certs = cs::read_store("My", &error, &unreadable);
    if (!certs) {
        std::fprintf(stderr, "winhost cert: %s\n", error.c_str());
        return 1;
    }
    for (const auto& u : unreadable)
        std::fprintf(stderr, "winhost cert: %s gives no certificate: %s\n", u.file.c_str(), u.cause.c_str());
    int i = 0;
    for (const auto& c : *certs) {
        auto k = c->key_info();
        std::printf("%d\t%s\t%s\t%s\t%s\n", ++i, c->info(cs::InfoType::SubjectSimpleName).c_str(),
                    c->info(cs::InfoType::IssuerSimpleName).c_str(), day(c->valid_to()).c_str(),
                    k ? k->unique_container_name.c_str() : "-");
    }
    return 0;
}

int cmd_cert(const std::vector<std::string>& args) {
    if (asks_for_help(args)) {
        std::printf("usage: winhost %s\n", kUsage);
        return 0;
    }
    if (args.empty()) return usage();
    if (args[0] == "create") return create(args);
    if (args[0] == "import") return import(args);
    if (args[0] == "list") return list(args);
    return usage();
}

}  // namespace

WINHOST_COMMAND("cert", kUsage, cmd_cert);
