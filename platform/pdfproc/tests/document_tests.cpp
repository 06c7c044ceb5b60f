// Opening, damaged input, custom values, page size and the text box.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <regex>

#include <sys/stat.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "pdf_test.h"
#include "platform/pdfproc/internal.h"

using platform::pdfproc::Document;
using namespace pdftest;

TEST_F(PdfTest, OpensFilesOfDifferentMakersAndMeasuresTheFirstPage) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int pages;
        double width, height;
    } cases[] = {
        {"drawn, one page", cairo_pdf(1), 1, 595, 842},
        {"drawn, three landscape pages", cairo_pdf(3, true), 3, 842, 595},
        {"object streams", compressed_pdf(2), 2, 612, 792},
        {"inherited resources", compressed_pdf(2, true), 2, 612, 792},
    };
    for (auto& c : cases) {
        Document d;
        // The path is found whatever the letter case (the suite lower-cases paths).
        put("C:\\Docs\\Input.PDF", c.bytes);
        ASSERT_EQ(d.load_from_file("c:\\docs\\input.pdf"), 1) << c.name;
        EXPECT_EQ(d.page_count(), c.pages) << c.name;
        EXPECT_EQ(d.setup(0), 1);
        EXPECT_DOUBLE_EQ(d.page_width(), c.width) << c.name;
        EXPECT_DOUBLE_EQ(d.page_height(), c.height) << c.name;
        EXPECT_EQ(d.encryption_status(), 0) << c.name;
    }
}

TEST_F(PdfTest, DamagedAndHostileFilesFailWithoutHarm) {
    auto cut = cairo_pdf(1);
    cut.resize(cut.size() / 3);
    std::string deep_tree = "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
    for (int i = 2; i < 2000; ++i)
        deep_tree += std::to_string(i) + " 0 obj\n<< /Type /Pages /Kids [ " + std::to_string(i + 1) +
                     " 0 R ] /Count 1 >>\nendobj\n";
    deep_tree += "2000 0 obj\n<< /Type /Page /MediaBox [ 0 0 10 10 ] >>\nendobj\ntrailer\n<< /Root 1 0 R >>\n";
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"not a PDF", "Hello, this is plain text.\n"},
        {"header only", "%PDF-1.4\n"},
        {"no page tree", "%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\ntrailer\n<< /Root 1 0 R >>\n"},
        {"cut short", as_text(cut)},
        {"page tree thousands deep", deep_tree},
    };
    for (auto& c : cases) {
        Document d;
        EXPECT_EQ(d.load_from_file(put("C:\\Docs\\bad.pdf", as_bytes(c.bytes))), 0) << c.name;
        EXPECT_EQ(d.load_bytes(as_bytes(c.bytes)), 0) << c.name;
        // Every later call fails quietly.
        EXPECT_EQ(d.page_count(), 0) << c.name;
        EXPECT_EQ(d.page_width(), 0) << c.name;
        EXPECT_TRUE(d.document_bytes().empty()) << c.name;
        EXPECT_EQ(d.save_to_file("C:\\Docs\\out.pdf"), 0) << c.name;
        EXPECT_EQ(d.set_info_value("k", "v"), 0) << c.name;
        EXPECT_EQ(d.custom_value("k"), "") << c.name;
        EXPECT_EQ(d.draw_text_box(1, 1, 1, 1, "x", 100), 0) << c.name;
        EXPECT_EQ(d.encrypt("o", "", 1, -4), 0) << c.name;
        EXPECT_EQ(d.security_text(), "") << c.name;
    }
    Document d;
    EXPECT_EQ(d.load_from_file("C:\\Docs\\missing.pdf"), 0);
    // A FIFO without a writer is refused at once, not waited on.
    ASSERT_EQ(::mkfifo(host("C:\\Docs\\pipe.pdf").c_str(), 0600), 0);
    EXPECT_EQ(d.load_from_file("C:\\Docs\\pipe.pdf"), 0);
}

TEST_F(PdfTest, SavedFileHoldsTheDocumentBytesAlsoOverItsOwnSource) {
    // Many pages, so the text is written in several pieces; the document is
    // read from its file as needed, and that file is replaced by the first
    // save and gone before the second.
    Document d;
    open(d, cairo_pdf(1200), "C:\\Docs\\big.pdf");
    ASSERT_EQ(d.set_info_value("Nuvexa", "record"), 1);
    const std::vector<uint8_t> expected = d.document_bytes();
    ASSERT_GT(expected.size(), 600000u);
    ASSERT_EQ(d.save_to_file("C:\\Docs\\big.pdf"), 1);
    EXPECT_EQ(read_file(host("C:\\Docs\\big.pdf")), expected);
    std::filesystem::remove(host("C:\\Docs\\big.pdf"));
    ASSERT_EQ(d.save_to_file("C:\\Docs\\again.pdf"), 1);
    EXPECT_EQ(read_file(host("C:\\Docs\\again.pdf")), expected);
    EXPECT_EQ(qpdf_check(host("C:\\Docs\\again.pdf")), 0);
}

