// OpenSSL types behind the certificate store's API.
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/certstore/certstore.h"
#include "platform/core/utf8.h"

namespace platform::certstore {

namespace detail {

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct StackFree {
    void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};
struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
struct Pkcs7Free {
    void operator()(PKCS7* p) const { PKCS7_free(p); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using StackPtr = std::unique_ptr<STACK_OF(X509), StackFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;
using Pkcs7Ptr = std::unique_ptr<PKCS7, Pkcs7Free>;

// UTF-8 of an ASN.1 string ("" when it has none).
std::string asn1_text(const ASN1_STRING* s);
// A distinguished name as "CN=..., O=...".
std::string name_text(const X509_NAME* name);
// What a memory BIO holds.
std::string bio_text(BIO* b);
using platform::core::code_points;

}  // namespace detail

struct Certificate::Impl {
    detail::X509Ptr x509;
    detail::KeyPtr key;  // null: no private key
    detail::StackPtr ca;  // may be null
    bool signing_only = false;  // an RSA key its container keeps for signing only
};

}  // namespace platform::certstore
