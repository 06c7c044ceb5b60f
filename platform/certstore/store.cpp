// The user's stores as owner-only folders of PKCS#12 files, and the making
// of throw-away certificates.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/certstore/internal.h"
#include "platform/core/core.h"
#include "platform/core/fd_io.h"

namespace platform::certstore {

namespace fs = std::filesystem;
using namespace detail;

namespace {

bool plain_name(std::string_view n) {
    if (n.empty() || n.size() > 64 || n == "." || n == "..") return false;
    return std::none_of(n.begin(), n.end(), [](char c) {
        return c == '\\' || c == '/' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' ||
               c == '|' || static_cast<unsigned char>(c) < 32;
    });
}

// A store file's bytes; nullopt, and why, when it cannot be read as a file.
std::optional<Bytes> read_file(const fs::path& p, std::string* why = nullptr) {
    const auto fail = [&](const std::string& cause) -> std::optional<Bytes> {
        if (why) *why = cause;
        return std::nullopt;
    };
    const int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        return fail(error == ELOOP ? "it is a symbolic link"
                                   : "it cannot be read (" + std::string(std::strerror(error)) + ")");
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail("it is no file");
    }
    Bytes data;
    uint8_t buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            return fail("it cannot be read (" + std::string(std::strerror(error)) + ")");
        }
        if (n == 0) break;
        data.insert(data.end(), buffer, buffer + n);
    }
    ::close(fd);
    return data;
}

// What is wrong with a store file's container that holds no certificate.
std::string container_damage(const Bytes& data) {
    if (data.empty()) return "it is empty";
    const unsigned char* p = data.data();
    PKCS12* p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(data.size()));
    if (!p12) {
        ERR_clear_error();
        return "it is damaged: it holds no certificate container that can be read (cut short or overwritten?)";
    }
    const bool locked = PKCS12_mac_present(p12) && PKCS12_verify_mac(p12, "", 0) != 1 &&
                        PKCS12_verify_mac(p12, nullptr, 0) != 1;
    PKCS12_free(p12);
    ERR_clear_error();
    return locked ? "it is locked with a password (a store file has none)"
                  : "it is damaged: its container holds no certificate that can be read";
}

// Writes a file readable by its owner only, through a temporary name.
bool write_private(const fs::path& p, const Bytes& data) {
    const fs::path tmp = p.string() + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::fchmod(fd, 0600);
    bool ok = platform::core::write_fully(fd, data.data(), data.size());
    ok = (::fsync(fd) == 0) && ok;
    ok = (::close(fd) == 0) && ok;
    std::error_code ec;
    if (ok) fs::rename(tmp, p, ec);
    if (!ok || ec) {
        fs::remove(tmp, ec);
        return false;
    }
    return true;
}

// Store files sorted by name (their sequence numbers).
std::vector<fs::path> store_files(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == ".p12") files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

bool set_time(ASN1_TIME* t, int64_t unix_seconds) { return ASN1_TIME_set(t, static_cast<time_t>(unix_seconds)) != nullptr; }

bool add_ext(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ex = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ex) return false;
    const bool ok = X509_add_ext(cert, ex, -1) == 1;
    X509_EXTENSION_free(ex);
    return ok;
}

// A certificate for `key` named `cn`, issued by (issuer, issuer_key), or
// self-signed when issuer is null.
X509Ptr make_cert(EVP_PKEY* key, const std::string& cn, const std::string& email, X509* issuer, EVP_PKEY* issuer_key,
                  bool ca, int days) {
    X509Ptr x(X509_new());
    if (!x) return nullptr;
    X509_set_version(x.get(), 2);
    unsigned char serial[8];
    RAND_bytes(serial, sizeof serial);
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x.get()));
    BN_free(bn);
    const int64_t now = core::now_unix_ms() / 1000;
    if (!set_time(X509_getm_notBefore(x.get()), now - 86400) ||
        !set_time(X509_getm_notAfter(x.get()), now + int64_t(days) * 86400))
        return nullptr;
    X509_set_pubkey(x.get(), key);
    X509_NAME* name = X509_get_subject_name(x.get());
    // A certificate without its name would be listed as a blank row.
    if (X509_NAME_add_entry_by_NID(name, NID_commonName, MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0) != 1 ||
        X509_NAME_entry_count(name) != 1)
        return nullptr;
    X509_set_issuer_name(x.get(), issuer ? X509_get_subject_name(issuer) : name);
    X509* iss = issuer ? issuer : x.get();
    bool ok = add_ext(x.get(), iss, NID_basic_constraints, ca ? "critical,CA:TRUE" : "CA:FALSE") &&
              add_ext(x.get(), iss, NID_key_usage,
                      ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature,nonRepudiation") &&
              add_ext(x.get(), iss, NID_subject_key_identifier, "hash");
    if (issuer) ok = ok && add_ext(x.get(), iss, NID_authority_key_identifier, "keyid:always");
    if (!email.empty()) ok = ok && add_ext(x.get(), iss, NID_subject_alt_name, ("email:" + email).c_str());
    if (!ok) return nullptr;
    if (X509_sign(x.get(), issuer_key ? issuer_key : key, EVP_sha256()) <= 0) return nullptr;
    return x;
}

