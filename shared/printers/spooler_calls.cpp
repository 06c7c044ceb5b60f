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

namespace {

// A two-call read: `call(size, &needed)` asked first with no room, which
// names the size the record needs, then with that size. The record can
// grow between the two calls (another process gives a job a longer status
// text, or adds a job): the spooler then names the new size, and the read
// is made again with it, a few times at the most, instead of coming back
// empty while the record is there.
template <typename T, typename Call>
TwoCallRead<T> two_call_read(T& rec, Call&& call) {
    TwoCallRead<T> r;
    uint32_t needed = 0;
    // A record of no size: nothing to read.
    if (call(0, &needed)) return r;
    r.first_error = sp::GetLastError();
    if (r.first_error != sp::ERROR_INSUFFICIENT_BUFFER) return r;
    r.first_error = 0;
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (call(needed, &needed)) {
            r.record = std::move(rec);
            return r;
        }
        if (sp::GetLastError() != sp::ERROR_INSUFFICIENT_BUFFER) break;
    }
    return r;
}

template <typename Info>
TwoCallRead<Info> read_job(sp::PrinterHandle h, uint32_t job_id, uint32_t level) {
    Info rec;
    return two_call_read(rec, [&](uint32_t cb, uint32_t* needed) {
        return sp::GetJob(h, job_id, level, &rec, cb, needed);
    });
}

}  // namespace

TwoCallRead<sp::PrinterInfo2> read_printer(sp::PrinterHandle h) {
    sp::PrinterInfo2 rec;
    return two_call_read(rec, [&](uint32_t cb, uint32_t* needed) {
        return spooler_calls().GetPrinter(h, 2, &rec, cb, needed);
    });
}

TwoCallRead<sp::JobInfo1> read_job1(sp::PrinterHandle h, uint32_t job_id) {
    return read_job<sp::JobInfo1>(h, job_id, 1);
}

TwoCallRead<sp::JobInfo2> read_job2(sp::PrinterHandle h, uint32_t job_id) {
    return read_job<sp::JobInfo2>(h, job_id, 2);
}

TwoCallRead<std::vector<sp::JobInfo2>> enum_jobs2(sp::PrinterHandle h, uint32_t first, uint32_t count) {
    std::vector<sp::JobInfo2> jobs;
    uint32_t returned = 0;
    auto r = two_call_read(jobs, [&](uint32_t cb, uint32_t* needed) {
        return spooler_calls().EnumJobs(h, first, count, 2, &jobs, cb, needed, &returned);
    });
    if (r.record && r.record->size() > returned) r.record->resize(returned);
    return r;
}

TwoCallRead<std::vector<sp::PrinterInfo2>> enum_default_printer() {
    std::vector<sp::PrinterInfo2> printers;
    uint32_t returned = 0;
    auto r = two_call_read(printers, [&](uint32_t cb, uint32_t* needed) {
        return sp::EnumPrinters(sp::PRINTER_ENUM_DEFAULT, "", 2, &printers, cb, needed, &returned);
    });
    if (r.record && r.record->size() > returned) r.record->resize(returned);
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
