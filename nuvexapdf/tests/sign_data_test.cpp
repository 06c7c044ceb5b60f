// The detached signature through the certificate store, and the engine's
// signing hand-over on the real libraries.
#include <ctime>

#include <openssl/pkcs7.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include "nuvexapdf/tests/sign_test.h"
#include "platform/core/core.h"
#include "shared/common/myuser.h"

namespace nuvexapdf_tests {
namespace {

namespace com = platform::com;

using SignDataTest = SignTest;

std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

TEST_F(SignDataTest, CertificateIsFoundByItsExactContainer) {
    const std::string dsa = add_certificate("Ivan", "ivan@example.org", true);
    const std::string rsa = add_certificate("Judy", "judy@example.org");
    // An RSA key kept for signing only (key type 2) signs as well.
    const std::string signing_only = add_signing_only_certificate("Kurt");
    struct Case {
        std::string container;
        const char* signer;  // "" = nothing signed
    } cases[] = {{rsa, "Judy"}, {signing_only, "Kurt"}, {upper(rsa), ""}, {dsa, ""}, {"", ""}};
    for (const auto& c : cases) {
        bo::reset_state_for_tests();
        bo::kept_container = c.container;
        // Nothing kept, nothing chosen: nobody sees a window offscreen, so
        // none is shown; on a screen it is, and is closed without a choice.
        if (c.container.empty()) choose("");
        close_certificate_window_when_shown();
        const std::string hex = bo::sign_data("some text");
        const bool signs = *c.signer != '\0';
        EXPECT_EQ(window_shown_, c.container.empty() && !on_no_screen() ? 1 : 0);
        EXPECT_EQ(!hex.empty(), signs) << c.container;
        EXPECT_EQ(bo::sign_failure.empty(), signs) << bo::sign_failure;
        EXPECT_EQ(bo::sig_hex_length, static_cast<int32_t>(hex.size()));
        if (signs) {
            EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
        }
        EXPECT_EQ(bo::signer_name, c.signer);
    }
    // A whole file signed with the key kept for signing only.
    bo::reset_state_for_tests();
    choose(signing_only);
    const std::string pdf = put_pdf("signing-only.pdf", pdftest::cairo_pdf(1));
    ASSERT_TRUE(sign_in_place(pdf));
    const Verdict v = verdict(pdf);
    EXPECT_NE(v.pdfsig.find("Signature is Valid."), std::string::npos) << v.pdfsig;
    EXPECT_EQ(v.cms_status, 0) << v.cms_out;
    // The container comes from the user's settings, else the machine's.
    bo::reset_state_for_tests();
    choose("");
    ASSERT_TRUE(regi::reg_write_string(kMachine + "UniqueContainerName", rsa));
    EXPECT_FALSE(bo::sign_data("x").empty());
    EXPECT_EQ(bo::kept_container, rsa);
}

TEST_F(SignDataTest, EmptyTextRefreshesTheSignerAndTheUserList) {
    choose(add_certificate("Mallory Example", "Mallory@Example.org"));
    const std::string me = platform::core::user_name();
    // The owner is the user this process runs as: the address is recorded.
    bo::run_user = " " + me + " ";
    EXPECT_EQ(bo::sign_data(""), "");
    EXPECT_EQ(bo::sig_hex_length, 0);
    EXPECT_EQ(bo::signer_name, "Mallory Example");
    EXPECT_EQ(bo::signer_email, "mallory@example.org");  // recorded: trimmed and lower-cased
    EXPECT_EQ(bo::signer_location, "Mallory Example");
    std::string user = me;
    EXPECT_EQ(myuser::get_user_mail(user), "mallory@example.org");
    // Another user's address is not replaced by the certificate's.
    bo::reset_state_for_tests();
    bo::run_user = "someone-else";
    bo::sign_data("");
    std::string other = "someone-else";
    EXPECT_EQ(myuser::get_user_mail(other), "");
    EXPECT_EQ(bo::signer_email, "Mallory@Example.org");
}

TEST_F(SignDataTest, PendingBytesAreSignedOnce) {
    choose(add_certificate("Niaj"));
    bo::pending_bytes = {'%', 'P', 'D', 'F', '-'};
    const std::string first = bo::sign_data("ignored");
    EXPECT_EQ(bo::pending_bytes, Bytes{0});
    const std::string second = bo::sign_data("ignored");
    const auto verify = [&](const std::string& hex, const std::string& content) {
        Bytes der;
        for (size_t i = 0; i + 1 < hex.size(); i += 2) der.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        const auto dir = machine_folder();
        pdftest::write_file(dir / "s.der", der);
        pdftest::write_file(dir / "c.bin", Bytes(content.begin(), content.end()));
        pdftest::write_file(dir / "ca.pem", Bytes(ca_pem_.begin(), ca_pem_.end()));
        int status = 0;
        run_tool("openssl cms -verify -binary -inform DER -purpose any -out /dev/null -in " + quoted((dir / "s.der").string()) +
                     " -content " + quoted((dir / "c.bin").string()) + " -CAfile " + quoted((dir / "ca.pem").string()) +
                     at_made_time(),
                 &status);
        return status == 0;
    };
    EXPECT_TRUE(verify(first, "%PDF-"));
    EXPECT_FALSE(verify(first, "ignored"));
    EXPECT_TRUE(verify(second, "ignored"));
    EXPECT_EQ(first.size(), second.size());
    // Through the class: sign(was).
    auto e = com::make_object<nuvexapdf::edit>();
    EXPECT_TRUE(verify(e.call("sign", {"via com"}).value.str(), "via com"));
}

TEST_F(SignDataTest, SignatureIsSha256OfTheContentAtThePlatformClocksTime) {
    choose(add_certificate("Quentin"));
    const int64_t when = 1773500966;  // 14.03.2026 15:09:26 UTC
    fake_clock.set_now(when * 1000);
    const Bytes content = {'%', 'P', 'D', 'F', '-', '1', '.', '7', ' ', 'k', 'n', 'o', 'w', 'n'};
    bo::pending_bytes = content;
    const std::string hex = bo::sign_data("not these");
    ASSERT_FALSE(hex.empty());
    Bytes der;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        der.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));

