// creator's automatic road against the engine's road, on the same jobs.
//
// A queue of generated jobs (demonstration pages at 600 dpi) is printed to
// a paused printer and filed in one batch by the main window's own modules,
// as the print service's timer files them (`batchmode`: per job the job
// list's click, Make PDF with the information file, the relisting). The
// window is the main window's logic with plain controls; the settings are
// the suite's defaults (jobs sorted by owner and printer, an information
// file beside each PDF, the debug log on unless --no-log).
//
// It prints the CPU time (user and system, of the whole process) per filed
// job over the batch, and per job at the head of the queue (its first jobs,
// while the queue is long) and at its tail (its last jobs, while it is
// short), with the wall time beside each; then the engine's road alone
// (folvane.mypdf's convert_job2pdf, set up as Make PDF sets it up) on one
// job of the same kind, queued alone, in rounds before and after the batch
// (median). The ratios creator / engine and head / tail close the report.
// Runs in a machine folder of its own (removed afterwards).
//
//   bench_creator_batch [--jobs N] [--pages P] [--rounds R] [--no-log] [--only batch|road]
//
// Defaults: 200 jobs of 3 pages, 10 rounds of the road; the head and the
// tail are the first and the last tenth of the queue.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "creator/mainwin/mainwin_core.h"
#include "bench/bench_support.h"
#include "platform/com/com.h"
#include "platform/core/core.h"
#include "platform/files/files.h"
#include "platform/gdi/emf_writer.h"
#include "platform/registry/registry.h"
#include "platform/spooler/spooler.h"
#include "platform/testing/suite_printer.h"
#include "shared/common/myuser.h"
#include "shared/common/printer.h"
#include "shared/common/regi.h"

namespace {

namespace com = platform::com;
namespace fs = std::filesystem;
namespace reg = platform::registry;
namespace sp = platform::spooler;

const char* const kPrinter = "P";
const std::string kInstall = "C:\\Program Files\\Nuvexa\\";
const std::string kRoot = "SOFTWARE\\Nuvexa\\pdf";

bool fail(const std::string& what) {
    std::fprintf(stderr, "bench_creator_batch: %s\n", what.c_str());
    return false;
}

// ------------------------------------------------------------ clocks

// CPU seconds of the process so far (user and system, every thread).
double cpu_seconds() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

double wall_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Stamp {
    double cpu = 0, wall = 0;
    static Stamp now() { return {cpu_seconds(), wall_seconds()}; }
};

// ------------------------------------------------------------ the window

// The main window's logic with plain controls: a control set from code
// runs its handler only when its value changes, as the window's do. Each
// pass of the batch starts by selecting the first line; the window notes
// the clocks there, so a job's time runs from its selection to the next.
class BenchWindow : public creator::MainWindowCore {
public:
    std::vector<Stamp> job_starts;

    void joblist_Clear() override {
        joblist_.clear();
        index_ = -1;
    }
    void joblist_AddItem(const std::string& line) override { joblist_.push_back(line); }
    int joblist_ListCount() override { return static_cast<int>(joblist_.size()); }
    int joblist_ListIndex() override { return index_; }
    void joblist_ListIndex(int index) override {
        job_starts.push_back(Stamp::now());
        if (index == index_) return;
        index_ = index;
        joblist_Click();
    }
    std::string pcombo_Text() override { return pcombo_; }
    void pcombo_Text(const std::string& text) override { pcombo_ = text; }
    void pcombo_Clear() override {}
    void pcombo_AddItem(const std::string&) override {}
    void paper_Clear() override { papers_ = 0; }
    void paper_AddItem(const std::string&) override { ++papers_; }
    int monitorall_Value() override { return monitorall_; }
    void monitorall_Value(int v) override { set(monitorall_, v, &MainWindowCore::monitorall_Click); }
    int intera_Value() override { return intera_; }
    void intera_Value(int v) override { set(intera_, v, &MainWindowCore::intera_Click); }
    bool Timer1_Enabled() override { return timer_; }
    void Timer1_Enabled(bool e) override { timer_ = e; }
    int Timer1_Interval() override { return interval_; }
    void Timer1_Interval(int ms) override { interval_ = ms; }
    bool Visible() override { return false; }
    void Visible(bool) override {}
    void Show() override {}
    void ShowInTaskbar(bool) override {}
    void SetFocus() override {}
    void DoEvents() override {}
    void previewit_Hide() override {}

