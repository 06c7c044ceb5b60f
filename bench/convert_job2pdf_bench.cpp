// The PDF engine on a generated job: a 50-page job (demonstration pages at
// 600 dpi) printed to the suite's paused printer, converted by
// folvane.mypdf's convert_job2pdf into an encrypted PDF, as the main window
// does it. Reports pages per second and the peak memory of the process.
// Runs in a machine folder of its own (removed afterwards).
//
//   bench_convert_job2pdf [--pages N] [--runs R]
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/com/com.h"
#include "platform/core/core.h"
#include "platform/files/files.h"
#include "platform/gdi/emf_writer.h"
#include "platform/registry/registry.h"
#include "platform/spooler/spooler.h"

namespace {

namespace com = platform::com;
namespace fs = std::filesystem;
namespace reg = platform::registry;
namespace sp = platform::spooler;

const char* const kPrinter = "Nuvexa Postscript Printer";

double peak_mb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024.0;  // kilobytes on Linux
}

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

// The machine: the libraries registered, the settings the engine reads, the
// suite's printer paused.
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

}  // namespace

int main(int argc, char** argv) {
    int pages = 50, runs = 3;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--pages" && i + 1 < argc) {
            pages = std::atoi(argv[++i]);
        } else if (a == "--runs" && i + 1 < argc) {
            runs = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: bench_convert_job2pdf [--pages N] [--runs R]\n");
            return 2;
        }
    }
    if (pages < 1 || runs < 1) return 2;

    std::string folder = (fs::temp_directory_path() / "nuvexa-bench-XXXXXX").string();
    if (!mkdtemp(folder.data())) return 1;
    setenv("NUVEXA_MACHINE", folder.c_str(), 1);
    platform::core::set_machine_folder(folder);
    int rc = 0;
    if (!set_up_machine()) {
        rc = 1;
    } else {
        std::vector<std::vector<uint8_t>> job;
        for (int p = 1; p <= pages; ++p) job.push_back(platform::gdi::demo_page(p, pages));
        sp::JobSubmission submission;
        submission.printer = kPrinter;
        submission.document = "Benchmark job";
        const uint32_t id = sp::submit_emf_job(submission, job);
        job.clear();
        const double before = peak_mb();

        com::ObjectRef pdf = com::create_object("folvane.mypdf");
        std::vector<double> seconds;
        for (int r = 0; pdf && r < runs; ++r) {
            pdf.put("dpi", 600);
            pdf.put("jobpagesize", 9);
            pdf.put("oriantation", 1);
            const std::string out = "C:\\out\\bench" + std::to_string(r) + ".pdf";
            const auto start = std::chrono::steady_clock::now();
            const com::Result result = pdf.call("convert_job2pdf", {kPrinter, "emf", std::to_string(id), out});
            const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (!result.value.to_bool().value_or(false)) {
                fail("convert_job2pdf failed");
                rc = 1;
                break;
            }
            seconds.push_back(s);
            std::printf("run %d: %d pages in %.3f s (%.1f pages/s), %lld bytes\n", r + 1, pages, s, pages / s,
                        static_cast<long long>(platform::files::FileSize(out).value_or(0)));
        }
        if (!pdf) {
            fail("folvane.mypdf cannot be created");
            rc = 1;
        }
        if (!seconds.empty()) {
            std::sort(seconds.begin(), seconds.end());
            const double median = seconds[seconds.size() / 2];
            std::printf("convert_job2pdf, %d pages: median %.3f s, %.1f pages/s\n", pages, median, pages / median);
            std::printf("peak memory: %.1f MB (%.1f MB before converting)\n", peak_mb(), before);
        }
    }
    sp::close_store();
    reg::close_all();
    std::error_code ec;
    fs::remove_all(folder, ec);
    return rc;
}