KeyPtr make_key(bool dsa, int rsa_bits) {
    if (!dsa) return KeyPtr(EVP_RSA_gen(static_cast<unsigned>(rsa_bits)));
    // DSA: domain parameters first, then the key.
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(nullptr, "DSA", nullptr);
    EVP_PKEY* params = nullptr;
    if (!pctx || EVP_PKEY_paramgen_init(pctx) <= 0 || EVP_PKEY_CTX_set_dsa_paramgen_bits(pctx, 2048) <= 0 ||
        EVP_PKEY_paramgen(pctx, &params) <= 0) {
        EVP_PKEY_CTX_free(pctx);
        return nullptr;
    }
    EVP_PKEY_CTX_free(pctx);
    EVP_PKEY_CTX* kctx = EVP_PKEY_CTX_new_from_pkey(nullptr, params, nullptr);
    EVP_PKEY* key = nullptr;
    if (!kctx || EVP_PKEY_keygen_init(kctx) <= 0 || EVP_PKEY_keygen(kctx, &key) <= 0) key = nullptr;
    EVP_PKEY_CTX_free(kctx);
    EVP_PKEY_free(params);
    return KeyPtr(key);
}

// The most characters a certificate's common name holds.
constexpr size_t kMaxName = 64;

// True when the UTF-8 text shows nothing: white space and characters of no
// width only (a name of blanks would be listed as an empty row).
bool shows_nothing(const std::u32string& chars) {
    return std::all_of(chars.begin(), chars.end(), [](char32_t c) {
        return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
               (c >= 0x2000 && c <= 0x200D) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
               c == 0x2060 || c == 0x3000 || c == 0xFEFF;
    });
}

// What a character cannot be in a name, in words ("" when it can be
// there): a name is one line of characters that can be shown, so neither
// a control character (a line break or a tab would break the store's
// listing, one line per certificate, into pieces) nor a noncharacter,
// which no text shows (the signature stamp could not draw the name).
std::string refused_character(char32_t c) {
    if (c == '\t') return "a tab";
    if (c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029)
        return "a line break";
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return "a control character";
    if (core::noncharacter(c)) return "a noncharacter";
    return "";
}

std::string code_point_text(char32_t c) {
    char b[16];
    std::snprintf(b, sizeof b, "U+%04X", static_cast<unsigned>(c));
    return b;
}

// Why `name` cannot be a certificate's common name, "" when it can: it
// must be UTF-8 text (the shortest form of each character, no surrogate)
// of 1 to 64 characters (OpenSSL's rule for the name) on one line, that
// shows something and holds no noncharacter.
std::string name_problem(const std::string& name) {
    if (name.empty()) return "The certificate needs a name.";
    core::Utf8Fault fault;
    const auto chars = code_points(name, &fault);
    if (!chars)
        return "The name is no UTF-8 text: byte " + std::to_string(fault.at + 1) + " " + fault.what + ".";
    if (shows_nothing(*chars)) return "The certificate needs a name; blanks alone show none.";
    for (const char32_t c : *chars)
        if (const std::string what = refused_character(c); !what.empty())
            return "The name holds " + what + " (" + code_point_text(c) +
                   "); a certificate's name is one line of characters that can be shown.";
    ASN1_STRING* out = nullptr;
    const int r = ASN1_mbstring_ncopy(&out, reinterpret_cast<const unsigned char*>(name.data()),
                                      static_cast<int>(name.size()), MBSTRING_UTF8, B_ASN1_UTF8STRING, 1,
                                      static_cast<long>(kMaxName));
    const unsigned long e = r < 0 ? ERR_peek_last_error() : 0;
    ASN1_STRING_free(out);
    ERR_clear_error();
    if (r >= 0) return "";
    if (ERR_GET_REASON(e) == ASN1_R_STRING_TOO_LONG)
        return "The name has " + std::to_string(chars->size()) + " characters; a certificate's name holds at most " +
               std::to_string(kMaxName) + ".";
    return "The name is no UTF-8 text.";
}