    std::string pdfpath_Text() override { return pdfpath_; }
    void pdfpath_Text(const std::string& t) override { set(pdfpath_, t, &MainWindowCore::pdfpath_Change); }
    int paper_ListIndex() override { return paper_; }
    void paper_ListIndex(int i) override {
        if (i < -1 || i >= papers_) return;
        set(paper_, i, &MainWindowCore::paper_Click);
    }
    void fonts_Clear() override {
        fonts_.clear();
        font_ = -1;
    }
    void fonts_AddItem(const std::string& item) override { fonts_.push_back(item); }
    int fonts_ListIndex() override { return font_; }
    void fonts_ListIndex(int i) override {
        if (i < -1 || i >= static_cast<int>(fonts_.size())) return;
        set(font_, i, &MainWindowCore::fonts_Click);
    }
    std::string fonts_Text() override { return font_ < 0 ? "" : fonts_[static_cast<size_t>(font_)]; }
    int compressed_Value() override { return compressed_; }
    void compressed_Value(int v) override { set(compressed_, v, &MainWindowCore::compressed_Click); }
    int makeini_Value() override { return makeini_; }
    void makeini_Value(int v) override { set(makeini_, v, &MainWindowCore::makeini_Click); }
    int sortall_Value() override { return sortall_; }
    void sortall_Value(int v) override { set(sortall_, v, &MainWindowCore::sortall_Click); }
    int save2folder_Value() override { return save2folder_; }
    void save2folder_Value(int v) override { set(save2folder_, v, &MainWindowCore::save2folder_Click); }
    int Check1_Value() override { return check1_; }
    void Check1_Value(int v) override { set(check1_, v, &MainWindowCore::Check1_Click); }
    std::string Text1_Text() override { return text1_; }
    void Text1_Text(const std::string& t) override { set(text1_, t, &MainWindowCore::Text1_Change); }
    std::string port_Text() override { return port_; }
    void port_Text(const std::string& t) override { set(port_, t, &MainWindowCore::port_Change); }
    std::string subject_Text() override { return subject_; }
    void subject_Text(const std::string& t) override { set(subject_, t, &MainWindowCore::subject_Change); }
    std::string email_Text() override { return email_; }
    void email_Text(const std::string& t) override { set(email_, t, &MainWindowCore::email_Change); }
    std::string server_Text() override { return server_; }
    void server_Text(const std::string& t) override { set(server_, t, &MainWindowCore::server_Change); }
    void control_Enabled(const std::string&, bool) override {}
    void control_MousePointer(const std::string&, int) override {}
    std::string jid_Caption() override { return jid_; }
    void jid_Caption(const std::string& t) override { jid_ = t; }
    void infolabel_Caption(const std::string&) override {}
    void jobmenu_PopupMenu() override {}

private:
    template <typename T>
    void set(T& box, const T& v, void (MainWindowCore::*handler)()) {
        if (box == v) return;
        box = v;
        (this->*handler)();
    }

