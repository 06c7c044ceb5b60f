// Standard security handler: reading a document's security, its text form,
// password checks, new RC4 security and enciphering strings and streams.
#include <charconv>
#include <cstring>
#include <map>

#include <qpdf/QPDFCryptoProvider.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QUtil.hh>

#include "platform/pdfproc/internal.h"

namespace platform::pdfproc::detail {

// Compares every stored parameter of the handler. The key is not among the compared fields, so two
// Encryption values with equal entries count as the same even if their keys differ.
bool Encryption::same_parameters(const Encryption& o) const {
    return V == o.V && R == o.R && length_bytes == o.length_bytes && P == o.P && O == o.O &&
           U == o.U && OE == o.OE && UE == o.UE && Perms == o.Perms && id1 == o.id1 &&
           encrypt_metadata == o.encrypt_metadata && stream_cipher == o.stream_cipher &&
           string_cipher == o.string_cipher;
}

// A request for zero bytes returns an empty string without calling qpdf.
std::string random_bytes(size_t n) {
    std::string out(n, '\0');
    if (n) QUtil::initializeWithRandomBytes(reinterpret_cast<unsigned char*>(out.data()), n);
    return out;
}

// Writes two lower-case digits per byte, high nibble first; a byte of 0x3A becomes "3a".
std::string hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Rejects text of odd length or with any character outside the hex digits; both letter cases are
// accepted. Empty text gives an empty string, and "3A" gives the single byte 58.
std::optional<std::string> unhex(std::string_view text) {
    if (text.size() % 2) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 2);
    auto val = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < text.size(); i += 2) {
        int h = val(text[i]), l = val(text[i + 1]);
        if (h < 0 || l < 0) return std::nullopt;
        out += static_cast<char>(h * 16 + l);
    }
    return out;
}

