// Writes seed metafiles for fuzz_emf into a folder: the demonstration page
// and small pages that reach the player's other paths.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/gdi/emf_writer.h"

using namespace platform::gdi;

namespace {

// Writes the bytes in binary mode, so nothing is translated; the stream is a temporary, closed as
// the statement ends.
void save(const std::filesystem::path& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                      static_cast<std::streamsize>(bytes.size()));
}

// Every small seed uses the same writer setup and differs only in what `draw` records; the
// callback runs before finish(), whose bytes are returned.
std::vector<uint8_t> small(const std::function<void(EmfWriter&)>& draw) {
    EmfWriter w(2540, 2540, 100);
    draw(w);
    return w.finish();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_emf_seeds FOLDER\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    // create_directories accepts a folder that already exists, so a second run rewrites the same
    // seed names.
    std::filesystem::create_directories(dir);
    save(dir, "demo.emf", demo_page(1, 1));
    // Anisotropic mapping with a negative window height flips the y axis, the 0.7 transform
    // rotates by about 45 degrees and shifts by 10, and the clip is intersected inside a saved
    // state that restore_dc(-1) pops again.
    save(dir, "mapping.emf", small([](EmfWriter& w) {
             w.set_map_mode(MM_ANISOTROPIC);
             w.set_window_ext(1000, -1000);
             w.set_viewport_ext(100, 100);
             w.set_world_transform(XForm{0.7f, 0.7f, -0.7f, 0.7f, 10, 10});
             w.save_dc();
             // The negative bottom matches the flipped y axis.
             w.intersect_clip_rect({0, 0, 500, -500});
             w.arc({0, 0, 800, -800}, {800, -400}, {400, 0});
             w.restore_dc(-1);
         }));
    // A closed Bézier figure becomes the clip path, a two-rectangle region is then joined to it
    // with RGN_OR, and a hatched brush fills two triangles in one call.
    save(dir, "paths.emf", small([](EmfWriter& w) {
             w.begin_path();
             w.polybezier({{0, 0}, {50, 90}, {90, 10}, {99, 99}}, true);
             w.close_figure();
             w.end_path();
             w.select_clip_path(RGN_AND);
             w.select_clip_region({{0, 0, 40, 40}, {60, 60, 99, 99}}, RGN_OR);
             w.select_object(w.create_brush(BS_HATCHED, RGB(9, 9, 9), HS_DIAGCROSS));
             w.poly_polygon({{{0, 0}, {99, 0}, {50, 99}}, {{10, 10}, {90, 10}, {50, 80}}});
         }));
    // The same sixteen pixels reach four image forms (8-bit palette, 16-bit bitfields, PNG, JPEG),
    // and PATINVERT needs no source, so bit_blt gets a null one.
    save(dir, "bitmaps.emf", small([](EmfWriter& w) {
             std::vector<uint32_t> px(16, 0x336699);
             w.stretch_dibits(0, 0, 50, 50, make_dib(4, 4, 8, px, {0x336699}));
             w.bit_blt(50, 0, 4, 4, nullptr, PATINVERT);
             w.set_dibits_to_device(0, 50, make_bitfields_dib(4, 4, 16, px));
             w.stretch_dibits(50, 50, 40, 40, make_png_dib(4, 4, px));
             w.stretch_dibits(10, 60, 30, 30, make_jpeg_dib(8, 8, std::vector<uint32_t>(64, 0xFF8800)));
         }));
    save(dir, "text.emf", small([](EmfWriter& w) {
             LogFont lf;
             lf.height = -12;
             // Escapement counts tenths of a degree: 450 tilts the text by 45 degrees.
             lf.escapement = 450;
             lf.underline = 1;
             lf.face_name = "Courier New";
             w.select_object(w.create_font(lf));
             w.set_text_align(TA_CENTER | TA_BOTTOM | TA_UPDATECP);
             // One advance per character of "Text".
             std::vector<int32_t> dx = {7, 7, 7, 7};
             w.text_out(50, 50, "Text", ETO_OPAQUE | ETO_CLIPPED, &dx);
             w.text_out_ansi(10, 80, "Caf\xE9");
         }));
    save(dir, "icon_symbol_dashes.emf", small([](EmfWriter& w) {
             const Dib image = make_dib(4, 4, 24, std::vector<uint32_t>(16, 0xCC0000));
             const Dib mask = make_dib(4, 4, 1, {0, 1, 1, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 1, 1, 0}, {0, 0xFFFFFF});
             w.stretch_dibits(20, 20, 16, 16, image, SRCINVERT);
             w.stretch_dibits(20, 20, 16, 16, mask, SRCAND);
             w.stretch_dibits(20, 20, 16, 16, image, SRCINVERT);
             LogFont lf;
             lf.height = -12;
             lf.face_name = "Symbol";
             lf.charset = SYMBOL_CHARSET;
             w.select_object(w.create_font(lf));
             w.text_out_ansi(10, 80, "a\xB3" "b");
             // A geometric dashed pen three units wide, drawn along control points far outside the
             // 0 to 99 range of the other shapes.
             w.select_object(w.ext_create_pen(PS_GEOMETRIC | PS_DASH, 3, RGB(0, 0, 0)));
             w.polybezier({{0, 0}, {500, 90}, {-400, 10}, {99, 99}});
         }));
    std::printf("seeds written to %s\n", dir.c_str());
    return 0;
}
