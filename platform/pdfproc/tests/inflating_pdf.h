// Test support: PDF files made by hand whose streams inflate far beyond
// their size, for the printing budget's tests and benchmark. Header-only
// (zlib), so that the tests of other folders can use it.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace pdftest {

namespace inflating_detail {

// Raw deflate of `data` from a fresh compressor, ending at a byte boundary
// (a full flush) or, with `last`, with the final block.
inline std::string raw_deflate(const std::string& data, bool last) {
    z_stream z{};
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    std::string out;
    std::vector<unsigned char> buffer(1 << 16);
    int rc = Z_OK;
    do {
        z.next_out = buffer.data();
        z.avail_out = static_cast<uInt>(buffer.size());
        rc = deflate(&z, last ? Z_FINISH : Z_FULL_FLUSH);
        out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - z.avail_out);
    } while (z.avail_out == 0 || (last && rc != Z_STREAM_END));
    deflateEnd(&z);
    return out;
}

constexpr uint64_t kBlock = uint64_t{1} << 20;

}  // namespace inflating_detail

// `head` followed by `n` bytes `fill` (blanks: PDF white space), as one
// zlib stream of about a thousandth of `n` bytes. Cheap for any `n`: a
// mebibyte of the fill is compressed once and its piece repeated.
inline std::string deflated(const std::string& head, uint64_t n, char fill = ' ') {
    using namespace inflating_detail;
    const std::string filled(kBlock, fill);
    static std::map<char, std::pair<std::string, uLong>> blocks;
    if (!blocks.count(fill))
        blocks[fill] = {raw_deflate(filled, false), adler32(1, reinterpret_cast<const Bytef*>(filled.data()), kBlock)};
    const auto& [block, block_sum] = blocks[fill];
    std::string out = "\x78\xDA";
    uLong sum = adler32(1, reinterpret_cast<const Bytef*>(head.data()), static_cast<uInt>(head.size()));
    if (!head.empty()) out += raw_deflate(head, false);
    for (uint64_t i = 0; i < n / kBlock; ++i) {
        out += block;
        sum = adler32_combine(sum, block_sum, static_cast<z_off_t>(kBlock));
    }
    const std::string rest(static_cast<size_t>(n % kBlock), fill);
    out += raw_deflate(rest, true);
    sum = adler32_combine(sum, adler32(1, reinterpret_cast<const Bytef*>(rest.data()), static_cast<uInt>(rest.size())),
                          static_cast<z_off_t>(rest.size()));
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((sum >> shift) & 0xFF);
    return out;
}

// `n` blanks, deflated: about a thousandth of `n`.
inline std::string deflated_blanks(uint64_t n) { return deflated("", n); }

