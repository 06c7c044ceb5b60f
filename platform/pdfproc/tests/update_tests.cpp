// The document as an incremental update of the file it was read from, and
// the signatures a document carries.
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "pdf_test.h"

using platform::pdfproc::Document;
using namespace pdftest;

namespace {

std::vector<uint8_t> written(QPDF& q) {
    QPDFWriter w(q);
    w.setOutputMemory();
    w.write();
    auto buf = w.getBufferSharedPointer();
    return std::vector<uint8_t>(buf->getBuffer(), buf->getBuffer() + buf->getSize());
}

// A one-page PDF with a signature value in the given places: "field" a form
// field, "widget" a widget on the page only, "both" one field that is the
// page's widget, "text" a text field with a value; "" none.
std::vector<uint8_t> with_signature(const std::string& where) {
    const auto bytes = cairo_pdf(1);
    QPDF q;
    q.processMemoryFile("in", reinterpret_cast<const char*>(bytes.data()), bytes.size());
    auto page = QPDFPageDocumentHelper(q).getAllPages().at(0).getObjectHandle();
    auto value = q.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Sig /Filter /Adobe.PPKLite /ByteRange [ 0 10 20 30 ] /Contents <00> >>"));
    auto field = q.makeIndirectObject(
        QPDFObjectHandle::parse("<< /FT /Sig /T (one) /Subtype /Widget /Rect [ 0 0 0 0 ] >>"));
    field.replaceKey("/V", where == "text" ? QPDFObjectHandle::newString("typed") : value);
    if (where == "text") field.replaceKey("/FT", QPDFObjectHandle::newName("/Tx"));
    auto form = QPDFObjectHandle::parse("<< /Fields [ ] /SigFlags 3 >>");
    if (where == "field" || where == "both" || where == "text") form.getKey("/Fields").appendItem(field);
    if (where == "widget" || where == "both" || where == "uncounted")
        page.replaceKey("/Annots", QPDFObjectHandle::newArray({field}));
    if (!where.empty()) q.getRoot().replaceKey("/AcroForm", form);
    // The page tree says it holds no page: readers show none.
    if (where == "uncounted") q.getRoot().getKey("/Pages").replaceKey("/Count", QPDFObjectHandle::newInteger(0));
    return written(q);
}

}  // namespace

