// The document bytes: their layout, line by line, and what the signing
// component's byte editing does with them.
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "pdf_test.h"

using platform::pdfproc::Document;
using platform::pdfproc::permission_value;
using namespace pdftest;

namespace {

// Reads a document line by line (LF only) and checks the layout the
// signature editor relies on. Stream data is skipped by its /Length.
class LayoutReader {
public:
    // Keeps a reference to the text, not a copy, so the string must outlive the reader.
    explicit LayoutReader(const std::string& d) : d_(d) {}

    ::testing::AssertionResult check() {
        // The header must be the very first bytes; the two next_line calls then consume it and the
        // binary comment line.
        if (!line_is_prefix("%PDF-1.")) return fail("header");
        next_line();
        next_line();  // the binary comment
        std::vector<size_t> offsets{0};
        // Objects must appear as 1, 2, 3 and so on in file order, each header exactly "n 0 obj" on
        // its own line; the loop ends at the first "xref" line and rewinds to it so that the table
        // is read below.
        for (int n = 1;; ++n) {
            size_t at = pos_;
            std::string header = next_line();
            if (header == "xref") {
                pos_ = at;
                break;
            }
            if (header != std::to_string(n) + " 0 obj") return fail("object header " + std::to_string(n) + ": " + header);
            // offsets[n] is the byte where object n's header line starts; offsets[0] only fills
            // the slot of free entry 0.
            offsets.push_back(at);
            std::string first = next_line();
            // Only a body whose first line is a bare "<<" is checked entry by entry; any other
            // first line is accepted as long as "endobj" follows on the next line.
            if (first == "<<") {
                long length = -1;
                bool page = false;
                // Every dictionary entry must fit on one line starting with '/', and the
                // dictionary must close on a line that is exactly ">>".
                for (std::string l = next_line(); l != ">>"; l = next_line()) {
                    if (l.empty() || l[0] != '/') return fail("entry of object " + std::to_string(n) + ": '" + l + "'");
                    // rfind at position 0 is a prefix test; the number after "/Length " is taken
                    // as the size of the stream data.
                    if (l.rfind("/Length ", 0) == 0) length = std::stol(l.substr(8));
                    if (l == "/Type /Page") page = true;
                    if (l.find('\0') != std::string::npos) return fail("zero byte");
                    // Ends the loop once the data runs out.
                    if (pos_ >= d_.size()) return fail("unterminated dictionary");
                }
                // Object 2 must be the page, as a plain dictionary with no stream, because
                // edit_like_signer finds it by "\n2 0 obj\n" and writes into its second line.
                if (n == 2 && !page) return fail("object 2 is not a page");
                size_t before = pos_;
                if (next_line() == "stream") {
                    if (n == 2) return fail("the page holds a stream");
                    if (length < 0) return fail("stream without length");
                    // Skips exactly /Length bytes, which must then be followed by an LF (read as
                    // an empty line) and "endstream". For example, /Length 10 with data starting
                    // at byte 500 puts pos_ at 510, where the LF must be.
                    pos_ += static_cast<size_t>(length);
                    if (next_line() != "") return fail("no line end after stream data");
                    if (next_line() != "endstream") return fail("endstream");
                } else {
                    // No stream follows, so the line is put back to be read as "endobj".
                    pos_ = before;
                }
            } else if (n == 2) {
                return fail("page dictionary does not open on the second line");
            }
            if (next_line() != "endobj") return fail("endobj of " + std::to_string(n));
        }
        const size_t xref = pos_;
        // N counts the objects plus entry 0, which is the count the subsection header "0 N" and
        // /Size must show.
        const size_t N = offsets.size();
        if (next_line() != "xref") return fail("xref");
        if (next_line() != "0 " + std::to_string(N)) return fail("subsection header");
        // Each table entry is exactly 20 bytes, its trailing space and LF included, so entries are
        // compared as raw bytes rather than read as lines.
        if (d_.compare(pos_, 20, "0000000000 65535 f \n") != 0) return fail("entry 0");
        pos_ += 20;
        // Entry n must hold the real offset of object n, in order, with generation 00000.
        for (size_t n = 1; n < N; ++n) {
            char want[32];
            std::snprintf(want, sizeof want, "%010zu 00000 n \n", offsets[n]);
            if (d_.compare(pos_, 20, want) != 0) return fail("entry " + std::to_string(n));
            pos_ += 20;
        }
        if (next_line() != "trailer" || next_line() != "<<") return fail("trailer");
        if (next_line() != "/Size " + std::to_string(N)) return fail("/Size");
        for (std::string l = next_line(); l != ">>"; l = next_line())
            if (l.empty() || l[0] != '/' || pos_ >= d_.size()) return fail("trailer entry " + l);
        if (next_line() != "startxref") return fail("startxref");
        // startxref must give the offset of the "xref" line recorded above.
        if (next_line() != std::to_string(xref)) return fail("startxref value");
        // "%%EOF" must be the last line, so nothing may follow the single table and trailer.
        if (next_line() != "%%EOF" || pos_ != d_.size()) return fail("%%EOF at the end");
        // The markers the editor searches for occur once.
        if (count("\nxref\n") != 1 || count("\n2 0 obj\n") != 1) return fail("markers not unique");
        return ::testing::AssertionSuccess();
    }

private:
    // Returns the text up to the next LF and moves past it. Without an LF it returns the rest
    // tagged "<no LF>" and stops at the end, and any line holding a CR comes back as "<CR in
    // line>", so neither can match an expected line.
    std::string next_line() {
        size_t lf = d_.find('\n', pos_);
        if (lf == std::string::npos) {
            std::string rest = d_.substr(pos_);
            pos_ = d_.size();
            return rest + "<no LF>";
        }
        std::string l = d_.substr(pos_, lf - pos_);
        pos_ = lf + 1;
        if (l.find('\r') != std::string::npos) return "<CR in line>";
        return l;
    }
    // Compares at pos_ without moving it.
    bool line_is_prefix(const std::string& p) { return d_.compare(pos_, p.size(), p) == 0; }
    size_t count(const std::string& s) const {
        size_t n = 0;
        // Starts each new search one byte after the last match, so overlapping occurrences count
        // too.
        for (size_t p = d_.find(s); p != std::string::npos; p = d_.find(s, p + 1)) ++n;
        return n;
    }
    ::testing::AssertionResult fail(const std::string& what) {
        // The position reported is where reading stood after the line that failed.
        return ::testing::AssertionFailure() << what << " (at byte " << pos_ << ")";
    }
    const std::string& d_;
    size_t pos_ = 0;
};

// The line starting at p, without its LF; when there is no LF, npos - p still reaches past the end
// and substr takes the rest.
std::string_view line_after(std::string_view s, size_t p) {
    size_t lf = s.find('\n', p);
    return s.substr(p, lf - p);
}

// The signature editor's edit, reduced to what it does to the structure:
// the page gets a widget reference, two objects are appended, the
// cross-reference table is extended and renumbered, /Size and startxref
// follow.
std::string edit_like_signer(const std::string& d) {
    // P is the start of the "2 0 obj" line (the +1 skips the LF found), E is just past that
    // object's "endobj\n", and X is the start of the "xref" line.
    const size_t P = d.find("\n2 0 obj\n") + 1;
    const size_t E = d.find("endobj\n", P) + 7;
    const size_t X = d.find("\nxref\n", E) + 1;
    std::string page = d.substr(P, E - P);
    std::string tail = d.substr(X);
    // tail begins with "xref\n", so offset 5 is the subsection line "0 N" and substr(2) drops the
    // "0 ". For example, "0 7" gives N = 7: the widget becomes object 7 and the signature
    // dictionary object 8.
    const int N = std::stoi(std::string(line_after(tail, 5)).substr(2));
    const std::string n0 = std::to_string(N), n1 = std::to_string(N + 1);

    // /Annots: a new line after "<<", or the reference before "]".
    size_t annots = page.find("/Annots");
    if (annots == std::string::npos) {
        // Without /Annots the entry goes on a line of its own after the page's second line, which
        // LayoutReader requires to be "<<".
        size_t second = page.find('\n', page.find('\n') + 1) + 1;
        page.insert(second, "/Annots [ " + n0 + " 0 R ]\n");
    } else {
        // Otherwise the new reference replaces the first ']' found after the key.
        size_t close = page.find(']', annots);
        page.replace(close, 1, n0 + " 0 R ]");
    }
    // The widget (object N) refers to page 2 and, through /V, to the signature dictionary (object
    // N+1).
    std::string objects = n0 + " 0 obj\n<<\n/P 2 0 R\n/V " + n1 +
                          " 0 R\n/F 4\n/Rect [357.000 58.000 535.000 16.000 ]\n/FT /Sig\n/Subtype /Widget\n"
                          "/Type /Annot\n>>\nendobj\n" +
                          n1 + " 0 obj\n<<\n/Contents <" + std::string(64, 'e') +
                          "> \n/ByteRange [0                                ]\n/SubFilter "
                          "/adbe.pkcs7.detached\n/Filter /Adobe.PPKMS\n/FT /Sig\n/Type /Sig\n>>\nendobj\n";
    // The new body: everything before page 2, the edited page, the objects after it, and the two
    // new objects; the old table and trailer are dropped.
    std::string b = d.substr(0, P) + page + d.substr(E, X - E) + objects;
    std::string xref = "xref\n0 " + std::to_string(N + 2) + "\n0000000000 65535 f \n";
    // Offsets are looked up in the new body, because the page grew and every later object moved;
    // each takes the first "\nn 0 obj\n" match.
    for (int n = 1; n < N + 2; ++n) {
        size_t at = b.find("\n" + std::to_string(n) + " 0 obj\n") + 1;
        char entry[32];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", at);
        xref += entry;
    }
    std::string trailer = tail.substr(tail.find("trailer\n"));
    size_t size_at = trailer.find("/Size " + n0 + "\n");
    // Rewrites "/Size N" to N+2; 7 + n0.size() covers "/Size ", the number and the LF.
    trailer.replace(size_at, 7 + n0.size(), "/Size " + std::to_string(N + 2) + "\n");
    // startxref now points to the new table, which starts right after b.
    trailer = trailer.substr(0, trailer.find("startxref\n")) + "startxref\n" + std::to_string(b.size()) + "\n%%EOF\n";
    return b + xref + trailer;
}

// A compressed one-page document whose page gets an /Annots array that is an indirect object of
// its own, holding one text annotation, written back out by qpdf.
std::vector<uint8_t> with_indirect_annots() {
    auto bytes = compressed_pdf(1);
    QPDF q;
    q.processMemoryFile("in", reinterpret_cast<const char*>(bytes.data()), bytes.size());
    auto page = QPDFPageDocumentHelper(q).getAllPages().at(0).getObjectHandle();
    auto note = q.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Annot /Subtype /Text /Rect [ 10 10 30 30 ] /Contents (a note) >>"));
    auto annots = q.makeIndirectObject(QPDFObjectHandle::newArray());
    annots.appendItem(note);
    page.replaceKey("/Annots", annots);
    QPDFWriter w(q);
    w.setOutputMemory();
    w.write();
    auto buf = w.getBufferSharedPointer();
    return std::vector<uint8_t>(buf->getBuffer(), buf->getBuffer() + buf->getSize());
}

// Opens the bytes with qpdf, expects the first page to still be object 2 generation 0, and counts
// its annotations; a page without an /Annots array counts 0.
int annotations_of_first_page(const std::string& bytes, const std::string& password = "") {
    QPDF q;
    q.processMemoryFile("edited", bytes.data(), bytes.size(), password.c_str());
    auto page = QPDFPageDocumentHelper(q).getAllPages().at(0).getObjectHandle();
    EXPECT_EQ(page.getObjGen(), QPDFObjGen(2, 0));
    auto annots = page.getKey("/Annots");
    return annots.isArray() ? annots.getArrayNItems() : 0;
}

}  // namespace

