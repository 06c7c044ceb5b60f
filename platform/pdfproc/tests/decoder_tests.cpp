// The library's stream decoders decode what qpdf's own decode, byte for
// byte: the qpdf program (which decodes with its own) is the judge.

#include <map>
#include <random>

#include <gmock/gmock.h>

#include <qpdf/Pl_String.hh>
#include <qpdf/QPDF.hh>

#include "pdf_test.h"
#include "platform/pdfproc/budget.h"
#include "platform/pdfproc/tests/inflating_pdf.h"

using pdftest::HandMadePdf;

namespace {

// The same seed always gives the same bytes: each byte is the low 8 bits of one generator draw.
std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(gen() & 0xFF);
    return out;
}

// Compresses at level 9, unlike the stored blocks that other tests use.
std::string zlib(const std::string& data) { return pdftest::zlib(data, 9); }

// Rows of `row` bytes each led by a PNG filter type 0 to 4 in turn, the
// rest random; a short last row when `short_last`.
std::string png_rows(size_t rows, size_t row, bool short_last, unsigned seed) {
    // Each row is one filter-type byte followed by `row` random bytes. For example, rows=3 and
    // row=2 give 9 bytes with types 0, 1, 2. short_last drops row/2 bytes from the end.
    std::string out;
    const std::string bytes = random_bytes(rows * row, seed);
    for (size_t r = 0; r < rows; ++r) out += static_cast<char>(r % 5) + bytes.substr(r * row, row);
    if (short_last) out.resize(out.size() - row / 2);
    return out;
}

// LZW as an encoder writes it: codes from 9 to 12 bits, wider one code
// early with `early`, the table cleared when it is nearly full.
std::string lzw(const std::string& in, bool early) {
    // bits holds codes not yet written; have counts how many low bits of it are still pending, at
    // most 7 plus a 12-bit code.
    std::string out;
    uint32_t bits = 0;
    int have = 0, width = 9;
    // Appends a code of the current width, most significant bit first, and writes out every whole
    // byte it completes.
    const auto emit = [&](int code) {
        bits = (bits << width) | static_cast<uint32_t>(code);
        have += width;
        while (have >= 8) {
            have -= 8;
            out += static_cast<char>((bits >> have) & 0xFF);
        }
    };
    // Strings of two or more characters get codes from 258 upward; a single character's code is
    // its byte value, 256 clears the table and 257 ends the data.
    std::map<std::string, int> table;
    int next = 258;
    const auto code_of = [&](const std::string& s) {
        return s.size() == 1 ? static_cast<unsigned char>(s[0]) : table.at(s);
    };
    // The data opens with a clear code.
    emit(256);
    std::string w;
    for (char c : in) {
        const std::string wc = w + c;
        // wc.size() == 1 only on the first character, where w is still empty.
        if (wc.size() == 1 || table.count(wc)) {
            w = wc;
            continue;
        }
        emit(code_of(w));
        // Below 4000 a new string is added. Otherwise a clear code is written at the current width
        // and the table starts over at 258 and 9 bits, so codes stay inside 12 bits.
        if (next < 4000) {
            table[wc] = next;
            const int added = next++;
            // With early set, the width grows once code 511 is given (to 10 bits), 1023 (to 11
            // bits) or 2047 (to 12 bits). Without it, the width grows one code later, at 512, 1024
            // and 2048.
            if (added - 1 + (early ? 1 : 0) == 511 || added - 1 + (early ? 1 : 0) == 1023 ||
                added - 1 + (early ? 1 : 0) == 2047)
                ++width;
        } else {
            emit(256);
            table.clear();
            next = 258;
            width = 9;
        }
        w = std::string(1, c);
    }
    emit(code_of(w));
    emit(257);
    // The last partial byte is padded with zero bits.
    if (have > 0) out += static_cast<char>((bits << (8 - have)) & 0xFF);
    return out;
}

