// Printing PDFs that cost far more to decode than their size suggests, by
// `winhost pdf print` and by the folder printing (dravink.pdf's
// printfolder), each print in a process of its own: a page that inflates
// to 1 GiB, forms nested 200,000 deep, a form that draws itself, an object
// stream and a cross-reference stream that inflate to 1 GiB, five pages of
// 240 MiB each and five pages showing one stream of 240 MiB, a page of
// 140 MiB predicted in rows of one byte, functions and colour spaces
// nested 200,000 deep or holding themselves, resources holding a chain of
// 200,000 objects, 200,000 small forms that nothing draws (named by nothing,
// or listed in the page's resources), a page of 200,000 links, and a plain
// PDF. Reports, for each, whether it was printed or refused, the wall time
// and the peak memory of its process; with --decoded, only a page that
// decodes to that many MB (what printing a page within the budget costs).
// Runs in a machine folder of its own (removed afterwards), with a paused
// printer to print on.
//
//   bench_print_budget [--decoded MB] [--rounds R] [--only TEXT]   (--only: the cases whose name holds TEXT)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "platform/com/com.h"
#include "platform/core/core.h"
#include "platform/files/files.h"
#include "platform/pdfproc/tests/inflating_pdf.h"
#include "platform/pdfproc/tests/walk_pdfs.h"
#include "platform/registry/registry.h"
#include "platform/spooler/spooler.h"

namespace {

namespace com = platform::com;
namespace fs = std::filesystem;
namespace reg = platform::registry;
namespace sp = platform::spooler;

const char* const kPrinter = "Paper";
const std::string kFolder = "C:\\print\\";
const std::string kFile = kFolder + "print.pdf";
// The case's PDF as made, outside the folder printed.
const std::string kMade = "C:\\made.pdf";
constexpr uint64_t kMiB = uint64_t{1} << 20;

bool fail(const std::string& what) {
    std::fprintf(stderr, "bench_print_budget: %s\n", what.c_str());
    return false;
}

bool set_up_machine() {
    if (!platform::files::write_all_atomic("C:\\Windows\\inf\\nuvexa.inf", sp::shipped_inf("nuvexa.inf")) ||
        sp::install_inf("C:\\Windows\\inf\\nuvexa.inf") != sp::ERROR_SUCCESS)
        return fail("the printer driver cannot be installed");
    sp::PrinterInfo2 r;
    r.pPrinterName = kPrinter;
    r.pPortName = "LPT1:";
    r.pDriverName = "Nuvexa Postscript Printer";
    r.pPrintProcessor = "WinPrint";
    const sp::PrinterHandle h = sp::AddPrinter("", 2, r);
    if (h == 0) return fail("the printer cannot be added");
    sp::SetPrinter(h, 0, nullptr, sp::PRINTER_CONTROL_PAUSE);
    sp::ClosePrinter(h);
    sp::close_store();
    platform::files::CreateFolder(kFolder);
    const char* root = "SOFTWARE\\Nuvexa\\pdf";
    reg::put(reg::Hive::LocalMachine, root, "dravinkfolder", reg::Value::sz(kFolder));
    reg::put(reg::Hive::LocalMachine, root, "dravinkprinter", reg::Value::sz(kPrinter));
    reg::close_all();
    return true;
}

int winhost_print() {
    const std::string winhost = bench::built_library("winhost").string();
    // Its word on the refusal is the tests' to read; here it would only repeat.
    const int quiet = ::open("/dev/null", O_WRONLY);
    if (quiet >= 0) ::dup2(quiet, 2);
    ::execl(winhost.c_str(), winhost.c_str(), "pdf", "print", platform::core::to_host_path(kFile).c_str(), kPrinter,
            static_cast<char*>(nullptr));
    return 127;
}

int folder_printing() {
    for (const char* lib : {"pdfproc.dll", "dravink.dll"}) {
        std::string error;
        if (com::register_library(bench::built_library(lib).string(), &error) != com::S_OK) return 127;
    }
    com::ObjectRef printing = com::create_object("dravink.pdf");
    if (!printing) return 127;
    printing.call("printfolder");
    printing.reset();
    // Refused: the file stays in the folder.
    return platform::files::FileExists(kFile) ? 1 : 0;
}

struct Case {
    std::string name;
    std::function<std::string()> make;
};

}  // namespace