// Each case runs setup, a text box and prepare, then requires the bytes to pass LayoutReader, qpdf
// --check and the expected encryption state, to have no annotations yet, and to reload with the
// same page count; a saved file must keep the layout.
TEST_F(PdfTest, DocumentBytesHaveTheEditorsLayout) {
    struct Case {
        const char* name;
        std::vector<uint8_t> pdf;
        int pages;
        int strength;  // -1 = not encrypted
    } cases[] = {
        {"one page", cairo_pdf(1), 1, -1},
        {"three pages", cairo_pdf(3), 3, -1},
        {"three pages from object streams", compressed_pdf(3), 3, -1},
        {"one page, 40 bits", cairo_pdf(1), 1, 0},
        {"three pages, 128 bits", cairo_pdf(3), 3, 1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Document d;
        open(d, c.pdf);
        if (c.strength >= 0) {
            ASSERT_EQ(d.encrypt("Doc key", "", c.strength, permission_value(1, 1, 0, 1, 1, 0, 0, 1)), 1);
        }
        ASSERT_EQ(d.setup(0), 1);
        ASSERT_EQ(d.draw_text_box(357, 58, 178, 42, "Signed", 100), 1);
        ASSERT_EQ(d.prepare(), 1);
        std::string bytes = as_text(d.document_bytes());
        ASSERT_GE(bytes.size(), 12u);
        EXPECT_TRUE(LayoutReader(bytes).check());
        // A valid file whose first page is object 2, encrypted when asked.
        write_file(host("C:\\Docs\\bytes.pdf"), as_bytes(bytes));
        EXPECT_EQ(qpdf_check(host("C:\\Docs\\bytes.pdf")), 0);
        std::string enc = show_encryption(host("C:\\Docs\\bytes.pdf"));
        // qpdf reports "File is not encrypted" exactly when no strength was given.
        EXPECT_EQ(enc.find("File is not encrypted") == std::string::npos, c.strength >= 0) << enc;
        EXPECT_EQ(annotations_of_first_page(bytes), 0);
        Document reread;
        ASSERT_EQ(reread.load_bytes(as_bytes(bytes)), 1);
        EXPECT_EQ(reread.page_count(), c.pages);
        // A saved file has the same layout.
        ASSERT_EQ(d.save_to_file("C:\\Docs\\saved.pdf"), 1);
        EXPECT_TRUE(LayoutReader(as_text(read_file(host("C:\\Docs\\saved.pdf")))).check());
    }
}

// Prepared bytes are reloaded, then edited the way the signer edits them; qpdf must accept the
// result and find the new widget among the first page's annotations.
TEST_F(PdfTest, SignatureEditorCanExtendTheBytes) {
    struct Case {
        const char* name;
        std::vector<uint8_t> pdf;
        int strength;
        int annotations_after;
    } cases[] = {
        {"one page", cairo_pdf(1), -1, 1},
        {"three pages", cairo_pdf(3), -1, 1},
        {"encrypted, 128 bits", cairo_pdf(1), 1, 1},
        {"page with an annotation array of its own object", with_indirect_annots(), -1, 2},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Document d;
        open(d, c.pdf);
        if (c.strength >= 0) {
            ASSERT_EQ(d.encrypt("Doc key", "", c.strength, -4), 1);
        }
        ASSERT_EQ(d.prepare(), 1);
        auto bytes = d.document_bytes();
        ASSERT_FALSE(bytes.empty());
        ASSERT_EQ(d.load_bytes(bytes), 1) << "the library accepts its own bytes";
        std::string edited = edit_like_signer(as_text(bytes));
        write_file(host("C:\\Docs\\edited.pdf"), as_bytes(edited));
        EXPECT_EQ(qpdf_check(host("C:\\Docs\\edited.pdf")), 0);
        EXPECT_EQ(annotations_of_first_page(edited), c.annotations_after);
    }
}

// For each strength, bytes that are reloaded and written again must be identical, except with
// strength 1, where only their size must match.
TEST_F(PdfTest, LoadBytesRoundTrip) {
    for (int strength : {-1, 0, 1}) {
        Document d;
        open(d, compressed_pdf(3));
        ASSERT_EQ(d.set_info_value("Nuvexa", "R"), 1);
        if (strength >= 0) {
            ASSERT_EQ(d.encrypt("k", "", strength, -4), 1);
        }
        auto first = d.document_bytes();
        Document r;
        ASSERT_EQ(r.load_bytes(first), 1);
        EXPECT_EQ(r.page_count(), 3);
        EXPECT_EQ(r.custom_value("Nuvexa"), "R");
        EXPECT_EQ(r.encryption_status(), strength >= 0 ? 1 : 0);
        auto second = r.document_bytes();
        if (strength == 1) {
            // AES starts every string and stream with a fresh random block.
            EXPECT_EQ(second.size(), first.size());
        } else {
            EXPECT_EQ(second, first) << "strength " << strength;
        }
    }
    Document d;
    // A header with no body and an empty input both fail to load.
    EXPECT_EQ(d.load_bytes(as_bytes("%PDF-1.4\nnothing")), 0);
    EXPECT_EQ(d.load_bytes({}), 0);
}
