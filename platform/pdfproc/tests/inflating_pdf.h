// Test support: PDF files made by hand whose streams inflate far beyond
// their size, for the printing budget's tests and benchmark. Header-only
// (zlib), so that the tests of other folders can use it.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace pdftest {

// `n` blanks (PDF white space), deflated at the strongest level: about a
// thousandth of `n`.
inline std::string deflated_blanks(uint64_t n) {
    z_stream z{};
    deflateInit(&z, Z_BEST_COMPRESSION);
    const std::string block(1 << 20, ' ');
    std::string out;
    std::vector<unsigned char> buffer(1 << 16);
    for (uint64_t left = n;;) {
        const uInt take = static_cast<uInt>(std::min<uint64_t>(left, block.size()));
        left -= take;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.data()));
        z.avail_in = take;
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        int rc = Z_OK;
        do {
            z.next_out = buffer.data();
            z.avail_out = static_cast<uInt>(buffer.size());
            rc = deflate(&z, flush);
            out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - z.avail_out);
        } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
        if (left == 0) break;
    }
    deflateEnd(&z);
    return out;
}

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

}  // namespace pdftest
