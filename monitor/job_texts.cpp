#include "monitor/job_texts.h"

#include <cstdio>

#include "shared/printers/CPrinterJobInfo.h"

namespace job_texts {

namespace {

std::string fixed(double value, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    return buf;
}

std::string grouped(int64_t n) {
    std::string digits = std::to_string(n < 0 ? -n : n);
    std::string out;
    int count = 0;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        if (count > 0 && count % 3 == 0) out.insert(out.begin(), ',');
        out.insert(out.begin(), *it);
        ++count;
    }
    return n < 0 ? "-" + out : out;
}

}  // namespace

std::string FormatBytes(int32_t bytes) {
    const int32_t kb = bytes / 1024;
    const double b = bytes;
    if (bytes < 1024) return grouped(bytes) + " bytes";
    if (kb < 10) return fixed(b / 1024, 2) + " KB";
    if (kb < 100) return fixed(b / 1024, 1) + " KB";
    if (kb < 1000) return fixed(b / 1024, 0) + " KB";
    if (kb < 10000) return fixed(b / 1048576, 2) + " MB";
    if (kb < 100000) return fixed(b / 1048576, 1) + " MB";
    if (kb < 1000000) return fixed(b / 1048576, 0) + " MB";
    return fixed(b / 1048576 / 1024, 2) + " GB";
}

std::string Progress(const CPrinterJobInfo& job) {
    if (job.PagesPrinted() < 1) return std::to_string(job.TotalPages()) + " page(s)";
    return "Page " + std::to_string(job.PagesPrinted()) + " of " + std::to_string(job.TotalPagesMax());
}

std::string SizeText(const CPrinterJobInfo& job) {
    if (job.Size() < job.SizeMax())
        return FormatBytes(static_cast<int32_t>(job.SizeMax() - job.Size())) + "/" +
               FormatBytes(static_cast<int32_t>(job.SizeMax()));
    return FormatBytes(static_cast<int32_t>(job.Size()));
}

std::string PriorityText(uint32_t priority) {
    switch (priority) {
        case 0: return "NO_PRIORITY";
        case 1: return "MIN_PRIORITY";
        case 99: return "MAX_PRIORITY";
        default: return std::to_string(priority);
    }
}

std::string JobTag(uint32_t job_id) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%X", job_id);
    return buf;
}

std::string JobKey(uint32_t job_id) { return JobTag(job_id) + "x"; }

}  // namespace job_texts
