// The engine's road against drawing alone, on the same generated job.
//
// For each job size a job of demonstration pages at 600 dpi is printed to
// the suite's paused printer. Two things are then timed, in interleaved
// rounds (draw, road, road, draw, ...), after one warm-up round of each:
//   draw  the job's pages, held in memory, played by the drawing library
//         into a PDF file, set up as the engine sets it up (the yardstick);
//   road  folvane.mypdf's convert_job2pdf on the queued job: split, measure,
//         draw, encrypt, save, as the main window calls it.
// It prints, per size, the median milliseconds per page of each and their
// ratio. Peak memory is taken in a fresh process for each of the two: the
// process runs a one-page job first (libraries loaded, fonts found), then
// the job; the figure is the kernel's high-water mark of resident memory
// during the job above what the process held just before it, beside the
// spool file's size.
// Runs in a machine folder of its own (removed afterwards).
//
//   bench_convert_job2pdf [--pages N[,N...]] [--rounds R] [--only draw|road]
//   bench_convert_job2pdf --costly
//
// --only runs just one of the two (for a profiler); default sizes 1,50,500.
// --costly converts, each in a fresh process after the warm-up job, the
// small jobs that cost far more to draw than their size suggests (a page of
// 40 run-length bitmaps of 60 million pixels each; 256 clip paths and
// 100,000 saved states; an A3 page scanned at 600 dpi; 30,000 clip changes
// under a clip path of 3,001 points, drawn or not after each; 20,000
// dashed lines; one path of 2 million dashes; 700 rotated clip paths,
// drawn after each; a polygon of 5 million points, a star of tiny spikes
// whose path text compresses a hundredfold, and one of a noisy trace whose
// path text compresses fivefold; 1 million triangles in one record) and
// prints the peak memory above the start of the conversion, its CPU time
// and the size of the PDF it wrote.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "platform/com/com.h"
#include "platform/core/core.h"
#include "platform/files/files.h"
#include "platform/gdi/emf.h"
#include "platform/gdi/emf_writer.h"
#include "platform/pdfdraw/pdfdraw.h"
#include "platform/registry/registry.h"
#include "platform/spooler/spooler.h"
#include "platform/testing/suite_printer.h"

namespace {

namespace com = platform::com;
namespace fs = std::filesystem;
namespace reg = platform::registry;
namespace sp = platform::spooler;

const char* const kPrinter = "Nuvexa Postscript Printer";
constexpr int kDpi = 600;

bool fail(const std::string& what) {
    std::fprintf(stderr, "bench_convert_job2pdf: %s\n", what.c_str());
    return false;
}

// ------------------------------------------------------------- memory

// A "VmRSS:" / "VmHWM:" line of /proc/self/status, in kilobytes.
long status_kb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::char_traits<char>::length(key);
    while (std::getline(in, line)) {
        if (line.compare(0, n, key) == 0) return std::atol(line.c_str() + n);
    }
    return -1;
}

// Resets the kernel's high-water mark of resident memory to what the
// process holds now; false where the kernel does not allow it.
bool reset_peak() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return static_cast<bool>(out);
}

// Memory that one round took above what the process held when it began.
class PeakAbove {
public:
    PeakAbove() : ok_(reset_peak()), start_kb_(status_kb("VmRSS:")) {}
    long kb() const {
        const long hwm = status_kb("VmHWM:");
        return ok_ && hwm >= 0 && start_kb_ >= 0 ? std::max(0L, hwm - start_kb_) : -1;
    }

private:
    bool ok_;
    long start_kb_;
};

// ------------------------------------------------------------ the machine

