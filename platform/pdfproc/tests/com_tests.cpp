// The COM class through its library: registration, creation by ProgID and
// class identifier, and the members the suite calls by name.
#include "pdf_test.h"
#include "platform/com/com.h"
#include "platform/pdfproc/quickpdf_com.h"

namespace com = platform::com;
using com::Variant;
using namespace pdftest;

namespace {

// Registers the built library before each test, so every test here can create the object by its
// ProgID or class identifier.
class QuickPdfComTest : public PdfTest {
protected:
    // The base set-up runs first and registration second; the assertion stops the test at once if
    // registration fails, and it prints the error text that register_library filled in.
    void SetUp() override {
        PdfTest::SetUp();
        std::string error;
        ASSERT_EQ(com::register_library(platform::testing::built_binary("pdfproc.dll").string(), &error),
                  com::S_OK)
            << error;
    }
};

// Reads a call's result as a 32-bit number, or -999 when it is not one, so a failed call never
// matches an expected 0 or 1.
int32_t number(const com::Result& r) { return r.value.to_int32().value_or(-999); }

}  // namespace

TEST_F(QuickPdfComTest, CreatedByProgIdAndByClassIdentifier) {
    EXPECT_EQ(com::clsid_from_progid("iSED.QuickPDF"), platform::pdfproc::kQuickPdfClsid);
    // Both creation calls write their result code into h, which error_text turns into readable
    // text when creation fails.
    com::HRESULT h = -1;
    EXPECT_TRUE(com::create_object("iSED.QuickPDF", &h)) << com::error_text(h);
    EXPECT_TRUE(com::create_instance("{0BD8488D-4D9A-43BB-9F0A-3667DE28AFBC}",
                                     "{026B4A55-DA0F-4417-8EFE-C69582D87A7E}", &h))
        << com::error_text(h);
}

TEST_F(QuickPdfComTest, MembersWorkByName) {
    auto pdf = com::create_object("iSED.QuickPDF");
    ASSERT_TRUE(pdf);
    put("C:\\Docs\\a.pdf", cairo_pdf(2));
    // The file is put under upper-case letters and loaded in lower case, so this also checks that
    // the path is found whatever its letter case.
    EXPECT_EQ(number(pdf.call("LoadFromFile", {"c:\\docs\\a.pdf"})), 1);
    EXPECT_EQ(number(pdf.call("PageCount")), 2);
    // After selecting page 0, width and height are the 595 by 842 points of the one-page drawn
    // file.
    EXPECT_EQ(number(pdf.call("Setup", {0})), 1);
    EXPECT_EQ(pdf.call("PageWidth").value.to_double().value_or(0), 595.0);
    EXPECT_EQ(pdf.call("PageHeight").value.to_double().value_or(0), 842.0);
    EXPECT_EQ(number(pdf.call("EncryptionStatus")), 0);

    // The engine's finishing calls.
    auto p = pdf.call("PermissionValue", {1, 1, 0, 1, 1, 0, 0, 1});
    // The member's result must equal the library's own permission_value for the same eight flags;
    // p is then handed unchanged to Encrypt as its fourth argument.
    EXPECT_EQ(number(p), platform::pdfproc::permission_value(1, 1, 0, 1, 1, 0, 0, 1));
    EXPECT_EQ(number(pdf.call("SetInfoValue", {"Nuvexa", "ABCD"})), 1);
    EXPECT_EQ(number(pdf.call("SetPrivateValue", {"Nuvexa", "ABCD"})), 1);
    EXPECT_EQ(number(pdf.call("Encrypt", {"key", "", 0, p.value})), 1);
    EXPECT_EQ(number(pdf.call("SaveToFile", {"C:\\Docs\\a.pdf"})), 1);

    // The signing component's calls.
    auto sign = com::create_instance(platform::pdfproc::kQuickPdfClsid);
    ASSERT_TRUE(sign);
    EXPECT_EQ(number(sign.call("loadfromfile", {"C:\\Docs\\a.pdf"})), 1);
    EXPECT_EQ(number(sign.call("EncryptionStatus")), 1);
    EXPECT_EQ(sign.call("CustomValue", {"Nuvexa"}).value.str(), "ABCD");
    EXPECT_EQ(number(sign.call("Unlock", {"wrong"})), 0);
    EXPECT_GE(number(sign.call("Unlock", {"key"})), 1);
    // The security text is taken before RemoveEncryption and given back to ApplySecurity after the
    // stamp is drawn, so the prepared bytes carry the same security again.
    std::string security = sign.call("SecurityText").value.str();
    EXPECT_FALSE(security.empty());
    EXPECT_EQ(number(sign.call("RemoveEncryption")), 1);
    EXPECT_EQ(number(sign.call("DrawTextBox", {357.0, 58.0, 178.0, 42.0, "Signed", 100})), 1);
    EXPECT_EQ(number(sign.call("ApplySecurity", {security})), 1);
    EXPECT_EQ(number(sign.call("Prepare")), 1);
    // The prepared bytes must start like a PDF file and load again; a single byte 'x' is refused
    // with 0.
    auto bytes = sign.call("DocumentBytes").value.to_bytes().value_or(com::Bytes{});
    ASSERT_GE(bytes.size(), 12u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 5), "%PDF-");
    EXPECT_EQ(number(sign.call("LoadBytes", {Variant(bytes)})), 1);
    EXPECT_EQ(number(sign.call("LoadBytes", {Variant(com::Bytes{'x'})})), 0);

    // Printing members answer without printers.
    EXPECT_EQ(pdf.call("GetPrinterNames").value.str(), "");
    EXPECT_EQ(pdf.call("GetDefaultPrinterName").value.str(), "");
    // The handle that PrintOptions returns is passed to PrintDocument, which fails with 0 for a
    // printer that does not exist.
    auto options = pdf.call("PrintOptions", {1, 1, "Title"});
    EXPECT_GE(number(options), 1);
    EXPECT_EQ(number(pdf.call("PrintDocument", {"Nowhere", 1, 2, options.value})), 0);
}

TEST_F(QuickPdfComTest, BadArgumentsFailTheCallNotTheProcess) {
    auto pdf = com::create_object("iSED.QuickPDF");
    ASSERT_TRUE(pdf);
    // A wrong argument type, too few arguments and an unknown member each make the call report
    // failure rather than end the process.
    EXPECT_FALSE(pdf.call("Setup", {"not a number"}).ok());
    EXPECT_FALSE(pdf.call("PermissionValue", {1, 1}).ok());
    EXPECT_FALSE(pdf.call("NoSuchMember").ok());
    // A missing file is an ordinary failure: the call succeeds and returns 0.
    EXPECT_EQ(number(pdf.call("loadfromfile", {"C:\\nothing.pdf"})), 0);
    // The fallback holds one byte, so a size of 0 proves the call returned empty bytes and not a
    // failed conversion.
    EXPECT_EQ(pdf.call("DocumentBytes").value.to_bytes().value_or(com::Bytes{1}).size(), 0u);
}
