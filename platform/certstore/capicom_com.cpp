/*
 * Exposes certificate stores, certificates, signing and small conversions as scriptable dispatch
 * objects. Each class lists its members in a static com_members table, which maps a script-visible
 * name to a getter, a method or a get/put property pair. Each handler reads its arguments from
 * Args and answers with either a Result value or a failed Result carrying an HRESULT and a
 * description. Only Store, Signer, SignedData and Utilities are registered for creation;
 * Certificates, Certificate and PrivateKey objects are made only by other objects. A typical path
 * is Store.Open, then Certificates and Item, then Signer.Certificate, then SignedData.Content and
 * Sign.
 */
#include "platform/certstore/capicom_com.h"

#include "platform/certstore/certdialog.h"

#include "platform/core/clock.h"

namespace platform::certstore {

namespace com = platform::com;
using com::Args;
using com::Result;

namespace {

// HRESULTs this file returns in failed Results, alongside the com layer's generic E_INVALIDARG,
// E_NOTIMPL and E_FAIL.
constexpr com::HRESULT CAPICOM_E_STORE_NOT_OPENED = com::to_hresult(0x80880204);
constexpr com::HRESULT CAPICOM_E_SIGNER_NOT_INITIALIZED = com::to_hresult(0x80880214);
constexpr com::HRESULT CAPICOM_E_SIGN_NOT_INITIALIZED = com::to_hresult(0x80880211);
constexpr com::HRESULT CAPICOM_E_PRIVATE_KEY_NOT_INITIALIZED = com::to_hresult(0x80880260);
constexpr com::HRESULT NTE_BAD_KEYSET = com::to_hresult(0x80090016);

// Certificate validity times come in UTC; this turns one into a local-time date value, the same
// conversion Utilities.UTCTimeToLocalTime makes.
com::Variant local_date(const core::SystemTime& utc) {
    return com::Variant::date(core::to_local(core::from_utc(utc)));
}

// ------------------------------------------------------------ PrivateKey

class PrivateKeyObject : public com::Dispatch<PrivateKeyObject> {
public:
    // A copy of the KeyInfo made by Certificate.PrivateKey; each member below reads one of its
    // fields, except KeySpec, which is fixed.
    KeyInfo k;
    Result ContainerName(Args&) { return k.container_name; }
    Result UniqueContainerName(Args&) { return k.unique_container_name; }
    Result ProviderName(Args&) { return k.provider_name; }
    Result ProviderType(Args&) { return k.provider_type; }
    Result KeySpec(Args&) { return int32_t(2); }  // signature key
    Result IsAccessible(Args&) { return k.accessible; }
    Result IsProtected(Args&) { return k.is_protected; }
    Result IsExportable(Args&) { return k.exportable; }
    Result IsRemovable(Args&) { return k.removable; }
    Result IsMachineKeyset(Args&) { return k.machine_keyset; }
    Result IsHardwareDevice(Args&) { return k.hardware_device; }
    // The members listed as getters are read as properties and the Is* ones are called as methods;
    // none of them reads anything from Args.
    static std::span<const com::Member<PrivateKeyObject>> com_members() {
        using P = PrivateKeyObject;
        static const com::Member<P> m[] = {
            com::getter("ContainerName", &P::ContainerName),
            com::getter("UniqueContainerName", &P::UniqueContainerName),
            com::getter("ProviderName", &P::ProviderName),
            com::getter("ProviderType", &P::ProviderType),
            com::getter("KeySpec", &P::KeySpec),
            com::method("IsAccessible", &P::IsAccessible),
            com::method("IsProtected", &P::IsProtected),
            com::method("IsExportable", &P::IsExportable),
            com::method("IsRemovable", &P::IsRemovable),
            com::method("IsMachineKeyset", &P::IsMachineKeyset),
            com::method("IsHardwareDevice", &P::IsHardwareDevice),
        };
        return m;
    }
};

// ----------------------------------------------------------- Certificate

class CertificateObject : public com::Dispatch<CertificateObject> {
public:
    // The wrapped certificate, set by certificate_object right after the object is made.
    CertificatePtr c;
    Result HasPrivateKey(Args&) { return c->has_private_key(); }
    // Builds a fresh PrivateKeyObject from key_info on each read; a certificate without a private
    // key gives NTE_BAD_KEYSET instead of an object.
    Result PrivateKey(Args&) {
        auto k = c->key_info();
        if (!k) return Result::fail(NTE_BAD_KEYSET, "Keyset does not exist");
        auto o = com::make_object<PrivateKeyObject>();
        o->k = *k;
        return com::ObjectRef(o);
    }
    Result GetInfo(Args& a) {
        // Only type numbers 0 to 7 are cast to InfoType; for example, 8 or -1 fails with
        // E_INVALIDARG before Certificate::info is reached.
        const int32_t t = a.int32(0);
        if (t < 0 || t > 7) return Result::fail(com::E_INVALIDARG, "The parameter is incorrect.");
        return c->info(static_cast<InfoType>(t));
    }
    // Both validity dates are converted to local time here, unlike the dialog, which shows the
    // stored UTC day.
    Result ValidFromDate(Args&) { return local_date(c->valid_from()); }
    Result ValidToDate(Args&) { return local_date(c->valid_to()); }
    Result SubjectName(Args&) { return c->subject(); }
    Result IssuerName(Args&) { return c->issuer(); }
    Result SerialNumber(Args&) { return c->serial_number(); }
    Result Thumbprint(Args&) { return c->thumbprint(); }
    Result Version(Args&) { return c->version(); }
    Result Display(Args&) {
        show_certificate_dialog(c);
        return Result();
    }
    static std::span<const com::Member<CertificateObject>> com_members() {
        using C = CertificateObject;
        static const com::Member<C> m[] = {
            com::getter("Version", &C::Version),
            com::getter("SerialNumber", &C::SerialNumber),
            com::getter("SubjectName", &C::SubjectName),
            com::getter("IssuerName", &C::IssuerName),
            com::getter("ValidFromDate", &C::ValidFromDate),
            com::getter("ValidToDate", &C::ValidToDate),
            com::getter("Thumbprint", &C::Thumbprint),
            com::method("HasPrivateKey", &C::HasPrivateKey),
            com::method("GetInfo", &C::GetInfo, 1),
            com::method("Display", &C::Display),
            com::getter("PrivateKey", &C::PrivateKey),
        };
        return m;
    }
};

// ---------------------------------------------------------- Certificates

class CertificatesObject : public com::Dispatch<CertificatesObject> {
public:
    // A copy of the store's list, made when Store.Certificates was read; Store.Close clears only
    // the store's own list.
    std::vector<CertificatePtr> items;
    Result Count(Args&) { return static_cast<int32_t>(items.size()); }
    Result Item(Args& a) {
        // Indexes are 1-based: Item(1) gives items[0] and Item(Count) gives the last item. Zero,
        // negative numbers and anything past Count fail with E_INVALIDARG, so an empty collection
        // rejects every index.
        const int32_t i = a.int32(0);
        if (i < 1 || static_cast<size_t>(i) > items.size())
            return Result::fail(com::E_INVALIDARG, "The parameter is incorrect.");
        // Each call wraps the certificate in a new Certificate object, so two reads of the same
        // index give distinct objects over one certificate.
        return certificate_object(items[static_cast<size_t>(i) - 1]);
    }
    static std::span<const com::Member<CertificatesObject>> com_members() {
        using C = CertificatesObject;
        static const com::Member<C> m[] = {
            com::getter("Item", &C::Item, 1),
            com::getter("Count", &C::Count),
        };
        return m;
    }
};

// ---------------------------------------------------------------- Store

class StoreObject : public com::Dispatch<StoreObject> {
public:
    // Set only by a successful Open and cleared by Close; Certificates and Unreadable fail with
    // CAPICOM_E_STORE_NOT_OPENED while it is false.
    bool open = false;
    std::vector<CertificatePtr> items;
    // The store's files that gave no certificate, filled by read_store during Open and reported by
    // Unreadable.
    std::vector<UnreadableFile> unreadable;

