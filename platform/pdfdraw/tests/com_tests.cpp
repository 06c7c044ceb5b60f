/*
 * Drives the COM class as a script would, by member name on an object reference. It is reached
 * first from a class registered in this process, then from the built library. convert runs one
 * whole document through the object, so running it twice checks that the same object can be
 * reused.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/com/com.h"
#include "platform/files/files.h"
#include "platform/gdi/emf_writer.h"
#include "platform/pdfdraw/pdfdraw_com.h"
#include "platform/pdfdraw/tests/pdf_inspect.h"
#include "platform/testing/machine_test.h"

namespace {

using namespace platform;
namespace com = platform::com;

class DrawingComTest : public platform::testing::MachineTest {};

// Drives the class as the engine does, by member name.
void convert(const com::ObjectRef& pdf, const std::string& page, const std::string& out) {
    // The first switch goes first, so nothing from the previous document run through the same
    // object carries over.
    ASSERT_TRUE(pdf.put("FirstSwitch", 0).ok());
    ASSERT_TRUE(pdf.put("DocumentDate", com::Variant::date(core::SystemTime{2025, 12, 24, 18, 30, 0, 0, 3})).ok());
    ASSERT_TRUE(pdf.put("Author", "Nuvexa").ok());
    ASSERT_TRUE(pdf.put("MachineName", "HOST1").ok());
    ASSERT_TRUE(pdf.put("DocumentName", "Letter").ok());
    ASSERT_TRUE(pdf.put("Extra1", "Letter").ok());
    ASSERT_TRUE(pdf.put("PrinterName", "Nuvexa Postscript Printer").ok());
    // An empty text is taken and read back empty before it is replaced.
    ASSERT_TRUE(pdf.put("Extra2", "").ok());
    EXPECT_EQ(pdf.get("Extra2").value.str(), "");
    ASSERT_TRUE(pdf.put("Extra2", "PDF created by Nuvexa").ok());
    EXPECT_EQ(pdf.get("Extra2").value.str(), "PDF created by Nuvexa");
    ASSERT_TRUE(pdf.put("OutputFile", out).ok());
    ASSERT_TRUE(pdf.put("ShowWhenWritten", false).ok());
    ASSERT_TRUE(pdf.put("FontEmbedding", 0).ok());
    ASSERT_TRUE(pdf.put("Compression", 1).ok());
    ASSERT_TRUE(pdf.put("SecondSwitch", 1).ok());
    auto begun = pdf.call("BeginDoc");
    ASSERT_TRUE(begun.ok());
    // True comes back as -1.
    EXPECT_EQ(begun.value.to_int32(), -1);
    // Paper code 2 is A4, so the page reads 595 by 842 points.
    ASSERT_TRUE(pdf.put("PaperSize", 2).ok());
    EXPECT_EQ(pdf.get("PageWidth").value.to_int32(), 595);
    EXPECT_EQ(pdf.get("PageHeight").value.to_int32(), 842);
    EXPECT_EQ(pdf.get("UsedDCResolution").value.to_double(), 72.0);
    EXPECT_EQ(pdf.get("NextTemplateNumber").value.to_int32(), 1);
    // The template gets number 1, read just before. The sizes and the metafile that follow go into
    // it.
    ASSERT_TRUE(pdf.put("TemplateDrawing", true).ok());
    ASSERT_TRUE(pdf.put("PageWidth", 595).ok());
    ASSERT_TRUE(pdf.put("PageHeight", 842).ok());
    ASSERT_TRUE(pdf.put("Orientation", 0).ok());
    // Maps 600 dpi device units to points: 600 units become 72 points, one inch.
    const double scale = 72.0 / 600;
    EXPECT_EQ(pdf.call("PlayEMFFile", {page, 0, 0, 0, 0, scale, scale}).value.to_int32(), -1);
    ASSERT_TRUE(pdf.put("TemplateDrawing", false).ok());
    EXPECT_EQ(pdf.call("PlaceTemplate", {1}).value.to_int32(), -1);
    EXPECT_EQ(pdf.call("NewPage").value.to_int32(), -1);
    EXPECT_EQ(pdf.call("PlaceTemplate", {1}).value.to_int32(), -1);
    EXPECT_EQ(pdf.call("PlayEMFFile", {page, 0, 0, 0, 0, scale, scale}).value.to_int32(), -1);
    // A refused put sets LastError but does not spoil the document: EndDoc still writes it.
    EXPECT_FALSE(pdf.put("PageWidth", 0).ok());  // out of range: the put fails
    EXPECT_NE(pdf.get("LastError").value.str(), "");
    auto ended = pdf.call("EndDoc");
    ASSERT_TRUE(ended.ok());
    EXPECT_EQ(ended.value.to_int32(), -1) << pdf.get("LastError").value.str();
}

TEST_F(DrawingComTest, EngineCallsByNameWriteThePdf) {
    ASSERT_TRUE(com::SUCCEEDED(com::register_process_class(pdfdraw::drawing_class_entry())));
    const auto bytes = gdi::demo_page(1, 1);
    ASSERT_TRUE(files::write_all_atomic("C:\\page.emf", bytes.data(), bytes.size()));
    com::HRESULT hr = 0;
    com::ObjectRef pdf = com::create_object("pdfdraw.piPDFDocument", &hr);
    ASSERT_TRUE(pdf) << com::error_text(hr);
    convert(pdf, "C:\\page.emf", "C:\\out.pdf");
    const auto info = pdf_inspect::read(host("C:\\out.pdf"));
    ASSERT_TRUE(info.ok);
    // Two pages, each placing the one template, give two page sizes and a single form object.
    EXPECT_EQ(info.sizes.size(), 2u);
    EXPECT_EQ(info.forms, 1);
    EXPECT_EQ(info.info.at("/CreationDate").substr(0, 16), "D:20251224183000");
    EXPECT_EQ(info.info.at("/Machine"), "HOST1");
    // The same object writes the next document.
    convert(pdf, "C:\\page.emf", "C:\\second.pdf");
    // The second document from the same object must pass qpdf's check too.
    EXPECT_TRUE(pdf_inspect::qpdf_check(host("C:\\second.pdf")));
    // An unknown member name fails the call.
    EXPECT_FALSE(pdf.call("NoSuchMember").ok());
    // Revoked so that the class does not stay registered for later tests.
    com::revoke_process_class(pdfdraw::kDrawingClsid);
}

TEST_F(DrawingComTest, TheLibraryRegistersAndServesTheClass) {
    const auto dll = platform::testing::built_binary("pdfdraw.dll");
    std::string error;
    ASSERT_TRUE(com::SUCCEEDED(com::register_library(dll.string(), &error))) << error;
    com::HRESULT hr = 0;
    com::ObjectRef pdf = com::create_object("pdfdraw.piPDFDocument", &hr);
    ASSERT_TRUE(pdf) << com::error_text(hr);
    EXPECT_EQ(pdf.get("UsedDCResolution").value.to_int32(), 72);
    // False comes back as 0, a value of the call, while the call itself still goes through.
    EXPECT_EQ(pdf.call("EndDoc").value.to_int32(), 0);  // no document begun
}

}  // namespace
