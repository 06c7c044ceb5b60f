/*
 * Tests of the certificate store, each on the fixture's fresh machine, so the store starts empty
 * and entry counts can be checked after every step. Certificates come from cs::create_certificate,
 * from the openssl tool, or from self_signed below. The tests add them to "My", read them back
 * with cs::read_store, and check key info, file modes, PKCS#12 contents, detached signatures and
 * what the winhost tool prints. The openssl tool checks results from outside the store, and
 * listed_rows turns `winhost cert list` output into rows to compare.
 */
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

#include "platform/certstore/tests/cert_test.h"
#include "platform/certstore/tests/name_rows.h"

namespace certstore_tests {
namespace {

namespace fs = std::filesystem;
using StoreTest = platform::testing::MachineTest;

// The rows of `winhost cert list`: one a line, its fields split at tabs
// (position, subject, issuer, valid to, container name or "-").
using ListedRow = std::vector<std::string>;
// Splits the text at '\n' into rows, and each row at tabs that lie before that row's line end. A
// final line without '\n' still gives a row, and a trailing '\n' adds no empty row. For example,
// "1\tA\n2\tB\n" gives {{"1","A"},{"2","B"}}, and "" gives no rows.
std::vector<ListedRow> listed_rows(const std::string& out) {
    std::vector<ListedRow> rows;
    size_t at = 0;
    while (at < out.size()) {
        // With no newline left, find returns npos and min clips it to the text's end, so the last
        // line runs to the end.
        const size_t end = std::min(out.find('\n', at), out.size());
        ListedRow row;
        for (size_t from = at;;) {
            const size_t tab = out.find('\t', from);
            // A tab at or past `end` belongs to a later line, so the row's last field is cut at
            // `end`.
            if (tab == std::string::npos || tab >= end) {
                row.push_back(out.substr(from, end - from));
                break;
            }
            row.push_back(out.substr(from, tab - from));
            from = tab + 1;
        }
        rows.push_back(std::move(row));
        // Steps past the newline; when `end` was the text's size this passes the size and ends the
        // loop.
        at = end + 1;
    }
    return rows;
}

// "yyyy-mm-dd" of a time.
std::string day_text(const platform::core::SystemTime& t) {
    // Sixteen bytes hold "yyyy-mm-dd" and its NUL for any four-digit year; snprintf cuts anything
    // longer rather than overflowing.
    char b[16];
    std::snprintf(b, sizeof b, "%04d-%02d-%02d", t.year, t.month, t.day);
    return b;
}

// A self-signed certificate (DER) named `name`, of `key`, valid to the
// second `expires` (Unix time) from a day before.
cs::Bytes self_signed(EVP_PKEY* key, const std::string& name, int64_t expires) {
    X509* x = X509_new();
    if (!x) return {};
    // Version value 2 means an X.509 v3 certificate.
    X509_set_version(x, 2);
    // The low 31 bits of the expiry make the serial. Every expiry the year test uses is below
    // 2^31, so each of its certificates gets a different, positive serial that fits a long.
    ASN1_INTEGER_set(X509_get_serialNumber(x), static_cast<long>(expires & 0x7fffffff));
    X509_NAME* subject = X509_get_subject_name(x);
    X509_NAME_add_entry_by_NID(subject, NID_commonName, MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
    // Issuer equals subject, so `key` signs its own certificate and its list row shows the name
    // twice.
    X509_set_issuer_name(x, subject);
    // Valid from 86400 seconds (one day) before the expiry.
    ASN1_TIME_set(X509_getm_notBefore(x), static_cast<time_t>(expires - 86400));
    ASN1_TIME_set(X509_getm_notAfter(x), static_cast<time_t>(expires));
    X509_set_pubkey(x, key);
    cs::Bytes der;
    // On a failed signature or encoding the bytes stay empty, and callers assert they are not.
    if (X509_sign(x, key, EVP_sha256()) > 0) {
        unsigned char* p = nullptr;
        // With `p` null, i2d_X509 allocates the buffer, which OPENSSL_free releases after the
        // copy.
        const int n = i2d_X509(x, &p);
        if (n > 0) der.assign(p, p + n);
        OPENSSL_free(p);
    }
    X509_free(x);
    return der;
}

// Gives only the permission bits. `st` is zeroed first, so a path stat cannot read gives 0 and
// fails the comparison.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

TEST_F(StoreTest, CreatedCertificateIsKeptOwnerOnlyWithItsKeyAndCa) {
    cs::Created made = add_certificate("Alice Smith", "alice@example.org");
    ASSERT_TRUE(made.certificate);
    auto certs = cs::read_store("my");  // store names are folder names, found in any case
    ASSERT_TRUE(certs);
    ASSERT_EQ(certs->size(), 1u);
    const auto& c = *certs->front();
    EXPECT_EQ(c.info(cs::InfoType::SubjectSimpleName), "Alice Smith");
    EXPECT_EQ(c.info(cs::InfoType::IssuerSimpleName), "Alice Smith Test CA");
    EXPECT_EQ(c.info(cs::InfoType::SubjectEmailName), "alice@example.org");
    EXPECT_EQ(c.info(cs::InfoType::SubjectDnsName), "Alice Smith");  // no DNS name: the common name
    EXPECT_EQ(c.thumbprint(), made.certificate->thumbprint());
    ASSERT_TRUE(c.has_private_key());
    const cs::KeyInfo k = *c.key_info();
    EXPECT_EQ(k.provider_type, cs::kProvRsaFull);
    EXPECT_EQ(k.unique_container_name, made.certificate->key_info()->unique_container_name);
    // The container name is 32 characters, all lowercase hex digits, as the next check finds.
    EXPECT_EQ(k.unique_container_name.size(), 32u);
    EXPECT_EQ(k.unique_container_name.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(c.ca_certificates().size(), 1u);

    // The store folder as the host sees it, through the fixture's host(), so std::filesystem can
    // look at it.
    const fs::path folder = host(*cs::store_folder("My"));
    // Both the store folder and the folder above it are for the owner only.
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(folder.parent_path()), 0700u);
    for (const auto& f : fs::directory_iterator(folder)) {
        // Each container file is readable and writable only by its owner.
        EXPECT_EQ(mode_of(f.path()), 0600u) << f.path();
        // A PKCS#12 container without a password.
        int status = 0;
        // `-passin pass:` gives an empty password, and `-nodes` prints the key unencrypted, so
        // "PRIVATE KEY" shows once the container opens without one.
        const std::string out = shell("openssl pkcs12 -in '" + f.path().string() + "' -passin pass: -nodes -info", &status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_NE(out.find("PRIVATE KEY"), std::string::npos);
    }
}

// The friendly name of the container's certificate bag, as OpenSSL reads
// it back (UTF-16 to UTF-8); "" when it has none.
std::string friendly_name(const cs::Bytes& container) {
    const unsigned char* p = container.data();
    // d2i_PKCS12 moves `p` forward; bytes it cannot parse give null and thus "".
    PKCS12* p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(container.size()));
    if (!p12) return "";
    std::string out;
    STACK_OF(PKCS7)* safes = PKCS12_unpack_authsafes(p12);
    // The `out.empty()` test in both loops stops at the first certificate bag that has a friendly
    // name.
    for (int i = 0; safes && i < sk_PKCS7_num(safes) && out.empty(); ++i) {
        // PKCS12_unpack_p7data gives null for a safe that is not plain data, such as a
        // password-encrypted one, so such safes are skipped.
        STACK_OF(PKCS12_SAFEBAG)* bags = PKCS12_unpack_p7data(sk_PKCS7_value(safes, i));
        for (int j = 0; bags && j < sk_PKCS12_SAFEBAG_num(bags) && out.empty(); ++j) {
            const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, j);
            // Key bags and others are passed over; only the certificate bag's name counts.
            if (PKCS12_SAFEBAG_get_nid(bag) != NID_certBag) continue;
            if (char* name = PKCS12_get_friendlyname(const_cast<PKCS12_SAFEBAG*>(bag))) {
                out = name;
                OPENSSL_free(name);
            }
        }
        // Frees each safe's bags before the next safe is unpacked.
        sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
    }
    sk_PKCS7_pop_free(safes, PKCS7_free);
    PKCS12_free(p12);
    return out;
}

TEST_F(StoreTest, ANameIsKeptWholeOrTheCertificateIsRefused) {
    // A certificate's name holds 1 to 64 characters of any script, counted
    // as characters whatever their UTF-8 length, on one line, and shows
    // something; its CA's name is cut to fit.
    const std::vector<NameRow> rows = certificate_name_rows();
    // Certificates pile up in "My" over the rows, so each stored one is found by thumbprint, not
    // by position.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        cs::CreateRequest request;
        request.name = r.name;
        std::string error;
        const cs::Created made = cs::create_certificate(request, &error);
        // An empty `ca` marks a refused name. No certificate may come back, and the error must
        // hold the row's text; for example, 65 'd's give "The name has 65 characters...".
        if (r.ca.empty()) {
            EXPECT_FALSE(made.certificate);
            EXPECT_NE(error.find(r.error), std::string::npos) << error;
            continue;
        }
        ASSERT_TRUE(made.certificate) << error;
        // The name comes back whole, while the CA name is cut: 64 'c's give a CA of 56 'c's plus "
        // Test CA".
        EXPECT_EQ(made.certificate->info(cs::InfoType::SubjectSimpleName), r.name);
        EXPECT_EQ(made.certificate->info(cs::InfoType::IssuerSimpleName), r.ca);
        // The subject is "CN=" followed by the whole name.
        EXPECT_EQ(made.certificate->subject(), "CN=" + r.name);
        // Stored and read back whole, its container labelled with the name.
        ASSERT_TRUE(cs::add_to_store("My", *made.certificate, &error)) << error;
        // Points into `certs`, which lives until the end of this row's pass.
        const cs::CertificatePtr* kept = nullptr;
        const auto certs = cs::read_store("My");
        for (const auto& c : *certs)
            if (c->thumbprint() == made.certificate->thumbprint()) kept = &c;
        ASSERT_TRUE(kept);
        EXPECT_EQ((*kept)->info(cs::InfoType::SubjectSimpleName), r.name);
        EXPECT_TRUE((*kept)->key_info());
        // Re-encoding the stored certificate must label its certificate bag with the same name
        // that OpenSSL reads back.
        EXPECT_EQ(friendly_name(cs::to_pkcs12(**kept)), r.name);
    }
}

TEST_F(StoreTest, WinhostMakesACertificateOnlyOfAName) {
    // What `winhost cert create` does with what stands in the name's place:
    // its exit code, part of what it says, and whether a certificate is
    // stored.
    namespace pt = platform::testing;
    const std::string winhost = pt::built_binary("winhost").string();
    const std::string usage = "usage: winhost cert create NAME";
    // One command line for winhost, the exit code it must give, text its output must contain, and
    // whether it adds a certificate.
    struct Row {
        std::vector<std::string> args;
        int exit_code;
        std::string says;
        bool stored;
    } rows[] = {
        {{"cert", "create", std::string(65, 'e')}, 1,
         "winhost cert: The name has 65 characters; a certificate's name holds at most 64.", false},
        {{"cert", "create", "   "}, 1, "winhost cert: The certificate needs a name; blanks alone show none.", false},
        {{"cert", "create", ""}, 1, "winhost cert: The certificate needs a name.", false},
        {{"cert", "create", "\xC0\xA0\xC0\xA0"}, 1,
         "winhost cert: The name is no UTF-8 text: byte 1 starts an overlong form.", false},
        {{"cert", "create", "Alice\nSmith"}, 1,
         "winhost cert: The name holds a line break (U+000A); a certificate's name is one line of characters that can "
         "be shown.",
         false},
        {{"cert", "create", "--help"}, 0, usage, false},
        {{"cert", "create", "-h"}, 0, usage, false},
        {{"cert", "--help"}, 0, usage, false},
        {{"cert", "create", "--email", "a@example.org"}, 2, usage, false},
        {{"cert", "create"}, 2, usage, false},
        {{"cert", "create", "Ali \xF0\x9F\x98\x80"}, 0, "", true},
        {{"cert", "create", std::string(64, 'e')}, 0, "", true},
    };
    // How many rows so far should have added a certificate.
    size_t stored = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(::testing::PrintToString(r.args));
        const auto out = pt::run_program(winhost, r.args);
        // Refused names end with 1, help and success with 0, and a missing name with 2, as the
        // rows give.
        EXPECT_EQ(out.exit_code, r.exit_code) << out.out;
        EXPECT_NE(out.out.find(r.says), std::string::npos) << out.out;
        // A bool adds 0 or 1.
        stored += r.stored;
        // Checked after every run, so a refused or usage row must leave the store as it was.
        ASSERT_EQ(cs::read_store("My")->size(), stored);
        if (!r.stored) continue;
        const auto list = pt::run_program(winhost, {"cert", "list"});
        const auto listed = listed_rows(list.out);
        ASSERT_EQ(listed.size(), stored) << list.out;
        // The newest entry lists last: its position equals the count, and its subject is the name
        // given as args[2]. After the emoji row this is "1"; after the 64 'e's it is "2".
        ASSERT_GE(listed.back().size(), 2u) << list.out;
        EXPECT_EQ(listed.back()[0], std::to_string(stored)) << list.out;
        EXPECT_EQ(listed.back()[1], r.args[2]) << list.out;
    }
}

