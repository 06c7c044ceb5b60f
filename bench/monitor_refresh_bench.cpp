// The monitor's windows on a busy machine: the printer list over 50
// printers and the job list of a paused printer holding 1,000 jobs, each
// rebuilt (columns and every row made anew) and refreshed in place (rows
// kept, changed cells written). Reports milliseconds per pass and the peak
// memory. Runs offscreen in a machine folder of its own (removed afterwards).
//
//   bench_monitor_refresh [--jobs N] [--printers P] [--runs R]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "bench/bench_support.h"
#include "monitor/FPrinter.h"
#include "monitor/FPrinters.h"
#include "platform/gdi/emf_writer.h"
#include "platform/spooler/spooler.h"
#include "platform/testing/suite_printer.h"
#include "platform/ui/ui.h"
#include "shared/common/regi.h"

namespace {

namespace fs = std::filesystem;
namespace sp = platform::spooler;
namespace ui = platform::ui;

template <class F>
double ms_per_run(int runs, F&& f) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i) f();
    const std::chrono::duration<double, std::milli> d = std::chrono::steady_clock::now() - start;
    return d.count() / runs;
}

// Lets the one-shot refresh that Update arms run.
void settle() {
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ui::DoEvents();
    }
}

}  // namespace

int main(int argc, char** argv) {
    int jobs = 1000, printers = 50, runs = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--jobs")) jobs = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--printers")) printers = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--runs")) runs = std::atoi(argv[i + 1]);
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::string folder = (fs::temp_directory_path() / "nuvexa-bench-XXXXXX").string();
    if (!mkdtemp(folder.data())) return 1;
    setenv("NUVEXA_MACHINE", folder.c_str(), 1);

    platform::testing::install_suite_driver();
    regi::reg_write_string("HKLM\\SOFTWARE\\Nuvexa\\pdf\\pinstalled", "Nuvexa Postscript Printer");
    for (int p = 0; p < printers; ++p) platform::testing::add_suite_printer("Printer " + std::to_string(p + 1), true);
    const std::vector<uint8_t> page = platform::gdi::demo_page(1, 1);
    for (int j = 0; j < jobs; ++j) {
        sp::JobSubmission s;
        s.printer = "Printer 1";
        s.document = "Job " + std::to_string(j + 1);
        s.user = "ann";
        sp::submit_emf_job(s, {page});
    }

    ui::ensure_application();
    {
        auto list = ui::Form::New<FPrinters>();
        list->Show();
        const double rebuild = ms_per_run(runs, [&] { list->Rebuild(false); });
        const double refresh = ms_per_run(runs, [&] {
            list->Update(false);
            settle();
        });
        std::printf("printer list, %d printers: rebuild %.1f ms, refresh %.1f ms (incl. 25 ms settling)\n", printers,
                    rebuild, refresh);

        auto queue = ui::Form::New<FPrinter>();
        queue->DeviceName("Printer 1");
        queue->Show();
        const double jrebuild = ms_per_run(runs, [&] { queue->Rebuild(false); });
        const double jrefresh = ms_per_run(runs, [&] {
            queue->Update(false);
            settle();
        });
        std::printf("job list, %d jobs: rebuild %.1f ms, refresh %.1f ms (incl. 25 ms settling)\n", jobs, jrebuild,
                    jrefresh);
        queue->Unload();
        list->Unload();
    }
    std::printf("peak memory %.1f MB\n", bench::peak_mb());
    sp::close_store();
    std::error_code ec;
    fs::remove_all(folder, ec);
    return 0;
}