// Run-length data: literal runs and repeated bytes, then the end mark.
std::string run_length(unsigned seed) {
    // Writes 200 runs. A literal run is a length byte n followed by n+1 bytes, so n=3 gives 4
    // bytes. A repeat is the byte 257-(n+2) followed by one byte, so n=3 gives 252, read as 5
    // copies.
    std::mt19937 gen(seed);
    std::string out;
    for (int i = 0; i < 200; ++i) {
        const int n = static_cast<int>(gen() % 128);
        if (gen() % 2) {
            out += static_cast<char>(n);
            out += random_bytes(static_cast<size_t>(n) + 1, seed + static_cast<unsigned>(i));
        } else {
            out += static_cast<char>(257 - (n + 2));
            out += static_cast<char>(gen() & 0xFF);
        }
    }
    // 128 marks the end of the data.
    return out + static_cast<char>(128);
}

std::string hex(const std::string& data) {
    // Writes lower-case digit pairs and breaks the line after every 30 input bytes with a newline
    // and a space, so the decoder must skip white space.
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < data.size(); ++i) {
        out += digits[(static_cast<unsigned char>(data[i]) >> 4)];
        out += digits[static_cast<unsigned char>(data[i]) & 15];
        if (i % 30 == 29) out += "\n ";
    }
    return out;
}

// Reads four bytes at a time as a big-endian number. A last group of n bytes is padded with zeros
// and gives n+1 characters, so 2 bytes give 3.
std::string base85(const std::string& data) {
    std::string out;
    for (size_t i = 0; i < data.size(); i += 4) {
        uint32_t v = 0;
        const size_t n = std::min<size_t>(4, data.size() - i);
        for (size_t k = 0; k < 4; ++k) v = (v << 8) | (k < n ? static_cast<unsigned char>(data[i + k]) : 0);
        // Only a full group of four zero bytes becomes 'z'.
        if (v == 0 && n == 4) {
            out += 'z';
            continue;
        }
        char group[5];
        for (int k = 4; k >= 0; --k) {
            group[k] = static_cast<char>('!' + v % 85);
            v /= 85;
        }
        out.append(group, n + 1);
        // A line break follows the group that starts at offset 76 of every 80 bytes, which is once
        // every 20 groups.
        if (i % 80 == 76) out += "\r\n";
    }
    return out + "~>";
}

}  // namespace