TEST_F(StoreTest, FilesThatGiveNoCertificateAreNamedWithTheirCause) {
    add_certificate("Before");
    cs::Created kept = add_certificate("Kept");
    const std::string folder = *cs::store_folder("My");
    const fs::path dir = host(folder);
    const cs::Bytes whole = cs::to_pkcs12(*kept.certificate);
    ASSERT_FALSE(whole.empty());
    // The container's first half only.
    cs::Bytes cut(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2));
    cs::Bytes overwritten = whole;
    // Zeroes bytes 40 to 399; this needs a container longer than 400 bytes.
    std::fill(overwritten.begin() + 40, overwritten.begin() + 400, uint8_t{0});
    // A container another program locked with a password.
    int status = 0;
    const std::string d = machine_folder().string();
    // Makes locked.p12 with a password in the machine folder, outside the store, for the link and
    // copy rows to use.
    const std::string made = shell("cd '" + d + "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout k.pem -out c.pem "
                                   "-subj /CN=Locked -days 10 && openssl pkcs12 -export -inkey k.pem -in c.pem "
                                   "-passout pass:s3cret -out locked.p12", &status);
    ASSERT_EQ(status, 0) << made;
    // A file name inside the store folder, how to make it there, and the text its cause must start
    // with.
    struct Row {
        std::string file;
        std::function<void(const fs::path&)> make;
        std::string cause;
    } rows[] = {
        {"00010_CUT.p12", [&](const fs::path& p) { write_host(p, cut); },
         "it is damaged: it holds no certificate container that can be read (cut short or overwritten?)"},
        {"00011_ZEROS.p12", [&](const fs::path& p) { write_host(p, overwritten); }, "it is damaged"},
        {"00012_EMPTY.p12", [&](const fs::path& p) { write_host(p, cs::Bytes{}); }, "it is empty"},
        {"00013_FOLDER.p12", [](const fs::path& p) { fs::create_directory(p); }, "it is no file"},
        {"00014_LINK.p12", [&](const fs::path& p) { fs::create_symlink(machine_folder() / "locked.p12", p); },
         "it is a symbolic link"},
        {"00015_LOCKED.p12", [&](const fs::path& p) { fs::copy_file(machine_folder() / "locked.p12", p); },
         "it is locked with a password (a store file has none)"},
    };
    // Puts every bad file into the store folder next to the two good containers.
    for (const auto& r : rows) r.make(dir / r.file);

    std::vector<cs::UnreadableFile> unreadable;
    // No error text is asked for; files that give no certificate go to `unreadable`.
    const auto certs = cs::read_store("My", nullptr, &unreadable);
    ASSERT_TRUE(certs);
    // The readable ones all there, in order.
    ASSERT_EQ(certs->size(), 2u);
    EXPECT_EQ((*certs)[0]->info(cs::InfoType::SubjectSimpleName), "Before");
    EXPECT_EQ((*certs)[1]->info(cs::InfoType::SubjectSimpleName), "Kept");
    // One entry per row, and the next loop expects them in the rows' order.
    ASSERT_EQ(unreadable.size(), std::size(rows));
    for (size_t i = 0; i < unreadable.size(); ++i) {
        SCOPED_TRACE(rows[i].file);
        // The file is the store folder's name with the file name joined directly, so that name
        // already ends in a separator.
        EXPECT_EQ(unreadable[i].file, folder + rows[i].file);
        // rfind at 0 finds only a match at the start, so the cause must begin with the row's text.
        EXPECT_EQ(unreadable[i].cause.rfind(rows[i].cause, 0), 0u) << unreadable[i].cause;
    }

    // winhost's list names them beside the certificates it lists.
    const auto out = platform::testing::run_program(platform::testing::built_binary("winhost").string(),
                                                    {"cert", "list"});
    EXPECT_EQ(out.exit_code, 0);
    // "Kept" lists second: positions count only certificates, not the bad files.
    EXPECT_NE(out.out.find("2\tKept\t"), std::string::npos) << out.out;
    EXPECT_NE(out.out.find("winhost cert: " + folder + "00012_EMPTY.p12 gives no certificate: it is empty"),
              std::string::npos)
        << out.out;
}

