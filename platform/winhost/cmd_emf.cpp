// winhost emf info|pdf|png|demo: look into metafiles, play them into a PDF
// through the drawing library, render a page as the preview shows it, write
// a demonstration page.
// File arguments are host paths, or Windows paths of the machine
// ("C:\...", "\\server\share\...").
#include <cairo.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/core.h"
#include "platform/gdi/gdi.h"
#include "platform/pdfdraw/pdfdraw.h"
#include "platform/winhost/winhost.h"

namespace {

namespace fs = std::filesystem;
namespace gdi = platform::gdi;

fs::path host_of(const std::string& arg) {
    const bool drive = arg.size() >= 3 && std::isalpha(static_cast<unsigned char>(arg[0])) && arg[1] == ':' &&
                       (arg[2] == '\\' || arg[2] == '/');
    if (drive || arg.rfind("\\\\", 0) == 0) return platform::core::to_host_path(arg);
    return fs::path(arg);
}

// Reads a metafile; says why not (naming `what`, the file or its page)
// and returns nothing when it cannot.
std::optional<gdi::EmfFile> load(const std::string& arg, const std::string& what) {
    std::ifstream in(host_of(arg), std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "winhost emf: cannot read %s\n", what.c_str());
        return std::nullopt;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    gdi::EmfFile f = gdi::EmfFile::parse(std::move(bytes));
    if (!f.valid()) {
        std::fprintf(stderr, "winhost emf: %s is not an enhanced metafile%s%s\n", what.c_str(),
                     f.problems().empty() ? "" : ": ", f.problems().empty() ? "" : f.problems()[0].c_str());
        return std::nullopt;
    }
    return f;
}
std::optional<gdi::EmfFile> load(const std::string& arg) { return load(arg, arg); }

std::string shown(const std::string& description) {
    std::string out;
    for (char c : description) {
        if (c)
            out += c;
        else
            out += "\\0";
    }
    return out;
}

int info(const std::vector<std::string>& args) {
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: winhost emf info PAGE.emf\n");
        return 2;
    }
    auto f = load(args[0]);
    if (!f) return 1;
    const gdi::EmfHeader& h = f->header();
    std::printf("bounds: %d,%d - %d,%d (device pixels)\n", h.bounds.left, h.bounds.top, h.bounds.right, h.bounds.bottom);
    std::printf("frame: %d,%d - %d,%d (0.01 mm)\n", h.frame.left, h.frame.top, h.frame.right, h.frame.bottom);
    std::printf("device: %d x %d pixels, %d x %d mm", h.device.cx, h.device.cy, h.millimeters.cx, h.millimeters.cy);
    if (h.micrometers) std::printf(", %d x %d micrometres", h.micrometers->cx, h.micrometers->cy);
    std::printf(" (%.1f x %.1f dpi)\n", h.pixels_per_mm_x() * 25.4, h.pixels_per_mm_y() * 25.4);
    std::printf("description: \"%s\"\n", shown(h.description).c_str());
    std::printf("records: %zu (header says %u), handles: %u, bytes: %zu\n", f->records().size(), h.records, h.handles,
                f->bytes().size());
    std::map<uint32_t, int> counts;
    for (const auto& r : f->records()) ++counts[r.type];
    for (const auto& [type, n] : counts) std::printf("  %-28s %d\n", gdi::record_name(type).c_str(), n);

    // Play it (onto a recording surface) to count what the player skips.
    cairo_surface_t* rec = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, nullptr);
    cairo_t* cr = cairo_create(rec);
    cairo_matrix_t identity;
    cairo_matrix_init_identity(&identity);
    const gdi::PlayStats st = gdi::play_emf(*f, cr, identity);
    cairo_destroy(cr);
    cairo_surface_destroy(rec);
    std::printf("unsupported records: %u\n", st.unsupported);
    for (const auto& [type, n] : st.unsupported_by_type) std::printf("  %-28s %u\n", gdi::record_name(type).c_str(), n);
    std::printf("malformed records: %u\n", st.malformed);
    if (const std::string why = gdi::shortfall(st); !why.empty()) std::printf("%s\n", why.c_str());
    std::printf("problems: %zu\n", f->problems().size());
    for (const auto& p : f->problems()) std::printf("  %s\n", p.c_str());
    return 0;
}

