// The byte editor on small hand-written PDFs whose layout the test controls.
#include "nuvexapdf/tests/sign_test.h"

namespace nuvexapdf_tests {
namespace {

struct HandPdf {
    int objects = 12;          // N: entries of the table (objects 0 .. N-1)
    int size = 12;             // the trailer's /Size
    std::string annots;        // a line of the page's dictionary ("" = none)
};

// Objects: 1 catalog, 2 the page (one entry per line), 3 the page tree,
// 4 a text annotation, 5 the page's content, 6 a font, 7 a stream whose data
// holds a line "9 0 obj" (a scan for headers would take it for object 9),
// then small dictionaries up to N-1.
Bytes hand_pdf(const HandPdf& h) {
    std::string s = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<size_t> off(static_cast<size_t>(h.objects), 0);
    auto obj = [&](int n, const std::string& body) {
        off[static_cast<size_t>(n)] = s.size();
        s += std::to_string(n) + " 0 obj\n" + body + "endobj\n";
    };
    obj(1, "<<\n/Type /Catalog\n/Pages 3 0 R\n>>\n");
    obj(2, "<<\n/Type /Page\n/Parent 3 0 R\n/MediaBox [0 0 595 842]\n/Contents 5 0 R\n"
           "/Resources << /Font << /F1 6 0 R >> >>\n" + (h.annots.empty() ? "" : h.annots + "\n") + ">>\n");
    obj(3, "<<\n/Type /Pages\n/Kids [2 0 R]\n/Count 1\n>>\n");
    obj(4, "<<\n/Type /Annot\n/Subtype /Text\n/Rect [10 10 30 30]\n/Contents (note)\n>>\n");
    const std::string content = "BT /F1 24 Tf 72 720 Td (Hand made) Tj ET\n";
    obj(5, "<<\n/Length " + std::to_string(content.size()) + "\n>>\nstream\n" + content + "endstream\n");
    obj(6, "<<\n/Type /Font\n/Subtype /Type1\n/BaseFont /Helvetica\n>>\n");
    const std::string decoy = "data\n9 0 obj\n<< /Decoy true >>\n";
    obj(7, "<<\n/Length " + std::to_string(decoy.size()) + "\n>>\nstream\n" + decoy + "endstream\n");
    for (int n = 8; n < h.objects; ++n) obj(n, "<<\n/Filler " + std::to_string(n) + "\n>>\n");
    const size_t xref = s.size();
    s += "xref\n0 " + std::to_string(h.objects) + "\n0000000000 65535 f \n";
    char e[32];
    for (int n = 1; n < h.objects; ++n) {
        std::snprintf(e, sizeof e, "%010zu 00000 n \n", off[static_cast<size_t>(n)]);
        s += e;
    }
    s += "trailer\n<<\n/Size " + std::to_string(h.size) + "\n/Root 1 0 R\n>>\nstartxref\n" + std::to_string(xref) +
         "\n%%EOF\n";
    return Bytes(s.begin(), s.end());
}

class LayoutTest : public SignTest {
protected:
    void SetUp() override {
        SignTest::SetUp();
        choose(add_certificate("Grace Hopper", "grace@example.org"));
    }
    std::optional<Bytes> edit(const Bytes& d) { return bo::sign_document(d, d.size() + 15000); }
};

TEST_F(LayoutTest, TwelveEntriesBecomeFourteenWithTheSignatureObjects) {
    const Bytes d = hand_pdf({});
    const auto out = edit(d);
    ASSERT_TRUE(out);
    const std::string s(out->begin(), out->end());
    const size_t xref = s.rfind("\nxref\n") + 1;
    EXPECT_NE(s.find("xref\n0 14\n", xref), std::string::npos);
    EXPECT_NE(s.find("\n/Size 14\n", xref), std::string::npos);
    EXPECT_NE(s.find("\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n"), std::string::npos);
    // 14 entries of 20 bytes, each pointing at its object's header.
    const size_t first = s.find('\n', xref + 5) + 1;
    EXPECT_EQ(s.substr(first, 20), "0000000000 65535 f \n");
    for (int n = 1; n < 14; ++n) {
        const std::string entry = s.substr(first + 20 * static_cast<size_t>(n), 20);
        ASSERT_EQ(entry.substr(10), " 00000 n \n") << n;
        const size_t at = std::stoul(entry.substr(0, 10));
        EXPECT_EQ(s.substr(at - 1, std::to_string(n).size() + 8), "\n" + std::to_string(n) + " 0 obj\n") << n;
    }
    EXPECT_EQ(s.substr(first + 20 * 14, 8), "trailer\n");
    // Object 12 the widget on page 2, 13 the signature dictionary.
    EXPECT_NE(s.find("\n12 0 obj\n<<\n/P 2 0 R\n/V 13 0 R\n/F 4\n/T (Grace Hopper)\n"
                     "/Rect [357.000 58.000 535.000 16.000 ]\n/FT /Sig\n/Subtype /Widget\n/Type /Annot\n>>\nendobj\n"),
              std::string::npos);
    EXPECT_NE(s.find("2 0 obj\n<<\n/Annots [ 12 0 R ]\n/Type /Page\n"), std::string::npos);
    EXPECT_NE(s.find("\n/Location (Grace Hopper)\n/Name (Grace Hopper)\n/ContactInfo (grace@example.org)\n"
                     "/SubFilter /adbe.pkcs7.detached\n"),
              std::string::npos);
    // The decoy line in object 7's stream is untouched.
    EXPECT_NE(s.find("data\n9 0 obj\n<< /Decoy true >>\nendstream"), std::string::npos);

    // The placeholder's 46 characters keep their place: "/ByteRange [0 C G L", blanks, "]".
    const size_t br = s.find("/ByteRange [0 ");
    ASSERT_NE(br, std::string::npos);
    EXPECT_EQ(s[br + 45], ']');
    EXPECT_EQ(s[br + 46], '\n');
    const size_t c = s.find("/Contents <") + 10;
    const size_t g = c + static_cast<size_t>(bo::sig_hex_length) + 2;
    EXPECT_EQ(s.substr(br, 14 + std::to_string(c).size()), "/ByteRange [0 " + std::to_string(c));
    const std::string expect = "/ByteRange [0 " + std::to_string(c) + " " + std::to_string(g) + " " +
                               std::to_string(s.size() - g);
    EXPECT_EQ(s.substr(br, expect.size() + 1), expect + " ");

    const std::string path = put_pdf("hand.pdf", *out);
    const Verdict v = verdict(path);
    EXPECT_NE(v.pdfsig.find("Signature is Valid."), std::string::npos) << v.pdfsig;
    EXPECT_EQ(v.cms_status, 0) << v.cms_out;
    EXPECT_TRUE(v.qpdf_status == 0 || v.qpdf_status == 3) << v.qpdf_status;
}

TEST_F(LayoutTest, TableOfSizesAndAnnotationArrays) {
    struct Case {
        HandPdf in;
        bool ok;
        const char* expect;  // a text the output holds
    } cases[] = {
        {{12, 15, ""}, true, "\n/Size 14\n"},                                      // min(/Size + 2, N + 2)
        {{12, 10, ""}, false, ""},                                                 // /Size below the count
        {{12, 12, "/Annots [ 4 0 R ]"}, true, "\n/Annots [ 4 0 R 12 0 R ]\n"},
        {{12, 12, "/Annots [4 0 R]"}, true, "\n/Annots [4 0 R 12 0 R ]\n"},
        {{12, 12, "/Annots [ 4 0 R ] /Rotate 0 /X [1 2]"}, true, "\n/Annots [ 4 0 R 12 0 R ] /Rotate 0 /X [1 2]\n"},
        {{20, 20, ""}, true, "\nxref\n0 22\n"},
    };
    for (const auto& c : cases) {
        bo::reset_state_for_tests();
        const auto out = edit(hand_pdf(c.in));
        ASSERT_EQ(out.has_value(), c.ok) << c.in.size << " " << c.in.annots;
        if (!out) continue;
        const std::string s(out->begin(), out->end());
        EXPECT_NE(s.find(c.expect), std::string::npos) << c.expect;
        const std::string path = put_pdf("case.pdf", *out);
        EXPECT_NE(verdict(path).pdfsig.find("Signature is Valid."), std::string::npos) << c.in.annots;
    }
}

TEST_F(LayoutTest, InputsWithoutTheLayoutAreRefused) {
    const Bytes good = hand_pdf({});
    const std::string s(good.begin(), good.end());
    auto changed = [&](const std::string& from, const std::string& to) {
        std::string t = s;
        t.replace(t.find(from), from.size(), to);
        return Bytes(t.begin(), t.end());
    };
    const Bytes cases[] = {
        Bytes(good.begin(), good.begin() + 11),                   // too short
        changed("startxref\n", "startxrfe\n"),                    // no startxref
        changed("\n2 0 obj\n", "\n2 0 obx\n"),                    // the page is not where the table says
        changed(" 00000 n \n", " 00001 n \n"),                    // another generation
        changed("xref\n0 12\n", "xref\n1 11\n"),                  // not one subsection from 0
    };
    for (const auto& d : cases) EXPECT_FALSE(edit(d)) << std::string(d.begin(), d.end()).substr(0, 40);
}

TEST_F(LayoutTest, SignatureOfAnotherLengthIsRefused) {
    // A kept length that the certificate's signatures do not have (kept for
    // this certificate, so nothing measures it again).
    bo::sign_data("");
    bo::sig_hex_length = 100;
    EXPECT_FALSE(edit(hand_pdf({})));
    // Without a matching certificate there is no signature at all.
    bo::reset_state_for_tests();
    bo::kept_container = "no such container";
    EXPECT_FALSE(edit(hand_pdf({})));
}

TEST(PdfStringTest, TextsAreEscaped) {
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"Smith) Jones", "(Smith\\) Jones)"},
        {"a\\b (c", "(a\\\\b \\(c)"},
        {"two\r\nlines", "(two\\r\\nlines)"},
        {"J\xC3\xB6rg", "(\\376\\377\\000J\\000\\366\\000r\\000g)"},
        {"", "()"},
    };
    for (const auto& c : cases) EXPECT_EQ(bo::pdf_string(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace nuvexapdf_tests