namespace {

// Any qpdf method other than these three, including none, maps to Cipher::None.
Cipher cipher_of(QPDF::encryption_method_e m) {
    switch (m) {
    case QPDF::e_rc4: return Cipher::RC4;
    case QPDF::e_aes: return Cipher::AES128;
    case QPDF::e_aesv3: return Cipher::AES256;
    default: return Cipher::None;
    }
}

// These names are what the StmF and StrF fields of the text form hold.
const char* cipher_name(Cipher c) {
    switch (c) {
    case Cipher::RC4: return "RC4";
    case Cipher::AES128: return "AESV2";
    case Cipher::AES256: return "AESV3";
    default: return "None";
    }
}

// Tries each of the four ciphers in turn, so only an exact, case-sensitive name matches; any other
// name gives nullopt.
std::optional<Cipher> cipher_from_name(std::string_view n) {
    for (Cipher c : {Cipher::None, Cipher::RC4, Cipher::AES128, Cipher::AES256})
        if (n == cipher_name(c)) return c;
    return std::nullopt;
}

// The crypt filter method name of a cipher (/CF entries of V4 and V5).
const char* cfm_name(Cipher c) {
    switch (c) {
    case Cipher::RC4: return "/V2";
    case Cipher::AES128: return "/AESV2";
    case Cipher::AES256: return "/AESV3";
    default: return "/None";
    }
}

// A missing key or a value that is not a string gives an empty string.
std::string string_entry(QPDFObjectHandle dict, const char* key) {
    auto v = dict.getKey(key);
    return v.isString() ? v.getStringValue() : std::string();
}

// The whole view must be a number: "12x" and "" both give nullopt. from_chars accepts a leading
// '-' but not '+', so a negative P parses.
std::optional<int> to_int(std::string_view s) {
    int v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// The output has the same length as the input. Empty data still runs init and finalize and returns
// an empty string.
std::string rc4(std::string_view key, std::string_view data) {
    auto impl = QPDFCryptoProvider::getImpl();
    std::string out(data.size(), '\0');
    impl->RC4_init(reinterpret_cast<const unsigned char*>(key.data()), static_cast<int>(key.size()));
    if (!out.empty())
        impl->RC4_process(reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                          reinterpret_cast<unsigned char*>(out.data()));
    impl->RC4_finalize();
    return out;
}

// AES in CBC mode with a random IV in front and PKCS #7 padding.
std::string aes_cbc(std::string_view key, std::string_view data) {
    auto impl = QPDFCryptoProvider::getImpl();
    constexpr size_t B = QPDFCryptoImpl::rijndael_buf_size;
    std::string iv = random_bytes(B);
    std::string plain(data);
    // pad is always between 1 and B, so input that is already a multiple of B gains a full block.
    // With B of 16, 32 bytes of input get 16 bytes of value 16, giving 48 bytes of plaintext and
    // 64 bytes of output with the IV.
    size_t pad = B - plain.size() % B;
    plain.append(pad, static_cast<char>(pad));
    std::string out = iv;
    out.resize(B + plain.size());
    // The chaining block starts as a copy of the IV, which is also written in front of the output.
    unsigned char chain[B];
    std::memcpy(chain, iv.data(), B);
    impl->rijndael_init(true, reinterpret_cast<const unsigned char*>(key.data()), key.size(), true, chain);
    // Blocks are enciphered in order, each written just past the IV at the same offset it had in
    // plain.
    for (size_t off = 0; off < plain.size(); off += B)
        impl->rijndael_process(reinterpret_cast<unsigned char*>(plain.data() + off),
                               reinterpret_cast<unsigned char*>(out.data() + B + off));
    impl->rijndael_finalize();
    return out;
}

}  // namespace

// Gives nullopt for an unencrypted document, a missing /Encrypt dictionary, a filter other than
// /Standard, a key length outside 5 to 32 bytes, or an empty key.
std::optional<Encryption> encryption_of(QPDF& pdf) {
    int R = 0, P = 0, V = 0;
    QPDF::encryption_method_e stream_m, string_m, file_m;
    if (!pdf.isEncrypted(R, P, V, stream_m, string_m, file_m)) return std::nullopt;
    auto trailer = pdf.getTrailer();
    auto dict = trailer.getKey("/Encrypt");
    if (!dict.isDictionary()) return std::nullopt;
    auto filter = dict.getKey("/Filter");
    if (!filter.isName() || filter.getName() != "/Standard") return std::nullopt;
    Encryption e;
    e.V = V;
    e.R = R;
    e.P = P;
    auto length = dict.getKey("/Length");
    // /Length defaults to 40 bits. V 4 forces 128 bits and V 5 or more forces 256, whatever
    // /Length says; for example, V 2 with /Length 128 gives 16 bytes.
    int bits = length.isInteger() ? length.getIntValueAsInt() : 40;
    if (V >= 5) bits = 256;
    else if (V == 4) bits = 128;
    e.length_bytes = bits / 8;
    if (e.length_bytes < 5 || e.length_bytes > 32) return std::nullopt;
    e.O = string_entry(dict, "/O");
    e.U = string_entry(dict, "/U");
    e.OE = string_entry(dict, "/OE");
    e.UE = string_entry(dict, "/UE");
    e.Perms = string_entry(dict, "/Perms");
    auto em = dict.getKey("/EncryptMetadata");
    // Metadata counts as encrypted unless /EncryptMetadata is present and false.
    e.encrypt_metadata = !(em.isBool() && !em.getBoolValue());
    e.stream_cipher = cipher_of(stream_m);
    e.string_cipher = cipher_of(string_m);
    // Below V 4 there are no crypt filters, so both strings and streams use RC4.
    if (V < 4) e.stream_cipher = e.string_cipher = Cipher::RC4;
    auto id = trailer.getKey("/ID");
    // Only the first /ID string is kept; without one, id1 stays empty.
    if (id.isArray() && id.getArrayNItems() >= 1 && id.getArrayItem(0).isString())
        e.id1 = id.getArrayItem(0).getStringValue();
    e.key = pdf.getEncryptionKey();
    if (e.key.empty()) return std::nullopt;
    return e;
}

// Writes fields in a fixed order as Name=value joined by ';', with Length in bits and every binary
// entry in hex, for example "V=4;R=4;Length=128;...". The key is not written, so
// encryption_from_text never restores it.
std::string encryption_to_text(const Encryption& e) {
    std::string t;
    t += "V=" + std::to_string(e.V);
    t += ";R=" + std::to_string(e.R);
    t += ";Length=" + std::to_string(e.length_bytes * 8);
    t += ";P=" + std::to_string(e.P);
    t += ";EncryptMetadata=" + std::string(e.encrypt_metadata ? "1" : "0");
    t += ";StmF=" + std::string(cipher_name(e.stream_cipher));
    t += ";StrF=" + std::string(cipher_name(e.string_cipher));
    t += ";O=" + hex(e.O);
    t += ";U=" + hex(e.U);
    t += ";OE=" + hex(e.OE);
    t += ";UE=" + hex(e.UE);
    t += ";Perms=" + hex(e.Perms);
    t += ";ID=" + hex(e.id1);
    return t;
}

// Each ';'-separated part is split at its first '=' only, so a value may contain '='. A later
// duplicate name overwrites an earlier one, and a part without '=' (as in ";;") rejects the text.
// All thirteen fields must be present, but hex fields may be empty.
std::optional<Encryption> encryption_from_text(std::string_view text) {
    std::map<std::string, std::string> fields;
    while (!text.empty()) {
        size_t semi = text.find(';');
        std::string_view part = text.substr(0, semi);
        size_t eq = part.find('=');
        if (eq == std::string_view::npos) return std::nullopt;
        fields[std::string(part.substr(0, eq))] = std::string(part.substr(eq + 1));
        if (semi == std::string_view::npos) break;
        text.remove_prefix(semi + 1);
    }
    Encryption e;
    auto num = [&](const char* k) { return fields.count(k) ? to_int(fields[k]) : std::nullopt; };
    auto bin = [&](const char* k) { return fields.count(k) ? unhex(fields[k]) : std::nullopt; };
    auto V = num("V"), R = num("R"), L = num("Length"), P = num("P"), M = num("EncryptMetadata");
    auto O = bin("O"), U = bin("U"), OE = bin("OE"), UE = bin("UE"), Perms = bin("Perms"), ID = bin("ID");
    auto sf = fields.count("StmF") ? cipher_from_name(fields["StmF"]) : std::nullopt;
    auto tf = fields.count("StrF") ? cipher_from_name(fields["StrF"]) : std::nullopt;
    if (!V || !R || !L || !P || !M || !O || !U || !OE || !UE || !Perms || !ID || !sf || !tf)
        return std::nullopt;
    // Accepts only V 1 to 5, R 2 to 6, and a Length of 40 to 256 that is a whole number of bytes.
    if (*V < 1 || *V > 5 || *R < 2 || *R > 6 || *L < 40 || *L > 256 || *L % 8) return std::nullopt;
    e.V = *V;
    e.R = *R;
    e.length_bytes = *L / 8;
    e.P = *P;
    e.encrypt_metadata = *M != 0;
    e.stream_cipher = *sf;
    e.string_cipher = *tf;
    e.O = *O;
    e.U = *U;
    e.OE = *OE;
    e.UE = *UE;
    e.Perms = *Perms;
    e.id1 = *ID;
    return e;
}

// Gives the body lines of an /Encrypt dictionary, with binary strings as hex literals. /OE, /UE
// and /Perms are written only from V 5, and crypt filters only from V 4.
std::vector<std::string> encryption_entries(const Encryption& e) {
    auto str = [](const std::string& s) { return "<" + hex(s) + ">"; };
    std::vector<std::string> lines;
    lines.push_back("/Filter /Standard");
    lines.push_back("/V " + std::to_string(e.V));
    lines.push_back("/R " + std::to_string(e.R));
    lines.push_back("/Length " + std::to_string(e.length_bytes * 8));
    lines.push_back("/P " + std::to_string(e.P));
    lines.push_back("/O " + str(e.O));
    lines.push_back("/U " + str(e.U));
    if (e.V >= 5) {
        lines.push_back("/OE " + str(e.OE));
        lines.push_back("/UE " + str(e.UE));
        lines.push_back("/Perms " + str(e.Perms));
    }
    if (e.V >= 4) {
        // One crypt filter per cipher in use; /Identity for none.
        std::string cf;
        // A string cipher equal to the stream cipher reuses /StdCF. With AES128 for both, one
        // /StdCF with /CFM /AESV2 /Length 16 is defined, and /StmF and /StrF both name it.
        auto filter_name = [&](Cipher c) -> std::string {
            if (c == Cipher::None) return "/Identity";
            return c == e.stream_cipher ? "/StdCF" : "/StrCF";
        };
        auto define = [&](const char* name, Cipher c) {
            cf += std::string(" ") + name + " << /AuthEvent /DocOpen /CFM " + cfm_name(c) +
                  " /Length " + std::to_string(c == Cipher::AES256 ? 32 : 16) + " >>";
        };
        if (e.stream_cipher != Cipher::None) define("/StdCF", e.stream_cipher);
        if (e.string_cipher != Cipher::None && e.string_cipher != e.stream_cipher)
            define("/StrCF", e.string_cipher);
        lines.push_back("/CF <<" + cf + " >>");
        lines.push_back("/StmF " + filter_name(e.stream_cipher));
        lines.push_back("/StrF " + filter_name(e.string_cipher));
        // Only the false case is written, since an absent entry reads as true.
        if (!e.encrypt_metadata) lines.push_back("/EncryptMetadata false");
    }
    return lines;
}

// Builds a minimal document with a catalog, an empty page tree and these parameters, and lets qpdf
// open it with the password. Bit 1 of the level means the password to open matched and bit 2 the
// password for changes, so 3 means both. No match, an empty key, or any exception gives nullopt.
std::optional<PasswordMatch> check_password(const Encryption& e, std::string_view password) {
    // qpdf knows every revision of the handler: let it open a minimal
    // document that carries these parameters.
    std::string doc = "%PDF-1.7\n";
    // Each offset is taken just before its object is appended, so the xref entry points at its "N
    // 0 obj" line.
    std::vector<size_t> offsets;
    offsets.push_back(doc.size());
    doc += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
    offsets.push_back(doc.size());
    doc += "2 0 obj\n<< /Type /Pages /Kids [ ] /Count 0 >>\nendobj\n";
    offsets.push_back(doc.size());
    doc += "3 0 obj\n<<\n";
    for (const auto& l : encryption_entries(e)) doc += l + "\n";
    doc += ">>\nendobj\n";
    size_t xref = doc.size();
    doc += "xref\n0 4\n0000000000 65535 f \n";
    for (size_t off : offsets) {
        char entry[32];
        // Each entry is exactly 20 bytes: a 10-digit offset, a 5-digit generation, the type 'n',
        // and the spaces and newline between them.
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", off);
        doc += entry;
    }
    // Both /ID entries carry id1, the value the parameters were computed with.
    doc += "trailer\n<< /Size 4 /Root 1 0 R /Encrypt 3 0 R /ID [ <" + hex(e.id1) + "> <" + hex(e.id1) +
           "> ] >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    try {
        QPDF q;
        q.setSuppressWarnings(true);
        // With recovery off, a document that does not parse makes qpdf throw rather than rebuild
        // it, and the catch below turns that into nullopt.
        q.setAttemptRecovery(false);
        std::string pw(password);
        q.processMemoryFile("security check", doc.data(), doc.size(), pw.c_str());
        PasswordMatch m;
        if (q.userPasswordMatched()) m.level |= 1;
        if (q.ownerPasswordMatched()) m.level |= 2;
        m.key = q.getEncryptionKey();
        if (m.level == 0 || m.key.empty()) return std::nullopt;
        return m;
    } catch (...) {
        return std::nullopt;
    }
}