TEST_F(PdfTest, ALoopInThePageTreeDoesNotHang) {
    std::string loop =
        "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
        "2 0 obj\n<< /Type /Pages /Kids [ 3 0 R 2 0 R ] /Count 2 >>\nendobj\n"
        "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [ 0 0 100 100 ] >>\nendobj\n"
        "trailer\n<< /Root 1 0 R >>\n";
    // A page tree that holds itself is refused, from bytes and from a file
    // alike, and the document stays empty.
    Document d;
    EXPECT_EQ(d.load_bytes(as_bytes(loop)), 0);
    EXPECT_EQ(d.load_problem(), "the file is damaged: its page tree holds itself (object 2)");
    EXPECT_EQ(d.page_count(), 0);
    EXPECT_TRUE(d.document_bytes().empty());
    EXPECT_EQ(d.load_from_file(put("C:\\Docs\\loop.pdf", as_bytes(loop))), 0);
    EXPECT_EQ(d.page_count(), 0);
}

TEST_F(PdfTest, CustomValuesSurviveSavingAndReloading) {
    Document d;
    open(d, cairo_pdf(1));
    const std::string record = "0A1B2C3D4E5F60718293A4B5";
    EXPECT_EQ(d.set_info_value("Nuvexa", record), 1);
    EXPECT_EQ(d.set_private_value("Nuvexa", record), 1);
    EXPECT_EQ(d.set_private_value("Only private", "Grüße (x) \\ y"), 1);
    EXPECT_EQ(d.set_info_value("", "v"), 0);
    EXPECT_EQ(d.custom_value("Nuvexa"), record);
    ASSERT_EQ(d.save_to_file("C:\\Docs\\out.pdf"), 1);

    Document r;
    ASSERT_EQ(r.load_from_file("C:\\Docs\\out.pdf"), 1);
    EXPECT_EQ(r.custom_value("Nuvexa"), record);
    EXPECT_EQ(r.custom_value("Only private"), "Grüße (x) \\ y");
    EXPECT_EQ(r.custom_value("nuvexa"), "");  // keys keep their case
    EXPECT_EQ(r.custom_value("Absent"), "");
    // The information entry is where other programs see it.
    EXPECT_NE(run({"pdfinfo", "-custom", host("C:\\Docs\\out.pdf").string()}).find(record), std::string::npos);
}

namespace {

struct Word {
    double x1, y1, x2, y2;  // PDF user space, y upwards
    std::string text;
};

// Words with their boxes, as pdftotext finds them on the first page.
std::vector<Word> words_of(const std::filesystem::path& pdf, double page_height) {
    std::string html = run({"pdftotext", "-bbox", "-f", "1", "-l", "1", pdf.string(), "-"});
    std::regex re(R"re(<word xMin="([-0-9.]+)" yMin="([-0-9.]+)" xMax="([-0-9.]+)" yMax="([-0-9.]+)">([^<]*)</word>)re");
    std::vector<Word> out;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), re); it != std::sregex_iterator(); ++it) {
        const auto& m = *it;
        out.push_back({std::stod(m[1]), page_height - std::stod(m[4]), std::stod(m[3]),
                       page_height - std::stod(m[2]), m[5]});
    }
    return out;
}

}  // namespace