    std::vector<std::string> joblist_, fonts_;
    int index_ = -1, papers_ = 0, paper_ = -1, font_ = -1;
    int monitorall_ = 0, intera_ = 0, compressed_ = 0, makeini_ = 0, sortall_ = 0, save2folder_ = 0, check1_ = 0;
    bool timer_ = false;
    int interval_ = 0;
    std::string pcombo_, pdfpath_, text1_, port_, subject_, email_, server_, jid_;
};

// ------------------------------------------------------------ the machine

// The printer driver installed, the libraries registered (the logging
// library in the install folder, as set-up puts it), the settings the
// window and the engine read, the printer paused with its own spool folder.
bool set_up_machine(bool log) {
    platform::core::ensure_machine_tree();
    if (const std::string e = platform::testing::install_suite_driver(); !e.empty()) return fail(e);
    fs::create_directories(platform::core::to_host_path(kInstall));
    for (const char* lib : {"pdfdraw.dll", "pdfproc.dll", "folvane.dll"}) {
        std::string error;
        if (com::register_library(bench::built_library(lib).string(), &error) != com::S_OK)
            return fail(std::string(lib) + ": " + error);
    }
    auto put = [](const char* name, const std::string& v) {
        reg::put(reg::Hive::LocalMachine, kRoot, name, reg::Value::sz(v));
    };
    put("path", kInstall);
    put("cipherkey_document", "benchkk");
    put("printmonitor", kPrinter);
    put("pdfpath", "C:\\out\\");
    reg::put(reg::Hive::LocalMachine, kRoot, "save2folder", reg::Value::dw(1));
    if (log) {
        const fs::path tessiro = platform::core::to_host_path(kInstall + "tessiro.dll");
        std::error_code ec;
        fs::copy_file(bench::built_library("tessiro.dll"), tessiro, fs::copy_options::overwrite_existing, ec);
        std::string error;
        if (ec || com::register_library(kInstall + "tessiro.dll", &error) != com::S_OK)
            return fail("tessiro.dll: " + error);
        put("debug", "1");
    }

    if (const std::string e = platform::testing::add_suite_printer(kPrinter, true); !e.empty()) return fail(e);
    std::string spool = "C:\\Spool\\P";
    printer::set_spool_directory(kPrinter, spool);
    fs::create_directories(platform::core::to_host_path("C:\\out"));
    return true;
}

// One job of `pages` demonstration pages, owned by one of a few users.
uint32_t print_job(const std::vector<std::vector<uint8_t>>& pages, int n) {
    static const char* const owners[] = {"anna", "bert", "carla", "dieter"};
    sp::JobSubmission job;
    job.printer = kPrinter;
    job.document = "Report " + std::to_string(n) + ".txt";
    job.user = owners[n % 4];
    job.machine = "\\\\DESK7";
    return sp::submit_emf_job(job, pages);
}

std::vector<std::vector<uint8_t>> make_pages(int pages) {
    std::vector<std::vector<uint8_t>> job;
    for (int p = 1; p <= pages; ++p) job.push_back(platform::gdi::demo_page(p, pages));
    return job;
}

void delete_job(uint32_t id) {
    sp::PrinterHandle h = 0;
    if (sp::OpenPrinter(kPrinter, &h, nullptr)) {
        sp::SetJob(h, id, 0, nullptr, sp::JOB_CONTROL_DELETE);
        sp::ClosePrinter(h);
    }
}

uint32_t queued_jobs() {
    auto info = sp::printer_info(kPrinter);
    return info ? info->cJobs : 0;
}

// ------------------------------------------------------------ the two roads

// The engine's road on one job, set up as Make PDF sets the engine up.
bool engine_road(com::ObjectRef& pdf, uint32_t id, Stamp& spent) {
    const Stamp start = Stamp::now();
    pdf.put("digisign", false);
    pdf.put("autoshow", false);
    pdf.put("dpi", 600);
    pdf.put("oriantation", 1);
    pdf.put("jobpagesize", 9);
    pdf.put("dohardcopy", true);
    pdf.put("skipwatermarks", false);
    pdf.put("forceformat", false);
    pdf.put("pdfpagesize", int16_t{0});
    const com::Result r =
        pdf.call("convert_job2pdf", {kPrinter, "emf", std::to_string(id), "C:\\out\\road.tmp"});
    const Stamp end = Stamp::now();
    spent = {end.cpu - start.cpu, end.wall - start.wall};
    return (r.ok() && r.value.to_bool().value_or(false)) || fail("convert_job2pdf failed");
}

// Rounds of the engine's road on one job queued alone; the spent times.
bool road_rounds(const std::vector<std::vector<uint8_t>>& pages, int rounds, std::vector<Stamp>& into) {
    com::ObjectRef pdf = com::create_object("folvane.mypdf");
    if (!pdf) return fail("folvane.mypdf cannot be created");
    const uint32_t id = print_job(pages, 0);
    if (!id) return fail("cannot print the job");
    Stamp spent;
    bool ok = engine_road(pdf, id, spent);  // warm-up
    for (int r = 0; ok && r < rounds; ++r) {
        ok = engine_road(pdf, id, spent);
        into.push_back(spent);
    }
    delete_job(id);
    platform::files::DeleteFile("C:\\out\\road.tmp");
    return ok;
}

// The batch: `jobs` jobs queued, then filed by the window in one batch.
// The clocks at each job's selection, and at the end, in `stamps`.
bool batch(const std::vector<std::vector<uint8_t>>& pages, int jobs, std::vector<Stamp>& stamps) {
    for (int n = 1; n <= jobs; ++n)
        if (!print_job(pages, n)) return fail("cannot print job " + std::to_string(n));
    BenchWindow window;
    window.Form_Load();
    if (!window.engine()) return fail("folvane.mypdf cannot be created");
    window.service = true;
    window.job_starts.clear();
    std::string printer = kPrinter;
    window.batchmode(printer);
    window.job_starts.push_back(Stamp::now());
    const uint32_t left = queued_jobs();
    if (left != 0) return fail(std::to_string(left) + " jobs were not filed");
    if (window.job_starts.size() != static_cast<size_t>(jobs) + 1)
        return fail("the batch made " + std::to_string(window.job_starts.size() - 1) + " passes");
    stamps = window.job_starts;
    window.release_all();
    return true;
}

// Milliseconds per job from stamp `from` to stamp `to`.
Stamp per_job_ms(const std::vector<Stamp>& s, size_t from, size_t to) {
    const double n = static_cast<double>(to - from);
    return {(s[to].cpu - s[from].cpu) * 1000 / n, (s[to].wall - s[from].wall) * 1000 / n};
}

}  // namespace