// Strong gives V 4, R 4, a 16-byte key and AES128; otherwise V 1, R 2, a 5-byte key and RC4. Any
// exception from qpdf, or an empty key, gives nullopt.
std::optional<Encryption> make_encryption(std::string_view owner_password,
                                          std::string_view user_password, bool strong,
                                          int32_t permissions, const std::string& id1) {
    Encryption e;
    e.V = strong ? 4 : 1;
    e.R = strong ? 4 : 2;
    e.length_bytes = strong ? 16 : 5;
    e.P = permissions;
    e.id1 = id1;
    e.encrypt_metadata = true;
    e.stream_cipher = e.string_cipher = strong ? Cipher::AES128 : Cipher::RC4;
    std::string user(user_password), owner(owner_password);
    try {
        QPDF::compute_encryption_O_U(user.c_str(), owner.c_str(), e.V, e.R, e.length_bytes, e.P, true,
                                     e.id1, e.O, e.U);
        // The V 5 entries (OE, UE and Perms) are left empty because neither choice above uses
        // them.
        QPDF::EncryptionData data(e.V, e.R, e.length_bytes, e.P, e.O, e.U, "", "", "", e.id1, true);
        e.key = QPDF::compute_encryption_key(user, data);
    } catch (...) {
        return std::nullopt;
    }
    if (e.key.empty()) return std::nullopt;
    return e;
}

// RC4 and AES128 use a per-object key derived from the file key, objnum and generation; the bool
// tells the derivation it is for AES. AES256 uses the file key as it is. Note that generation
// comes after the data.
std::string encipher(const Encryption& e, Cipher cipher, int objnum, std::string_view data, int generation) {
    switch (cipher) {
    case Cipher::None: return std::string(data);
    case Cipher::RC4:
        return rc4(QPDF::compute_data_key(e.key, objnum, generation, false, e.V, e.R), data);
    case Cipher::AES128:
        return aes_cbc(QPDF::compute_data_key(e.key, objnum, generation, true, e.V, e.R), data);
    case Cipher::AES256: return aes_cbc(e.key, data);
    }
    // Reached only by a Cipher value outside the four cases above, for which the data is returned
    // unchanged.
    return std::string(data);
}

}  // namespace platform::pdfproc::detail