TEST_F(StoreTest, AKeyItsContainerKeepsForSigningOnlyHasProviderTypeTwo) {
    // Containers made by openssl, their key marked for signing only, for
    // key exchange, or not marked.
    const std::string d = machine_folder().string();
    int status = 0;
    // One key and certificate serve every row; only the export options change.
    std::string out = shell("cd '" + d + "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout k.pem -out c.pem "
                            "-subj /CN=Marked -days 10", &status);
    ASSERT_EQ(status, 0) << out;
    struct Row {
        const char* option;
        int32_t type;
        const char* password;
    } rows[] = {
        {"-keysig", cs::kProvRsaSig, ""},
        {"-keysig", cs::kProvRsaSig, "s3cret"},  // its key bag encrypted
        {"-keyex", cs::kProvRsaFull, ""},
        {"", cs::kProvRsaFull, ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.option) + " password " + r.password);
        // An empty option marks the key for neither use. An empty password gives "pass:", an empty
        // password.
        out = shell("cd '" + d + "' && openssl pkcs12 -export " + r.option + " -inkey k.pem -in c.pem -passout pass:" +
                        r.password + " -out m.p12",
                    &status);
        ASSERT_EQ(status, 0) << out;
        std::ifstream f(machine_folder() / "m.p12", std::ios::binary);
        const cs::Bytes data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        // Opened with the same password the export used.
        const cs::CertificatePtr c = cs::load_certificate(data, r.password);
        ASSERT_TRUE(c && c->key_info());
        // Only -keysig gives kProvRsaSig; -keyex and no mark give kProvRsaFull.
        EXPECT_EQ(c->key_info()->provider_type, r.type);
        // Kept so in the store.
        ASSERT_TRUE(cs::add_to_store("My", *c));
        const auto certs = *cs::read_store("My");
        ASSERT_EQ(certs.size(), 1u);
        EXPECT_EQ(certs[0]->key_info()->provider_type, r.type);
        EXPECT_EQ(certs[0]->key_info()->unique_container_name, c->key_info()->unique_container_name);
        // Empties the store after each row, so the next row again finds exactly one entry.
        for (const auto& e : fs::directory_iterator(host(*cs::store_folder("My")))) fs::remove(e.path());
    }
}

