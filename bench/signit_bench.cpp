// The signing library on a 50-page PDF: nuvexapdf.edit's signit signs a
// copy of the file in place (opening, byte editing, the detached signature,
// writing), as the engine hands it over. Reports the time per signing, the
// size and the peak memory of the process. Runs in a machine folder of its
// own (removed afterwards), with a certificate made for the run.
//
//   bench_signit [--pages N] [--runs R] [--stamp]
#include <unistd.h>

#include <cairo-pdf.h>
#include <cairo.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "platform/certstore/certstore.h"
#include "platform/com/com.h"
#include "platform/core/core.h"
#include "platform/files/files.h"
#include "platform/registry/registry.h"

namespace {

namespace com = platform::com;
namespace fs = std::filesystem;
namespace reg = platform::registry;

// This returns false so that callers can write `return fail(...)` and report and give up in one
// step.
bool fail(const std::string& what) {
    std::fprintf(stderr, "bench_signit: %s\n", what.c_str());
    return false;
}

// This is the cairo write callback: the closure is the vector passed at surface creation, and each
// chunk is appended to its end, so the vector gathers the whole PDF in order.
cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
    auto* out = static_cast<std::vector<uint8_t>*>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

// A text document of A4 pages: a heading and forty lines of text each.
std::vector<uint8_t> document(int pages) {
    std::vector<uint8_t> out;
    // A surface of 595 x 842 points is A4, and every page uses that size.
    cairo_surface_t* s = cairo_pdf_surface_create_for_stream(append, &out, 595, 842);
    cairo_t* cr = cairo_create(s);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    for (int p = 1; p <= pages; ++p) {
        cairo_set_font_size(cr, 20);
        cairo_move_to(cr, 60, 70);
        cairo_show_text(cr, ("Quarterly report, page " + std::to_string(p)).c_str());
        cairo_set_font_size(cr, 10);
        for (int l = 0; l < 40; ++l) {
            cairo_move_to(cr, 60, 110 + l * 17);
            cairo_show_text(cr, ("Line " + std::to_string(l + 1) + ": figures, remarks and totals of the quarter.").c_str());
        }
        cairo_rectangle(cr, 50, 50, 495, 742);
        cairo_stroke(cr);
        cairo_show_page(cr);
    }
    // cairo_surface_finish pushes the remaining output through append, so `out` is complete only
    // after it runs. The context is released first, and the surface last.
    cairo_destroy(cr);
    cairo_surface_finish(s);
    cairo_surface_destroy(s);
    return out;
}

bool set_up_machine(bool stamp) {
    // Any of the three libraries that fails to register stops the setup, and the message names
    // that library and its error.
    for (const char* lib : {"pdfproc.dll", "capicom.dll", "nuvexapdf.dll"}) {
        std::string error;
        if (com::register_library(bench::built_library(lib).string(), &error) != com::S_OK)
            return fail(std::string(lib) + ": " + error);
    }
    const char* root = "SOFTWARE\\Nuvexa\\pdf";
    reg::put(reg::Hive::LocalMachine, root, "path", reg::Value::sz(platform::core::install_directory()));
    reg::put(reg::Hive::LocalMachine, root, "cipherkey_document", reg::Value::sz("benchkk"));
    platform::certstore::CreateRequest r;
    r.name = "Bench Signer";
    r.email = "bench@example.org";
    std::string error;
    auto made = platform::certstore::create_certificate(r, &error);
    // A certificate made for this run is added to the "My" store, and the name of its key
    // container is then recorded under CurrentUser.
    if (!made.certificate || !platform::certstore::add_to_store("My", *made.certificate, &error)) return fail(error);
    reg::put(reg::Hive::CurrentUser, root, "UniqueContainerName",
             reg::Value::sz(made.certificate->key_info()->unique_container_name));
    // The --stamp flag is stored as the string "1" or "0".
    reg::put(reg::Hive::CurrentUser, root, "signtext", reg::Value::sz(stamp ? "1" : "0"));
    fs::create_directories(platform::core::to_host_path("C:\\out"));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int pages = 50, runs = 5;
    bool stamp = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--pages" && i + 1 < argc) {
            pages = std::atoi(argv[++i]);
        } else if (a == "--runs" && i + 1 < argc) {
            runs = std::atoi(argv[++i]);
        } else if (a == "--stamp") {
            stamp = true;
        } else {
            std::fprintf(stderr, "usage: bench_signit [--pages N] [--runs R] [--stamp]\n");
            return 2;
        }
    }
    if (pages < 1 || runs < 1) return 2;

    std::string folder = (fs::temp_directory_path() / "nuvexa-bench-XXXXXX").string();
    if (!mkdtemp(folder.data())) return 1;
    setenv("NUVEXA_MACHINE", folder.c_str(), 1);
    // The machine folder is given both through the environment and to platform::core.
    platform::core::set_machine_folder(folder);
    int rc = 0;
    if (!set_up_machine(stamp)) {
        rc = 1;
    } else {
        const std::vector<uint8_t> pdf = document(pages);
        std::printf("input: %d pages, %zu bytes%s\n", pages, pdf.size(), stamp ? ", with the stamp" : "");
        const double before = bench::peak_mb();
        double total = 0;
        for (int r = 0; r < runs; ++r) {
            // Each run gets its own file, freshly written from the unsigned document outside the
            // timed span. Because pdfpath and savepath are the same, the file is signed in place.
            const std::string path = "C:\\out\\sign" + std::to_string(r) + ".pdf";
            platform::files::write_all_atomic(path, pdf.data(), pdf.size());
            const auto start = std::chrono::steady_clock::now();
            com::ObjectRef edit = com::create_object("nuvexapdf.edit");
            edit.put("username", "alice");
            edit.put("pdfpath", path);
            edit.put("savepath", path);
            // This counts as a failure if the object could not be created, or if signit's result
            // is not a boolean true.
            const bool ok = edit && edit.call("signit").value.to_bool().value_or(false);
            edit.reset();
            // The clock is read after edit.reset(), so the time covers creating the object,
            // signing, and releasing the object.
            const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // The first failure ends the loop with code 1, and no mean is printed.
            if (!ok) {
                fail("signit failed");
                rc = 1;
                break;
            }
            total += s;
            // If the file is missing, the printed size is 0.
            std::printf("run %d: signed in %.1f ms, %lld bytes\n", r + 1, s * 1000,
                        static_cast<long long>(platform::files::FileSize(path).value_or(0)));
        }
        if (rc == 0)
            std::printf("mean %.1f ms per signing; peak memory %.1f MB (%.1f MB before signing)\n",
                        total * 1000 / runs, bench::peak_mb(), before);
    }
    // The folder is removed on failure as well, and the error_code keeps remove_all from throwing.
    std::error_code ec;
    fs::remove_all(folder, ec);
    return rc;
}