    Result Open(Args& a) {
        // Missing arguments default to location 2 and store name "My", and any other location
        // fails with E_NOTIMPL before the store is read. Only the first two arguments are read.
        const int32_t location = a.size() > 0 ? a.int32(0) : 2;
        const std::string name = a.size() > 1 ? a.text(1) : "My";
        if (location != 2)
            return Result::fail(com::E_NOTIMPL, "Only the current user's stores can be opened on this system.");
        std::string error;
        auto certs = read_store(name, &error, &unreadable);
        // On failure, read_store's error text becomes the description, and the earlier items and
        // open flag stay as they were.
        if (!certs) return Result::fail(com::E_INVALIDARG, error);
        items = std::move(*certs);
        open = true;
        return Result();
    }
    Result Certificates(Args&) {
        if (!open) return Result::fail(CAPICOM_E_STORE_NOT_OPENED, "The store has not been opened.");
        auto o = com::make_object<CertificatesObject>();
        // The vector is copied, so each read of Certificates makes a separate collection.
        o->items = items;
        return com::ObjectRef(o);
    }
    Result Unreadable(Args&) {
        if (!open) return Result::fail(CAPICOM_E_STORE_NOT_OPENED, "The store has not been opened.");
        std::string text;
        // One "file: cause" line per unreadable file, each ending in a newline; an open store with
        // no such files gives an empty string.
        for (const auto& u : unreadable) text += u.file + ": " + u.cause + "\n";
        return text;
    }
    // Close needs no prior Open and resets everything Open set, so Open may be called again
    // afterwards.
    Result Close(Args&) {
        open = false;
        items.clear();
        unreadable.clear();
        return Result();
    }
    static std::span<const com::Member<StoreObject>> com_members() {
        using S = StoreObject;
        static const com::Member<S> m[] = {
            com::getter("Certificates", &S::Certificates),
            com::getter("Unreadable", &S::Unreadable),
            com::method("Open", &S::Open, 0, 3),
            com::method("Close", &S::Close),
        };
        return m;
    }
};

// --------------------------------------------------------------- Signer

class SignerObject : public com::Dispatch<SignerObject> {
public:
    // The object most recently put as Certificate, already checked to be a Certificate object; it
    // stays empty until one is assigned.
    com::ObjectRef certificate;
    // The chain option used when Options is never set; Sign casts this integer straight to
    // ChainOption.
    int32_t options = static_cast<int32_t>(ChainOption::ExceptRoot);