// Each case becomes one stream object in one file. The qpdf program decodes that object from disk,
// and the same bytes are decoded in-process through QPDF; the two results must be equal.
TEST_F(PdfTest, StreamsDecodeAsQpdfDecodesThem) {
    const std::string text = [] {
        std::string t;
        for (int i = 0; i < 4000; ++i) t += "line " + std::to_string(i % 97) + " of the text, " + std::to_string(i * 7) + "\n";
        return t;
    }();
    // 4096 zero bytes give 1024 'z' groups; the 1001 random bytes end with a one-byte group of 2
    // characters.
    std::string zeros_and_more(4096, '\0');
    zeros_and_more += random_bytes(1001, 7);
    const std::string deflated_text = zlib(text);
    struct Case {
        const char* name;
        std::string entries;
        std::string data;
    } cases[] = {
        {"flate", "/Filter /FlateDecode", deflated_text},
        {"flate cut short", "/Filter /FlateDecode", deflated_text.substr(0, deflated_text.size() / 2)},
        // Rows of 22 bytes, inflated in pieces that end inside a row.
        {"PNG predictors, 3 bytes a pixel", "/Filter /FlateDecode /DecodeParms << /Predictor 15 /Columns 7 /Colors 3 >>",
         zlib(png_rows(5000, 21, false, 1))},
        {"PNG predictors, 1 bit a pixel, short last row",
         "/Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 13 /Colors 1 /BitsPerComponent 1 >>",
         zlib(png_rows(40, 2, true, 2))},
        {"PNG predictors, 16 bits, 2 colours",
         "/Filter /FlateDecode /DecodeParms << /Predictor 11 /Columns 5 /Colors 2 /BitsPerComponent 16 >>",
         zlib(png_rows(30, 20, false, 3))},
        {"PNG predictors, one byte a row", "/Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 1 >>",
         zlib(png_rows(3000, 1, false, 12))},
        // Decoded rows are handed on in blocks of 64 KB: the 2,185th row of
        // 30 bytes, the first of the second block, is a Paeth row decoded
        // against the last row of the first.
        {"PNG predictors, rows across 64 KB blocks",
         "/Filter /FlateDecode /DecodeParms << /Predictor 15 /Columns 10 /Colors 3 >>",
         zlib(png_rows(5000, 30, false, 15))},
        // qpdf reckons a row in 32 bits: 536870913 colours of 8 bits make
        // a pixel of one byte.
        {"PNG predictors, /Colors 536870913", "/Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 3 /Colors 536870913 >>",
         zlib(png_rows(50, 3, false, 13))},
        {"TIFF predictor, 8 bits, 3 colours", "/Filter /FlateDecode /DecodeParms << /Predictor 2 /Columns 5 /Colors 3 >>",
         zlib(random_bytes(15 * 40, 4))},
        {"TIFF predictor, 4 bits", "/Filter /FlateDecode /DecodeParms << /Predictor 2 /Columns 7 /BitsPerComponent 4 >>",
         zlib(random_bytes(4 * 33, 5))},
        {"TIFF predictor, 16 bits",
         "/Filter /FlateDecode /DecodeParms << /Predictor 2 /Columns 3 /BitsPerComponent 16 >>",
         zlib(random_bytes(6 * 21, 6))},
        {"TIFF predictor, 1 bit, 2 colours",
         "/Filter /FlateDecode /DecodeParms << /Predictor 2 /Columns 9 /Colors 2 /BitsPerComponent 1 >>",
         zlib(random_bytes(3 * 17, 7))},
        {"LZW, early change", "/Filter /LZWDecode", lzw(text, true)},
        {"LZW, no early change", "/Filter /LZWDecode /DecodeParms << /EarlyChange 0 >>", lzw(text, false)},
        {"LZW of random bytes", "/Filter /LZWDecode", lzw(random_bytes(9000, 8), true)},
        {"LZW with a PNG predictor", "/Filter /LZWDecode /DecodeParms << /Predictor 12 /Columns 4 >>",
         lzw(png_rows(50, 4, false, 9), true)},
        {"run-length", "/Filter /RunLengthDecode", run_length(10)},
        {"ASCII hex, odd count", "/Filter /ASCIIHexDecode", hex(text.substr(0, 500)) + "A>"},
        {"ASCII base-85", "/Filter /ASCII85Decode", base85(zeros_and_more)},
        {"base-85 of flate", "/Filter [/ASCII85Decode /FlateDecode]", base85(deflated_text)},
        {"hex of run-length", "/Filter [/AHx /RL]", hex(run_length(11)) + ">"},
    };
    HandMadePdf pdf;
    pdf.add("<< /Type /Catalog /Pages 2 0 R >>");
    pdf.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    pdf.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>");
    // Objects 1 to 3 are the catalog, the page tree and the page, so the cases start at object 4.
    const int first = 4;
    for (const auto& c : cases) pdf.add(HandMadePdf::stream(c.entries, c.data));
    const std::string file = pdf.text();
    pdftest::write_file(host("C:\\Docs\\streams.pdf"), pdftest::as_bytes(file));

    // Called before QPDF reads the file, so the decodes below go through the library's decoders.
    platform::pdfproc::detail::use_counting_decoders();
    QPDF q;
    q.setSuppressWarnings(true);
    q.processMemoryFile("streams", file.data(), file.size());
    // One budget with fixed limits is shared by every counted decode in the loop.
    platform::pdfproc::detail::DecodeBudget budget(uint64_t{1} << 30, 60000, uint64_t{1} << 30);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const int number = first + static_cast<int>(i);
        const std::string expected = pdftest::run({"qpdf", "--show-object=" + std::to_string(number),
                                                   "--filtered-stream-data", "--decode-level=specialized",
                                                   host("C:\\Docs\\streams.pdf").string()});
        // An empty result here means the qpdf program produced nothing, so the comparison below
        // would prove nothing.
        ASSERT_FALSE(expected.empty());
        // Counted against a budget, and not.
        for (bool counted : {false, true}) {
            std::string decoded;
            Pl_String sink("decoded", nullptr, decoded);
            std::optional<platform::pdfproc::detail::BudgetScope> scope;
            // The scope lives only until the end of this pass, so the uncounted pass runs without
            // it.
            if (counted) scope.emplace(budget);
            q.getObjectByID(number, 0).pipeStreamData(&sink, 0, qpdf_dl_specialized);
            EXPECT_EQ(decoded, expected);
        }
    }
}

