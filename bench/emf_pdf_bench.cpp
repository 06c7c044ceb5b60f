// Plays a generated job (demonstration pages at 600 dpi) into a PDF through
// the drawing library, as the engine converts a spooled job, and reports
// pages per second and the peak memory of the process.
//
//   bench_emf_pdf [--pages N] [--runs R] [--out FILE.pdf]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "platform/gdi/emf.h"
#include "platform/gdi/emf_writer.h"
#include "platform/pdfdraw/pdfdraw.h"

int main(int argc, char** argv) {
    int pages = 50, runs = 3;
    std::filesystem::path out = std::filesystem::temp_directory_path() / "bench_emf_pdf.pdf";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // std::atoi yields 0 for text that is not a number, so a value such as "--pages x" sets 0
        // and is caught by the check below, which exits with code 2 but prints no usage line.
        if (a == "--pages" && i + 1 < argc) pages = std::atoi(argv[++i]);
        else if (a == "--runs" && i + 1 < argc) runs = std::atoi(argv[++i]);
        else if (a == "--out" && i + 1 < argc) out = argv[++i];
        else {
            std::fprintf(stderr, "usage: bench_emf_pdf [--pages N] [--runs R] [--out FILE.pdf]\n");
            return 2;
        }
    }
    // Rejecting zero or negative counts also keeps `seconds` non-empty, which the median and
    // `seconds.front()` below rely on.
    if (pages < 1 || runs < 1) return 2;

    // The job's pages, as the spool file splitter hands them over.
    std::vector<std::vector<uint8_t>> job;
    size_t job_bytes = 0;
    for (int p = 1; p <= pages; ++p) {
        job.push_back(platform::gdi::demo_page(p, pages));
        job_bytes += job.back().size();
    }
    // This is taken after every page has been generated, so the "before" figure already includes
    // the job held in memory.
    const double before = bench::peak_mb();

    std::vector<double> seconds;
    for (int r = 0; r < runs; ++r) {
        const auto start = std::chrono::steady_clock::now();
        // Each run makes a new Document and writes the same output file, so the size reported at
        // the end is that of the last run.
        platform::pdfdraw::Document doc;
        doc.first_switch(0);
        doc.set_document_name("Benchmark job");
        doc.set_output_host_file(out);
        if (!doc.begin_document()) return 1;
        // This converts 600 dpi units to PDF points at 72 per inch: a span of 6000 units becomes
        // 720 points.
        const double scale = 72.0 / 600;
        for (int p = 0; p < pages; ++p) {
            if (p) doc.new_page();
            doc.set_paper_size(platform::pdfdraw::psA4);
            // Parsing happens inside the timed loop, so each run's time covers parsing the
            // metafiles as well as drawing them.
            auto emf = std::make_shared<platform::gdi::EmfFile>(platform::gdi::EmfFile::parse(job[p]));
            doc.play_emf(std::move(emf), 0, 0, scale, scale);
        }
        if (!doc.end_document()) {
            std::fprintf(stderr, "bench_emf_pdf: %s\n", doc.last_error().c_str());
            return 1;
        }
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(seconds.begin(), seconds.end());
    // Index size/2 picks the middle run of an odd count; with 4 runs it picks index 2, the upper
    // of the two middle times.
    const double median = seconds[seconds.size() / 2];
    std::error_code ec;
    // Taking an error_code keeps a missing file from throwing; the report then prints 0.0 KB.
    const auto pdf_size = std::filesystem::file_size(out, ec);
    std::printf("job: %d pages, %.1f KB of metafiles\n", pages, job_bytes / 1024.0);
    std::printf("runs: %d, median %.3f s, best %.3f s\n", runs, median, seconds.front());
    std::printf("pages per second: %.1f (median), %.1f (best)\n", pages / median, pages / seconds.front());
    std::printf("peak memory: %.1f MB (%.1f MB before the runs)\n", bench::peak_mb(), before);
    std::printf("PDF: %s, %.1f KB\n", out.c_str(), ec ? 0.0 : pdf_size / 1024.0);
    return 0;
}