TEST_F(PdfTest, TextBoxIsReadableAndStaysInsideItsBox) {
    const std::string stamp =
        "Signed at\r\n13.12.2026 15:30:00 +0100\r\nwith Jane Example's digital certificate.\r\n"
        "No further signature necessary.";
    struct Case {
        const char* name;
        double left, top, width, height;
        std::string text;
        std::vector<std::string> expect;
    } cases[] = {
        // The stamp box of an A4 page with the default corners.
        {"stamp", 357, 58, 178, 42, stamp, {"Signed", "13.12.2026", "certificate.", "necessary."}},
        // A narrow box wraps a long line and cuts a word longer than the box.
        {"wrapped", 40, 800, 80, 120, "alpha beta gamma delta epsilon Supercalifragilistic",
         {"alpha", "epsilon"}},
        // Scripts the Windows ANSI encoding has not: an installed font draws them.
        {"cyrillic", 357, 58, 178, 42,
         "\xD0\x9F\xD0\xBE\xD0\xB4\xD0\xBF\xD0\xB8\xD1\x81\xD0\xB0\xD0\xBB\r\n\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD "
         "\xD0\x9F\xD0\xB5\xD1\x82\xD1\x80\xD0\xBE\xD0\xB2\r\nat 13.12.2026",
         {"\xD0\x9F\xD0\xBE\xD0\xB4\xD0\xBF\xD0\xB8\xD1\x81\xD0\xB0\xD0\xBB",
          "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD", "13.12.2026"}},
        // Two lines that fit only in smaller type: the last line's
        // descenders stay inside the box too.
        {"cyrillic, shrunk to fit", 357, 58, 178, 20,
         "\xD0\x9F\xD0\xBE\xD0\xB4\xD0\xBF\xD0\xB8\xD1\x81\xD1\x8C 13.12.2026\r\n\xD1\x80\xD1\x83\xD0\xB4\xD1\x83 "
         "\xD0\xB4\xD1\x80\xD1\x83\xD0\xB3 \xD1\x80\xD1\x83\xD0\xB4\xD1\x83",
         {"\xD0\x9F\xD0\xBE\xD0\xB4\xD0\xBF\xD0\xB8\xD1\x81\xD1\x8C", "13.12.2026",
          "\xD1\x80\xD1\x83\xD0\xB4\xD1\x83"}},
        {"greek, wrapped", 40, 800, 80, 120,
         "\xCE\x95\xCE\xBB\xCE\xAD\xCE\xBD\xCE\xB7 \xCE\x9A\xCE\xB1\xCF\x81\xCE\xAC \xCF\x85\xCF\x80\xCE\xBF\xCE\xB3\xCF\x81\xCE\xB1\xCF\x86\xCE\xAE "
         "\xCF\x85\xCF\x80\xCE\xBF\xCE\xB3\xCF\x81\xCE\xB1\xCF\x86\xCE\xAE",
         {"\xCE\x95\xCE\xBB\xCE\xAD\xCE\xBD\xCE\xB7", "\xCF\x85\xCF\x80\xCE\xBF\xCE\xB3\xCF\x81\xCE\xB1\xCF\x86\xCE\xAE"}},
    };
    for (auto& c : cases) {
        Document d;
        open(d, cairo_pdf(1));
        ASSERT_EQ(d.setup(0), 1);
        ASSERT_EQ(d.draw_text_box(c.left, c.top, c.width, c.height, c.text, 100), 1) << c.name;
        ASSERT_EQ(d.save_to_file("C:\\Docs\\stamped.pdf"), 1);
        auto path = host("C:\\Docs\\stamped.pdf");
        std::string text = pdf_text(path);
        for (const auto& e : c.expect) EXPECT_NE(text.find(e), std::string::npos) << c.name << ": " << e;
        EXPECT_NE(text.find("Page 1"), std::string::npos) << "the page's own text stays";
        int inside = 0;
        for (const auto& w : words_of(path, 842)) {
            if (w.text == "Page" || w.text == "1") continue;
            ++inside;
            EXPECT_GE(w.x1, c.left - 0.5) << c.name << " " << w.text;
            EXPECT_LE(w.x2, c.left + c.width + 0.5) << c.name << " " << w.text;
            EXPECT_GE(w.y1, c.top - c.height - 0.5) << c.name << " " << w.text;
            EXPECT_LE(w.y2, c.top + 0.5) << c.name << " " << w.text;
        }
        EXPECT_GE(inside, 4) << c.name;
    }
}

