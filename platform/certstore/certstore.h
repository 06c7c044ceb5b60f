// The user's certificate stores and signing with their keys, on OpenSSL.
//
// A store is a folder in the user's profile, owner-only:
//   C:\Users\<user>\Certificates\<store name>\<nnnnn>_<sha-1 thumbprint>.p12
// Each file is one PKCS#12 container without a password (the usual form for
// a key used unattended): the certificate, its private key when it has one,
// and the CA certificates that came with it. Files are listed in the order
// of their sequence numbers, which is the order they were added in.
//
// A private key's container names come from its public key, so they stay
// fixed for the key's life (two certificates of one key share them).
//
// The COM classes CAPICOM.Store, .Signer, .SignedData and .Utilities
// (capicom_com.h) sit on this API. Nothing here throws.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/clock.h"

namespace platform::certstore {

using Bytes = std::vector<uint8_t>;

// Provider types of private keys: an RSA key, an RSA key its container
// keeps for signing only (the key-usage attribute of a PKCS#12 key bag
// that says so), a DSA key.
inline constexpr int32_t kProvRsaFull = 1;
inline constexpr int32_t kProvRsaSig = 2;
inline constexpr int32_t kProvDss = 3;

// Name kinds of Certificate.GetInfo.
enum class InfoType : int32_t {
    SubjectSimpleName = 0,
    IssuerSimpleName = 1,
    SubjectEmailName = 2,
    IssuerEmailName = 3,
    SubjectUpn = 4,
    IssuerUpn = 5,
    SubjectDnsName = 6,
    IssuerDnsName = 7,
};

// Which certificates a signature carries (Signer.Options).
enum class ChainOption : int32_t { ExceptRoot = 0, WholeChain = 1, EndEntityOnly = 2 };

struct KeyInfo {
    std::string container_name;
    std::string unique_container_name;
    std::string provider_name;
    int32_t provider_type = 0;
    bool accessible = true, exportable = true, hardware_device = false, machine_keyset = false,
         is_protected = false, removable = false;
};

// One certificate of a store (immutable once read).
class Certificate {
public:
    ~Certificate();
    Certificate(const Certificate&) = delete;
    Certificate& operator=(const Certificate&) = delete;

    // The name of the kind asked for; "" when the certificate has none.
    std::string info(InfoType type) const;
    std::string subject() const;  // the whole distinguished name, "CN=..., O=..."
    std::string issuer() const;
    std::string serial_number() const;  // upper-case hex
    std::string thumbprint() const;     // SHA-1 of the certificate, upper-case hex
    int32_t version() const;            // 3 for X.509 v3
    // Validity in UTC.
    core::SystemTime valid_from() const;
    core::SystemTime valid_to() const;
    bool has_private_key() const;
    // The private key's properties; nullopt without a key.
    std::optional<KeyInfo> key_info() const;
    // The certificate in DER and as a PEM text.
    Bytes der() const;
    std::string pem() const;
    // The certificates that came with it (CA certificates), DER.
    std::vector<Bytes> ca_certificates() const;
    // Readable lines "Field: value" of the certificate (the certificate dialog).
    std::vector<std::pair<std::string, std::string>> fields() const;

    // A PKCS#7 signed-data structure in DER over `content`, SHA-256, signed
    // with this certificate's key at the platform clock's time: without the
    // content when `detached`, with the certificates `chain` asks for. Its
    // length does not depend on the content. nullopt (and `error`) when the
    // certificate has no usable key.
    std::optional<Bytes> sign(const Bytes& content, bool detached, ChainOption chain,
                              std::string* error = nullptr) const;

    struct Impl;
    explicit Certificate(std::unique_ptr<Impl> impl);
    const Impl& impl() const { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

using CertificatePtr = std::shared_ptr<const Certificate>;

// The folder (Windows path, ending in '\') of the current user's store.
// nullopt for a name that is not a plain folder name.
std::optional<std::string> store_folder(std::string_view store_name);

// A file of a store that gives no certificate: its Windows path and why,
// in words for the user ("it is damaged: ...").
struct UnreadableFile {
    std::string file;
    std::string cause;
};

// The certificates of the current user's store, in order. nullopt (and
// `error`) when the store cannot be read; a missing store is empty. Files
// that give no certificate (damaged, cut short, not a file) are passed
// over and listed in `unreadable`.
std::optional<std::vector<CertificatePtr>> read_store(std::string_view store_name, std::string* error = nullptr,
                                                      std::vector<UnreadableFile>* unreadable = nullptr);

// Reads a certificate from a PKCS#12 container (with `password`), or a DER
// or PEM certificate alone (no key).
CertificatePtr load_certificate(const Bytes& data, std::string_view password, std::string* error = nullptr);

// Adds a certificate (with its key and CA certificates, as loaded) to the
// current user's store; a certificate already there is replaced. True when
// stored.
bool add_to_store(std::string_view store_name, const Certificate& cert, std::string* error = nullptr);

// What create_certificate makes.
struct CreateRequest {
    std::string name;   // the certificate's common name
    std::string email;  // its e-mail address ("" = none)
    bool dsa = false;   // a DSA key instead of RSA
    int days = 3650;
    int bits = 2048;    // length of an RSA key (1024 to 8192)
};
struct Created {
    CertificatePtr certificate;  // with its key and the CA certificate
    Bytes ca_der;                // the throw-away CA's certificate
    std::string ca_pem;
};
// Makes a throw-away CA and a certificate with a new key issued by it
// (validity from a day before the platform clock's now). nullptr
// certificate on failure.
Created create_certificate(const CreateRequest& request, std::string* error = nullptr);

// The container's PKCS#12 bytes without a password (what a store file holds).
Bytes to_pkcs12(const Certificate& cert, std::string* error = nullptr);

// Upper-case hexadecimal of bytes.
std::string to_hex(const Bytes& b);

}  // namespace platform::certstore
