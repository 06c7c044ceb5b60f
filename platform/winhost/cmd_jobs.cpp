// winhost jobs [PRINTER]: the queues of the print spooler, one line a job.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/spooler/spooler.h"
#include "platform/winhost/winhost.h"

namespace {

namespace sp = platform::spooler;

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
            std::fprintf(stderr, "winhost jobs: %s: %s", name.c_str(), text.c_str());
            rc = 1;
            continue;
        }
        std::printf("%s\tstatus 0x%X%s\t%u job(s)\n", info->pPrinterName.c_str(), info->Status,
                    (info->Status & sp::PRINTER_STATUS_PAUSED) ? " (paused)" : "", info->cJobs);
        for (const auto& j : sp::printer_jobs(name)) {
            std::string status = j.pStatus.empty() ? sp::job_status_text(j.Status) : j.pStatus;
            std::printf("  %u\tposition %u\t0x%X\t%s\t%u page(s)\t%u bytes\t%s\t%s\n", j.JobId, j.Position,
                        j.Status, status.empty() ? "-" : status.c_str(), j.TotalPages, j.Size,
                        j.pUserName.c_str(), j.pDocument.c_str());
        }
    }
    return rc;
}

}  // namespace

WINHOST_COMMAND("jobs", "jobs [PRINTER]  list the print jobs of a printer (or of all printers)", jobs_command);
