// Permissions, encryption, passwords and the security text.
#include "pdf_test.h"

using platform::pdfproc::Document;
using platform::pdfproc::permission_value;
using namespace pdftest;

namespace {

// Plain substring test, so checks against qpdf's text only need a phrase, not a whole line.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

// The eight flags map to the standard PDF permission bits (numbered from 1), and the value is
// always negative because the bits above 12 stay set.
TEST(Permissions, ValueOfTheEightFlags) {
    // With no flag on, bits 1 to 6 and 9 to 12 are clear and bits 7, 8 and 13 upward are set,
    // giving -3904; each case below adds one bit's value to it, so print (bit 3) adds 4 and gives
    // -3900.
    EXPECT_EQ(permission_value(0, 0, 0, 0, 0, 0, 0, 0), -3904);
    // All eight flags add 4+16+8+32+256+512+1024+2048 = 3900 to -3904, giving -4.
    EXPECT_EQ(permission_value(1, 1, 1, 1, 1, 1, 1, 1), -4);
    EXPECT_EQ(permission_value(1, 0, 0, 0, 0, 0, 0, 0), -3900);  // print: bit 3
    EXPECT_EQ(permission_value(0, 1, 0, 0, 0, 0, 0, 0), -3888);  // copy: bit 5
    EXPECT_EQ(permission_value(0, 0, 1, 0, 0, 0, 0, 0), -3896);  // change: bit 4
    EXPECT_EQ(permission_value(0, 0, 0, 1, 0, 0, 0, 0), -3872);  // notes: bit 6
    EXPECT_EQ(permission_value(0, 0, 0, 0, 1, 0, 0, 0), -3648);  // fill fields: bit 9
    EXPECT_EQ(permission_value(0, 0, 0, 0, 0, 1, 0, 0), -3392);  // accessibility: bit 10
    EXPECT_EQ(permission_value(0, 0, 0, 0, 0, 0, 1, 0), -2880);  // assemble: bit 11
    EXPECT_EQ(permission_value(0, 0, 0, 0, 0, 0, 0, 1), -1856);  // full-quality print: bit 12
}

TEST_F(PdfTest, EncryptsWith40And128BitsAndThePermissionsQpdfReads) {
    struct Case {
        // Strength 0 gives qpdf's R = 2 (40 bits) and 1 gives R = 4 with AESv2, as the expected
        // lines show.
        int flags[8];  // print, copy, change, notes, fill, access, assemble, print full
        int strength;
        std::vector<std::string> expect;
    } cases[] = {
        // The engine's defaults: 40 bits.
        {{1, 1, 0, 1, 1, 0, 0, 1}, 0,
         {"R = 2", "print low resolution: allowed", "extract for any purpose: allowed",
          "modify other: not allowed", "modify annotations: allowed"}},
        // Restricted output: 128 bits.
        {{1, 0, 0, 1, 1, 0, 0, 0}, 1,
         {"R = 4", "print low resolution: allowed", "print high resolution: not allowed",
          "extract for any purpose: not allowed", "extract for accessibility: not allowed",
          "modify forms: allowed", "modify other: not allowed", "modify document assembly: not allowed",
          "stream encryption method: AESv2"}},
        {{0, 0, 0, 0, 0, 0, 0, 1}, 0,
         {"R = 2", "print low resolution: not allowed", "extract for any purpose: not allowed",
          "modify annotations: not allowed"}},
        {{1, 1, 1, 1, 1, 1, 1, 1}, 1,
         {"R = 4", "print high resolution: allowed", "modify anything: allowed",
          "extract for accessibility: allowed", "modify document assembly: allowed"}},
        {{0, 1, 1, 0, 0, 1, 1, 0}, 1,
         {"print low resolution: not allowed", "modify other: allowed", "modify annotations: not allowed",
          "modify forms: not allowed", "modify document assembly: allowed"}},
    };
    for (const auto& c : cases) {
        const auto& f = c.flags;
        // For the first case (1,1,0,1,1,0,0,1) this is -3904+4+16+32+256+2048 = -1548, which must
        // then appear as "P = -1548".
        int32_t p = permission_value(f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]);
        Document d;
        open(d, cairo_pdf(1), "C:\\Docs\\enc.pdf");
        // The password to open is empty, so qpdf reports the empty password it is given as the
        // user password.
        ASSERT_EQ(d.encrypt("Owner-pw", "", c.strength, p), 1);
        EXPECT_EQ(d.encryption_status(), 1);
        // Saved over the file it came from, as the engine does.
        ASSERT_EQ(d.save_to_file("C:\\Docs\\enc.pdf"), 1);
        auto path = host("C:\\Docs\\enc.pdf");
        std::string shown = show_encryption(path);
        EXPECT_TRUE(has(shown, "P = " + std::to_string(p))) << shown;
        EXPECT_TRUE(has(shown, "Supplied password is user password")) << shown;
        // The trailing newline keeps "allowed" from matching the start of "not allowed".
        for (const auto& e : c.expect) EXPECT_TRUE(has(shown, e + "\n")) << e << "\n" << shown;
        // Anybody opens it without a password; its content is intact.
        EXPECT_EQ(qpdf_check(path), 0);
        EXPECT_TRUE(has(pdf_text(path), "Page 1"));
        // The same file also answers to the owner password, so both passwords were written.
        EXPECT_TRUE(has(show_encryption(path, "Owner-pw"), "Supplied password is owner password"));
    }
}

