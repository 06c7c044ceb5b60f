// The signing run on whole files: plain and engine-made encrypted inputs,
// the stamp, the opening of encrypted files, and what is written.
#include <sstream>

#include "nuvexapdf/tests/sign_test.h"

namespace nuvexapdf_tests {
namespace {

namespace com = platform::com;
namespace fs = std::filesystem;

// Copies the file's bytes into a string so the tests can search it for dictionary entries written
// as plain text.
std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Each test begins with one certificate added and chosen, so every call to sign_in_place signs
// with that same signer.
class SignitTest : public SignTest {
protected:
    void SetUp() override {
        SignTest::SetUp();
        choose(add_certificate("Heidi Klum", "heidi@example.org"));
    }
    // The words pdftotext finds inside the stamp's field (357..535 x
    // 16..58 points from the bottom of an A4 page), one per line.
    std::string words_in_field(const std::string& path) const {
        // With -bbox, pdftotext writes each word as an XML-like line that carries its box, with y
        // counted from the top of the page.
        const std::string out = run_tool("pdftotext -bbox " + quoted(host_path(path)) + " -");
        std::istringstream in(out);
        std::string line, words;
        while (std::getline(in, line)) {
            double a, b, c, d;
            // Only word lines yield all four numbers; page, flow and other lines are skipped.
            if (std::sscanf(line.c_str(), "    <word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\"", &a, &b, &c,
                            &d) != 4)
                continue;
            // The field 16..58 points from the bottom of an 842-point page becomes y 784..826 from
            // the top, and each edge gets half a point of slack. For example, a word must have
            // yMin >= 783.5 and yMax <= 826.5 to count as inside.
            if (a >= 357 - 0.5 && c <= 535 + 0.5 && b >= 842 - 58 - 0.5 && d <= 842 - 16 + 0.5) {
                // The word's text lies between the end of its opening tag and the next '<'.
                const size_t open = line.find('>') + 1;
                words += line.substr(open, line.find('<', open) - open) + "\n";
            }
        }
        return words;
    }
};

TEST_F(SignitTest, PlainPdfIsSignedInPlace) {
    const std::string pdf = put_pdf("plain.pdf", pdftest::cairo_pdf(3));
    const Bytes before = read(pdf);
    // The owner is passed with padding so that the check on bo::run_user below can show that it
    // was trimmed.
    ASSERT_TRUE(sign_in_place(pdf, "  Alice "));
    const Verdict v = verdict(pdf);
    EXPECT_NE(v.pdfsig.find("Signature is Valid."), std::string::npos) << v.pdfsig;
    EXPECT_EQ(v.cms_status, 0) << v.cms_out;
    EXPECT_TRUE(v.qpdf_status == 0 || v.qpdf_status == 3);
    ASSERT_EQ(v.byte_range.size(), 4u);
    // The signed ranges must start at byte 0 and end exactly at the end of the file. That way
    // everything except the signature's contents is covered.
    EXPECT_EQ(v.byte_range[0], 0);
    EXPECT_EQ(static_cast<size_t>(v.byte_range[2] + v.byte_range[3]), read(pdf).size());
    // Not encrypted: the dictionary carries its texts, the reason the default.
    const std::string s = text_of(read(pdf));
    // The entry is written as plain text, so a byte search finds it; this only works because the
    // file is not encrypted.
    EXPECT_NE(s.find("\n/Reason (I am the author of this document)\n"), std::string::npos);
    EXPECT_NE(s.find("\n/T (Heidi Klum)\n"), std::string::npos);
    EXPECT_NE(run_tool("pdftotext " + quoted(host_path(pdf)) + " -").find("Page 3"), std::string::npos);
    // The user-list lookup trims the run's owner.
    EXPECT_EQ(bo::run_user, "Alice");
    EXPECT_NE(before, read(pdf));
}

TEST_F(SignitTest, WhatIsWritten) {
    const std::string pdf = put_pdf("keep.pdf", pdftest::cairo_pdf(1));
    const Bytes before = read(pdf);
    auto e = com::make_object<nuvexapdf::edit>();
    // No savepath: signed, nothing written.
    e->pdfpath = pdf;
    // With pdfpath set and no savepath, signit still reports success, yet the file on disk must
    // stay byte for byte as it was.
    EXPECT_TRUE(e->signit());
    EXPECT_EQ(read(pdf), before);
    // No pdfpath: False, nothing opened.
    auto none = com::make_object<nuvexapdf::edit>();
    none->savepath = pdf;
    EXPECT_FALSE(none->signit());
    EXPECT_FALSE(none->pdfloaded);
    // A write that fails (the target is a folder) reports False and leaves
    // no temporary file.
    fs::create_directories(host("C:\\out\\taken.pdf"));
    auto blocked = com::make_object<nuvexapdf::edit>();
    blocked->pdfpath = pdf;
    blocked->savepath = "C:\\out\\taken.pdf";
    EXPECT_FALSE(blocked->signit());
    EXPECT_TRUE(fs::is_directory(host("C:\\out\\taken.pdf")));
    // Temporary files carry ".~" in their names; after the failed write, none of them may remain
    // in the folder.
    for (const auto& f : fs::directory_iterator(host("C:\\out")))
        EXPECT_EQ(f.path().filename().string().find(".~"), std::string::npos) << f.path();
    // Without a usable certificate nothing is signed and the file stays as made.
    bo::reset_state_for_tests();
    choose("0123456789ABCDEF0123456789ABCDEF");
    EXPECT_FALSE(sign_in_place(pdf));
    EXPECT_EQ(read(pdf), before);
}

TEST_F(SignitTest, StampOnAPlainPdfLiesInTheField) {
    user_setting("signtext", "1");
    const std::string pdf = put_pdf("stamp.pdf", pdftest::cairo_pdf(1));
    ASSERT_TRUE(sign_in_place(pdf));
    // The field 357..535 x 16..58 from the bottom of an 842-point page.
    const std::string words = words_in_field(pdf);
    EXPECT_NE(words.find("Signed\nat\n"), std::string::npos) << words;
    EXPECT_NE(words.find("\nHeidi\n"), std::string::npos) << words;
    EXPECT_NE(words.find("\nnecessary.\n"), std::string::npos) << words;
    const auto log = log_messages();
    EXPECT_NE(std::find(log.begin(), log.end(), "signature stamp: 357, 58, 178, 42"), log.end());
    const std::string s = text_of(read(pdf));
    EXPECT_NE(s.find("\n/Reason ("), std::string::npos);  // the full dictionary
    EXPECT_NE(verdict(pdf).pdfsig.find("Signature is Valid."), std::string::npos);
}

// Rows pair each signtext value with the expected outcome. Any number other than zero turns the
// stamp on, including a fraction such as "0.4" and a padded " 2 ". "0.0" counts as zero. Text that
// is no number turns the stamp off and is logged.
TEST_F(SignitTest, OnlyANumberOtherThanZeroSwitchesTheStampOn) {
    // As the settings dialog shows the setting: a number other than 0 is
    // on; text that is no number is off, and the log says so.
    struct Row {
        const char* signtext;
        bool stamp;
        bool no_number;  // logged as no number
    } rows[] = {
        {"", false, false},   {"0", false, false},   {"0.4", true, false},  {"1", true, false},
        {"-1", true, false},  {" 2 ", true, false},  {"&H1", true, false},  {"0.0", false, false},
        {"yes", false, true}, {"true", false, true}, {"1x", false, true},
    };
    // With this fixed stamp text, a stamped field holds exactly the one word "Stamped", so the
    // comparison below is exact.
    user_setting("signaturetext", "Stamped");
    int n = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string("signtext \"") + r.signtext + "\"");
        user_setting("signtext", r.signtext);
        // The log is cleared so that each row's checks see only the messages from its own signing.
        log_lines().clear();
        // A fresh file for each row, since signing changes the file it is given.
        const std::string pdf = put_pdf("switch" + std::to_string(++n) + ".pdf", pdftest::cairo_pdf(1));
        ASSERT_TRUE(sign_in_place(pdf));
        EXPECT_EQ(words_in_field(pdf), r.stamp ? "Stamped\n" : "");
        EXPECT_EQ(logged("signature stamp: 357, 58, 178, 42"), r.stamp);
        EXPECT_EQ(logged("signing: the setting signtext \"" + std::string(r.signtext) + "\" is no number - no stamp"),
                  r.no_number);
    }
}