// The throw-away CA's name: the certificate's name and " Test CA", the
// name cut short (at a character) where both would not fit.
std::string ca_name(const std::string& name) {
    const std::string tail = " Test CA";
    size_t end = 0;
    for (size_t count = 0; end < name.size() && count < kMaxName - tail.size(); ++count) {
        ++end;
        while (end < name.size() && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) ++end;
    }
    return name.substr(0, end) + tail;
}

}  // namespace

std::optional<std::string> store_folder(std::string_view store_name) {
    if (!plain_name(store_name)) return std::nullopt;
    return core::profile_directory() + "\\Certificates\\" + std::string(store_name) + "\\";
}

std::optional<std::vector<CertificatePtr>> read_store(std::string_view store_name, std::string* error,
                                                      std::vector<UnreadableFile>* unreadable) {
    const auto folder = store_folder(store_name);
    if (!folder) {
        if (error) *error = "The store name is not valid.";
        return std::nullopt;
    }
    if (unreadable) unreadable->clear();
    std::vector<CertificatePtr> out;
    for (const auto& f : store_files(core::to_host_path(*folder))) {
        std::string why;
        if (const auto data = read_file(f, &why)) {
            if (auto c = load_certificate(*data, "")) {
                out.push_back(std::move(c));
                continue;
            }
            why = container_damage(*data);
        }
        if (unreadable) unreadable->push_back({*folder + f.filename().string(), why});
    }
    return out;
}

bool add_to_store(std::string_view store_name, const Certificate& cert, std::string* error) {
    const auto folder = store_folder(store_name);
    if (!folder) {
        if (error) *error = "The store name is not valid.";
        return false;
    }
    const fs::path host = core::to_host_path(*folder);
    std::error_code ec;
    fs::create_directories(host, ec);
    // Owner-only: the profile's certificate folder and the store.
    ::chmod(host.parent_path().c_str(), 0700);
    if (ec || ::chmod(host.c_str(), 0700) != 0) {
        if (error) *error = "The store cannot be created.";
        return false;
    }
    const Bytes p12 = to_pkcs12(cert, error);
    if (p12.empty()) return false;
    const std::string tail = "_" + cert.thumbprint() + ".p12";
    int last = 0;
    fs::path target;
    for (const auto& f : store_files(host)) {
        const std::string name = f.filename().string();
        last = std::max(last, std::atoi(name.c_str()));
        if (name.size() > tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0) target = f;
    }
    if (!target.empty() && !cert.has_private_key()) {
        // The certificate alone never takes the place of one with its key.
        const auto data = read_file(target);
        auto old = data ? load_certificate(*data, "") : nullptr;
        if (old && old->has_private_key()) return true;
    }
    if (target.empty()) {
        char seq[16];
        std::snprintf(seq, sizeof seq, "%05d", last + 1);
        target = host / (seq + tail);
    }
    if (!write_private(target, p12)) {
        if (error) *error = "The certificate cannot be written to the store.";
        return false;
    }
    return true;
}

Created create_certificate(const CreateRequest& r, std::string* error) {
    Created out;
    auto fail = [&](const char* why) {
        if (error) *error = why;
        ERR_clear_error();
        return Created{};
    };
    if (const std::string why = name_problem(r.name); !why.empty()) return fail(why.c_str());
    if (!r.dsa && (r.bits < 1024 || r.bits > 8192)) return fail("The key length is not one of 1024 to 8192 bits.");
    KeyPtr ca_key(EVP_RSA_gen(2048));
    if (!ca_key) return fail("The CA key cannot be made.");
    X509Ptr ca = make_cert(ca_key.get(), ca_name(r.name), "", nullptr, nullptr, true, r.days + 1);
    if (!ca) return fail("The CA certificate cannot be made.");
    KeyPtr key = make_key(r.dsa, r.bits);
    if (!key) return fail("The key cannot be made.");
    X509Ptr leaf = make_cert(key.get(), r.name, r.email, ca.get(), ca_key.get(), false, r.days);
    if (!leaf) return fail("The certificate cannot be made.");

    unsigned char* der = nullptr;
    const int n = i2d_X509(ca.get(), &der);
    if (n > 0) out.ca_der.assign(der, der + n);
    OPENSSL_free(der);
    BioPtr b(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(b.get(), ca.get());
    out.ca_pem = bio_text(b.get());

    auto impl = std::make_unique<Certificate::Impl>();
    impl->x509 = std::move(leaf);
    impl->key = std::move(key);
    impl->ca.reset(sk_X509_new_null());
    sk_X509_push(impl->ca.get(), ca.release());
    out.certificate = std::make_shared<Certificate>(std::move(impl));
    return out;
}

}  // namespace platform::certstore
