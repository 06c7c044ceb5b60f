// Pages that cost far more to draw than their size suggests, drawn by
// `winhost emf pdf` of one build or several side by side (the build before
// a change and the build after it), each run in a process of its own: clip
// paths combined and drawn after each, a long clip path narrowed and drawn
// after each narrowing (small drawings, or the whole page), many small clip
// paths under many drawings, big bitmaps (a run-length bitmap claiming 900
// million pixels, a PNG image of 144 million), hundreds of thousands of
// short dashed lines, and the clip pages of the costly benchmark. For each
// page and build it prints whether the page was drawn or refused, the CPU
// time of the process (least and most of the runs) and its peak resident
// memory (the most of the runs). The builds take turns, so that neither
// always runs on a warmer cache or a quieter machine.
//
//   bench_heavy_pages [--runs R] [--only TEXT] WINHOST [WINHOST...]
//   bench_heavy_pages write FOLDER
//
// `write` writes the pages as EMF files into FOLDER, for the side-by-side
// tool or another program. Runs in machine folders of their own (removed
// afterwards).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "platform/gdi/emf_writer.h"

namespace {

namespace fs = std::filesystem;
namespace gdi = platform::gdi;

struct Page {
    const char* name;
    const char* file;
    std::vector<uint8_t> (*make)();
};
const Page kPages[] = {
    {"640 elliptic clip paths, a drawing after each", "anded-clips.emf", [] { return gdi::anded_clips_page(640); }},
    {"star of 3,001 points narrowed 10,000 times, small drawings", "star-small.emf",
     [] { return gdi::narrowed_star_page(3001, 10'000, true); }},
    {"star of 3,001 points narrowed 10,000 times, page filled", "star-filled.emf",
     [] { return gdi::narrowed_star_page(3001, 10'000, false); }},
    {"256 small clip paths under 30,000 drawings", "small-clips.emf", [] { return gdi::small_clips_page(256, 30'000); }},
    {"50 clip paths joined and combined by XOR, drawn after each", "combined-clips.emf",
     [] { return gdi::combined_clips_page(50); }},
    {"30,000 clip changes under 3,001 points, drawn", "clip-and-draw.emf", [] { return gdi::clip_and_draw_page(); }},
    {"700 rotated clip paths, drawn after each", "rotated-clips.emf", [] { return gdi::rotated_clips_page(); }},
    {"RLE8 bitmap claiming 30000 x 30000", "rle-30000.emf", [] { return gdi::huge_bitmaps_page(1, 30'000); }},
    {"PNG image of 12000 x 12000", "png-12000.emf", [] { return gdi::png_page(12'000); }},
    {"250,000 short dashed lines", "dashed-250000.emf", [] { return gdi::short_dashed_lines_page(250'000); }},
    {"500,000 short dashed lines", "dashed-500000.emf", [] { return gdi::short_dashed_lines_page(500'000); }},
};

bool write_file(const fs::path& to, const std::vector<uint8_t>& bytes) {
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out.flush());
}

// `winhost emf pdf` on `page` in a process of its own, in `machine`.
bench::Run draw(const fs::path& winhost, const fs::path& machine, const fs::path& page) {
    return bench::in_own_process([&] {
        const int quiet = ::open("/dev/null", O_WRONLY);
        if (quiet >= 0) ::dup2(quiet, 1), ::dup2(quiet, 2);
        ::setenv("NUVEXA_MACHINE", machine.c_str(), 1);
        const std::string out = (machine / "page.pdf").string();
        ::execl(winhost.c_str(), winhost.c_str(), "emf", "pdf", out.c_str(), page.c_str(), static_cast<char*>(nullptr));
        return 127;
    });
}

std::string figures(const std::vector<bench::Run>& runs) {
    double least = 1e9, most = 0, peak = 0;
    bool drawn = true, refused = true;
    for (const bench::Run& r : runs) {
        least = std::min(least, r.cpu_seconds), most = std::max(most, r.cpu_seconds), peak = std::max(peak, r.peak_mb);
        drawn = drawn && r.exit_code == 0;
        refused = refused && r.exit_code == 1;
    }
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s %.2f-%.2f s %.0f MB", drawn ? "drawn" : refused ? "refused" : "failed", least, most,
                  peak);
    return buf;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 3;
    std::string only;
    std::vector<fs::path> builds;
    if (argc == 3 && std::string(argv[1]) == "write") {
        fs::create_directories(argv[2]);
        for (const Page& p : kPages)
            if (!write_file(fs::path(argv[2]) / p.file, p.make())) return 1;
        return 0;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc) runs = std::atoi(argv[++i]);
        else if (a == "--only" && i + 1 < argc) only = argv[++i];
        else builds.push_back(fs::absolute(a));
    }
    if (builds.empty() || runs < 1) {
        std::fprintf(stderr, "usage: bench_heavy_pages [--runs R] [--only TEXT] WINHOST [WINHOST...]\n"
                             "       bench_heavy_pages write FOLDER\n");
        return 2;
    }
    std::string folder = (fs::temp_directory_path() / "nuvexa-heavy-XXXXXX").string();
    if (!mkdtemp(folder.data())) return 1;
    std::printf("winhost emf pdf, %d runs of each build in turn: drawn or refused, CPU seconds (least-most), peak "
                "memory (most)\n",
                runs);
    for (size_t b = 0; b < builds.size(); ++b) std::printf("  build %zu: %s\n", b + 1, builds[b].c_str());
    for (const Page& p : kPages) {
        if (!only.empty() && std::string(p.name).find(only) == std::string::npos) continue;
        const fs::path page = fs::path(folder) / p.file;
        const std::vector<uint8_t> bytes = p.make();
        if (!write_file(page, bytes)) return 1;
        std::vector<std::vector<bench::Run>> results(builds.size());
        for (int r = 0; r < runs; ++r)
            for (size_t k = 0; k < builds.size(); ++k) {
                const size_t b = r % 2 ? builds.size() - 1 - k : k;
                const fs::path machine = fs::path(folder) / ("machine" + std::to_string(b));
                fs::create_directories(machine);
                results[b].push_back(draw(builds[b], machine, page));
            }
        std::printf("%-62s %6zu KB", p.name, bytes.size() / 1024);
        for (const auto& r : results) std::printf(" | %-30s", figures(r).c_str());
        std::printf("\n");
        std::fflush(stdout);
        fs::remove(page);
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
    return 0;
}