TEST_F(PdfTest, PasswordForChangesUnlocksAndAWrongOneDoesNot) {
    Document maker;
    open(maker, cairo_pdf(2));
    ASSERT_EQ(maker.encrypt("Secret 1", "", 1, permission_value(1, 0, 0, 0, 0, 0, 0, 0)), 1);
    ASSERT_EQ(maker.save_to_file("C:\\Docs\\enc.pdf"), 1);

    Document d;
    ASSERT_EQ(d.load_from_file("C:\\Docs\\enc.pdf"), 1);
    EXPECT_EQ(d.encryption_status(), 1);
    // Pages are readable at once because the password to open is empty.
    EXPECT_EQ(d.page_count(), 2);  // the password to open is empty
    // Removing or replacing security is refused until the document is unlocked with the owner
    // password.
    EXPECT_EQ(d.remove_encryption(), 0) << "needs the password for changes";
    EXPECT_EQ(d.encrypt("other", "", 0, -4), 0) << "so does new security";
    // Passwords are compared exactly: the wrong case fails like a wrong word.
    EXPECT_EQ(d.unlock("secret 1"), 0);
    EXPECT_EQ(d.unlock("wrong"), 0);
    // unlock returns 1 for the user password (here empty) and 2 for the owner password; only level
    // 2 lets remove_encryption succeed.
    EXPECT_EQ(d.unlock(""), 1);
    EXPECT_EQ(d.unlock("Secret 1"), 2);
    EXPECT_EQ(d.remove_encryption(), 1);
    EXPECT_EQ(d.encryption_status(), 0);
    ASSERT_EQ(d.save_to_file("C:\\Docs\\plain.pdf"), 1);
    EXPECT_TRUE(has(show_encryption(host("C:\\Docs\\plain.pdf")), "File is not encrypted"));

    Document plain;
    ASSERT_EQ(plain.load_from_file("C:\\Docs\\plain.pdf"), 1);
    // A plain document has nothing to unlock, so even a password returns 0.
    EXPECT_EQ(plain.unlock("Secret 1"), 0) << "nothing to unlock";
}

TEST_F(PdfTest, FileWithAPasswordToOpenStaysLockedUntilUnlocked) {
    Document maker;
    open(maker, cairo_pdf(1));
    ASSERT_EQ(maker.encrypt("owner", "user", 1, -4), 1);
    ASSERT_EQ(maker.save_to_file("C:\\Docs\\locked.pdf"), 1);
    EXPECT_TRUE(has(show_encryption(host("C:\\Docs\\locked.pdf"), "user"), "Supplied password is user password"));

    Document d;
    ASSERT_EQ(d.load_from_file("C:\\Docs\\locked.pdf"), 1);
    EXPECT_EQ(d.encryption_status(), 1);
    // Until a password opens it, the document shows no pages, no bytes and no security text.
    EXPECT_EQ(d.page_count(), 0);
    EXPECT_TRUE(d.document_bytes().empty());
    EXPECT_EQ(d.security_text(), "");
    EXPECT_EQ(d.unlock("nope"), 0);
    EXPECT_EQ(d.unlock("user"), 1);
    EXPECT_EQ(d.page_count(), 1);
    // The user password opens the pages but does not permit removing the security.
    EXPECT_EQ(d.remove_encryption(), 0);

    Document o;
    ASSERT_EQ(o.load_from_file("C:\\Docs\\locked.pdf"), 1);
    // The owner password also opens a file that has a password to open, and gives level 2.
    EXPECT_EQ(o.unlock("owner"), 2);
    EXPECT_EQ(o.page_count(), 1);
}

