// The engine's road against drawing alone, on the same generated job.
//
// For each job size a job of demonstration pages at 600 dpi is printed to
// the suite's paused printer. Two things are then timed, in interleaved
// rounds (draw, road, road, draw, ...), after one warm-up round of each:
//   draw  the job's pages, held in memory, played by the drawing library
//         into a PDF file, set up as the engine sets it up (the yardstick);
//   road  folvane.mypdf's convert_job2pdf on the queued job: split, measure,
//         draw, encrypt, save, as the main window calls it.
// It prints, per size, the median milliseconds per page of each, their
// ratio, and the peak memory each took above what the process held just
// before it (the kernel's high-water mark, reset before every round),
// beside the spool file's size.
// Runs in a machine folder of its own (removed afterwards).
//
//   bench_convert_job2pdf [--pages N[,N...]] [--rounds R] [--only draw|road]
//
// --only runs just one of the two (for a profiler); default sizes 1,50,500.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/com/com.h"
#include "platform/core/core.h"
#include "platform/files/files.h"
#include "platform/gdi/emf.h"
#include "platform/gdi/emf_writer.h"
#include "platform/pdfdraw/pdfdraw.h"
#include "platform/registry/registry.h"
#include "platform/spooler/spooler.h"

namespace {

namespace com = platform::com;
namespace fs = std::filesystem;
namespace reg = platform::registry;
namespace sp = platform::spooler;

const char* const kPrinter = "Nuvexa Postscript Printer";
constexpr int kDpi = 600;

fs::path own_folder() {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return fs::current_path();
    buf[n] = 0;
    return fs::path(buf).parent_path();
}

// A COM library of the build: in <build>/bin, beside <build>/bench where
// this program lives (or beside the program itself).
fs::path built_library(const char* name) {
    const fs::path own = own_folder();
    const fs::path bin = own.parent_path() / "bin" / name;
    std::error_code ec;
    return fs::exists(bin, ec) ? bin : own / name;
}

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
        if (com::register_library(built_library(lib).string(), &error) != com::S_OK)
            return fail(std::string(lib) + ": " + error);
    }
    const char* root = "SOFTWARE\\Nuvexa\\pdf";
    reg::put(reg::Hive::LocalMachine, root, "path", reg::Value::sz(platform::core::install_directory()));
    reg::put(reg::Hive::LocalMachine, root, "cipherkey_document", reg::Value::sz("benchkk"));
    reg::put(reg::Hive::LocalMachine, "SYSTEM\\CurrentControlSet\\Control\\Print\\Printers", "DefaultSpoolDirectory",
             reg::Value::sz("C:\\Windows\\System32\\spool\\PRINTERS"));
    const std::string inf = "C:\\Windows\\inf\\nuvexa.inf";
    if (!platform::files::write_all_atomic(inf, sp::shipped_inf("nuvexa.inf"))) return fail("cannot write the INF file");
    if (sp::install_inf(inf) != sp::ERROR_SUCCESS) return fail("cannot install the printer driver");
    sp::PrinterInfo2 p;
    p.pPrinterName = kPrinter;
    p.pPortName = "LPT1:";
    p.pDriverName = "Nuvexa Postscript Printer";
    p.pPrintProcessor = "WinPrint";
    p.pDatatype = "NT EMF 1.003";
    sp::PrinterHandle h = sp::AddPrinter("", 2, p);
    if (!h) return fail("cannot add the printer");
    sp::ClosePrinter(h);
    sp::PrinterDefaults d;
    d.DesiredAccess = sp::PRINTER_ACCESS_ADMINISTER;
    if (!sp::OpenPrinter(kPrinter, &h, &d)) return fail("cannot open the printer");
    sp::SetPrinter(h, 0, nullptr, sp::PRINTER_CONTROL_PAUSE);
    sp::ClosePrinter(h);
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

struct Round {
    double seconds = 0;
    long peak_kb = 0;
};

template <typename F>
bool timed(std::vector<Round>& into, F&& run) {
    PeakAbove peak;
    const auto start = std::chrono::steady_clock::now();
    if (!run()) return false;
    Round r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.peak_kb = peak.kb();
    into.push_back(r);
    return true;
}