// The libraries registered, the settings the engine reads, the suite's
// printer paused.
bool set_up_machine() {
    for (const char* lib : {"pdfdraw.dll", "pdfproc.dll", "folvane.dll"}) {
        std::string error;
        if (com::register_library(bench::built_library(lib).string(), &error) != com::S_OK)
            return fail(std::string(lib) + ": " + error);
    }
    const char* root = "SOFTWARE\\Nuvexa\\pdf";
    reg::put(reg::Hive::LocalMachine, root, "path", reg::Value::sz(platform::core::install_directory()));
    reg::put(reg::Hive::LocalMachine, root, "cipherkey_document", reg::Value::sz("benchkk"));
    if (const std::string e = platform::testing::install_suite_driver(); !e.empty()) return fail(e);
    if (const std::string e = platform::testing::add_suite_printer(kPrinter, true); !e.empty()) return fail(e);
    fs::create_directories(platform::core::to_host_path("C:\\out"));
    return true;
}

// ------------------------------------------------------------ the two runs

// The pages played into a PDF as the engine sets up its drawing library
// for this job: A4, one metafile per page at the job's resolution, the
// compression that the engine's `compressed` (False) asks for.
bool draw_alone(const std::vector<std::vector<uint8_t>>& pages) {
    platform::pdfdraw::Document doc;
    doc.first_switch(0);
    doc.set_document_name("Benchmark job");
    doc.set_extra2("PDF created by Nuvexa");
    doc.set_output_file("C:\\out\\draw.pdf");
    doc.set_compression(0);
    doc.second_switch(1);
    if (!doc.begin_document()) return fail(doc.last_error());
    const double scale = static_cast<double>(doc.used_dc_resolution()) / kDpi;
    for (size_t p = 0; p < pages.size(); ++p) {
        if (p) doc.new_page();
        doc.set_orientation(0);
        doc.set_paper_size(platform::pdfdraw::psA4);
        doc.play_emf(std::make_shared<platform::gdi::EmfFile>(platform::gdi::EmfFile::parse(pages[p])), 0, 0, scale,
                     scale);
    }
    return doc.end_document() || fail(doc.last_error());
}

bool road(com::ObjectRef& pdf, uint32_t job_id) {
    pdf.put("dpi", kDpi);
    pdf.put("jobpagesize", 9);
    pdf.put("oriantation", 1);
    const com::Result r = pdf.call("convert_job2pdf", {kPrinter, "emf", std::to_string(job_id), "C:\\out\\road.pdf"});
    return r.value.to_bool().value_or(false) || fail("convert_job2pdf failed");
}

template <typename F>
bool timed(std::vector<double>& into, F&& run) {
    const auto start = std::chrono::steady_clock::now();
    if (!run()) return false;
    into.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return true;
}

std::string fixed(double v, int decimals) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// The job's pages as the application printed them.
std::vector<std::vector<uint8_t>> make_job(int pages) {
    std::vector<std::vector<uint8_t>> job;
    for (int p = 1; p <= pages; ++p) job.push_back(platform::gdi::demo_page(p, pages));
    return job;
}

uint32_t print_job(const std::vector<std::vector<uint8_t>>& job) {
    sp::JobSubmission submission;
    submission.printer = kPrinter;
    submission.document = "Benchmark job";
    return sp::submit_emf_job(submission, job);
}

void delete_job(uint32_t id) {
    sp::PrinterHandle h = 0;
    sp::PrinterDefaults d;
    d.DesiredAccess = sp::PRINTER_ACCESS_ADMINISTER;
    if (sp::OpenPrinter(kPrinter, &h, &d)) {
        sp::SetJob(h, id, 0, nullptr, sp::JOB_CONTROL_DELETE);
        sp::ClosePrinter(h);
    }
}

// CPU seconds (user and system) of the process so far.
double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// In a fresh process (this program again, with --peak): kilobytes of peak
// memory that one run of `what` on the job took; -1 when not measured.
// `cpu`, when given, receives the CPU seconds of that run.
long peak_in_fresh_process(const char* what, int pages, uint32_t job, uint32_t warm_job, double* cpu = nullptr) {
    int out[2];
    if (pipe(out) != 0) return -1;
    const std::string p = std::to_string(pages), j = std::to_string(job), w = std::to_string(warm_job);
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        execl("/proc/self/exe", "bench_convert_job2pdf", "--peak", what, "--pages", p.c_str(), "--job", j.c_str(),
              "--warm-job", w.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buf[256];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.empty()) return -1;
    char* rest = nullptr;
    const long kb = std::strtol(text.c_str(), &rest, 10);
    if (cpu) *cpu = std::strtod(rest, nullptr);
    return kb;
}