// What qpdf does not decode, the library does not either: the stream is
// refused as one that cannot be decoded, never given as empty or as it is.
TEST_F(PdfTest, DecodingParametersQpdfRefusesAreRefused) {
    // The data is 20 valid rows of 3 bytes; only the decode parameters differ from case to case.
    const std::string rows = zlib(png_rows(20, 3, false, 14));
    const struct {
        const char* name;
        std::string parms;
    } cases[] = {
        {"PNG predictors, /Columns 0", "/Predictor 12 /Columns 0"},
        {"PNG predictors, no /Columns", "/Predictor 12"},
        {"PNG predictors, /Colors 0", "/Predictor 12 /Columns 3 /Colors 0"},
        // Reckoned in 32 bits as qpdf does, 536870912 colours of 8 bits make
        // rows of no byte.
        {"PNG predictors, /Colors 536870912", "/Predictor 12 /Columns 3 /Colors 536870912"},
        {"PNG predictors, 3 bits", "/Predictor 12 /Columns 3 /BitsPerComponent 3"},
        {"TIFF predictor, /Columns 0", "/Predictor 2 /Columns 0"},
        {"an unknown predictor", "/Predictor 7 /Columns 3"},
        {"a /Columns that is no number", "/Predictor 12 /Columns (3)"},
    };
    HandMadePdf pdf;
    pdf.add("<< /Type /Catalog /Pages 2 0 R >>");
    pdf.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    pdf.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>");
    // Each case is the same Flate data with its own parameters, numbered from object 4 as in the
    // test above.
    for (const auto& c : cases) pdf.add(HandMadePdf::stream("/Filter /FlateDecode /DecodeParms << " + c.parms + " >>", rows));
    const std::string file = pdf.text();
    pdftest::write_file(host("C:\\Docs\\refused.pdf"), pdftest::as_bytes(file));

    platform::pdfproc::detail::use_counting_decoders();
    QPDF q;
    q.setSuppressWarnings(true);
    q.processMemoryFile("refused", file.data(), file.size());
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const int number = 4 + static_cast<int>(i);
        int status = 0;
        pdftest::run({"qpdf", "--show-object=" + std::to_string(number), "--filtered-stream-data",
                      "--decode-level=specialized", host("C:\\Docs\\refused.pdf").string()},
                     &status);
        // A nonzero exit status shows that the qpdf program refuses the parameters too.
        EXPECT_NE(status, 0) << "qpdf decodes it";
        std::string decoded;
        Pl_String sink("decoded", nullptr, decoded);
        // The flag starts true, so the check below passes only if the call itself writes false
        // into it, that is, if qpdf reports that it did not decode the data. The call runs with
        // warnings suppressed.
        bool filtered = true;
        q.getObjectByID(number, 0).pipeStreamData(&sink, &filtered, 0, qpdf_dl_specialized, true, false);
        EXPECT_FALSE(filtered);
    }
}