int pdf(const std::vector<std::string>& args) {
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: winhost emf pdf OUT.pdf PAGE.emf ...\n");
        return 2;
    }
    // Every page is read before anything is written: a page that cannot be
    // read, or whose records end before its end-of-file record, run past its
    // data or do not match its header's count, fails the command and leaves
    // no PDF behind (a damaged page would otherwise be drawn cut short).
    std::vector<std::shared_ptr<const gdi::EmfFile>> emfs;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string what = args.size() > 2 ? "page " + std::to_string(i) + " (" + args[i] + ")" : args[i];
        auto f = load(args[i], what);
        if (!f) return 1;
        if (!f->whole()) {
            std::fprintf(stderr, "winhost emf: %s is damaged: %s\n", what.c_str(), f->damage().c_str());
            return 1;
        }
        emfs.push_back(std::make_shared<const gdi::EmfFile>(std::move(*f)));
    }
    platform::pdfdraw::Document doc;
    doc.first_switch(0);
    doc.set_output_host_file(host_of(args[0]));
    if (!doc.begin_document()) {
        std::fprintf(stderr, "winhost emf: %s\n", doc.last_error().c_str());
        return 1;
    }
    for (size_t i = 0; i < emfs.size(); ++i) {
        if (i > 0) doc.new_page();
        // The page takes the frame's size; the metafile's device pixels become points.
        const gdi::EmfHeader& h = emfs[i]->header();
        const double sx = 72.0 / (h.pixels_per_mm_x() * 25.4), sy = 72.0 / (h.pixels_per_mm_y() * 25.4);
        const auto frame = h.frame_in_device();
        const double w = (frame.right - frame.left) * sx, hgt = (frame.bottom - frame.top) * sy;
        if (w >= 1 && hgt >= 1) {
            doc.set_page_width(static_cast<int32_t>(std::lround(w)));
            doc.set_page_height(static_cast<int32_t>(std::lround(hgt)));
        }
        if (!doc.play_emf(emfs[i], -frame.left * sx, -frame.top * sy, sx, sy))
            std::fprintf(stderr, "winhost emf: %s: %s\n", args[i + 1].c_str(), doc.last_error().c_str());
    }
    const int32_t pages = doc.page_count();
    const bool written = doc.end_document();
    for (const std::string& note : doc.notes()) std::fprintf(stderr, "winhost emf: %s\n", note.c_str());
    if (!written) {
        std::fprintf(stderr, "winhost emf: %s\n", doc.last_error().c_str());
        return 1;
    }
    std::printf("wrote %s: %d page%s\n", args[0].c_str(), pages, pages == 1 ? "" : "s");
    return 0;
}

int png(const std::vector<std::string>& args) {
    std::vector<std::string> files;
    int width = 0;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--width" && i + 1 < args.size()) {
            width = std::atoi(args[++i].c_str());
            if (width <= 0 || width > 32767) {
                std::fprintf(stderr, "winhost emf: --width must be 1..32767\n");
                return 2;
            }
        } else {
            files.push_back(args[i]);
        }
    }
    if (files.size() != 2) {
        std::fprintf(stderr, "usage: winhost emf png OUT.png PAGE.emf [--width N]\n");
        return 2;
    }
    auto f = load(files[1]);
    if (!f) return 1;
    // As `pdf` does: a damaged page, or one whose playing stops at a limit
    // of the page's budget, writes no image (it would show a part of the
    // page as if it were all of it).
    if (!f->whole()) {
        std::fprintf(stderr, "winhost emf: %s is damaged: %s\n", files[1].c_str(), f->damage().c_str());
        return 1;
    }
    gdi::Picture pic;
    std::vector<uint8_t> bytes(f->bytes().begin(), f->bytes().end());
    pic.load_bytes(std::move(bytes));
    const double fw = pic.width(), fh = pic.height();
    if (fw <= 0 || fh <= 0) {
        std::fprintf(stderr, "winhost emf: %s has an empty frame\n", files[1].c_str());
        return 1;
    }
    // By default the natural size at 72 pixels per inch, as the measuring form sees it.
    if (!width) width = std::max(1, static_cast<int>(std::lround(fw / 2540.0 * 72)));
    const int height = std::clamp(static_cast<int>(std::lround(width * fh / fw)), 1, 32767);
    std::string why;
    auto img = pic.render(width, height, nullptr, false, &why);
    if (!img && !why.empty()) {
        std::fprintf(stderr, "winhost emf: %s: %s: not drawn whole, nothing written\n", files[1].c_str(), why.c_str());
        return 1;
    }
    if (!img || !img->write_png(host_of(files[0]))) {
        std::fprintf(stderr, "winhost emf: cannot write %s\n", files[0].c_str());
        return 1;
    }
    std::printf("wrote %s: %d x %d pixels\n", files[0].c_str(), width, height);
    return 0;
}

// A demonstration page from the metafile writer (for trying out the suite).
int demo(const std::vector<std::string>& args) {
    if (args.empty() || args.size() > 3) {
        std::fprintf(stderr, "usage: winhost emf demo OUT.emf [PAGE [PAGES]]\n");
        return 2;
    }
    const int page = args.size() > 1 ? std::atoi(args[1].c_str()) : 1;
    const int pages = args.size() > 2 ? std::atoi(args[2].c_str()) : page;
    if (page < 1 || pages < page) {
        std::fprintf(stderr, "winhost emf: PAGE must be 1..PAGES\n");
        return 2;
    }
    const std::vector<uint8_t> bytes = gdi::demo_page(page, pages);
    std::ofstream out(host_of(args[0]), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) {
        std::fprintf(stderr, "winhost emf: cannot write %s\n", args[0].c_str());
        return 1;
    }
    std::printf("wrote %s: page %d of %d\n", args[0].c_str(), page, pages);
    return 0;
}

int emf(const std::vector<std::string>& args) {
    const std::vector<std::string> rest(args.empty() ? args.end() : args.begin() + 1, args.end());
    if (!args.empty() && args[0] == "info") return info(rest);
    if (!args.empty() && args[0] == "pdf") return pdf(rest);
    if (!args.empty() && args[0] == "png") return png(rest);
    if (!args.empty() && args[0] == "demo") return demo(rest);
    std::fprintf(stderr,
                 "usage: winhost emf info PAGE.emf\n"
                 "       winhost emf pdf OUT.pdf PAGE.emf ...\n"
                 "       winhost emf png OUT.png PAGE.emf [--width N]\n"
                 "       winhost emf demo OUT.emf [PAGE [PAGES]]\n");
    return 2;
}

}  // namespace

WINHOST_COMMAND("emf",
                "emf info PAGE.emf | emf pdf OUT.pdf PAGE.emf ... | emf png OUT.png PAGE.emf [--width N] | "
                "emf demo OUT.emf [PAGE [PAGES]]",
                emf);