// dontencrypt "1" must remove an engine file's encryption and "0" must keep it as it was. The
// stamp follows signtext in either case.
TEST_F(SignitTest, EncryptionTableOnEngineMadePdfs) {
    struct Row {
        const char* signtext;
        const char* dontencrypt;
        bool stamp, encrypted;
    } rows[] = {
        {"0", "1", false, false},
        {"", "0", false, true},
        {"1", "0", true, true},
        {"1", "1", true, false},
    };
    struct Strength {
        const char* keyname;
        const char* shows;  // what qpdf --show-encryption says of the security
    } strengths[] = {{"", "R = 2"}, {"Secret-128", "R = 4"}};
    int n = 0;
    for (const auto& k : strengths) {
        for (const auto& r : rows) {
            SCOPED_TRACE(std::string(k.shows) + " signtext " + r.signtext + " dontencrypt " + r.dontencrypt);
            user_setting("signtext", r.signtext);
            user_setting("dontencrypt", r.dontencrypt);
            const std::string pdf = engine_pdf("engine" + std::to_string(++n) + ".pdf", k.keyname);
            const std::string security = encryption(pdf);
            // The security is checked before signing so that a row never passes on an input of the
            // wrong strength.
            ASSERT_NE(security.find(k.shows), std::string::npos) << security;
            ASSERT_TRUE(sign_in_place(pdf, "alice"));
            const std::string after = encryption(pdf);
            if (r.encrypted) {
                // Kept encryption must match qpdf's report from before signing exactly, not merely
                // still be present.
                EXPECT_EQ(after, security);
            } else {
                EXPECT_NE(after.find("File is not encrypted"), std::string::npos) << after;
            }
            EXPECT_EQ(bo::doc_encrypted, r.encrypted);
            const std::string s = text_of(read(pdf));
            // Texts written plain into an encrypted file are left out.
            for (const char* entry : {"\n/Reason (", "\n/T (", "\n/Location (", "\n/M ("})
                EXPECT_EQ(s.find(entry) != std::string::npos, !r.encrypted) << entry;
            if (r.stamp) {
                const std::string words = words_in_field(pdf);
                EXPECT_NE(words.find("\nHeidi\n"), std::string::npos) << words;
                EXPECT_NE(words.find("\nnecessary.\n"), std::string::npos) << words;
            } else {
                // Without the stamp, no part of the stamp text may show anywhere in the file's
                // text.
                EXPECT_EQ(run_tool("pdftotext " + quoted(host_path(pdf)) + " -").find("digital certificate"),
                          std::string::npos);
            }
            const Verdict v = verdict(pdf);
            EXPECT_NE(v.pdfsig.find("Signature is Valid."), std::string::npos) << v.pdfsig;
            EXPECT_EQ(v.cms_status, 0) << v.cms_out;
            EXPECT_TRUE(v.qpdf_status == 0 || v.qpdf_status == 3) << v.qpdf_status;
        }
    }
}