// The engine's finishing step followed by the signing component's opening,
// stamping and re-encrypting.
TEST_F(PdfTest, SecurityTextPutsTheOriginalSecurityBack) {
    // Runs once with 40-bit and once with 128-bit security.
    for (int strength : {0, 1}) {
        Document engine;
        open(engine, cairo_pdf(1), "C:\\Docs\\job.pdf");
        const int32_t p = permission_value(1, 1, 0, 1, 1, 0, 0, 1);
        ASSERT_EQ(engine.set_info_value("Nuvexa", "RECORD"), 1);
        ASSERT_EQ(engine.set_private_value("Nuvexa", "RECORD"), 1);
        ASSERT_EQ(engine.encrypt("Doc key", "", strength, p), 1);
        ASSERT_EQ(engine.save_to_file("C:\\Docs\\job.pdf"), 1);
        const std::string before = show_encryption(host("C:\\Docs\\job.pdf"));

        Document sign;
        ASSERT_EQ(sign.load_from_file("C:\\Docs\\job.pdf"), 1);
        ASSERT_EQ(sign.encryption_status(), 1);
        // The custom value written before encryption is readable after loading, before any unlock.
        EXPECT_EQ(sign.custom_value("Nuvexa"), "RECORD");
        ASSERT_GE(sign.unlock("Doc key"), 1);
        // The text describes the security without the password, so it can be carried to a document
        // that never saw it.
        const std::string text = sign.security_text();
        ASSERT_FALSE(text.empty());
        EXPECT_FALSE(has(text, "Doc key")) << "no password in the text";
        ASSERT_EQ(sign.remove_encryption(), 1);
        ASSERT_EQ(sign.draw_text_box(357, 58, 178, 42, "Signed", 100), 1);
        // The stamp is drawn on the decrypted document, and the security is then put back from the
        // text alone, not from the password.
        ASSERT_EQ(sign.apply_security(text), 1);
        EXPECT_EQ(sign.encryption_status(), 1);
        ASSERT_EQ(sign.save_to_file("C:\\Docs\\signed.pdf"), 1);

        auto path = host("C:\\Docs\\signed.pdf");
        // Applying the text reproduces qpdf's whole encryption report exactly, not just the
        // strength and permissions.
        EXPECT_EQ(show_encryption(path), before) << "strength " << strength;
        EXPECT_EQ(qpdf_check(path), 0);
        EXPECT_TRUE(has(pdf_text(path), "Signed"));
        Document again;
        ASSERT_EQ(again.load_from_file("C:\\Docs\\signed.pdf"), 1);
        EXPECT_EQ(again.unlock("Doc key"), 2);
        EXPECT_EQ(again.custom_value("Nuvexa"), "RECORD");

        // Another object that never saw the password puts the same security
        // on a plain document (its password to open is empty).
        Document other;
        open(other, cairo_pdf(1), "C:\\Docs\\other.pdf");
        // This document never saw the password, yet after the text is applied "Doc key" is
        // accepted as its owner password.
        ASSERT_EQ(other.apply_security(text), 1);
        ASSERT_EQ(other.save_to_file("C:\\Docs\\other.pdf"), 1);
        EXPECT_EQ(qpdf_check(host("C:\\Docs\\other.pdf")), 0);
        EXPECT_TRUE(has(show_encryption(host("C:\\Docs\\other.pdf"), "Doc key"), "Supplied password is owner password"));
    }
    Document plain;
    open(plain, cairo_pdf(1));
    EXPECT_EQ(plain.security_text(), "");
    // An empty text, one missing fields, a malformed one and one whose P is not a number are each
    // refused with 0.
    for (const char* bad : {"", "V=2", "garbage;;", "V=2;R=3;Length=128;P=x"}) EXPECT_EQ(plain.apply_security(bad), 0) << bad;
}

// Files that other programs encrypted, with AES of 128 and 256 bits: kept
// encrypted on writing, and removable with the password for changes.
TEST_F(PdfTest, KeepsAndRemovesSecurityMadeElsewhere) {
    put("C:\\Docs\\plain.pdf", cairo_pdf(2));
    for (const char* bits : {"128", "256"}) {
        auto in = host("C:\\Docs\\plain.pdf"), out = host("C:\\Docs\\aes.pdf");
        // qpdf's argument order is user password (empty here), owner password, then key length in
        // bits.
        std::vector<std::string> args = {"qpdf", "--encrypt", "", "the owner", bits};
        // 128 bits needs AES asked for explicitly; the 256-bit case has no such option added.
        if (std::string(bits) == "128") args.push_back("--use-aes=y");
        args.insert(args.end(), {"--", in.string(), out.string()});
        int st = -1;
        // The exit status is written to st; -1 stays if nothing sets it.
        run(args, &st);
        ASSERT_EQ(st, 0);
        const std::string before = show_encryption(out);

        Document d;
        ASSERT_EQ(d.load_from_file("C:\\Docs\\aes.pdf"), 1);
        EXPECT_EQ(d.encryption_status(), 1);
        ASSERT_EQ(d.set_info_value("Note", "kept"), 1);
        ASSERT_EQ(d.save_to_file("C:\\Docs\\rewritten.pdf"), 1);
        auto rewritten = host("C:\\Docs\\rewritten.pdf");
        // Saving after a change keeps the foreign security unchanged without any unlock.
        EXPECT_EQ(show_encryption(rewritten), before) << bits;
        EXPECT_EQ(qpdf_check(rewritten), 0) << bits;
        EXPECT_TRUE(has(pdf_text(rewritten), "Page 2")) << bits;

        // The owner password set by qpdf gives level 2, so the security can then be removed.
        EXPECT_EQ(d.unlock("the owner"), 2) << bits;
        ASSERT_EQ(d.remove_encryption(), 1);
        ASSERT_EQ(d.save_to_file("C:\\Docs\\decrypted.pdf"), 1);
        EXPECT_TRUE(has(show_encryption(host("C:\\Docs\\decrypted.pdf")), "File is not encrypted"));
        Document r;
        ASSERT_EQ(r.load_from_file("C:\\Docs\\decrypted.pdf"), 1);
        // The value set while the file was still encrypted survives decryption and saving.
        EXPECT_EQ(r.custom_value("Note"), "kept");
    }
}
