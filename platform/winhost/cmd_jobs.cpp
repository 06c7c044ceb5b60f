// winhost jobs [PRINTER]: the queues of the print spooler, one line a job.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/spooler/spooler.h"
#include "platform/winhost/winhost.h"

namespace {

namespace sp = platform::spooler;

// A name as the listing shows it: control characters (C0, DEL and the C1
// range in UTF-8) written as \t, \n, \r or \xHH, so that a document,
// user or printer name cannot break a line of the listing or fake a field.
std::string shown(const std::string& text) {
    std::string r;
    r.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        char hex[8];
        if (c == '\t') {
            r += "\\t";
        } else if (c == '\n') {
            r += "\\n";
        } else if (c == '\r') {
            r += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            r += hex;
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            std::snprintf(hex, sizeof hex, "\\u%04X", static_cast<unsigned char>(text[++i]));
            r += hex;
        } else {
            r += static_cast<char>(c);
        }
    }
    return r;
}

int jobs_command(const std::vector<std::string>& args) {
    if (args.size() > 1) {
        std::fprintf(stderr, "usage: winhost jobs [PRINTER]\n");
        return 2;
    }
    std::vector<std::string> printers = args.empty() ? sp::printer_names() : args;
    int rc = 0;
    for (const auto& name : printers) {
        auto info = sp::printer_info(name);
        if (!info) {
            std::string text;
            sp::FormatMessage(sp::ERROR_INVALID_PRINTER_NAME, text);
            std::fprintf(stderr, "winhost jobs: %s: %s", shown(name).c_str(), text.c_str());
            rc = 1;
            continue;
        }
        std::printf("%s\tstatus 0x%X%s\t%u job(s)\n", shown(info->pPrinterName).c_str(), info->Status,
                    (info->Status & sp::PRINTER_STATUS_PAUSED) ? " (paused)" : "", info->cJobs);
        for (const auto& j : sp::printer_jobs(name)) {
            const std::string status = shown(j.pStatus.empty() ? sp::job_status_text(j.Status) : j.pStatus);
            std::printf("  %u\tposition %u\t0x%X\t%s\t%u page(s)\t%u bytes\t%s\t%s\n", j.JobId, j.Position,
                        j.Status, status.empty() ? "-" : status.c_str(), j.TotalPages, j.Size,
                        shown(j.pUserName).c_str(), shown(j.pDocument).c_str());
        }
    }
    return rc;
}

}  // namespace

WINHOST_COMMAND("jobs", "jobs [PRINTER]  list the print jobs of a printer (or of all printers)", jobs_command);