    Result GetCertificate(Args&) {
        if (!certificate) return Result::fail(CAPICOM_E_SIGNER_NOT_INITIALIZED, "The signer has no certificate.");
        return certificate;
    }
    Result PutCertificate(Args& a) {
        // The value of a property put is the last argument, hence a.size() - 1. certificate_of
        // gives nullptr for anything not made by certificate_object, and such objects are
        // rejected.
        com::ObjectRef o = a.object(a.size() - 1);
        if (!certificate_of(o)) return Result::fail(com::E_INVALIDARG, "The object is no certificate.");
        certificate = o;
        return Result();
    }
    Result GetOptions(Args&) { return options; }
    Result PutOptions(Args& a) {
        const int32_t v = a.int32(a.size() - 1);
        // Only 0, 1 and 2 are accepted, the three ChainOption values Sign depends on after its
        // cast; for example, 3 fails and the previous option stays.
        if (v < 0 || v > 2) return Result::fail(com::E_INVALIDARG, "The parameter is incorrect.");
        options = v;
        return Result();
    }
    static std::span<const com::Member<SignerObject>> com_members() {
        using S = SignerObject;
        static const com::Member<S> m[] = {
            com::property("Certificate", &S::GetCertificate, &S::PutCertificate),
            com::property("Options", &S::GetOptions, &S::PutOptions),
        };
        return m;
    }
};

// ----------------------------------------------------------- SignedData

class SignedDataObject : public com::Dispatch<SignedDataObject> {
public:
    Bytes content;
    // Tells content set to zero bytes apart from no content at all: PutContent with an empty value
    // still allows Sign.
    bool has_content = false;