// A PDF of hand-made objects: object n is the n-th added; object 1 must
// be the catalog.
class HandMadePdf {
public:
    int add(std::string body) {
        objects_.push_back(std::move(body));
        return static_cast<int>(objects_.size());
    }
    // A stream object's body: its dictionary entries and its data.
    static std::string stream(const std::string& entries, const std::string& data) {
        return "<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
    }
    void set(int n, std::string body) { objects_.at(static_cast<size_t>(n - 1)) = std::move(body); }
    static std::string ref(int n) { return std::to_string(n) + " 0 R"; }
    // The same objects in a file whose cross-reference is a stream and
    // whose objects `packed` lie in one object stream. The object
    // stream's data is followed by `packed_padding` blanks and the
    // cross-reference stream's by `xref_padding` (both deflated), so that
    // either can inflate far beyond its size; the cross-reference stream
    // lists `free_entries` free objects more.
    std::string text_with_streams(const std::set<int>& packed, uint64_t packed_padding = 0,
                                  uint64_t xref_padding = 0, uint64_t free_entries = 0) const {
        std::string out = "%PDF-1.5\n%\xE2\xE3\xCF\xD3\n";
        const int count = static_cast<int>(objects_.size());
        const int objstm = count + 1, xref = count + 2;
        // Type, offset or object stream, generation or index.
        std::vector<std::tuple<int, uint64_t, int>> entries(static_cast<size_t>(xref + 1), {0, 0, 0});
        entries[0] = {0, 0, 65535};
        std::string numbers, bodies;
        int index = 0;
        for (int n = 1; n <= count; ++n) {
            const std::string& body = objects_[static_cast<size_t>(n - 1)];
            if (packed.count(n)) {
                numbers += std::to_string(n) + " " + std::to_string(bodies.size()) + " ";
                bodies += body + "\n";
                entries[static_cast<size_t>(n)] = {2, static_cast<uint64_t>(objstm), index++};
            } else {
                entries[static_cast<size_t>(n)] = {1, out.size(), 0};
                out += std::to_string(n) + " 0 obj\n" + body + "\nendobj\n";
            }
        }
        if (!packed.empty()) {
            const std::string data = deflated(numbers + bodies, packed_padding);
            entries[static_cast<size_t>(objstm)] = {1, out.size(), 0};
            out += std::to_string(objstm) + " 0 obj\n<< /Type /ObjStm /N " + std::to_string(packed.size()) +
                   " /First " + std::to_string(numbers.size()) + " /Filter /FlateDecode /Length " +
                   std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream\nendobj\n";
        }
        const uint64_t xref_at = out.size();
        entries[static_cast<size_t>(xref)] = {1, xref_at, 0};
        std::string rows;
        for (const auto& [type, first, second] : entries) {
            rows += static_cast<char>(type);
            for (int shift = 24; shift >= 0; shift -= 8) rows += static_cast<char>((first >> shift) & 0xFF);
            rows += static_cast<char>((second >> 8) & 0xFF);
            rows += static_cast<char>(second & 0xFF);
        }
        // Free entries and the padding after the entries are zeros.
        const std::string data = deflated(rows, free_entries * 7 + xref_padding, '\0');
        const uint64_t size = entries.size() + free_entries;
        out += std::to_string(xref) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(size) +
               " /W [1 4 2] /Root 1 0 R /Filter /FlateDecode /Length " + std::to_string(data.size()) +
               " >>\nstream\n" + data + "\nendstream\nendobj\nstartxref\n" +
               std::to_string(xref_at) + "\n%%EOF\n";
        return out;
    }
    std::string text() const {
        std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
        std::vector<size_t> offsets;
        for (size_t i = 0; i < objects_.size(); ++i) {
            offsets.push_back(out.size());
            out += std::to_string(i + 1) + " 0 obj\n" + objects_[i] + "\nendobj\n";
        }
        const size_t xref = out.size();
        out += "xref\n0 " + std::to_string(objects_.size() + 1) + "\n0000000000 65535 f \n";
        for (size_t o : offsets) {
            char line[21];
            std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
            out += line;
        }
        out += "trailer\n<< /Size " + std::to_string(objects_.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
               std::to_string(xref) + "\n%%EOF\n";
        return out;
    }

private:
    std::vector<std::string> objects_;
};

// A PDF of one A4 page (objects 1 to 3: catalog, pages, page) whose
// contents and resources `made` gives, adding the objects they refer to
// (numbered from 4 up): made(pdf, contents, resources).
template <class Make>
std::string one_page_pdf(Make made) {
    HandMadePdf pdf;
    pdf.add("<< /Type /Catalog /Pages 2 0 R >>");
    pdf.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    pdf.add("");
    std::string contents, resources;
    made(pdf, contents, resources);
    pdf.set(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents " + contents +
                   (resources.empty() ? "" : " /Resources " + resources) + " >>");
    return pdf.text();
}

// A PDF of one page whose content is one stream that inflates to
// `decoded` bytes: 1 GiB lies in about 1 MB.
inline std::string inflating_pdf(uint64_t decoded) {
    return one_page_pdf([&](HandMadePdf& pdf, std::string& contents, std::string&) {
        contents = HandMadePdf::ref(pdf.add(HandMadePdf::stream("/Filter /FlateDecode", deflated_blanks(decoded))));
    });
}

// A PDF of one page that draws a form, which draws a form, and so on,
// `depth` forms deep (200,000 forms make some 30 MB).
inline std::string nested_forms_pdf(int depth) {
    return one_page_pdf([&](HandMadePdf& pdf, std::string& contents, std::string& resources) {
        int inner = 0;
        for (int level = depth; level >= 1; --level) {
            const std::string draws = inner ? "<< /XObject << /F " + HandMadePdf::ref(inner) + " >> >>" : "<< >>";
            inner = pdf.add(HandMadePdf::stream("/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources " + draws,
                                                inner ? "/F Do" : "0 0 1 1 re f"));
        }
        resources = "<< /XObject << /F " + HandMadePdf::ref(inner) + " >> >>";
        contents = HandMadePdf::ref(pdf.add(HandMadePdf::stream("", "/F Do")));
    });
}

// A PDF of one page that draws a form (object 4) that draws itself.
inline std::string self_drawing_form_pdf() {
    return one_page_pdf([](HandMadePdf& pdf, std::string& contents, std::string& resources) {
        const int me = pdf.add("");
        pdf.set(me, HandMadePdf::stream("/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << /XObject << /Me " +
                                            HandMadePdf::ref(me) + " >> >>",
                                        "/Me Do"));
        resources = "<< /XObject << /Me " + HandMadePdf::ref(me) + " >> >>";
        contents = HandMadePdf::ref(pdf.add(HandMadePdf::stream("", "/Me Do")));
    });
}

// A PDF of one page whose page tree (objects 2 and 3) lies in an object
// stream, its streams padded as HandMadePdf::text_with_streams pads them.
inline std::string packed_pages_pdf(uint64_t packed_padding, uint64_t xref_padding = 0, uint64_t free_entries = 0) {
    HandMadePdf pdf;
    pdf.add("<< /Type /Catalog /Pages 2 0 R >>");
    pdf.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    pdf.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>");
    pdf.add(HandMadePdf::stream("", "0 0 10 10 re f"));
    return pdf.text_with_streams({2, 3}, packed_padding, xref_padding, free_entries);
}

// A PDF of `pages` pages each of whose content is a stream that inflates
// to `decoded` bytes: a stream for every page, or, `shared`, one for all.
inline std::string heavy_pages_pdf(int pages, uint64_t decoded, bool shared) {
    HandMadePdf pdf;
    pdf.add("<< /Type /Catalog /Pages 2 0 R >>");
    pdf.add("");
    const std::string data = deflated_blanks(decoded);
    int content = 0;
    std::string kids;
    for (int i = 0; i < pages; ++i) {
        if (!shared || content == 0) content = pdf.add(HandMadePdf::stream("/Filter /FlateDecode", data));
        kids += HandMadePdf::ref(pdf.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents " +
                                         HandMadePdf::ref(content) + " >>")) +
                " ";
    }
    pdf.set(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
    return pdf.text();
}

}  // namespace pdftest