TEST_F(SignitTest, EncryptedPdfsOpenWithTheirRecordOrTheDocumentKey) {
    // The document key is used as the file's own password in two of the cases below.
    const std::string key = crypto::document_key();
    struct Case {
        const char* what;
        std::string password, record, pdfpasswd;
        bool opens;
    } cases[] = {
        {"record", "OwnerPass1", "OwnerPass1", "", true},
        {"wrong record, document key", key, "NotThePassword", "", true},
        {"no record, document key", key, "", "", false},
        {"wrong pdfpasswd alone", "OwnerPass2", "OwnerPass2", "nope", false},
        {"right pdfpasswd", "OwnerPass3", "", "OwnerPass3", true},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string pdf = put_encrypted_pdf("locked" + std::to_string(++n) + ".pdf", c.password, 0, c.record);
        const Bytes before = read(pdf);
        auto e = com::make_object<nuvexapdf::edit>();
        e->pdfpath = pdf;
        e->savepath = pdf;
        e->pdfpasswd = c.pdfpasswd;
        EXPECT_EQ(e->signit(), c.opens) << c.what;
        EXPECT_EQ(e->pdfloaded, c.opens) << c.what;
        // The file counts as encrypted even where it fails to open, because the encryption is
        // found before any password is tried.
        EXPECT_TRUE(bo::doc_encrypted) << c.what;
        if (!c.opens) {
            // A file that could not be opened must be left byte for byte as it was.
            EXPECT_EQ(read(pdf), before) << c.what;
        } else {
            EXPECT_NE(verdict(pdf).pdfsig.find("Signature is Valid."), std::string::npos) << c.what;
        }
    }
}

}  // namespace
}  // namespace nuvexapdf_tests