TEST_F(PdfTest, EachParagraphStandsInItsOwnDirection) {
    // Words of a line from the left, as pdftotext finds them: Latin words
    // and numbers by their text, Arabic ones as "AR".
    const std::string tawqi = "\xD8\xAA\xD9\x88\xD9\x82\xD9\x8A\xD8\xB9";  // "signature"
    const std::string raqm = "\xD8\xB1\xD9\x82\xD9\x85";                        // "number"
    const std::string ahmad = "\xD8\xA3\xD8\xAD\xD9\x85\xD8\xAF";              // a name
    struct Row {
        const char* what;
        std::string text;
        // Each line's words from the left, and whether the line stands
        // flush right (else flush left).
        std::vector<std::pair<std::vector<std::string>, bool>> lines;
    } rows[] = {
        // A right-to-left line holding a Latin name and digits: the name
        // and the number keep their own order, the line reads from the right.
        {"Arabic with a Latin name and digits", tawqi + " John Smith " + raqm + " 42",
         {{{"42", "AR", "John", "Smith", "AR"}, true}}},
        // A Latin paragraph after an Arabic one stands as Latin text does.
        {"a Latin paragraph after an Arabic one", tawqi + " " + ahmad + "\r\nSigned on 12.05.2024.",
         {{{"AR", "AR"}, true}, {{"Signed", "on", "12.05.2024."}, false}}},
        // And the other way round.
        {"an Arabic paragraph after a Latin one", "Signed by\r\n" + ahmad + " " + tawqi,
         {{{"Signed", "by"}, false}, {{"AR", "AR"}, true}}},
    };
    constexpr double kLeft = 100, kTop = 300, kWidth = 300, kHeight = 60;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        Document d;
        open(d, cairo_pdf(1));
        ASSERT_EQ(d.draw_text_box(kLeft, kTop, kWidth, kHeight, r.text, 100), 1) << d.draw_problem();
        ASSERT_EQ(d.save_to_file("C:\\Docs\\stamped.pdf"), 1);
        std::vector<Word> words;
        for (const auto& w : words_of(host("C:\\Docs\\stamped.pdf"), 842))
            if (w.y2 <= kTop + 0.5 && w.y1 >= kTop - kHeight - 0.5) words.push_back(w);
        // Lines from the top, words from the left.
        std::sort(words.begin(), words.end(), [](const Word& a, const Word& b) {
            return std::abs(a.y2 - b.y2) > 2 ? a.y2 > b.y2 : a.x1 < b.x1;
        });
        size_t at = 0;
        for (const auto& [expected, flush_right] : r.lines) {
            ASSERT_LE(at + expected.size(), words.size());
            std::vector<std::string> seen;
            for (size_t i = 0; i < expected.size(); ++i) {
                const std::string& t = words[at + i].text;
                seen.push_back(t.find_first_of("\xD8\xD9") != std::string::npos ? "AR" : t);
            }
            EXPECT_EQ(seen, expected);
            const Word& first = words[at];
            const Word& last = words[at + expected.size() - 1];
            EXPECT_NEAR(flush_right ? last.x2 : first.x1, flush_right ? kLeft + kWidth - 1 : kLeft + 1, 1.5);
            at += expected.size();
        }
        EXPECT_EQ(at, words.size());
    }
}