// Pages that cost far more to draw than their size suggests.
struct Costly {
    const char* name;
    std::vector<uint8_t> (*make)();
};
const Costly kCostly[] = {
    {"40 bitmaps of 7745 x 7745", [] { return platform::gdi::huge_bitmaps_page(40); }},
    {"256 clips, 100000 saves", [] { return platform::gdi::saved_clips_page(256, 100'000); }},
    {"A3 scan, 1 bit, 600 dpi", [] { return platform::gdi::scanned_page(); }},
    {"30000 clip changes", [] { return platform::gdi::clip_changes_page(); }},
    {"30000 clip changes, drawn", [] { return platform::gdi::clip_and_draw_page(); }},
    {"20000 dashed lines", [] { return platform::gdi::dashed_lines_page(); }},
    {"2 M dashes, one path", [] { return platform::gdi::dashed_zigzag_page(); }},
    {"700 clip paths, drawn", [] { return platform::gdi::rotated_clips_page(); }},
    {"5 M points, filled, outlined", [] { return platform::gdi::star_polygon_page(); }},
    {"5 M points of a trace", [] { return platform::gdi::trace_polygon_page(); }},
    {"1 million triangles", [] { return platform::gdi::triangles_page(); }},
};

// The page drawn into a PDF by the drawing library as `winhost emf pdf`
// draws it (the page takes the frame's size, compression on).
bool draw_page_alone(const std::vector<uint8_t>& bytes) {
    auto emf = std::make_shared<const platform::gdi::EmfFile>(platform::gdi::EmfFile::parse(bytes));
    platform::pdfdraw::Document doc;
    doc.first_switch(0);
    doc.set_output_file("C:\\out\\page.pdf");
    if (!doc.begin_document()) return fail(doc.last_error());
    const platform::gdi::EmfHeader& h = emf->header();
    const double sx = 72.0 / (h.pixels_per_mm_x() * 25.4), sy = 72.0 / (h.pixels_per_mm_y() * 25.4);
    const auto frame = h.frame_in_device();
    doc.set_page_width(static_cast<int32_t>(std::lround((frame.right - frame.left) * sx)));
    doc.set_page_height(static_cast<int32_t>(std::lround((frame.bottom - frame.top) * sy)));
    doc.play_emf(emf, -frame.left * sx, -frame.top * sy, sx, sy);
    return doc.end_document() || fail(doc.last_error());
}

// The child's side: warm up on the one-page job, then measure the job.
int report_peak(const std::string& what, int pages, uint32_t job, uint32_t warm_job) {
    com::ObjectRef pdf = com::create_object("folvane.mypdf");
    if (!pdf) return 1;
    long kb = -1;
    double cpu = 0;
    if (what.rfind("page", 0) == 0) {
        // A costly page, drawn alone.
        const size_t i = std::strtoul(what.c_str() + 4, nullptr, 10);
        if (i >= std::size(kCostly)) return 1;
        const std::vector<uint8_t> warm = platform::gdi::demo_page(1, 1);
        const std::vector<uint8_t> page = kCostly[i].make();
        if (!draw_page_alone(warm)) return 1;
        PeakAbove peak;
        const double start = cpu_seconds();
        if (!draw_page_alone(page)) return 1;
        cpu = cpu_seconds() - start;
        kb = peak.kb();
    } else if (what == "draw") {
        const auto warm = make_job(1);
        const auto pages_in_memory = make_job(pages);
        if (!draw_alone(warm)) return 1;
        PeakAbove peak;
        const double start = cpu_seconds();
        if (!draw_alone(pages_in_memory)) return 1;
        cpu = cpu_seconds() - start;
        kb = peak.kb();
    } else {
        if (!road(pdf, warm_job)) return 1;
        PeakAbove peak;
        const double start = cpu_seconds();
        if (!road(pdf, job)) return 1;
        cpu = cpu_seconds() - start;
        kb = peak.kb();
    }
    std::printf("%ld %.3f\n", kb, cpu);
    return 0;
}

// One job size: the job printed, the interleaved rounds, the peaks.
bool measure(com::ObjectRef& pdf, int pages, int rounds, bool do_draw, bool do_road, uint32_t warm_job) {
    const std::vector<std::vector<uint8_t>> job = make_job(pages);
    const uint32_t id = print_job(job);
    if (id == 0) return fail("cannot print the job");
    char spl[16];
    std::snprintf(spl, sizeof spl, "%05u.SPL", id);
    const long spool_kb =
        static_cast<long>(platform::files::FileSize(std::string("C:\\Windows\\System32\\spool\\PRINTERS\\") + spl)
                              .value_or(0) /
                          1024);

    std::vector<double> draws, roads, warm;
    if (do_draw && !timed(warm, [&] { return draw_alone(job); })) return false;
    if (do_road && !timed(warm, [&] { return road(pdf, id); })) return false;
    for (int r = 0; r < rounds; ++r) {
        // Alternate which goes first, so neither always runs on a warmer cache.
        const bool draw_first = r % 2 == 0;
        for (int k = 0; k < 2; ++k) {
            const bool is_draw = (k == 0) == draw_first;
            if (is_draw && do_draw && !timed(draws, [&] { return draw_alone(job); })) return false;
            if (!is_draw && do_road && !timed(roads, [&] { return road(pdf, id); })) return false;
        }
    }
    const double draw_ms = bench::median(draws) * 1000 / pages;
    const double road_ms = bench::median(roads) * 1000 / pages;
    const long draw_kb = do_draw ? peak_in_fresh_process("draw", pages, id, warm_job) : -1;
    const long road_kb = do_road ? peak_in_fresh_process("road", pages, id, warm_job) : -1;
    auto mb = [](long kb) { return kb < 0 ? std::string("-") : fixed(kb / 1024.0, 1); };
    std::printf("%6d %9s %9s %6s %9ld %8s %8s %10s\n", pages, do_draw ? fixed(draw_ms, 3).c_str() : "-",
                do_road ? fixed(road_ms, 3).c_str() : "-",
                do_draw && do_road && draw_ms > 0 ? fixed(road_ms / draw_ms, 2).c_str() : "-", spool_kb,
                mb(draw_kb).c_str(), mb(road_kb).c_str(),
                road_kb >= 0 && spool_kb > 0 ? fixed(static_cast<double>(road_kb) / spool_kb, 2).c_str() : "-");
    std::fflush(stdout);
    delete_job(id);
    return true;
}

// The costly jobs: each drawn by the drawing library alone and converted by
// the engine, once each in a fresh process.
bool measure_costly(uint32_t warm_job) {
    std::printf("%-30s %8s %21s %21s\n", "page", "spool KB", "draw MB, s, PDF KB", "road MB, s, PDF KB");
    for (size_t i = 0; i < std::size(kCostly); ++i) {
        const Costly& c = kCostly[i];
        const std::vector<uint8_t> page = c.make();
        const uint32_t id = print_job({page});
        if (id == 0) return fail("cannot print the job");
        double draw_cpu = 0, road_cpu = 0;
        const long draw_kb = peak_in_fresh_process(("page" + std::to_string(i)).c_str(), 1, id, warm_job, &draw_cpu);
        const long road_kb = peak_in_fresh_process("road", 1, id, warm_job, &road_cpu);
        auto figures = [](long kb, double cpu, const char* pdf) {
            const auto pdf_kb = platform::files::FileSize(pdf).value_or(0) / 1024;
            return kb < 0 ? std::string("refused")
                          : fixed(kb / 1024.0, 1) + ", " + fixed(cpu, 2) + ", " + std::to_string(pdf_kb);
        };
        std::printf("%-30s %8zu %21s %21s\n", c.name, page.size() / 1024,
                    figures(draw_kb, draw_cpu, "C:\\out\\page.pdf").c_str(),
                    figures(road_kb, road_cpu, "C:\\out\\road.pdf").c_str());
        platform::files::DeleteFile("C:\\out\\page.pdf");
        platform::files::DeleteFile("C:\\out\\road.pdf");
        std::fflush(stdout);
        delete_job(id);
    }
    return true;
}

std::vector<int> parse_sizes(const std::string& s) {
    std::vector<int> out;
    std::stringstream in(s);
    std::string item;
    while (std::getline(in, item, ',')) out.push_back(std::atoi(item.c_str()));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes = {1, 50, 500};
    int rounds = 5;
    bool do_draw = true, do_road = true, costly = false;
    std::string peak;  // a fresh process's one measurement (see above)
    long job = 0, warm_job = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--pages" && i + 1 < argc) {
            sizes = parse_sizes(argv[++i]);
        } else if ((a == "--rounds" || a == "--runs") && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
        } else if (a == "--only" && i + 1 < argc) {
            const std::string which = argv[++i];
            do_draw = which == "draw";
            do_road = which == "road";
        } else if (a == "--peak" && i + 1 < argc) {
            peak = argv[++i];
        } else if (a == "--job" && i + 1 < argc) {
            job = std::atol(argv[++i]);
        } else if (a == "--warm-job" && i + 1 < argc) {
            warm_job = std::atol(argv[++i]);
        } else if (a == "--costly") {
            costly = true;
        } else {
            std::fprintf(stderr, "usage: bench_convert_job2pdf [--pages N[,N...]] [--rounds R] [--only draw|road]\n"
                                 "       bench_convert_job2pdf --costly\n");
            return 2;
        }
    }
    if (sizes.empty() || rounds < 1 || (!do_draw && !do_road) ||
        std::any_of(sizes.begin(), sizes.end(), [](int n) { return n < 1; }))
        return 2;

    if (!peak.empty()) {
        // The machine of the parent process (NUVEXA_MACHINE), left as it is.
        const int rc = report_peak(peak, sizes.front(), static_cast<uint32_t>(job), static_cast<uint32_t>(warm_job));
        sp::close_store();
        reg::close_all();
        return rc;
    }

    std::string folder = (fs::temp_directory_path() / "nuvexa-bench-XXXXXX").string();
    if (!mkdtemp(folder.data())) return 1;
    setenv("NUVEXA_MACHINE", folder.c_str(), 1);
    platform::core::set_machine_folder(folder);
    int rc = 0;
    uint32_t warm = 0;
    if (!set_up_machine() || (warm = print_job(make_job(1))) == 0) {
        rc = 1;
    } else if (com::ObjectRef pdf = com::create_object("folvane.mypdf"); !pdf) {
        fail("folvane.mypdf cannot be created");
        rc = 1;
    } else if (costly) {
        std::printf("the conversion of each job in a fresh process after a one-page job: peak memory above its\n"
                    "start, CPU time\n");
        if (!measure_costly(warm)) rc = 1;
    } else {
        std::printf("%d interleaved rounds of each after one warm-up: medians in ms per page, their ratio;\n"
                    "peak memory of a fresh process during the job, above its memory just before it\n",
                    rounds);
        std::printf("%6s %9s %9s %6s %9s %8s %8s %10s\n", "pages", "draw ms", "road ms", "ratio", "spool KB",
                    "draw MB", "road MB", "road/spool");
        for (int pages : sizes) {
            if (!measure(pdf, pages, rounds, do_draw, do_road, warm)) {
                rc = 1;
                break;
            }
        }
    }
    sp::close_store();
    reg::close_all();
    std::error_code ec;
    fs::remove_all(folder, ec);
    return rc;
}
