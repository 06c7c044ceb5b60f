/*
 * Turns job values into display text using the user's number format. FormatBytes picks unit and
 * decimals from the kilobyte count so sizes show about three significant digits. For example, 1536
 * bytes gives kb 1 and "1.50 KB", while 150000 gives kb 146 and "146 KB". SizeText shows
 * remaining/total while a job is still growing. Job ids become upper-case hex tags.
 */
#include "monitor/job_texts.h"

#include <charconv>
#include <cstdio>

#include "platform/ui/application.h"
#include "shared/printers/CPrinterJobInfo.h"

namespace job_texts {

namespace {

// A number with `decimals` decimals (rounded) in the user's number format.
std::string fixed(double value, int decimals) {
    char buf[64];
    // to_chars in fixed format with a precision rounds to that many decimals. The '.' is then
    // replaced by the user's decimal separator.
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    std::string text(buf, r.ptr);
    if (const size_t dot = text.find('.'); dot != std::string::npos)
        text.replace(dot, 1, platform::ui::decimal_separator());
    return text;
}

// A whole number with the user's digit grouping ("#,##0").
std::string grouped(int64_t n) {
    const std::string digits = std::to_string(n < 0 ? -n : n);
    const std::string separator = platform::ui::group_separator();
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A separator goes before every digit whose remaining count is a multiple of three.
        // Example: 1234567 gives "1,234,567" with a comma separator.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += separator;
        out += digits[i];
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
    // Example: Size 1024 and SizeMax 4096 give "3.00 KB/4.00 KB".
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
    // Example: id 26 gives the tag "1A", and JobKey makes "1Ax".
    std::snprintf(buf, sizeof buf, "%X", job_id);
    return buf;
}

std::string JobKey(uint32_t job_id) { return JobTag(job_id) + "x"; }

}  // namespace job_texts
