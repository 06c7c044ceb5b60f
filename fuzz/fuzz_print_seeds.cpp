// Writes seed PDFs for fuzz_print_measure into a folder: the hostile files
// of the printing tests, made smaller (a run decodes within a smaller
// budget), and pages that reach the measuring's other paths. The real
// documents of the corpus are given to the fuzzer as a folder of their own.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/pdfproc/tests/inflating_pdf.h"
#include "platform/pdfproc/tests/walk_pdfs.h"

using namespace pdftest;

namespace {

// Same binary write as the other seed tool, here taking the bytes from a string.
void save(const std::filesystem::path& dir, const std::string& name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_print_seeds FOLDER\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    // 1 << 20, so 16 * kMiB is 16,777,216 bytes.
    constexpr uint64_t kMiB = uint64_t{1} << 20;
    // 80 * kMiB is 83,886,080, while the fuzz target's first DecodeBudget argument is 64 << 20,
    // that is 67,108,864.
    save(dir, "inflating.pdf", inflating_pdf(80 * kMiB));
    save(dir, "nested_forms.pdf", nested_forms_pdf(100));
    save(dir, "self_drawing_form.pdf", self_drawing_form_pdf());
    save(dir, "packed_pages.pdf", packed_pages_pdf(16 * kMiB));
    // The same maker with 0 first and the 16 MiB as its second argument.
    save(dir, "packed_xref.pdf", packed_pages_pdf(0, 16 * kMiB));
    save(dir, "heavy_pages.pdf", heavy_pages_pdf(3, 24 * kMiB, false));
    // Turns a depth and an inner text into a builder taking the document under construction; both
    // are captured by value, so the builder stays usable after arrays returns.
    const auto arrays = [](int depth, const std::string& inner) {
        return [depth, inner](HandMadePdf& pdf) { return nested_arrays(pdf, depth, inner); };
    };
    save(dir, "function_arrays.pdf", shading_pdf(arrays(300, kFunction)));
    // Each maker takes either such a builder or array_holding_itself in the same slot.
    save(dir, "function_itself.pdf", shading_pdf(array_holding_itself));
    save(dir, "colour_spaces.pdf", image_pdf(arrays(300, "/DeviceRGB")));
    save(dir, "colour_space_itself.pdf", image_pdf(array_holding_itself));
    save(dir, "own_mask.pdf", image_pdf([](HandMadePdf&) { return std::string("/DeviceGray"); }, true));
    save(dir, "transfer_itself.pdf", transfer_pdf(array_holding_itself));
    save(dir, "long_chain.pdf", long_chain_pdf(2000));
    // A pattern, a Type 3 glyph, a soft mask, inline images of each filter.
    save(dir, "drawings.pdf", one_page_pdf([](HandMadePdf& pdf, std::string& contents, std::string& resources) {
             // d0 gives the glyph a width of 10, then a 5 by 5 square is filled.
             const int glyph = pdf.add(HandMadePdf::stream("", "10 0 d0 0 0 5 5 re f"));
             // FontMatrix 0.1 turns the 10-unit glyph space into one text unit; Differences maps
             // code 97, the (a) shown in the content, to /a, the only code between FirstChar and
             // LastChar.
             const int font = pdf.add("<< /Type /Font /Subtype /Type3 /FontBBox [0 0 10 10] /FontMatrix [0.1 0 0 0.1 0 0] "
                                      "/CharProcs << /a " + HandMadePdf::ref(glyph) +
                                      " >> /Encoding << /Differences [97 /a] >> /FirstChar 97 /LastChar 97 /Widths [10] >>");
             // A coloured tiling cell of 10 by 10 holding a 5 by 5 square.
             const int pattern = pdf.add(HandMadePdf::stream(
                 "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10", "0 0 5 5 re f"));
             // A transparency group form, named by the soft mask's /G below.
             const int group = pdf.add(HandMadePdf::stream(
                 "/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Group << /S /Transparency >>", "0 0 1 1 re f"));
             // /S is an axial shading pattern using kFunction; the graphics state /G holds both
             // the luminosity soft mask and a transfer array.
             resources = "<< /Font << /T " + HandMadePdf::ref(font) + " >> /Pattern << /P " + HandMadePdf::ref(pattern) +
                         " /S << /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 1 1] "
                         "/Function " + kFunction + " >> >> >> /ExtGState << /G << /SMask << /S /Luminosity /G " +
                         HandMadePdf::ref(group) + " >> /TR [ " + kFunction + " ] >> >> >>";
             // Shows the Type 3 glyph, fills with both patterns after applying /G, then six 2 by 1
             // eight-bit gray inline images, one per filter abbreviation and the last unfiltered,
             // whose two bytes are its two pixels.
             contents = HandMadePdf::ref(pdf.add(HandMadePdf::stream(
                 "", "BT /T 1 Tf (a) Tj ET /Pattern cs /P scn /S scn /G gs 0 0 9 9 re f "
                     "BI /W 2 /H 1 /CS /G /BPC 8 /F /AHx ID 00ff> EI "
                     "BI /W 2 /H 1 /CS /G /BPC 8 /F /A85 ID 9jqo^~> EI "
                     "BI /W 2 /H 1 /CS /G /BPC 8 /F /RL ID \x01\x10\x20\x80 EI "
                     "BI /W 2 /H 1 /CS /G /BPC 8 /F /LZW ID \x80\x10\x60\x20 EI "
                     "BI /W 2 /H 1 /CS /G /BPC 8 /F /DCT ID \xFF\xD8\xFF\xD9 EI "
                     "BI /W 2 /H 1 /CS /G /BPC 8 ID ab EI")));
         }));
    std::printf("seeds written to %s\n", dir.c_str());
    return 0;
}