    Result GetContent(Args&) {
        if (!has_content) return Result::fail(CAPICOM_E_SIGN_NOT_INITIALIZED, "The content has not been set.");
        return content;
    }
    Result PutContent(Args& a) {
        content = a.bytes(a.size() - 1);
        has_content = true;
        return Result();
    }
    // Sign(signer, detached, encoding)
    Result Sign(Args& a) {
        if (!has_content) return Result::fail(CAPICOM_E_SIGN_NOT_INITIALIZED, "The content has not been set.");
        // The first argument must be a SignerObject made here. Any other object, a Certificate
        // included, fails as an uninitialised signer, and so does a signer whose Certificate was
        // never set.
        com::ObjectRef signer = a.object(0);
        auto* s = dynamic_cast<SignerObject*>(signer.get());
        if (!s || !s->certificate)
            return Result::fail(CAPICOM_E_SIGNER_NOT_INITIALIZED, "The signer has no certificate.");
        // Missing or empty optional arguments default to an attached signature (detached false)
        // and to encoding 0.
        const bool detached = a.size() > 1 && !a[1].is_empty() ? a.boolean(1) : false;
        const int32_t encoding = a.size() > 2 && !a[2].is_empty() ? a.int32(2) : 0;
        CertificatePtr c = certificate_of(s->certificate);
        // Checked before signing so that a missing key maps to its own error code;
        // Certificate::sign also checks that the key matches the certificate, and a failure there
        // becomes E_FAIL.
        if (!c->has_private_key())
            return Result::fail(CAPICOM_E_PRIVATE_KEY_NOT_INITIALIZED, "The certificate has no private key.");
        std::string error;
        auto der = c->sign(content, detached, static_cast<ChainOption>(s->options), &error);
        if (!der) return Result::fail(com::E_FAIL, error);
        // Encoding 1 returns the raw DER bytes; every other value, not just 0, returns Base64
        // text.
        if (encoding == 1) return *der;
        return base64(*der);
    }
    // Base64 with a CRLF after each 64 output characters (16 groups of three bytes) and a CRLF at
    // the end. Example: the single byte 0x4D gives the group 0x4D0000, whose six-bit indexes are
    // 19 and 16, so the result is "TQ==" plus CRLF. Empty input gives just CRLF.
    static std::string base64(const Bytes& b) {
        static const char t[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        size_t i = 0;
        for (; i + 2 < b.size(); i += 3) {
            const uint32_t v = (uint32_t(b[i]) << 16) | (uint32_t(b[i + 1]) << 8) | b[i + 2];
            out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], t[v & 63]};
            if ((i / 3 + 1) % 16 == 0) out += "\r\n";
        }
        // One or two bytes remain: they are padded with zero bits, and each missing character is
        // written as '='. Two bytes give one '=', one byte gives two.
        if (i < b.size()) {
            uint32_t v = uint32_t(b[i]) << 16;
            if (i + 1 < b.size()) v |= uint32_t(b[i + 1]) << 8;
            out += {t[v >> 18], t[(v >> 12) & 63], i + 1 < b.size() ? t[(v >> 6) & 63] : '=', '='};
        }
        return out + "\r\n";
    }
    static std::span<const com::Member<SignedDataObject>> com_members() {
        using S = SignedDataObject;
        static const com::Member<S> m[] = {
            com::property("Content", &S::GetContent, &S::PutContent),
            com::method("Sign", &S::Sign, 1, 3),
        };
        return m;
    }
};

// ------------------------------------------------------------ Utilities

class UtilitiesObject : public com::Dispatch<UtilitiesObject> {
public:
    // The hex comes from to_hex, in upper case.
    Result BinaryToHex(Args& a) { return to_hex(a.bytes(0)); }
    Result HexToBinary(Args& a) {
        const std::string h = a.text(0);
        // Odd lengths fail at once. Each pair of digits becomes one byte, high digit first, in
        // either letter case, so "0a1F" gives 0x0A, 0x1F and an empty string gives no bytes. Any
        // other character fails the whole call.
        if (h.size() % 2) return Result::fail(com::E_INVALIDARG, "The parameter is incorrect.");
        Bytes out;
        for (size_t i = 0; i < h.size(); i += 2) {
            auto digit = [](char c) -> int {
                if (c >= '0' && c <= '9') return c - '0';
                if (c >= 'a' && c <= 'f') return c - 'a' + 10;
                if (c >= 'A' && c <= 'F') return c - 'A' + 10;
                return -1;
            };
            const int hi = digit(h[i]), lo = digit(h[i + 1]);
            if (hi < 0 || lo < 0) return Result::fail(com::E_INVALIDARG, "The parameter is incorrect.");
            out.push_back(static_cast<uint8_t>(hi * 16 + lo));
        }
        return out;
    }
    Result LocalTimeToUTCTime(Args& a) {
        // Both conversions read an OLE date, pass it through the platform's system time and return
        // an OLE date; they differ only in direction, from_local/to_utc here and from_utc/to_local
        // below.
        const core::SystemTime local = com::from_ole_date(a.date(0));
        return com::Variant::date(core::to_utc(core::from_local(local)));
    }
    Result UTCTimeToLocalTime(Args& a) {
        const core::SystemTime utc = com::from_ole_date(a.date(0));
        return com::Variant::date(core::to_local(core::from_utc(utc)));
    }
    static std::span<const com::Member<UtilitiesObject>> com_members() {
        using U = UtilitiesObject;
        static const com::Member<U> m[] = {
            com::method("BinaryToHex", &U::BinaryToHex, 1),
            com::method("HexToBinary", &U::HexToBinary, 1),
            com::method("LocalTimeToUTCTime", &U::LocalTimeToUTCTime, 1),
            com::method("UTCTimeToLocalTime", &U::UTCTimeToLocalTime, 1),
        };
        return m;
    }
};

}  // namespace

