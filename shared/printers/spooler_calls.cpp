#include "shared/printers/spooler_calls.h"

#include <cstdio>

#include "shared/common/regi.h"

namespace printers_detail {

namespace {

SpoolerCalls real_calls() {
    SpoolerCalls c;
    c.GetPrinter = [](sp::PrinterHandle h, uint32_t level, sp::PrinterInfo2* p, uint32_t cb, uint32_t* needed) {
        return sp::GetPrinter(h, level, p, cb, needed);
    };
    c.EnumJobs = [](sp::PrinterHandle h, uint32_t first, uint32_t count, uint32_t level,
                    std::vector<sp::JobInfo2>* jobs, uint32_t cb, uint32_t* needed, uint32_t* returned) {
        return sp::EnumJobs(h, first, count, level, jobs, cb, needed, returned);
    };
    c.SetJob = [](sp::PrinterHandle h, uint32_t job_id, uint32_t level, const sp::JobInfo1* job, uint32_t command) {
        return sp::SetJob(h, job_id, level, job, command);
    };
    return c;
}

}  // namespace

SpoolerCalls& spooler_calls() {
    static SpoolerCalls calls = real_calls();
    return calls;
}

void reset_spooler_calls() { spooler_calls() = real_calls(); }

sp::PrinterHandle open_printer(std::string_view name, uint32_t desired_access) {
    sp::PrinterHandle h = 0;
    bool ok;
    if (desired_access == 0) {
        ok = sp::OpenPrinter(name, &h, nullptr);
    } else {
        sp::PrinterDefaults defaults;
        defaults.DesiredAccess = desired_access;
        ok = sp::OpenPrinter(name, &h, &defaults);
    }
    if (ok) return h;
    const uint32_t error = sp::GetLastError();
    regi::write_log("OpenPrinter failed for printer '" + std::string(name) + "' (access " +
                    std::to_string(desired_access) + "): error " + std::to_string(error));
    sp::SetLastError(error);
    return 0;
}

TwoCallRead<sp::PrinterInfo2> read_printer(sp::PrinterHandle h) {
    TwoCallRead<sp::PrinterInfo2> r;
    sp::PrinterInfo2 rec;
    uint32_t needed = 0;
    if (spooler_calls().GetPrinter(h, 2, &rec, 0, &needed)) {
        // A record of no size: nothing to read.
        return r;
    }
    r.first_error = sp::GetLastError();
    if (r.first_error != sp::ERROR_INSUFFICIENT_BUFFER) return r;
    r.first_error = 0;
    if (spooler_calls().GetPrinter(h, 2, &rec, needed, &needed)) r.record = std::move(rec);
    return r;
}

namespace {

template <typename Info>
TwoCallRead<Info> read_job(sp::PrinterHandle h, uint32_t job_id, uint32_t level) {
    TwoCallRead<Info> r;
    Info rec;
    uint32_t needed = 0;
    if (sp::GetJob(h, job_id, level, &rec, 0, &needed)) return r;
    r.first_error = sp::GetLastError();
    if (r.first_error != sp::ERROR_INSUFFICIENT_BUFFER) return r;
    r.first_error = 0;
    if (sp::GetJob(h, job_id, level, &rec, needed, &needed)) r.record = std::move(rec);
    return r;
}

}  // namespace

TwoCallRead<sp::JobInfo1> read_job1(sp::PrinterHandle h, uint32_t job_id) {
    return read_job<sp::JobInfo1>(h, job_id, 1);
}

TwoCallRead<sp::JobInfo2> read_job2(sp::PrinterHandle h, uint32_t job_id) {
    return read_job<sp::JobInfo2>(h, job_id, 2);
}

TwoCallRead<std::vector<sp::JobInfo2>> enum_jobs2(sp::PrinterHandle h, uint32_t first, uint32_t count) {
    TwoCallRead<std::vector<sp::JobInfo2>> r;
    std::vector<sp::JobInfo2> jobs;
    uint32_t needed = 0, returned = 0;
    if (spooler_calls().EnumJobs(h, first, count, 2, &jobs, 0, &needed, &returned)) return r;
    r.first_error = sp::GetLastError();
    if (r.first_error != sp::ERROR_INSUFFICIENT_BUFFER) return r;
    r.first_error = 0;
    if (spooler_calls().EnumJobs(h, first, count, 2, &jobs, needed, &needed, &returned)) {
        if (jobs.size() > returned) jobs.resize(returned);
        r.record = std::move(jobs);
    }
    return r;
}

TwoCallRead<std::vector<sp::PrinterInfo2>> enum_default_printer() {
    TwoCallRead<std::vector<sp::PrinterInfo2>> r;
    std::vector<sp::PrinterInfo2> printers;
    uint32_t needed = 0, returned = 0;
    if (sp::EnumPrinters(sp::PRINTER_ENUM_DEFAULT, "", 2, &printers, 0, &needed, &returned)) return r;
    r.first_error = sp::GetLastError();
    if (r.first_error != sp::ERROR_INSUFFICIENT_BUFFER) return r;
    r.first_error = 0;
    if (sp::EnumPrinters(sp::PRINTER_ENUM_DEFAULT, "", 2, &printers, needed, &needed, &returned)) {
        if (printers.size() > returned) printers.resize(returned);
        r.record = std::move(printers);
    }
    return r;
}

std::string upper_hex(uint32_t value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%X", static_cast<unsigned>(value));
    return buf;
}

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

}  // namespace printers_detail