double median_seconds(std::vector<Round> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end(), [](const Round& a, const Round& b) { return a.seconds < b.seconds; });
    const size_t n = v.size();
    return n % 2 ? v[n / 2].seconds : (v[n / 2 - 1].seconds + v[n / 2].seconds) / 2;
}

long most_kb(const std::vector<Round>& v) {
    long m = -1;
    for (const Round& r : v) m = std::max(m, r.peak_kb);
    return m;
}

std::string mb(long kb) {
    if (kb < 0) return "n/a";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", kb / 1024.0);
    return buf;
}

// One job size: the job printed, then the interleaved rounds.
bool measure(com::ObjectRef& pdf, int pages, int rounds, bool do_draw, bool do_road) {
    std::vector<std::vector<uint8_t>> job;
    for (int p = 1; p <= pages; ++p) job.push_back(platform::gdi::demo_page(p, pages));
    sp::JobSubmission submission;
    submission.printer = kPrinter;
    submission.document = "Benchmark job";
    const uint32_t id = sp::submit_emf_job(submission, job);
    if (id == 0) return fail("cannot print the job");
    char spl[16];
    std::snprintf(spl, sizeof spl, "%05u.SPL", id);
    const long spool_kb =
        static_cast<long>(platform::files::FileSize(std::string("C:\\Windows\\System32\\spool\\PRINTERS\\") + spl)
                              .value_or(0) /
                          1024);

    std::vector<Round> draws, roads, warm;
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
    const double draw_ms = median_seconds(draws) * 1000 / pages;
    const double road_ms = median_seconds(roads) * 1000 / pages;
    std::printf("%6d %10.3f %10.3f %7s %9ld %9s %9s %10s\n", pages, draw_ms, road_ms,
                do_draw && do_road && draw_ms > 0 ? (std::to_string(road_ms / draw_ms).substr(0, 5)).c_str() : "-",
                spool_kb, mb(most_kb(draws)).c_str(), mb(most_kb(roads)).c_str(),
                spool_kb > 0 && most_kb(roads) >= 0
                    ? std::to_string(static_cast<double>(most_kb(roads)) / spool_kb).substr(0, 5).c_str()
                    : "-");
    std::fflush(stdout);

    sp::PrinterHandle h = 0;
    sp::PrinterDefaults d;
    d.DesiredAccess = sp::PRINTER_ACCESS_ADMINISTER;
    if (sp::OpenPrinter(kPrinter, &h, &d)) {
        sp::SetJob(h, id, 0, nullptr, sp::JOB_CONTROL_DELETE);
        sp::ClosePrinter(h);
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
    bool do_draw = true, do_road = true;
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
        } else {
            std::fprintf(stderr, "usage: bench_convert_job2pdf [--pages N[,N...]] [--rounds R] [--only draw|road]\n");
            return 2;
        }
    }
    if (sizes.empty() || rounds < 1 || (!do_draw && !do_road) ||
        std::any_of(sizes.begin(), sizes.end(), [](int n) { return n < 1; }))
        return 2;

    std::string folder = (fs::temp_directory_path() / "nuvexa-bench-XXXXXX").string();
    if (!mkdtemp(folder.data())) return 1;
    setenv("NUVEXA_MACHINE", folder.c_str(), 1);
    platform::core::set_machine_folder(folder);
    int rc = 0;
    if (!set_up_machine()) {
        rc = 1;
    } else if (com::ObjectRef pdf = com::create_object("folvane.mypdf"); !pdf) {
        fail("folvane.mypdf cannot be created");
        rc = 1;
    } else {
        std::printf("%d rounds of each after one warm-up, interleaved; medians per page; peak memory above the\n"
                    "process's memory at the start of a round (largest over the rounds)\n",
                    rounds);
        std::printf("%6s %10s %10s %7s %9s %9s %9s %10s\n", "pages", "draw ms", "road ms", "ratio", "spool KB",
                    "draw MB", "road MB", "road/spool");
        for (int pages : sizes) {
            if (!measure(pdf, pages, rounds, do_draw, do_road)) {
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
