// One certificate with its key and CA certificates: names, validity, key
// properties, PKCS#12 form, and signing (PKCS#7 signed data).
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <ctime>

#include "platform/certstore/internal.h"

namespace platform::certstore {

using detail::BioPtr;

namespace {

// The text of the first entry of the given kind in a name; empty for a null name or when no such
// entry exists.
std::string entry_text(const X509_NAME* name, int nid) {
    if (!name) return "";
    const int i = X509_NAME_get_index_by_NID(name, nid, -1);
    if (i < 0) return "";
    return detail::asn1_text(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i)));
}

// The certificate dialog's "simple name": the common name, else the
// organisational unit, the organisation, the e-mail address, or the first
// entry of the name.
std::string simple_name(const X509_NAME* name) {
    for (int nid : {NID_commonName, NID_organizationalUnitName, NID_organizationName, NID_pkcs9_emailAddress}) {
        std::string s = entry_text(name, nid);
        if (!s.empty()) return s;
    }
    // When none of the four preferred entries is present, the name's first entry is used, whatever
    // its kind; an empty name gives an empty string.
    if (name && X509_NAME_entry_count(name) > 0)
        return detail::asn1_text(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, 0)));
    return "";
}

// The first alternative name of a kind (GEN_EMAIL, GEN_DNS) of the subject
// (NID_subject_alt_name) or issuer (NID_issuer_alt_name).
std::string alt_name(const X509* x, int ext_nid, int kind) {
    // X509_get_ext_d2i gives a decoded copy, which is freed below; without the extension the
    // result is empty.
    auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(x, ext_nid, nullptr, nullptr));
    if (!names) return "";
    std::string out;
    // Stops at the first name of the wanted kind; d.ia5 is read only for those names, since e-mail
    // and DNS names are IA5 strings.
    for (int i = 0; i < sk_GENERAL_NAME_num(names) && out.empty(); ++i) {
        const GENERAL_NAME* g = sk_GENERAL_NAME_value(names, i);
        if (g->type == kind) out = detail::asn1_text(g->d.ia5);
    }
    GENERAL_NAMES_free(names);
    return out;
}

// Converts a certificate time to UTC fields; tm counts years from 1900 and months from 0, hence
// the offsets. A null or unparsable time leaves s default-constructed.
core::SystemTime system_time(const ASN1_TIME* t) {
    core::SystemTime s;
    std::tm tm{};
    if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return s;
    s.year = tm.tm_year + 1900;
    s.month = tm.tm_mon + 1;
    s.day = tm.tm_mday;
    s.hour = tm.tm_hour;
    s.minute = tm.tm_min;
    s.second = tm.tm_sec;
    s.day_of_week = tm.tm_wday;
    return s;
}

// Certificate times stay in UTC here, so the zone is spelled out.
std::string date_text(const core::SystemTime& t) {
    char b[32];
    std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d UTC", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return b;
}

// The certificates from the CA list that lead from `x` towards its root,
// in order (the root last when it came with the certificate).
std::vector<X509*> chain_of(X509* x, STACK_OF(X509) * ca) {
    std::vector<X509*> out;
    X509* current = x;
    for (int guard = 0; guard < 16 && ca; ++guard) {
        if (X509_check_issued(current, current) == X509_V_OK) break;  // self-signed
        X509* next = nullptr;
        for (int i = 0; i < sk_X509_num(ca); ++i) {
            X509* c = sk_X509_value(ca, i);
            // c != current keeps a certificate from being chosen as its own issuer.
            if (c != current && X509_check_issued(c, current) == X509_V_OK) {
                next = c;
                break;
            }
        }
        if (!next) break;
        out.push_back(next);
        current = next;
    }
    return out;
}