int main(int argc, char** argv) {
    int jobs = 200, pages = 3, rounds = 10;
    bool log = true, do_batch = true, do_road = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--jobs" && i + 1 < argc) {
            jobs = std::atoi(argv[++i]);
        } else if (a == "--pages" && i + 1 < argc) {
            pages = std::atoi(argv[++i]);
        } else if (a == "--rounds" && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
        } else if (a == "--no-log") {
            log = false;
        } else if (a == "--only" && i + 1 < argc) {
            const std::string which = argv[++i];
            do_batch = which == "batch";
            do_road = which == "road";
        } else {
            std::fprintf(stderr,
                         "usage: bench_creator_batch [--jobs N] [--pages P] [--rounds R] [--no-log] "
                         "[--only batch|road]\n");
            return 2;
        }
    }
    if (jobs < 10 || pages < 1 || rounds < 1 || (!do_batch && !do_road)) return 2;

    std::string folder = (fs::temp_directory_path() / "nuvexa-bench-XXXXXX").string();
    if (!mkdtemp(folder.data())) return 1;
    setenv("NUVEXA_MACHINE", folder.c_str(), 1);
    platform::core::set_machine_folder(folder);

    int rc = 0;
    const auto job_pages = make_pages(pages);
    std::vector<Stamp> roads, stamps;
    // The road's rounds are split around the batch, so both meet the same
    // machine load.
    const int before = do_batch ? rounds / 2 : rounds;
    if (!set_up_machine(log) || (do_road && !road_rounds(job_pages, before, roads)) ||
        (do_batch && !batch(job_pages, jobs, stamps)) ||
        (do_road && rounds - before > 0 && !road_rounds(job_pages, rounds - before, roads))) {
        rc = 1;
    } else {
        std::printf("%d jobs of %d pages filed in one batch by creator's road (debug log %s)\n", jobs, pages,
                    log ? "on" : "off");
        std::printf("%-34s %12s %12s\n", "", "CPU ms/job", "wall ms/job");
        const size_t tenth = static_cast<size_t>(std::max(1, jobs / 10));
        Stamp all{}, head{}, tail{};
        if (do_batch) {
            all = per_job_ms(stamps, 0, static_cast<size_t>(jobs));
            head = per_job_ms(stamps, 0, tenth);
            tail = per_job_ms(stamps, static_cast<size_t>(jobs) - tenth, static_cast<size_t>(jobs));
            std::printf("%-34s %12.1f %12.1f\n", "creator, whole batch", all.cpu, all.wall);
            std::printf("%-34s %12.1f %12.1f\n", ("  head (first " + std::to_string(tenth) + " jobs)").c_str(),
                        head.cpu, head.wall);
            std::printf("%-34s %12.1f %12.1f\n", ("  tail (last " + std::to_string(tenth) + " jobs)").c_str(),
                        tail.cpu, tail.wall);
        }
        Stamp road{};
        if (do_road) {
            std::vector<double> cpu, wall;
            for (const auto& r : roads) {
                cpu.push_back(r.cpu * 1000);
                wall.push_back(r.wall * 1000);
            }
            road = {bench::median(cpu), bench::median(wall)};
            std::printf("%-34s %12.1f %12.1f\n",
                        ("engine's road (median of " + std::to_string(roads.size()) + ")").c_str(), road.cpu,
                        road.wall);
        }
        if (do_batch && do_road && road.cpu > 0)
            std::printf("creator / engine (CPU): %.2f   ", all.cpu / road.cpu);
        if (do_batch && tail.cpu > 0)
            std::printf("head / tail (CPU): %.2f (wall %.2f)", head.cpu / tail.cpu,
                        tail.wall > 0 ? head.wall / tail.wall : 0.0);
        std::printf("\n");
    }
    sp::close_store();
    reg::close_all();
    std::error_code ec;
    fs::remove_all(folder, ec);
    return rc;
}