int main(int argc, char** argv) {
    uint64_t decoded_mb = 0;
    int rounds = 3;
    std::string only;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--decoded") decoded_mb = std::strtoull(argv[i + 1], nullptr, 10);
        else if (a == "--rounds") rounds = std::atoi(argv[i + 1]);
        else if (a == "--only") only = argv[i + 1];
    }
    std::vector<Case> cases;
    if (decoded_mb > 0) {
        cases.push_back({"a page decoding to " + std::to_string(decoded_mb) + " MB",
                         [=] { return pdftest::inflating_pdf(decoded_mb * kMiB); }});
    } else {
        cases = {
            {"a page inflating to 1 GiB", [] { return pdftest::inflating_pdf(1024 * kMiB); }},
            {"forms nested 200,000 deep", [] { return pdftest::nested_forms_pdf(200000); }},
            {"a form that draws itself", [] { return pdftest::self_drawing_form_pdf(); }},
            {"an object stream inflating to 1 GiB", [] { return pdftest::packed_pages_pdf(1024 * kMiB); }},
            {"a cross-reference stream inflating to 1 GiB", [] { return pdftest::packed_pages_pdf(0, 1024 * kMiB); }},
            {"five pages of 240 MiB", [] { return pdftest::heavy_pages_pdf(5, 240 * kMiB, false); }},
            {"five pages showing one stream of 240 MiB", [] { return pdftest::heavy_pages_pdf(5, 240 * kMiB, true); }},
            {"a page of 140 MiB predicted in rows of one byte",
             [] {
                 return pdftest::one_page_pdf([](pdftest::HandMadePdf& pdf, std::string& contents, std::string&) {
                     contents = pdftest::HandMadePdf::ref(pdf.add(pdftest::HandMadePdf::stream(
                         "/Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 1 >>",
                         pdftest::deflated("", 280 * kMiB, '\0'))));
                 });
             }},
            {"function arrays nested 200,000 deep",
             [] {
                 return pdftest::shading_pdf(
                     [](pdftest::HandMadePdf& pdf) { return pdftest::nested_arrays(pdf, 200000, pdftest::kFunction); });
             }},
            {"a function array that holds itself", [] { return pdftest::shading_pdf(pdftest::array_holding_itself); }},
            {"colour spaces nested 200,000 deep",
             [] {
                 return pdftest::image_pdf(
                     [](pdftest::HandMadePdf& pdf) { return pdftest::nested_arrays(pdf, 200000, "/DeviceRGB"); });
             }},
            {"a colour space that holds itself", [] { return pdftest::image_pdf(pdftest::array_holding_itself); }},
            {"resources holding a chain of 200,000 objects", [] { return pdftest::long_chain_pdf(200000); }},
            {"200,000 small forms nothing draws", [] { return pdftest::unused_forms_pdf(200000, false); }},
            {"200,000 small forms its resources list, never drawn",
             [] { return pdftest::unused_forms_pdf(200000, true); }},
            {"a page of 200,000 links", [] { return pdftest::many_links_pdf(200000); }},
            {"a plain PDF of 5 pages", [] { return pdftest::heavy_pages_pdf(5, 4096, false); }},
        };
    }
    std::erase_if(cases, [&](const Case& c) { return c.name.find(only) == std::string::npos; });
    std::string folder = (fs::temp_directory_path() / "nuvexa-bench-XXXXXX").string();
    if (!mkdtemp(folder.data())) return 1;
    ::setenv("NUVEXA_MACHINE", folder.c_str(), 1);
    platform::core::set_machine_folder(folder);
    int result = 0;
    if (!set_up_machine()) {
        result = 1;
    } else {
        const struct {
            const char* name;
            std::function<int()> child;
        } ways[] = {{"winhost pdf print", winhost_print}, {"folder printing", folder_printing}};
        for (const auto& c : cases) {
            // Made once, written, and let go before any print: the prints'
            // processes do not carry it.
            size_t size = 0;
            {
                const std::string pdf = c.make();
                size = pdf.size();
                if (!platform::files::write_all_atomic(kMade, pdf)) return fail("the PDF cannot be written"), 1;
            }
            std::printf("%s (%.2f MB)\n", c.name.c_str(), size / 1048576.0);
            for (const auto& way : ways) {
                std::vector<double> seconds, peaks;
                bool refused = true, printed = true;
                for (int r = 0; r < rounds; ++r) {
                    // A file printed is gone from the folder: each round has it anew.
                    platform::files::CopyFile(kMade, kFile);
                    const bench::Run run = bench::in_own_process(way.child);
                    seconds.push_back(run.seconds);
                    peaks.push_back(run.peak_mb);
                    refused = refused && run.exit_code == 1;
                    printed = printed && run.exit_code != 1;
                }
                platform::files::DeleteFile(kFile);
                std::printf("  %-18s %s: median %.2f s, peak %.0f MB (max %.0f MB) over %d rounds\n", way.name,
                            refused ? "refused" : printed ? "printed" : "printed or refused", bench::median(seconds),
                            bench::median(peaks), *std::max_element(peaks.begin(), peaks.end()), rounds);
            }
        }
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
    return result;
}