TEST_F(PdfTest, UpdateBytesAppendTheChangesToTheFileAsItWas) {
    struct Case {
        const char* name;
        std::vector<uint8_t> pdf;
        int strength;  // -1 = not encrypted
    } cases[] = {
        {"plain", cairo_pdf(2), -1},
        {"object streams and a cross-reference stream", compressed_pdf(2), -1},
        {"40 bits", cairo_pdf(2), 0},
        {"128 bits", cairo_pdf(2), 1},
    };
    const std::string value = "Wert \xC3\xA4 (1)";
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The file as the library saves it, encrypted when asked.
        Document made;
        open(made, c.pdf);
        if (c.strength >= 0) {
            ASSERT_EQ(made.encrypt("Doc key", "", c.strength, -4), 1);
            ASSERT_EQ(made.save_to_file("C:\\Docs\\in.pdf"), 1);
        }
        const std::vector<uint8_t> file = read_file(host("C:\\Docs\\in.pdf"));
        const std::string security = show_encryption(host("C:\\Docs\\in.pdf"));

        Document d;
        ASSERT_EQ(d.load_from_file("C:\\Docs\\in.pdf"), 1);
        ASSERT_EQ(d.set_info_value("Nuvexa", value), 1);
        ASSERT_EQ(d.draw_text_box(357, 58, 178, 42, "Signed again", 100), 1);
        ASSERT_EQ(d.prepare(), 1);
        const std::vector<uint8_t> u = d.update_bytes();
        ASSERT_GT(u.size(), file.size());
        EXPECT_TRUE(std::equal(file.begin(), file.end(), u.begin())) << "the file's bytes stay as they were";

        // The update: the page first, a section pointing back at the file's.
        const std::string text = as_text(u);
        const size_t update = file.back() == '\n' ? file.size() : file.size() + 1;
        const size_t page_end = text.find("\nendobj\n", update);
        ASSERT_NE(page_end, std::string::npos);
        const std::string page = text.substr(update, page_end - update);
        EXPECT_NE(page.find(" obj\n<<\n"), std::string::npos) << page;
        EXPECT_NE(page.find("\n/Type /Page\n"), std::string::npos) << page;
        const std::string file_text = as_text(file);
        const size_t sx = file_text.rfind("startxref");
        const std::string previous = file_text.substr(sx + 10, file_text.find_first_of("\r\n", sx + 10) - sx - 10);
        EXPECT_NE(text.find("\n/Prev " + previous + "\n>>\nstartxref\n", update), std::string::npos);

        // A sound file with the changes, its security as it was; the new
        // strings read back through the file's key.
        write_file(host("C:\\Docs\\updated.pdf"), u);
        EXPECT_EQ(qpdf_check(host("C:\\Docs\\updated.pdf")), 0);
        EXPECT_EQ(show_encryption(host("C:\\Docs\\updated.pdf")), security);
        Document r;
        ASSERT_EQ(r.load_bytes(u), 1);
        EXPECT_EQ(r.page_count(), 2);
        EXPECT_EQ(r.custom_value("Nuvexa"), value);
        const std::string shown = pdf_text(host("C:\\Docs\\updated.pdf"));
        EXPECT_NE(shown.find("Signed again"), std::string::npos) << shown;
        EXPECT_NE(shown.find(c.strength >= 0 || std::string(c.name) == "plain" ? "Page 1" : "Sheet 1"),
                  std::string::npos)
            << shown;
    }
}

TEST_F(PdfTest, UpdateBytesNeedTheFilesOwnSecurity) {
    // A plain file that is to be encrypted, and an encrypted one whose
    // encryption was removed: neither can be written as an update.
    Document plain;
    open(plain, cairo_pdf(1));
    ASSERT_EQ(plain.encrypt("Doc key", "", 0, -4), 1);
    EXPECT_TRUE(plain.update_bytes().empty());

    Document made;
    open(made, cairo_pdf(1));
    ASSERT_EQ(made.encrypt("Doc key", "", 1, -4), 1);
    ASSERT_EQ(made.save_to_file("C:\\Docs\\locked.pdf"), 1);
    Document d;
    ASSERT_EQ(d.load_from_file("C:\\Docs\\locked.pdf"), 1);
    EXPECT_FALSE(d.update_bytes().empty());
    const std::string text = d.security_text();
    ASSERT_EQ(d.unlock("Doc key"), 2);
    ASSERT_EQ(d.remove_encryption(), 1);
    EXPECT_TRUE(d.update_bytes().empty());
    // The same security put back: its key is the file's again.
    ASSERT_EQ(d.apply_security(text), 1);
    EXPECT_FALSE(d.update_bytes().empty());
}

// Every signature, and those a page's annotations reach (a field the form
// lists but no page shows is not among them, nor a widget on a page the
// page tree's count leaves out).
TEST_F(PdfTest, SignatureCountFindsSignedFieldsAndWidgets) {
    struct Case {
        const char* where;
        int count;
        int on_pages;
    } cases[] = {{"", 0, 0}, {"field", 1, 0}, {"widget", 1, 1}, {"both", 1, 1}, {"text", 0, 0}, {"uncounted", 1, 0}};
    for (const auto& c : cases) {
        Document d;
        open(d, with_signature(c.where));
        EXPECT_EQ(d.signature_count(), c.count) << c.where;
        EXPECT_EQ(d.signature_count(true), c.on_pages) << c.where;
    }
    Document none;
    EXPECT_EQ(none.signature_count(), 0);
    EXPECT_TRUE(none.update_bytes().empty());
}
