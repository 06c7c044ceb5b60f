// winhost print: submits EMF pages as one job, as an application printing
// to a printer would; with --unfinished it writes the pages and then waits
// to be ended without ever finishing the job (a writer that dies while
// spooling).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/core/core.h"
#include "platform/spooler/spooler.h"
#include "platform/winhost/winhost.h"

namespace {

namespace sp = platform::spooler;

const char kUsage[] =
    "print --printer NAME [--document TEXT] [--user NAME] [--machine NAME] [--paper CODE] "
    "[--orientation 1|2] [--dpi N] [--unfinished] PAGE.emf ...  submit EMF pages as one print job "
    "(--unfinished: write them, print the job id and wait to be ended, never finishing the job)";

// A page file: a host path, or a Windows path on the machine.
bool read_page(const std::string& path, std::vector<uint8_t>& out) {
    // The path is tried as given first; only when that cannot be opened is it converted as a
    // Windows path.
    std::ifstream f(path, std::ios::binary);
    if (!f) f.open(platform::core::to_host_path(path), std::ios::binary);
    if (!f) return false;
    out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
}

// Unlike a plain range check, `out` is written even when the text is rejected; the caller stops
// with a usage error in that case, so the stored value is never used.
bool number(const std::string& text, long lo, long hi, long& out) {
    char* end = nullptr;
    out = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && *end == '\0' && out >= lo && out <= hi;
}

// Paper sizes in tenths of a millimetre for the common codes.
void set_paper(sp::DevMode& d, int16_t code) {
    struct Paper {
        int16_t code, width, length;
    };
    // Width and length in tenths of a millimetre for each known code; for example, code 9 gives
    // 2100 x 2970.
    static const Paper papers[] = {{1, 2159, 2794}, {5, 2159, 3556}, {8, 2970, 4200}, {9, 2100, 2970}, {11, 1480, 2100}};
    d.dmPaperSize = code;
    d.dmFields |= sp::DM_PAPERSIZE;
    // Length, width and form name are cleared first, so a code missing from the table sends only
    // the code, not dimensions or a form left from the printer's own settings.
    d.dmFields &= ~(sp::DM_PAPERLENGTH | sp::DM_PAPERWIDTH | sp::DM_FORMNAME);
    d.dmPaperLength = d.dmPaperWidth = 0;
    d.dmFormName.clear();
    for (const auto& p : papers) {
        if (p.code != code) continue;
        d.dmPaperWidth = p.width;
        d.dmPaperLength = p.length;
        d.dmFields |= sp::DM_PAPERLENGTH | sp::DM_PAPERWIDTH;
    }
}

int print_command(const std::vector<std::string>& args) {
    sp::JobSubmission job;
    std::vector<std::string> files;
    long paper = 0, orientation = 0, dpi = 0;
    bool unfinished = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next argument as the flag's value; a flag standing last is reported as a usage
        // error.
        auto value = [&](std::string& into) {
            if (i + 1 >= args.size()) return false;
            into = args[++i];
            return true;
        };
        std::string text;
        bool ok = true;
        if (a == "--printer") {
            ok = value(job.printer);
        } else if (a == "--document") {
            ok = value(job.document);
        } else if (a == "--user") {
            ok = value(job.user);
        } else if (a == "--machine") {
            ok = value(job.machine);
        } else if (a == "--paper") {
            // Zero in `paper`, `orientation` or `dpi` means "not given", since every accepted
            // range starts at 1.
            ok = value(text) && number(text, 1, 32767, paper);
        } else if (a == "--orientation") {
            ok = value(text) && number(text, 1, 2, orientation);
        } else if (a == "--dpi") {
            ok = value(text) && number(text, 1, 32767, dpi);
        } else if (a == "--unfinished") {
            unfinished = true;
        } else if (a.rfind("--", 0) == 0) {
            ok = false;
        } else {
            files.push_back(a);
        }
        if (!ok) {
            std::fprintf(stderr, "usage: winhost %s\n", kUsage);
            return 2;
        }
    }
    if (job.printer.empty() || files.empty()) {
        std::fprintf(stderr, "usage: winhost %s\n", kUsage);
        return 2;
    }
    auto info = sp::printer_info(job.printer);
    if (!info) {
        std::string text;
        sp::FormatMessage(sp::ERROR_INVALID_PRINTER_NAME, text);
        std::fprintf(stderr, "winhost print: %s: %s", job.printer.c_str(), text.c_str());
        return 1;
    }
    // Starts from the printer's own settings (or a default for it), so only the fields named on
    // the command line change.
    sp::DevMode dm = info->pDevMode ? *info->pDevMode : sp::default_devmode(info->pPrinterName);
    if (paper) set_paper(dm, static_cast<int16_t>(paper));
    if (orientation) {
        dm.dmOrientation = static_cast<int16_t>(orientation);
        dm.dmFields |= sp::DM_ORIENTATION;
    }
    if (dpi) {
        // A resolution sets both the print quality and the vertical resolution to the same value.
        dm.dmPrintQuality = dm.dmYResolution = static_cast<int16_t>(dpi);
        dm.dmFields |= sp::DM_PRINTQUALITY | sp::DM_YRESOLUTION;
    }
    job.devmode = dm;

    // All pages are read before anything reaches the spooler, so one unreadable page submits no
    // job at all.
    std::vector<std::vector<uint8_t>> pages;
    for (const auto& f : files) {
        pages.emplace_back();
        if (!read_page(f, pages.back())) {
            std::fprintf(stderr, "winhost print: cannot read %s\n", f.c_str());
            return 1;
        }
    }
    uint32_t error = 0;
    if (unfinished) {
        auto writer = sp::EmfJobWriter::start(job, &error);
        // `add_page` is still tried for the remaining pages after a failure; `error` keeps the
        // last failure, and any failure stops the process from waiting.
        for (size_t i = 0; writer && i < pages.size(); ++i)
            if (!writer->add_page(pages[i])) error = writer->last_error();
        if (writer && error == 0) {
            // The job id is flushed before blocking so a reader of the pipe sees it; `pause` then
            // waits until a signal ends the process, and the job is never finished.
            std::printf("%u\n", writer->job_id());
            std::fflush(stdout);
            for (;;) ::pause();
        }
    }
    // In `--unfinished` mode, reaching this line means starting or writing failed, so an id of 0
    // leads to the error report; otherwise `submit_emf_job` returns 0 on failure and fills
    // `error`.
    uint32_t id = unfinished ? 0 : sp::submit_emf_job(job, pages, &error);
    if (id == 0) {
        std::string text;
        sp::FormatMessage(error, text);
        // The message text is printed as it is, so a newline is added only when there is no text.
        std::fprintf(stderr, "winhost print: error %u: %s", error, text.empty() ? "\n" : text.c_str());
        return 1;
    }
    std::printf("%u\n", id);
    return 0;
}

}  // namespace

WINHOST_COMMAND("print", kUsage, print_command);