// True when the container's private key carries the key-usage attribute
// of a key kept for signing only (KEY_SIG without KEY_EX, as a container
// exported for signing marks its key).
bool signing_only_key(PKCS12* p12, const std::string& password) {
    STACK_OF(PKCS7)* safes = PKCS12_unpack_authsafes(p12);
    if (!safes) return false;
    bool signing_only = false;
    // Walks every safe: plain data safes are unpacked directly and encrypted ones with the
    // password, while safes of other types give no bags and are skipped.
    for (int i = 0; i < sk_PKCS7_num(safes); ++i) {
        PKCS7* safe = sk_PKCS7_value(safes, i);
        STACK_OF(PKCS12_SAFEBAG)* bags = nullptr;
        const int nid = OBJ_obj2nid(safe->type);
        if (nid == NID_pkcs7_data) {
            bags = PKCS12_unpack_p7data(safe);
        } else if (nid == NID_pkcs7_encrypted) {
            bags = PKCS12_unpack_p7encdata(safe, password.c_str(), static_cast<int>(password.size()));
        }
        for (int j = 0; bags && j < sk_PKCS12_SAFEBAG_num(bags); ++j) {
            const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, j);
            PKCS8_PRIV_KEY_INFO* decrypted = nullptr;
            const PKCS8_PRIV_KEY_INFO* p8 = nullptr;
            // Only key bags are examined: plain ones are read directly, and shrouded ones are
            // decrypted with the password into a copy that is freed below.
            if (PKCS12_SAFEBAG_get_nid(bag) == NID_keyBag) {
                p8 = PKCS12_SAFEBAG_get0_p8inf(bag);
            } else if (PKCS12_SAFEBAG_get_nid(bag) == NID_pkcs8ShroudedKeyBag) {
                p8 = decrypted = PKCS12_decrypt_skey(bag, password.c_str(), static_cast<int>(password.size()));
            }
            if (p8) {
                const STACK_OF(X509_ATTRIBUTE)* attrs = PKCS8_pkey_get0_attrs(p8);
                const int at = X509at_get_attr_by_NID(attrs, NID_key_usage, -1);
                const ASN1_TYPE* value = at >= 0 ? X509_ATTRIBUTE_get0_type(X509at_get_attr(attrs, at), 0) : nullptr;
                // Reads the first byte of the key-usage bit string; when several keys carry the
                // attribute, the last one read decides.
                if (value && value->type == V_ASN1_BIT_STRING && value->value.bit_string->length >= 1) {
                    const unsigned char usage = value->value.bit_string->data[0];
                    signing_only = (usage & KEY_SIG) && !(usage & KEY_EX);
                }
            }
            PKCS8_PRIV_KEY_INFO_free(decrypted);
        }
        sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
    }
    sk_PKCS7_pop_free(safes, PKCS7_free);
    return signing_only;
}

}  // namespace

// Converts any ASN.1 string type to UTF-8; empty for null input or a failed conversion.
std::string detail::asn1_text(const ASN1_STRING* s) {
    if (!s) return "";
    unsigned char* utf8 = nullptr;
    const int n = ASN1_STRING_to_UTF8(&utf8, s);
    if (n < 0 || !utf8) return "";
    std::string out(reinterpret_cast<char*>(utf8), static_cast<size_t>(n));
    OPENSSL_free(utf8);
    return out;
}

std::string detail::name_text(const X509_NAME* name) {
    if (!name) return "";
    BioPtr b(BIO_new(BIO_s_mem()));
    // RFC 2253 style, except that bytes above 0x7F stay unescaped so that UTF-8 names remain
    // readable, with spaces added around the separators.
    X509_NAME_print_ex(b.get(), name, 0, (XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) | XN_FLAG_SEP_CPLUS_SPC);
    return detail::bio_text(b.get());
}

// Copies the whole content of a memory BIO; empty when the BIO holds nothing.
std::string detail::bio_text(BIO* b) {
    char* data = nullptr;
    const long n = BIO_get_mem_data(b, &data);
    return n > 0 && data ? std::string(data, static_cast<size_t>(n)) : std::string();
}