    const unsigned char* p = der.data();
    std::unique_ptr<PKCS7, decltype(&PKCS7_free)> p7(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())),
                                                      PKCS7_free);
    ASSERT_TRUE(p7);
    ASSERT_TRUE(PKCS7_type_is_signed(p7.get()));
    EXPECT_TRUE(PKCS7_get_detached(p7.get()));
    STACK_OF(PKCS7_SIGNER_INFO)* infos = PKCS7_get_signer_info(p7.get());
    ASSERT_EQ(sk_PKCS7_SIGNER_INFO_num(infos), 1);
    PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(infos, 0);
    // The digest algorithm.
    X509_ALGOR* digest_algorithm = nullptr;
    PKCS7_SIGNER_INFO_get0_algs(si, nullptr, &digest_algorithm, nullptr);
    ASSERT_TRUE(digest_algorithm);
    const ASN1_OBJECT* algorithm = nullptr;
    X509_ALGOR_get0(&algorithm, nullptr, nullptr, digest_algorithm);
    EXPECT_EQ(OBJ_obj2nid(algorithm), NID_sha256);
    // The message digest: SHA-256 of the content.
    ASN1_OCTET_STRING* digest = PKCS7_digest_from_attributes(PKCS7_get_signed_attributes(si));
    ASSERT_TRUE(digest);
    Bytes expected(SHA256_DIGEST_LENGTH);
    SHA256(content.data(), content.size(), expected.data());
    EXPECT_EQ(Bytes(digest->data, digest->data + digest->length), expected);
    // The signing time: the platform clock's.
    ASN1_TYPE* signing_time = PKCS7_get_signed_attribute(si, NID_pkcs9_signingTime);
    ASSERT_TRUE(signing_time && signing_time->type == V_ASN1_UTCTIME);
    std::tm tm{};
    ASSERT_EQ(ASN1_TIME_to_tm(signing_time->value.utctime, &tm), 1);
    EXPECT_EQ(timegm(&tm), when);
}

TEST_F(SignDataTest, StoreThatCannotBeOpenedGivesItsErrorText) {
    choose(add_certificate("Olivia"));
    ASSERT_EQ(com::unregister_class(platform::certstore::capicom_class_entries()[0]), com::S_OK);
    const std::string result = bo::sign_data("text");
    EXPECT_FALSE(result.empty());
    EXPECT_NE(result.find_first_not_of("0123456789abcdef"), std::string::npos) << result;
    EXPECT_EQ(bo::sig_hex_length, 0);
}

using EngineSigningTest = SignTest;

TEST_F(EngineSigningTest, EngineWithDigisignSignsInPlace) {
    // With no certificate chosen the PDF stays as the engine made it, and
    // offscreen no window waits for a choice (the engine's signing library
    // keeps a chosen container for the process's life, so this comes first).
    close_certificate_window_when_shown();
    const std::string plain = engine_pdf("engine-unsigned.pdf", "", true);
    EXPECT_EQ(window_shown_ == 0, on_no_screen());
    EXPECT_EQ(logged("no certificate is chosen and nobody is there to choose one - nothing is signed"), on_no_screen());
    EXPECT_NE(run_tool("pdfsig " + quoted(host_path(plain))).find("does not contain any signatures"), std::string::npos);
    EXPECT_NE(encryption(plain).find("R = 2"), std::string::npos);
    int status = 0;
    run_tool("qpdf --check " + quoted(host_path(plain)), &status);
    EXPECT_EQ(WEXITSTATUS(status), 0);

    choose(add_certificate("Peggy", "peggy@example.org"));
    const std::string pdf = engine_pdf("engine-signed.pdf", "", true);
    const Verdict v = verdict(pdf);
    EXPECT_NE(v.pdfsig.find("Signature is Valid."), std::string::npos) << v.pdfsig;
    EXPECT_EQ(v.cms_status, 0) << v.cms_out;
    EXPECT_TRUE(v.qpdf_status == 0 || v.qpdf_status == 3);
    EXPECT_NE(encryption(pdf).find("R = 2"), std::string::npos);  // still encrypted as the engine made it
}

}  // namespace
}  // namespace nuvexapdf_tests