TEST_F(PdfTest, ALigatureGivesBackItsLettersInTheOrderTheyAreWritten) {
    // Lam and alef are drawn as one glyph; its text is the two letters, so
    // the words read back as written, not with the pair turned around.
    const std::string salam = "\xD8\xA7\xD9\x84\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85";  // "peace"
    const std::string la = "\xD9\x84\xD8\xA7";                                            // "no"
    const std::string la_hamza = "\xD9\x84\xD8\xA3";                                      // lam, alef with hamza
    Document d;
    open(d, cairo_pdf(1));
    ASSERT_EQ(d.draw_text_box(100, 300, 300, 40, salam + " " + la + " " + la_hamza, 100), 1) << d.draw_problem();
    ASSERT_EQ(d.save_to_file("C:\\Docs\\stamped.pdf"), 1);
    std::string text = run({"pdftotext", host("C:\\Docs\\stamped.pdf").string(), "-"});
    // Without the marks of direction pdftotext puts around the line.
    for (const char* mark : {"\xE2\x80\xAB", "\xE2\x80\xAC"})
        for (size_t at; (at = text.find(mark)) != std::string::npos;) text.erase(at, 3);
    EXPECT_NE(text.find(salam + " " + la + " " + la_hamza), std::string::npos) << text;

    // The glyphs' text (the fonts' ToUnicode maps) holds the letters, not
    // the presentation forms (U+FB50..U+FDFF, U+FE70..U+FEFF) the font's
    // own map puts on the joined glyphs.
    QPDF q;
    q.processFile(host("C:\\Docs\\stamped.pdf").string().c_str());
    int maps = 0;
    const std::regex target(R"(<[0-9A-Fa-f]{2,4}>\s*<([0-9A-Fa-f]+)>)");
    for (auto& o : q.getAllObjects()) {
        if (!o.isStream()) continue;
        auto data = o.getStreamData(qpdf_dl_all);
        const std::string cmap(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
        if (cmap.find("begincmap") == std::string::npos) continue;
        ++maps;
        for (auto it = std::sregex_iterator(cmap.begin(), cmap.end(), target); it != std::sregex_iterator(); ++it) {
            const std::string units = (*it)[1];
            for (size_t i = 0; i + 4 <= units.size(); i += 4) {
                const unsigned long u = std::stoul(units.substr(i, 4), nullptr, 16);
                EXPECT_FALSE((u >= 0xFB50 && u <= 0xFDFF) || (u >= 0xFE70 && u <= 0xFEFF)) << units;
            }
        }
    }
    EXPECT_GE(maps, 1);
}

TEST_F(PdfTest, TextTheWindowsEncodingHoldsIsDrawnInHelveticaAsAlways) {
    // Latin text: the standard font, not embedded, and the same drawing as
    // ever; other scripts: a font of the machine, embedded as a subset.
    struct Case {
        const char* text;
        bool standard;
    } cases[] = {{"Signed", true}, {"Sign\xC3\xA9 \xE2\x82\xAC", true}, {"\xD0\x96 Signed", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Document d;
        open(d, cairo_pdf(1));
        ASSERT_EQ(d.draw_text_box(357, 58, 178, 42, c.text, 100), 1);
        auto bytes = d.document_bytes();
        QPDF q;
        q.processMemoryFile("out", reinterpret_cast<const char*>(bytes.data()), bytes.size());
        auto page = QPDFPageDocumentHelper(q).getAllPages().at(0);
        auto contents = page.getObjectHandle().getKey("/Contents");
        ASSERT_TRUE(contents.isArray());
        auto last = contents.getArrayItem(contents.getArrayNItems() - 1).getStreamData(qpdf_dl_all);
        const std::string drawn(reinterpret_cast<const char*>(last->getBuffer()), last->getSize());
        if (c.standard) {
            EXPECT_EQ(drawn.substr(0, drawn.find("\n(")),
                      "Q\nq\n357.000 16.000 178.000 42.000 re W n\nBT\n/NvxHelv 10.000 Tf\n11.500 TL\n0 g\n"
                      "358.000 50.820 Td");
            EXPECT_FALSE(page.getAttribute("/Resources", false).hasKey("/XObject"));
        } else {
            EXPECT_EQ(drawn, "Q\nq\n1 0 0 1 357.000 16.000 cm\n/NvxText Do\nQ\n");
            pdftest::write_file(host("C:\\Docs\\o.pdf"), bytes);
            const std::string fonts = platform::testing::run_tool("pdffonts " + platform::testing::quoted(host("C:\\Docs\\o.pdf").string()));
            EXPECT_NE(fonts.find("+"), std::string::npos) << fonts;  // a subset's name
            EXPECT_NE(pdf_text(host("C:\\Docs\\o.pdf")).find("\xD0\x96 Signed"), std::string::npos);
        }
    }
}

TEST_F(PdfTest, DrawingOnOnePageLeavesSharedResourcesOfOthersAlone) {
    Document d;
    open(d, compressed_pdf(2, true));
    ASSERT_EQ(d.draw_text_box(72, 300, 300, 50, "Stamp text", 100), 1);
    auto bytes = d.document_bytes();
    ASSERT_FALSE(bytes.empty());

    QPDF q;
    q.processMemoryFile("out", reinterpret_cast<const char*>(bytes.data()), bytes.size());
    auto pages = QPDFPageDocumentHelper(q).getAllPages();
    ASSERT_EQ(pages.size(), 2u);
    auto fonts_of = [](QPDFPageObjectHelper& p) {
        return p.getAttribute("/Resources", false).getKey("/Font").getKeys();
    };
    EXPECT_EQ(fonts_of(pages[0]).size(), 2u);  // F1 and the stamp's font
    EXPECT_EQ(fonts_of(pages[1]).size(), 1u);  // only F1
    pdftest::write_file(host("C:\\Docs\\o.pdf"), bytes);
    std::string text = pdf_text(host("C:\\Docs\\o.pdf"));
    EXPECT_NE(text.find("Stamp text"), std::string::npos);
    EXPECT_NE(text.find("Sheet 2"), std::string::npos);
}

namespace {

// A PDF of the given objects (numbered from 1) with a correct
// cross-reference table; `trailer` holds the trailer's entries besides /Size.
std::string pdf_of(const std::vector<std::string>& objects, const std::string& trailer) {
    std::string out = "%PDF-1.4\n";
    std::string xref = "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t i = 0; i < objects.size(); ++i) {
        char entry[32];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", out.size());
        xref += entry;
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t at = out.size();
    return out + xref + "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " " + trailer +
           " >>\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
}

}  // namespace

TEST_F(PdfTest, APageIsMeasuredAtTheSizeReadersShowItAtAndTakesTheTextBoxThere) {
    // Where the page's media box comes from: its own, the page tree's, or
    // none at all, as poppler shows such pages (US Letter without one).
    struct Row {
        const char* what;
        std::string tree, page;  // the two dictionaries' extra entries
        double width, height;
    } rows[] = {
        {"its own", "", "/MediaBox [0 0 595 842]", 595, 842},
        {"the page tree's", "/MediaBox [0 0 300 400]", "", 300, 400},
        {"none", "", "", 612, 792},
        {"none, a crop box", "", "/CropBox [100 100 400 500]", 300, 400},
        {"its own not a rectangle: the tree's", "/MediaBox [0 0 300 400]", "/MediaBox [0 0 612]", 300, 400},
        {"its own not a rectangle, none above", "", "/MediaBox [0 0 500 (x)]", 612, 792},
        {"four zeros count as none", "/MediaBox [0 0 300 400]", "/MediaBox [0 0 0 0]", 300, 400},
        {"corners given the other way round", "", "/MediaBox [300 400 0 0]", 300, 400},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string file = pdf_of({"<< /Type /Catalog /Pages 2 0 R >>",
                                          "<< /Type /Pages /Kids [3 0 R] /Count 1 " + r.tree + " >>",
                                          "<< /Type /Page /Parent 2 0 R " + r.page + " /Contents 4 0 R >>",
                                          "<< /Length 0 >>\nstream\n\nendstream"},
                                         "/Root 1 0 R");
        Document d;
        open(d, as_bytes(file));
        EXPECT_EQ(d.page_width(), r.width);
        EXPECT_EQ(d.page_height(), r.height);
        // What poppler makes of the page.
        const std::string info = run({"pdfinfo", host("C:\\Docs\\in.pdf").string()});
        char size[64];
        std::snprintf(size, sizeof size, "Page size:       %g x %g pts", r.width, r.height);
        EXPECT_NE(info.find(size), std::string::npos) << info;
        // The stamp's box at the bottom right of that page takes the text.
        const double left = r.width * 0.6, top = r.height * 0.07, width = r.width * 0.3, height = r.height * 0.05;
        ASSERT_EQ(d.draw_text_box(left, top, width, height, "Signed", 100), 1) << d.draw_problem();
        EXPECT_EQ(d.draw_problem(), "");
        ASSERT_EQ(d.save_to_file("C:\\Docs\\stamped.pdf"), 1);
        // pdftotext measures from the media box's corner, the box from the
        // shown page's (the crop box's, at 100 100 of a Letter page).
        const bool cropped = r.page.find("/CropBox") != std::string::npos;
        const double origin = cropped ? 100 : 0;
        const auto words = words_of(host("C:\\Docs\\stamped.pdf"), cropped ? 792 : r.height);
        ASSERT_EQ(words.size(), 1u);
        EXPECT_EQ(words[0].text, "Signed");
        EXPECT_GE(words[0].x1 - origin, left - 0.5);
        EXPECT_LE(words[0].x2 - origin, left + width + 0.5);
        EXPECT_GE(words[0].y1 - origin, top - height - 0.5);
        EXPECT_LE(words[0].y2 - origin, top + 0.5);
    }
}

TEST_F(PdfTest, ATextBoxThatCannotBeDrawnSaysWhy) {
    struct Row {
        const char* what;
        std::string page;
        double left, top, width, height;
        std::string text;
        std::string problem;
    } rows[] = {
        {"a page of no height", "/MediaBox [0 0 200 0]", 10, 10, 50, 5, "Signed",
         "the page shows nothing (it measures 200.000 x 0.000 points)"},
        {"a box of negative width", "/MediaBox [0 0 200 200]", 10, 10, -5, 5, "Signed",
         "the box (10.000, 10.000, -5.000, 5.000) is no box on the page"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        Document d;
        open(d, as_bytes(pdf_of({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                 "<< /Type /Page /Parent 2 0 R " + r.page + " >>"},
                                "/Root 1 0 R")));
        EXPECT_EQ(d.draw_text_box(r.left, r.top, r.width, r.height, r.text, 100), 0);
        EXPECT_EQ(d.draw_problem(), r.problem);
        // A box that is drawn clears it.
        if (r.page == "/MediaBox [0 0 200 0]") continue;
        EXPECT_EQ(d.draw_text_box(10, 50, 100, 40, "x", 100), 1);
        EXPECT_EQ(d.draw_problem(), "");
    }
    Document none;
    EXPECT_EQ(none.draw_text_box(1, 1, 1, 1, "x", 100), 0);
    EXPECT_EQ(none.draw_problem(), "no document is open");
}

TEST_F(PdfTest, ATextBoxDrawsWhatCanBeDrawnAndReplacesTheRest) {
    // Noncharacters and bytes that are no UTF-8 (an overlong form, an
    // encoded surrogate, a stray byte) are no text to show: they are drawn
    // as a replacement, the rest of the text as it stands.
    struct Row {
        const char* what;
        std::string text;
        std::string shown;  // as pdftotext reads it
    } rows[] = {
        {"noncharacters", "Ali \xEF\xBF\xBF \xEF\xB7\x90 \xF4\x8F\xBF\xBF",
         "Ali \xEF\xBF\xBD \xEF\xBF\xBD \xEF\xBF\xBD"},
        {"an overlong NUL beside Chinese", "\xE4\xB8\xAD\xC0\x80!", "\xE4\xB8\xAD\xEF\xBF\xBD\xEF\xBF\xBD!"},
        {"an encoded surrogate beside Greek", "\xCE\xB1\xED\xA0\x80", "\xCE\xB1\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"overlong blanks in Latin text", "Ali\xC0\xA0\xC0\xA0Smith", "Ali????Smith"},
        {"Latin-1 bytes", "Gr\xFC\xDF" "e", "Gr??e"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        Document d;
        open(d, cairo_pdf(1));
        ASSERT_EQ(d.draw_text_box(100, 300, 300, 100, r.text, 100), 1) << d.draw_problem();
        ASSERT_EQ(d.save_to_file("C:\\Docs\\replaced.pdf"), 1);
        EXPECT_NE(pdf_text(host("C:\\Docs\\replaced.pdf")).find(r.shown), std::string::npos)
            << pdf_text(host("C:\\Docs\\replaced.pdf"));
    }
}

TEST_F(PdfTest, ThePageTreesCountIsTakenAsReadersTakeIt) {
    // A file of 3 objects (4 with object 0) and one page: readers show the
    // page while the tree counts 1 to 4 pages (or more, where the trailer's
    // /Size says the file holds more objects), and none for a count beyond
    // the objects, one of 2^31 or more, or one below 1. The page is said to
    // be shown exactly where poppler shows a page.
    struct Row {
        std::string count;
        std::string size;     // the trailer's /Size where it is not 4
        std::string problem;  // "" = shown
    } rows[] = {
        {"1", "", ""},
        {"4", "", ""},
        {"4.9", "", ""},
        {"5", "", "its page tree counts 5 pages (/Count), more than the 4 objects the file holds: readers show none of "
                  "them and would find no signature on page 1"},
        {"5", "5", ""},
        {"6", "5", "its page tree counts 6 pages (/Count), more than the 5 objects the file holds"},
        {"0.5", "", "its page tree counts 0.5 pages (/Count) where it holds 1"},
        {"2147483647", "", "its page tree counts 2147483647 pages (/Count), more than the 4 objects"},
        {"2147483648", "2147483648",
         "its page tree counts 2147483648 pages (/Count), more than readers take a count for (at most 2147483647)"},
        {"100000000000000000000000.0", "",
         "its page tree counts 100000000000000000000000.0 pages (/Count), more than readers take a count"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE("/Count " + r.count + " /Size " + r.size);
        std::string file = pdf_of({"<< /Type /Catalog /Pages 2 0 R >>",
                                   "<< /Type /Pages /Kids [3 0 R] /Count " + r.count + " >>",
                                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"},
                                  "/Root 1 0 R");
        if (!r.size.empty()) file.replace(file.find("/Size 4"), 7, "/Size " + r.size);
        Document d;
        open(d, as_bytes(file));
        const std::string problem = d.page_problem();
        if (r.problem.empty())
            EXPECT_EQ(problem, "");
        else
            EXPECT_EQ(problem.substr(0, r.problem.size()), r.problem) << problem;
        const std::string info = run({"pdfinfo", host("C:\\Docs\\in.pdf").string()});
        const size_t pages = info.find("Pages:");
        const bool shown = pages != std::string::npos && std::stoi(info.substr(pages + 6)) >= 1;
        EXPECT_EQ(shown, problem.empty()) << info;
    }
}

TEST_F(PdfTest, ASaveKeepsTheDocumentsChangesAndTheFilesOtherObjects) {
    // What the document changes (information, catalog, a page tree qpdf
    // mends when it reads it: one page listed twice) is written from the
    // document; the rest is read from the file again. The private values
    // go into the catalog's own copy of a dictionary kept as an object of
    // its own, which the page still names as it was.
    const std::string content = "0 0 m 100 100 l S";
    const std::string file = pdf_of(
        {
            "<< /Type /Catalog /Pages 2 0 R /PieceInfo 5 0 R >>",
            "<< /Type /Pages /Kids [ 3 0 R 3 0 R ] /Count 2 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [ 0 0 200 200 ] /Contents 4 0 R /Resources << >> "
            "/PieceInfo 5 0 R >>",
            "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
            "<< /Nuvexa << /Other (kept) >> >>",
            "<< /Title (Old title) >>",
        },
        "/Root 1 0 R /Info 6 0 R");
    Document d;
    open(d, as_bytes(file));
    ASSERT_EQ(d.set_info_value("Nuvexa", "record"), 1);
    ASSERT_EQ(d.set_private_value("Nuvexa", "record"), 1);
    ASSERT_EQ(d.save_to_file("C:\\Docs\\out.pdf"), 1);
    EXPECT_EQ(qpdf_check(host("C:\\Docs\\out.pdf")), 0);

    QPDF q;
    q.processFile(host("C:\\Docs\\out.pdf").c_str());
    auto pages = QPDFPageDocumentHelper(q).getAllPages();
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_NE(pages[0].getObjectHandle().getObjGen(), pages[1].getObjectHandle().getObjGen());
    for (auto& page : pages) {
        auto data = page.getObjectHandle().getKey("/Contents").getStreamData();
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize()), content);
    }
    auto info = q.getTrailer().getKey("/Info");
    EXPECT_EQ(info.getKey("/Title").getUTF8Value(), "Old title");
    EXPECT_EQ(info.getKey("/Nuvexa").getUTF8Value(), "record");
    auto ours = q.getRoot().getKey("/PieceInfo").getKey("/Nuvexa");
    EXPECT_EQ(ours.getKey("/Other").getUTF8Value(), "kept");
    EXPECT_EQ(ours.getKey("/Private").getKey("/Nuvexa").getUTF8Value(), "record");
    auto pages_own = pages[0].getObjectHandle().getKey("/PieceInfo").getKey("/Nuvexa");
    EXPECT_EQ(pages_own.getKey("/Other").getUTF8Value(), "kept");
    EXPECT_FALSE(pages_own.hasKey("/Private"));
}

TEST_F(PdfTest, BytesAddedToTheFileAfterLoadingDoNotReachTheSave) {
    // Objects read from the file again are read as it was when loaded: an
    // update appended to it since (new content for the first page) is not
    // taken in.
    const std::string file = as_text(cairo_pdf(2));
    Document d;
    open(d, as_bytes(file), "C:\\Docs\\grows.pdf");
    ASSERT_EQ(d.set_info_value("Nuvexa", "record"), 1);
    const std::vector<uint8_t> before = d.document_bytes();
    ASSERT_FALSE(before.empty());

    QPDF q;
    q.processMemoryFile("file", file.data(), file.size());
    const QPDFObjGen contents = QPDFPageDocumentHelper(q).getAllPages().at(0).getObjectHandle().getKey("/Contents").getObjGen();
    const std::string content = "0 0 m 10 10 l S";
    std::string update = std::to_string(contents.getObj()) + " 0 obj\n<< /Length " + std::to_string(content.size()) +
                         " >>\nstream\n" + content + "\nendstream\nendobj\n";
    const size_t xref_at = file.size() + update.size();
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", file.size());
    update += "xref\n" + std::to_string(contents.getObj()) + " 1\n" + entry + "trailer\n<< /Size " +
              std::to_string(q.getTrailer().getKey("/Size").getIntValue()) + " /Root " +
              q.getTrailer().getKey("/Root").unparse() + " /Prev " +
              std::to_string(std::stoul(file.substr(file.rfind("startxref\n") + 10))) + " >>\nstartxref\n" +
              std::to_string(xref_at) + "\n%%EOF\n";
    std::ofstream(host("C:\\Docs\\grows.pdf"), std::ios::binary | std::ios::app) << update;
    ASSERT_EQ(qpdf_check(host("C:\\Docs\\grows.pdf")), 0);
    ASSERT_EQ(pdf_text(host("C:\\Docs\\grows.pdf")).find("Page 1"), std::string::npos);

    EXPECT_EQ(d.document_bytes(), before);
    ASSERT_EQ(d.save_to_file("C:\\Docs\\saved.pdf"), 1);
    EXPECT_EQ(read_file(host("C:\\Docs\\saved.pdf")), before);
}

TEST(TextBoxLines, BreakAndWrap) {
    using platform::pdfproc::detail::wrap_lines;
    struct Case {
        std::string text;
        double max_width;
        std::vector<std::string> want;
    } cases[] = {
        {"a\r\nb\rc\nd", 500, {"a", "b", "c", "d"}},
        {"", 500, {""}},
        {"\r\n\r\nx", 500, {"", "", "x"}},
        {"one two three", 36, {"one two", "three"}},  // "one two" is 35.02 points at 10
        {"one  two", 500, {"one two"}},
        {"WWWW", 20, {"WW", "WW"}},                   // W is 9.44 points
        {"W", 1, {"W"}},                              // at least one character a line
    };
    for (const auto& c : cases) EXPECT_EQ(wrap_lines(c.text, 10, c.max_width), c.want) << c.text;
    // A huge word in a narrow box is cut in one pass.
    EXPECT_EQ(wrap_lines(std::string(200000, 'W'), 10, 19).size(), 100000u);
    EXPECT_EQ(platform::pdfproc::detail::to_win_ansi("Grüße €\xff"), "Gr\xfc\xdf" "e \x80?");
}
