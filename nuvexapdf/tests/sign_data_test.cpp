// The detached signature through the certificate store, and the engine's
// signing hand-over on the real libraries.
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
    struct Case {
        std::string container;
        bool signs;
    } cases[] = {{rsa, true}, {upper(rsa), false}, {dsa, false}, {"", false}};
    for (const auto& c : cases) {
        bo::reset_state_for_tests();
        bo::kept_container = c.container;
        if (c.container.empty()) choose("");  // nothing kept, nothing chosen: the window, then nothing
        const std::string hex = bo::sign_data("some text");
        EXPECT_EQ(!hex.empty(), c.signs) << c.container;
        EXPECT_EQ(bo::sig_hex_length, static_cast<int32_t>(hex.size()));
        if (c.signs) {
            EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
            EXPECT_EQ(bo::signer_name, "Judy");
        } else {
            EXPECT_EQ(bo::signer_name, "");
        }
    }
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
                     " -content " + quoted((dir / "c.bin").string()) + " -CAfile " + quoted((dir / "ca.pem").string()),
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
    // With no certificate chosen the PDF stays as the engine made it (the
    // engine's signing library keeps a chosen container for the process's
    // life, so this comes first).
    const std::string plain = engine_pdf("engine-unsigned.pdf", "", true);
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