TEST_F(StoreTest, StoreNamesThatAreNoFolderNameAreRefused) {
    // An empty name, a parent reference, a path with backslashes, one with a slash, and a drive
    // name: each fails with a message.
    for (const char* bad : {"", "..", "My\\..\\Root", "a/b", "C:"}) {
        std::string error;
        EXPECT_FALSE(cs::read_store(bad, &error)) << bad;
        EXPECT_FALSE(error.empty());
    }
    // A valid store that has nothing in it reads as an empty list, not as a failure.
    auto empty = cs::read_store("Root");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST_F(StoreTest, DsaKeyHasProviderTypeThreeAndEntriesKeepTheirOrder) {
    add_certificate("First");
    // `true` asks for a DSA key.
    add_certificate("Second", "", true);
    cs::Created third = add_certificate("Third");
    // Adding a certificate again replaces it in its place.
    ASSERT_TRUE(cs::add_to_store("My", *third.certificate));
    auto certs = *cs::read_store("My");
    ASSERT_EQ(certs.size(), 3u);
    EXPECT_EQ(certs[0]->info(cs::InfoType::SubjectSimpleName), "First");
    EXPECT_EQ(certs[1]->info(cs::InfoType::SubjectSimpleName), "Second");
    // The DSA key's provider type.
    EXPECT_EQ(certs[1]->key_info()->provider_type, cs::kProvDss);
    EXPECT_EQ(certs[2]->info(cs::InfoType::SubjectSimpleName), "Third");
}

TEST_F(StoreTest, DetachedSignatureVerifiesWithTheChainAndHasOneLength) {
    cs::Created made = add_certificate("Signer", "s@example.org");
    const auto& c = *made.certificate;
    const fs::path dir = machine_folder();
    write_host(dir / "ca.pem", made.ca_pem);
    const cs::Bytes small{'a', 'b', 'c'};
    cs::Bytes large(100000, 'x');
    auto s1 = c.sign(small, true, cs::ChainOption::WholeChain);
    auto s2 = c.sign(large, true, cs::ChainOption::WholeChain);
    ASSERT_TRUE(s1 && s2);
    // A 3-byte and a 100000-byte content give signatures of the same size, so the content is not
    // inside the signature.
    EXPECT_EQ(s1->size(), s2->size());
    write_host(dir / "content", large);
    write_host(dir / "sig.der", *s2);
    int status = 0;
    // The content comes separately through -content; -CAfile gives the throw-away CA as the trust
    // anchor; -purpose any lets any key usage pass; at_now checks at the platform clock's time.
    std::string out = shell("openssl cms -verify -binary -inform DER -in '" + (dir / "sig.der").string() +
                                "' -content '" + (dir / "content").string() + "' -CAfile '" +
                                (dir / "ca.pem").string() + "' -purpose any -out /dev/null" + at_now(),
                            &status);
    EXPECT_EQ(status, 0) << out;
    // Tampered content fails.
    large[5] = 'y';
    write_host(dir / "content", large);
    shell("openssl cms -verify -binary -inform DER -in '" + (dir / "sig.der").string() + "' -content '" +
              (dir / "content").string() + "' -CAfile '" + (dir / "ca.pem").string() + "' -purpose any -out /dev/null" +
              at_now(),
          &status);
    EXPECT_NE(status, 0);
    // The chain options: whole chain 2 certificates, the certificate only 1,
    // all but the root 1 (the CA is the root).
    struct Case {
        cs::ChainOption option;
        // How many certificates the signature must carry for `option`.
        size_t certs;
    } cases[] = {{cs::ChainOption::WholeChain, 2}, {cs::ChainOption::EndEntityOnly, 1}, {cs::ChainOption::ExceptRoot, 1}};
    for (const auto& k : cases) {
        write_host(dir / "p7.der", *c.sign(small, true, k.option));
        // grep -c counts the printed certificates' "subject" lines.
        out = shell("openssl pkcs7 -inform DER -in '" + (dir / "p7.der").string() + "' -print_certs | grep -c '^subject'");
        // ExceptRoot leaves 1 because the CA is itself the root.
        EXPECT_EQ(std::stoul(out), k.certs) << static_cast<int>(k.option);
    }
}

TEST_F(StoreTest, CertificateWithoutKeyCannotSign) {
    cs::Created made = add_certificate("Keyed");
    // Loaded from the DER alone, the certificate has no key.
    cs::CertificatePtr alone = cs::load_certificate(made.certificate->der(), "");
    ASSERT_TRUE(alone);
    EXPECT_FALSE(alone->has_private_key());
    EXPECT_FALSE(alone->key_info());
    std::string error;
    // Signing without a key fails and explains why.
    EXPECT_FALSE(alone->sign({1, 2, 3}, true, cs::ChainOption::WholeChain, &error));
    EXPECT_FALSE(error.empty());
    // PEM is read too.
    const std::string pem = made.certificate->pem();
    EXPECT_TRUE(cs::load_certificate(cs::Bytes(pem.begin(), pem.end()), ""));
    // Two bytes that are neither DER nor PEM give no certificate.
    EXPECT_FALSE(cs::load_certificate(cs::Bytes{'n', 'o'}, ""));
}

TEST_F(StoreTest, WinhostCreatesImportsAndListsCertificates) {
    namespace pt = platform::testing;
    const std::string winhost = pt::built_binary("winhost").string();
    const fs::path dir = machine_folder();
    auto r = pt::run_program(winhost, {"cert", "create", "Bob Jones", "--email", "bob@example.org",
                                       "--ca-out", (dir / "ca.pem").string()});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    // The first line winhost prints is the new key's container name.
    const std::string container = r.out.substr(0, r.out.find('\n'));
    EXPECT_EQ(container.size(), 32u);
    EXPECT_NE(shell("cat '" + (dir / "ca.pem").string() + "'").find("BEGIN CERTIFICATE"), std::string::npos);

    // A PKCS#12 file with a password, made by openssl; the password comes on
    // standard input and is used once.
    const std::string d = dir.string();
    int status = 0;
    // A key and certificate made by openssl, then packed in f.p12 with the password "s3cret".
    std::string out = shell("cd '" + d + "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout k.pem -out c.pem "
                            "-subj /CN=Imported -days 10 && openssl pkcs12 -export -inkey k.pem -in c.pem "
                            "-passout pass:s3cret -out f.p12", &status);
    ASSERT_EQ(status, 0) << out;
    // Set for winhost so its imports go into this machine's store.
    const std::string env = "NUVEXA_MACHINE='" + d + "' ";
    // A wrong password on standard input makes the import fail.
    out = shell("printf 'wrong\\n' | " + env + "'" + winhost + "' cert import '" + d + "/f.p12'", &status);
    EXPECT_NE(status, 0) << out;
    out = shell("printf 's3cret\\n' | " + env + "'" + winhost + "' cert import '" + d + "/f.p12'", &status);
    EXPECT_EQ(status, 0) << out;
    // A PEM certificate alone imports with no input and says it has no private key.
    out = shell(env + "'" + winhost + "' cert import '" + d + "/c.pem' </dev/null", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("no private key"), std::string::npos);

    r = pt::run_program(winhost, {"cert", "list"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    // Two certificates, each listed with the day it expires as the store
    // has it (made today by winhost, ten years on): the same certificate
    // imported alone keeps the entry with its key.
    auto stored = cs::read_store("My");
    ASSERT_TRUE(stored && stored->size() == 2u);
    const auto rows = listed_rows(r.out);
    ASSERT_EQ(rows.size(), 2u) << r.out;
    // The row's fields are position, subject, issuer, expiry day and container name.
    EXPECT_EQ(rows[0], (ListedRow{"1", "Bob Jones", "Bob Jones Test CA", day_text((*stored)[0]->valid_to()), container}));
    // "-" stands for no key. The entry must keep the key the PKCS#12 import brought, even after
    // the same certificate came alone.
    const std::string imported_key = (*stored)[1]->has_private_key() ? (*stored)[1]->key_info()->unique_container_name : "-";
    EXPECT_NE(imported_key, "-");
    EXPECT_EQ(rows[1], (ListedRow{"2", "Imported", "Imported", day_text((*stored)[1]->valid_to()), imported_key}));
}

// A certificate of the store for every day of a leap year as the day it
// expires, at the first second of its day (UTC) for one half and the last
// for the other: `winhost cert list` lists each with that day, whatever the
// host's time zone, and tells no row's field by a date.
TEST_F(StoreTest, WinhostListsTheDayACertificateExpiresForEveryDayOfAYear) {
    using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
    // One key signs all 366 certificates.
    KeyPtr key(EVP_RSA_gen(1024), EVP_PKEY_free);
    ASSERT_TRUE(key);
    const int month_days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int64_t first_day = 2082758400;  // 2036-01-01 00:00:00 UTC
    std::vector<ListedRow> expected;
    int n = 0;
    for (int month = 1; month <= 12; ++month) {
        for (int day = 1; day <= month_days[month - 1]; ++day, ++n) {
            const std::string name = "Day " + std::to_string(n + 1);
            // Odd n expires at 23:59:59 UTC and even n at 00:00:00 UTC. For n = 1 (January 2) this
            // gives 2082758400 + 86400 + 86399 = 2082931199.
            const int64_t expires = first_day + int64_t(n) * 86400 + (n % 2 ? 86399 : 0);
            const cs::Bytes der = self_signed(key.get(), name, expires);
            ASSERT_FALSE(der.empty()) << name;
            cs::CertificatePtr c = cs::load_certificate(der, "");
            ASSERT_TRUE(c) << name;
            ASSERT_TRUE(cs::add_to_store("My", *c)) << name;
            char date[16];
            std::snprintf(date, sizeof date, "2036-%02d-%02d", month, day);
            // Self-signed, so the issuer is the subject; no key, so the container is "-".
            expected.push_back({std::to_string(n + 1), name, name, date, "-"});
        }
    }
    ASSERT_EQ(expected.size(), 366u);
    const std::string winhost = platform::testing::built_binary("winhost").string();
    // NST3:30 is 3.5 hours behind UTC and IST-5:30 is 5.5 hours ahead. Read in local time,
    // 00:00:00 UTC on January 1 would fall on December 31, and 23:59:59 UTC on January 2 would
    // fall on January 3, so each list must still show the UTC day.
    for (const char* tz : {"NST3:30", "IST-5:30"}) {
        SCOPED_TRACE(tz);
        // Sets TZ for this pass, so winhost runs in that zone.
        platform::testing::ScopedEnvironment zone({{"TZ", std::string(tz)}});
        const auto r = platform::testing::run_program(winhost, {"cert", "list"});
        ASSERT_EQ(r.exit_code, 0) << r.out;
        EXPECT_EQ(listed_rows(r.out), expected);
    }
}

}  // namespace
}  // namespace certstore_tests
