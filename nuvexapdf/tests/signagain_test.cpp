// Signing a PDF that carries a signature already: the new signature is
// appended as an update and every earlier one stays valid, or the call
// gives False and the file stays as it was.
#include "nuvexapdf/tests/sign_test.h"

namespace nuvexapdf_tests {
namespace {

// The values of pdfsig's lines "  - <what>: <value>", one per signature.
std::vector<std::string> pdfsig_values(const std::string& pdfsig, const std::string& what) {
    std::vector<std::string> out;
    const std::string key = "  - " + what + ": ";
    for (size_t at = pdfsig.find(key); at != std::string::npos; at = pdfsig.find(key, at + 1)) {
        const size_t from = at + key.size();
        out.push_back(pdfsig.substr(from, pdfsig.find('\n', from) - from));
    }
    return out;
}

bool starts_with(const Bytes& whole, const Bytes& part) {
    return whole.size() >= part.size() && std::equal(part.begin(), part.end(), whole.begin());
}

class SignAgainTest : public SignTest {
protected:
    void SetUp() override {
        SignTest::SetUp();
        choose(add_certificate("Heidi Klum", "heidi@example.org"));
        user_setting("dontencrypt", "0");
    }
    bool logged(const std::string& part) const {
        for (const auto& m : log_messages())
            if (m.find(part) != std::string::npos) return true;
        return false;
    }
};

TEST_F(SignAgainTest, EverySignatureStaysValidWhenTheFileIsSignedAgain) {
    struct Row {
        const char* what;
        bool engine;          // made by the engine (encrypted), else a plain PDF of a drawing program
        const char* keyname;  // the engine's password: "" 40-bit, else 128-bit
        const char* signtext;
    } rows[] = {
        {"plain", false, "", "0"},
        {"plain with the stamp", false, "", "1"},
        {"40-bit", true, "", "0"},
        {"40-bit with the stamp", true, "", "1"},
        {"128-bit", true, "Secret-128", "0"},
        {"128-bit with the stamp", true, "Secret-128", "1"},
    };
    int n = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        user_setting("signtext", r.signtext);
        const std::string name = "again" + std::to_string(++n) + ".pdf";
        const std::string pdf = r.engine ? engine_pdf(name, r.keyname) : put_pdf(name, pdftest::cairo_pdf(2));
        const std::string security = encryption(pdf);
        for (size_t times = 1; times <= 3; ++times) {
            const Bytes before = read(pdf);
            ASSERT_TRUE(sign_in_place(pdf, "alice"));
            const Bytes after = read(pdf);
            // A signed file keeps every byte: the new signature is appended.
            if (times > 1) EXPECT_TRUE(starts_with(after, before));
            const Verdict v = verdict(pdf);
            const auto valid = pdfsig_values(v.pdfsig, "Signature Validation");
            EXPECT_EQ(valid, std::vector<std::string>(times, "Signature is Valid.")) << v.pdfsig;
            EXPECT_EQ(v.cms_status, 0) << v.cms_out;
            EXPECT_TRUE(v.qpdf_status == 0 || v.qpdf_status == 3) << v.qpdf_status;
            ASSERT_EQ(v.byte_range.size(), 4u);
            EXPECT_EQ(static_cast<size_t>(v.byte_range[2] + v.byte_range[3]), after.size());
            EXPECT_EQ(encryption(pdf), security);
        }
        if (std::string(r.signtext) == "1") {
            EXPECT_NE(run_tool("pdftotext " + quoted(host_path(pdf)) + " -").find("digital certificate"),
                      std::string::npos);
        }
    }
}

TEST_F(SignAgainTest, ASignedFileThatCannotTakeAnUpdateStaysAsItWas) {
    // Removing the encryption (dontencrypt "1", with or without the stamp)
    // would rewrite what the first signature covers.
    struct Row {
        const char* signtext;
    } rows[] = {{"0"}, {"1"}};
    int n = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string("signtext ") + r.signtext);
        user_setting("signtext", r.signtext);
        user_setting("dontencrypt", "0");
        const std::string pdf = engine_pdf("refused" + std::to_string(++n) + ".pdf");
        ASSERT_TRUE(sign_in_place(pdf, "alice"));
        user_setting("dontencrypt", "1");
        const Bytes before = read(pdf);
        log_lines().clear();
        EXPECT_FALSE(sign_in_place(pdf, "alice"));
        EXPECT_EQ(read(pdf), before);
        EXPECT_TRUE(logged("carries a signature that removing its encryption would break")) << r.signtext;
    }

    // A signed file that had to be repaired to be read: no sound section to
    // append an update to. Its startxref leads past the file's end, or
    // inside the file to a place that is no cross-reference section (which
    // only the repair would notice).
    user_setting("signtext", "0");
    user_setting("dontencrypt", "0");
    struct Damage {
        const char* what;
        bool inside;
    } damages[] = {{"past the end", false}, {"inside, at the page object", true}};
    for (const auto& d : damages) {
        SCOPED_TRACE(d.what);
        const std::string pdf = put_pdf(std::string("damaged-") + (d.inside ? "inside" : "past") + ".pdf",
                                        pdftest::cairo_pdf(1));
        ASSERT_TRUE(sign_in_place(pdf));
        Bytes damaged = read(pdf);
        std::string text(damaged.begin(), damaged.end());
        const size_t digits = text.rfind("startxref\n") + 10;
        const size_t end = text.find('\n', digits);
        const std::string wrong = d.inside ? std::to_string(text.find("\n2 0 obj\n") + 1) : std::string(end - digits, '9');
        text.replace(digits, end - digits, wrong);
        damaged.assign(text.begin(), text.end());
        write_file(pdf, damaged);
        log_lines().clear();
        EXPECT_FALSE(sign_in_place(pdf));
        EXPECT_EQ(read(pdf), damaged);
        EXPECT_TRUE(logged("cannot take another as an update"));
    }
}

}  // namespace
}  // namespace nuvexapdf_tests
