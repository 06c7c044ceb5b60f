// The finishing pass on a document unlike cairo's: no information
// dictionary, streams in other filters.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "platform/files/files.h"
#include "platform/pdfdraw/finishing.h"
#include "platform/pdfdraw/tests/pdf_inspect.h"
#include "platform/testing/machine_test.h"

namespace {

using platform::testing::MachineTest;

// The page's content stroke a line and paints only the image; the form is reached only through the
// page's XObject resources.
const std::string kContent = "0 0 m 100 100 l S /Im1 Do";
// The ASCIIHexDecode form of kForm, ending in the '>' end-of-data marker; the test expects it to
// decode to kForm.
const std::string kFormHex = "30203020313030203130302072652066>";
const std::string kForm = "0 0 100 100 re f";
// The explicit length keeps all five bytes. Under run-length decoding, a length byte of 2 copies
// the next three bytes ("abc") literally, and 128 ends the data.
const std::string kRunLength = std::string("\x02" "abc\x80", 5);

// One page drawing a form (in hexadecimal) and an image (run-length
// encoded, a filter that is kept as it is); no information dictionary.
// Streams as they are made.
std::string input_pdf() {
    QPDF q;
    q.emptyPDF();
    auto form = QPDFObjectHandle::newStream(&q);
    // The bytes are stored as already encoded, with the filter named and no decode parameters.
    form.replaceStreamData(kFormHex, QPDFObjectHandle::newName("/ASCIIHexDecode"), QPDFObjectHandle::newNull());
    form.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
    form.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[ 0 0 100 100 ]"));
    auto image = QPDFObjectHandle::newStream(&q);
    image.replaceStreamData(kRunLength, QPDFObjectHandle::newName("/RunLengthDecode"), QPDFObjectHandle::newNull());
    auto page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [ 0 0 200 200 ] >>");
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(&q, kContent));
    auto xobjects = QPDFObjectHandle::newDictionary();
    xobjects.replaceKey("/Fm1", form);
    xobjects.replaceKey("/Im1", image);
    auto resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/XObject", xobjects);
    page.replaceKey("/Resources", resources);
    // The page goes in after any existing pages; the object is made indirect first.
    QPDFPageDocumentHelper(q).addPage(q.makeIndirectObject(page), false);
    QPDFWriter w(q);
    w.setOutputMemory();
    // With no compression and no decoding, each stream is written in the filter it was made with,
    // so the input really holds hex and run-length streams.
    w.setCompressStreams(false);
    w.setDecodeLevel(qpdf_dl_none);
    w.write();
    auto buf = w.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
}

// qpdf_dl_none returns the bytes as stored; any other level returns them decoded as far as that
// level allows.
std::string data_of(QPDFObjectHandle stream, qpdf_stream_decode_level_e level) {
    auto buf = level == qpdf_dl_none ? stream.getRawStreamData() : stream.getStreamData(level);
    return std::string(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
}

class FinishingTest : public MachineTest {};

TEST_F(FinishingTest, DocumentWithoutInformationAndOtherFiltersComesOutWhole) {
    const std::string input = input_pdf();
    // This is a precondition: the document must start with no information dictionary, so the
    // finishing pass has to make one.
    ASSERT_EQ(input.find("/Info"), std::string::npos);
    for (bool compress : {false, true}) {
        SCOPED_TRACE(compress);
        // The final true makes the source own the Buffer it is given.
        auto source = std::make_shared<BufferInputSource>("input", new Buffer(
            reinterpret_cast<unsigned char*>(const_cast<char*>(input.data())), input.size()), true);
        // Written into a new file of the run's own beside the name given.
        const auto beside = host("C:\\finished.pdf");
        // The callback fills the information dictionary, and the returned path is the file that
        // was actually written.
        const auto target = platform::pdfdraw::detail::write_finished(
            source, beside,
            [](QPDFObjectHandle& info) { info.replaceKey("/Title", QPDFObjectHandle::newUnicodeString("Finished")); },
            compress);
        EXPECT_EQ(target.parent_path(), beside.parent_path());
        EXPECT_TRUE(platform::files::AtomicWriterOf(target.filename().string())) << target;
        EXPECT_TRUE(pdf_inspect::qpdf_check(target));
        // An outside reader, pdfinfo, must also see the new title, not just qpdf.
        EXPECT_NE(pdf_inspect::run("pdfinfo '" + target.string() + "'").find("Finished"), std::string::npos);
        EXPECT_EQ(pdf_inspect::read(target).info["/Title"], "Finished");

        QPDF q;
        q.processFile(target.c_str());
        auto page = QPDFPageDocumentHelper(q).getAllPages().at(0).getObjectHandle();
        auto contents = page.getKey("/Contents");
        auto form = page.getKey("/Resources").getKey("/XObject").getKey("/Fm1");
        auto image = page.getKey("/Resources").getKey("/XObject").getKey("/Im1");
        // Decodable streams: compressed, or written decoded.
        for (auto [stream, data] : {std::pair{contents, kContent}, std::pair{form, kForm}}) {
            // The generalized level undoes both Flate and ASCIIHex, so the check holds whether the
            // stream was compressed or written plain.
            EXPECT_EQ(data_of(stream, qpdf_dl_generalized), data);
            auto filter = stream.getDict().getKey("/Filter");
            if (compress)
                EXPECT_TRUE(filter.isNameAndEquals("/FlateDecode"));
            else
                EXPECT_TRUE(filter.isNull());
        }
        // Another filter: the stored bytes as they were.
        EXPECT_TRUE(image.getDict().getKey("/Filter").isNameAndEquals("/RunLengthDecode"));
        // The run-length bytes must come through byte for byte, neither decoded nor recompressed.
        EXPECT_EQ(data_of(image, qpdf_dl_none), kRunLength);
    }
}

}  // namespace