Certificate::Certificate(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Certificate::~Certificate() = default;

// E-mail and DNS types take the first alternative name of that kind, else the e-mail address or
// common name entry of the same name; both UPN types always give an empty string.
std::string Certificate::info(InfoType type) const {
    const X509* x = impl_->x509.get();
    const X509_NAME* subject = X509_get_subject_name(x);
    const X509_NAME* issuer = X509_get_issuer_name(x);
    switch (type) {
        case InfoType::SubjectSimpleName:
            return simple_name(subject);
        case InfoType::IssuerSimpleName:
            return simple_name(issuer);
        case InfoType::SubjectEmailName: {
            std::string s = alt_name(x, NID_subject_alt_name, GEN_EMAIL);
            return s.empty() ? entry_text(subject, NID_pkcs9_emailAddress) : s;
        }
        case InfoType::IssuerEmailName: {
            std::string s = alt_name(x, NID_issuer_alt_name, GEN_EMAIL);
            return s.empty() ? entry_text(issuer, NID_pkcs9_emailAddress) : s;
        }
        case InfoType::SubjectDnsName: {
            std::string s = alt_name(x, NID_subject_alt_name, GEN_DNS);
            return s.empty() ? entry_text(subject, NID_commonName) : s;
        }
        case InfoType::IssuerDnsName: {
            std::string s = alt_name(x, NID_issuer_alt_name, GEN_DNS);
            return s.empty() ? entry_text(issuer, NID_commonName) : s;
        }
        case InfoType::SubjectUpn:
        case InfoType::IssuerUpn:
            return "";
    }
    return "";
}

std::string Certificate::subject() const { return detail::name_text(X509_get_subject_name(impl_->x509.get())); }
std::string Certificate::issuer() const { return detail::name_text(X509_get_issuer_name(impl_->x509.get())); }

std::string Certificate::serial_number() const {
    const ASN1_INTEGER* s = X509_get0_serialNumber(impl_->x509.get());
    // Hex of the integer's content bytes; for example, bytes 01 A2 give "01A2".
    return s ? to_hex(Bytes(s->data, s->data + s->length)) : "";
}

std::string Certificate::thumbprint() const {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // SHA-1 over the DER certificate gives 20 bytes, so 40 upper-case hex digits; empty if the
    // digest fails.
    if (X509_digest(impl_->x509.get(), EVP_sha1(), md, &n) != 1) return "";
    return to_hex(Bytes(md, md + n));
}

// X509_get_version counts from zero, so a v3 certificate stores 2 and reports 3.
int32_t Certificate::version() const { return static_cast<int32_t>(X509_get_version(impl_->x509.get())) + 1; }

core::SystemTime Certificate::valid_from() const { return system_time(X509_get0_notBefore(impl_->x509.get())); }
core::SystemTime Certificate::valid_to() const { return system_time(X509_get0_notAfter(impl_->x509.get())); }

bool Certificate::has_private_key() const { return impl_->key != nullptr; }

std::optional<KeyInfo> Certificate::key_info() const {
    if (!impl_->key) return std::nullopt;
    KeyInfo k;
    // Both names come from the public key: fixed for the key's life.
    unsigned char* der = nullptr;
    const int n = i2d_PUBKEY(impl_->key.get(), &der);
    unsigned char md[32] = {};
    unsigned int mdlen = 0;
    if (n > 0) EVP_Digest(der, static_cast<size_t>(n), md, &mdlen, EVP_sha256(), nullptr);
    OPENSSL_free(der);
    // SHA-256 of the DER public key gives 64 hex digits. The first 32, lower-cased, form the
    // unique name; the other 32 keep upper case and are grouped 8-4-4-4-12 in braces as the
    // container name.
    std::string hex = to_hex(Bytes(md, md + 32));
    std::string lower = hex;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    k.unique_container_name = lower.substr(0, 32);
    k.container_name = "{" + hex.substr(32, 8) + "-" + hex.substr(40, 4) + "-" + hex.substr(44, 4) + "-" +
                       hex.substr(48, 4) + "-" + hex.substr(52, 12) + "}";
    // The provider type and name follow the key's algorithm: an RSA key marked for signing only
    // gets the signature provider, and keys of other algorithms get provider type 0.
    switch (EVP_PKEY_get_base_id(impl_->key.get())) {
        case EVP_PKEY_RSA:
            k.provider_type = impl_->signing_only ? kProvRsaSig : kProvRsaFull;
            k.provider_name = impl_->signing_only ? "OpenSSL RSA Signature Provider" : "OpenSSL RSA Provider";
            break;
        case EVP_PKEY_DSA:
            k.provider_type = kProvDss;
            k.provider_name = "OpenSSL DSS Provider";
            break;
        default:
            k.provider_type = 0;
            k.provider_name = "OpenSSL Provider";
            break;
    }
    return k;
}

Bytes Certificate::der() const {
    unsigned char* d = nullptr;
    const int n = i2d_X509(impl_->x509.get(), &d);
    Bytes out;
    if (n > 0) out.assign(d, d + n);
    OPENSSL_free(d);
    return out;
}

std::string Certificate::pem() const {
    BioPtr b(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(b.get(), impl_->x509.get());
    return detail::bio_text(b.get());
}

std::vector<Bytes> Certificate::ca_certificates() const {
    std::vector<Bytes> out;
    // A certificate without a CA list gives an empty vector; entries that fail to encode are left
    // out.
    for (int i = 0; impl_->ca && i < sk_X509_num(impl_->ca.get()); ++i) {
        unsigned char* d = nullptr;
        const int n = i2d_X509(sk_X509_value(impl_->ca.get(), i), &d);
        if (n > 0) out.emplace_back(d, d + n);
        OPENSSL_free(d);
    }
    return out;
}

// Label and value pairs in the dialog's display order. The public-key line appears only when the
// key decodes, and the e-mail line only when an e-mail name exists.
std::vector<std::pair<std::string, std::string>> Certificate::fields() const {
    std::vector<std::pair<std::string, std::string>> f;
    const X509* x = impl_->x509.get();
    f.emplace_back("Version", "V" + std::to_string(version()));
    f.emplace_back("Serial number", serial_number());
    f.emplace_back("Signature algorithm", OBJ_nid2ln(X509_get_signature_nid(x)));
    f.emplace_back("Issuer", issuer());
    f.emplace_back("Valid from", date_text(valid_from()));
    f.emplace_back("Valid to", date_text(valid_to()));
    f.emplace_back("Subject", subject());
    if (const EVP_PKEY* pk = X509_get0_pubkey(x))
        f.emplace_back("Public key",
                       std::string(OBJ_nid2sn(EVP_PKEY_get_base_id(pk))) + " (" + std::to_string(EVP_PKEY_get_bits(pk)) +
                           " bits)");
    if (std::string e = info(InfoType::SubjectEmailName); !e.empty()) f.emplace_back("E-mail", e);
    f.emplace_back("Thumbprint", thumbprint());
    return f;
}

std::optional<Bytes> Certificate::sign(const Bytes& content, bool detached, ChainOption chain,
                                       std::string* error) const {
    auto fail = [&](const std::string& why) -> std::optional<Bytes> {
        if (error) *error = why;
        return std::nullopt;
    };
    if (!impl_->key) return fail("The certificate has no private key.");
    // Checked first so that a mismatched key gives its own message rather than a failure inside
    // OpenSSL.
    if (X509_check_private_key(impl_->x509.get(), impl_->key.get()) != 1)
        return fail("The private key does not belong to the certificate.");
    // PKCS7_PARTIAL defers the signature until PKCS7_final, so the signing time and chain
    // certificates can be added first. PKCS7_BINARY signs the bytes as given, without line-ending
    // conversion, and NOSMIMECAP leaves out the S/MIME capabilities attribute.
    const int flags = PKCS7_BINARY | PKCS7_PARTIAL | PKCS7_NOSMIMECAP | (detached ? PKCS7_DETACHED : 0);
    detail::Pkcs7Ptr p7(PKCS7_sign(nullptr, nullptr, nullptr, nullptr, flags));
    if (!p7) return fail("The signature cannot be made.");
    // Adds the signer with SHA-256; OpenSSL also adds the signer's own certificate here, so even
    // EndEntityOnly carries that one certificate.
    PKCS7_SIGNER_INFO* si = PKCS7_sign_add_signer(p7.get(), impl_->x509.get(), impl_->key.get(), EVP_sha256(), flags);
    if (!si) return fail("The key cannot sign.");
    // The signing time from the platform clock (the signature's length does
    // not change with it: UTCTime has one length until 2050).
    const time_t now = static_cast<time_t>(core::now_unix_ms() / 1000);
    ASN1_TIME* t = ASN1_UTCTIME_set(nullptr, now);
    // On failure the time is freed here; on success the signer info takes ownership of it (add0).
    if (!t || PKCS7_add0_attrib_signing_time(si, t) != 1) {
        ASN1_TIME_free(t);
        return fail("The signing time cannot be set.");
    }
    // Chain certificates come from chain_of; ExceptRoot skips any self-signed one, and the
    // remaining option keeps them all.
    if (chain != ChainOption::EndEntityOnly) {
        for (X509* c : chain_of(impl_->x509.get(), impl_->ca.get())) {
            const bool root = X509_check_issued(c, c) == X509_V_OK;
            if (root && chain == ChainOption::ExceptRoot) continue;
            PKCS7_add_certificate(p7.get(), c);
        }
    }
    // A detached signature leaves the content out of the output, which then carries only the
    // signature over it.
    if (detached) PKCS7_set_detached(p7.get(), 1);
    // PKCS7_final reads the content from this memory BIO and computes the signature over it.
    BioPtr in(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
    if (!in || PKCS7_final(p7.get(), in.get(), flags) != 1) return fail("The signature cannot be made.");
    unsigned char* der = nullptr;
    const int n = i2d_PKCS7(p7.get(), &der);
    if (n <= 0) return fail("The signature cannot be encoded.");
    Bytes out(der, der + n);
    OPENSSL_free(der);
    return out;
}

// Upper-case hex, two digits per byte, high nibble first: 0x0A, 0xFF gives "0AFF", and empty input
// gives an empty string.
std::string to_hex(const Bytes& b) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(b.size() * 2);
    for (uint8_t c : b) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

namespace {

// UTF-8 as UTF-16 (big-endian), as a container's friendly name holds it:
// a character beyond the Basic Multilingual Plane as its surrogate pair.
// Empty for text that is no UTF-8.
std::string utf16_be(std::string_view utf8) {
    // Code points are taken from UTF-8 and written as UTF-16 units, high byte first: U+00E9
    // becomes 00 E9, and a code point above U+FFFF becomes two units.
    const auto chars = detail::code_points(utf8);
    if (!chars) return "";
    std::string out;
    for (const char16_t u : platform::core::to_utf16(*chars)) {
        out += static_cast<char>(u >> 8);
        out += static_cast<char>(u & 0xFF);
    }
    return out;
}

// Deleters that free the bag and safe stacks, together with everything in them, on every return
// path.
struct BagsFree {
    void operator()(STACK_OF(PKCS12_SAFEBAG) * b) const { sk_PKCS12_SAFEBAG_pop_free(b, PKCS12_SAFEBAG_free); }
};
struct SafesFree {
    void operator()(STACK_OF(PKCS7) * s) const { sk_PKCS7_pop_free(s, PKCS7_free); }
};

}  // namespace

Bytes to_pkcs12(const Certificate& cert, std::string* error) {
    const auto& i = cert.impl();
    const auto fail = [&] {
        if (error) *error = "The container cannot be written.";
        ERR_clear_error();
        return Bytes{};
    };
    // Each certificate's friendly name (the one its container gave it, else
    // the certificate's name), written as UTF-16 here: OpenSSL's own
    // conversion holds no character beyond the Basic Multilingual Plane (an
    // emoji), which UTF-16 holds as a surrogate pair.
    const auto name = [](PKCS12_SAFEBAG* bag, const std::string& utf8) {
        const std::string units = utf16_be(utf8);
        return units.empty() || PKCS12_add_friendlyname_uni(bag, reinterpret_cast<const unsigned char*>(units.data()),
                                                            static_cast<int>(units.size())) == 1;
    };
    // The alias stored with the certificate, or empty when there is none.
    const auto alias = [](X509* x) {
        int length = 0;
        const unsigned char* a = X509_alias_get0(x, &length);
        return a && length > 0 ? std::string(reinterpret_cast<const char*>(a), static_cast<size_t>(length)) : "";
    };
    // The key and its certificate share a local key id: the one the
    // certificate came with, else the SHA-1 of the certificate.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_length = 0;
    int keyid_length = 0;
    const unsigned char* keyid = X509_keyid_get0(i.x509.get(), &keyid_length);
    // A digest is computed only when there is a key to link and the certificate brought no key id.
    if (!keyid && i.key) {
        if (X509_digest(i.x509.get(), EVP_sha1(), digest, &digest_length) != 1) return fail();
        keyid = digest;
        keyid_length = static_cast<int>(digest_length);
    }
    // The container's alias takes precedence over the subject's simple name as the friendly name.
    const std::string friendly = alias(i.x509.get()).empty() ? cert.info(InfoType::SubjectSimpleName) : alias(i.x509.get());

    // No password: the bags are not encrypted and there is no MAC.
    std::unique_ptr<STACK_OF(PKCS7), SafesFree> safes(sk_PKCS7_new_null());
    std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), BagsFree> certs(sk_PKCS12_SAFEBAG_new_null());
    if (!safes || !certs) return fail();
    const auto add_cert = [&](X509* x, const std::string& label, bool keyed) {
        PKCS12_SAFEBAG* bag = PKCS12_SAFEBAG_create_cert(x);
        if (!bag || !sk_PKCS12_SAFEBAG_push(certs.get(), bag)) {
            PKCS12_SAFEBAG_free(bag);
            return false;
        }
        // Only the end-entity certificate gets the local key id; CA certificates are named by
        // their own alias and get no key id.
        return name(bag, label) && (!keyed || !keyid || PKCS12_add_localkeyid(bag, const_cast<unsigned char*>(keyid),
                                                                               keyid_length) == 1);
    };
    if (!add_cert(i.x509.get(), friendly, true)) return fail();
    for (int k = 0; i.ca && k < sk_X509_num(i.ca.get()); ++k) {
        X509* ca = sk_X509_value(i.ca.get(), k);
        if (!add_cert(ca, alias(ca), false)) return fail();
    }
    STACK_OF(PKCS7)* s = safes.get();
    // -1 as the encryption NID writes the bags unencrypted, matching the absent password.
    if (!PKCS12_add_safe(&s, certs.get(), -1, 0, nullptr)) return fail();
    if (i.key) {
        std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), BagsFree> keys(sk_PKCS12_SAFEBAG_new_null());
        STACK_OF(PKCS12_SAFEBAG)* k = keys.get();
        // A key kept for signing only stays marked so.
        PKCS12_SAFEBAG* bag = k ? PKCS12_add_key(&k, i.key.get(), i.signing_only ? KEY_SIG : 0, 0, -1, nullptr) : nullptr;
        if (!bag || !name(bag, friendly) ||
            (keyid && PKCS12_add_localkeyid(bag, const_cast<unsigned char*>(keyid), keyid_length) != 1) ||
            !PKCS12_add_safe(&s, k, -1, 0, nullptr))
            return fail();
    }
    // Gathers the safes into the container; no MAC is added, so the bytes can be read without a
    // password.
    PKCS12* p12 = PKCS12_add_safes(s, 0);
    if (!p12) return fail();
    unsigned char* der = nullptr;
    const int n = i2d_PKCS12(p12, &der);
    PKCS12_free(p12);
    Bytes out;
    if (n > 0) out.assign(der, der + n);
    OPENSSL_free(der);
    // An empty encoding counts as failure, so the caller gets either bytes or an error text.
    if (out.empty()) return fail();
    return out;
}

CertificatePtr load_certificate(const Bytes& data, std::string_view password, std::string* error) {
    auto impl = std::make_unique<Certificate::Impl>();
    const unsigned char* p = data.data();
    // Tries a PKCS#12 container first, then a DER certificate, then PEM text; the first form that
    // parses decides.
    if (PKCS12* p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(data.size()))) {
        EVP_PKEY* key = nullptr;
        X509* x = nullptr;
        STACK_OF(X509)* ca = nullptr;
        const std::string pass(password);
        const int ok = PKCS12_parse(p12, pass.c_str(), &key, &x, &ca);
        // signing_only applies only to RSA keys; the container's bags are walked again here to
        // look for the key-usage mark.
        impl->signing_only = ok == 1 && key && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA && signing_only_key(p12, pass);
        PKCS12_free(p12);
        // A container without a key lists its certificate first, among
        // the others.
        if (ok == 1 && !x && !key && ca && sk_X509_num(ca) > 0) x = sk_X509_shift(ca);
        if (ok != 1 || !x) {
            EVP_PKEY_free(key);
            X509_free(x);
            sk_X509_pop_free(ca, X509_free);
            if (error) *error = "The container cannot be opened (wrong password?).";
            return nullptr;
        }
        impl->x509.reset(x);
        impl->key.reset(key);
        impl->ca.reset(ca);
        // A key that does not match the certificate is dropped, leaving a certificate without a
        // private key rather than a load failure; signing_only is cleared along with it.
        if (impl->key && X509_check_private_key(x, impl->key.get()) != 1) impl->key.reset();
        if (!impl->key) impl->signing_only = false;
    } else {
        // p is reset to the first byte before the next parser runs.
        p = data.data();
        X509* x = d2i_X509(nullptr, &p, static_cast<long>(data.size()));
        if (!x) {
            // Not DER either: the same bytes are read as PEM text.
            BioPtr b(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
            x = PEM_read_bio_X509(b.get(), nullptr, nullptr, nullptr);
        }
        if (!x) {
            if (error) *error = "The file holds no certificate.";
            return nullptr;
        }
        impl->x509.reset(x);
    }
    // Clears the errors that failed parse attempts left in OpenSSL's error queue, so later OpenSSL
    // calls do not see them.
    ERR_clear_error();
    return std::make_shared<Certificate>(std::move(impl));
}

}  // namespace platform::certstore