// Wraps a certificate as the Certificate object scripts see; certificate_of reverses this.
com::ObjectRef certificate_object(CertificatePtr c) {
    auto o = com::make_object<CertificateObject>();
    o->c = std::move(c);
    return com::ObjectRef(o);
}

CertificatePtr certificate_of(const com::ObjectRef& o) {
    // dynamic_cast recognises objects made by certificate_object; any other object gives nullptr.
    auto* c = dynamic_cast<CertificateObject*>(o.get());
    return c ? c->c : nullptr;
}

// The four creatable classes, each with its program ID, class ID and description; the Store's
// class ID is the shared kStoreClsid constant.
std::vector<com::ClassEntry> capicom_class_entries() {
    return {
        com::class_entry<StoreObject>("CAPICOM.Store", kStoreClsid, {}, "CAPICOM Store"),
        com::class_entry<SignerObject>("CAPICOM.Signer", "{60A9863A-11FD-4080-850E-A8E184FC3A3C}", {},
                                       "CAPICOM Signer"),
        com::class_entry<SignedDataObject>("CAPICOM.SignedData", "{94AFFFCC-6C05-4814-B123-A941105AA77F}", {},
                                           "CAPICOM SignedData"),
        com::class_entry<UtilitiesObject>("CAPICOM.Utilities", "{22A85CE1-F011-4231-B9E4-7E7A0438F71B}", {},
                                          "CAPICOM Utilities"),
    };
}

}  // namespace platform::certstore
