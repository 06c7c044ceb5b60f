/*
 * Finds and reads a job's spool file. load_job derives the file name from the job id, job_file
 * prefers the path the printer-jobs records hold for the job, otherwise the printer's spool folder
 * joined with that name, and split_job_file splits the file, retrying the default spool folder
 * when the first file yields no page data. file_content judges a file without splitting it, by its
 * size and by whether emf_data_start finds page data in its bytes.
 */
#include "creator/common/job_spool.h"

#include "platform/files/files.h"
#include "shared/common/printer.h"
#include "shared/printers/CPrinterJobs.h"

namespace job_spool {

namespace {

// Only a non-empty folder gets the backslash, so an empty folder stays "" instead of becoming "\".
std::string with_backslash(std::string folder) {
    if (!folder.empty() && folder.back() != '\\') folder += '\\';
    return folder;
}

}  // namespace

// The job counts as having pages when its body holds at least 2 bytes.
bool has_pages(const fileapi::SpoolSplit& job) { return job.body.size() >= 2; }

Content file_content(const std::string& path) {
    const auto size = platform::files::FileSize(path);
    // A failed size lookup counts as no file, kept apart from a file of 0 bytes.
    if (!size) return {Content::missing, ""};
    if (*size == 0) return {Content::empty, ""};
    const fileapi::ByteArray bytes = fileapi::read_binary_file(path);
    // A file that is there and cannot be read may hold the job all the
    // same: it is kept.
    if (bytes.size() < 2) return {Content::damaged, "its spool file cannot be read"};
    if (fileapi::emf_data_start(bytes)) return {Content::pages, ""};
    const std::string fault =
        fileapi::spool_fault_without_pages(std::span<const uint8_t>(bytes.data(), bytes.size() - 1));
    if (fault.empty()) return {Content::no_pages, ""};
    return {Content::damaged, "its spool file holds no page and is damaged: " + fault};
}

std::string spool_folder(const std::string& printername) {
    std::string folder = printer::get_spool_directory(printername);
    if (folder.empty()) folder = printer::get_default_spool_directory();
    return with_backslash(folder);
}

std::string job_file(const std::string& printername, int64_t JobId) {
    // The records lookup takes a 32-bit id, so ids outside 0..UINT32_MAX skip it rather than wrap:
    // -1 would otherwise become 4294967295.
    if (JobId >= 0 && JobId <= UINT32_MAX) {
        std::string recorded = CPrinterJobs::SpoolFile(printername, static_cast<uint32_t>(JobId));
        if (!recorded.empty()) return recorded;
    }
    return spool_folder(printername) + fileapi::spool_file_name(JobId);
}

fileapi::SpoolSplit split_job_file(const std::string& path, const std::string& splname, std::string* splfile) {
    std::string used = path;
    fileapi::SpoolSplit job = fileapi::split_spool_file(used, "", "");
    // The retry uses the name derived from the job id in the default folder, whatever name the
    // first path had.
    if (!has_pages(job)) {
        used = with_backslash(printer::get_default_spool_directory()) + splname;
        job = fileapi::split_spool_file(used, "", "");
    }
    if (splfile) *splfile = used;
    return job;
}

fileapi::SpoolSplit load_job(const std::string& printername, int32_t JobId, std::string* splfile) {
    // An empty printer name, or an id that gives no file name, returns an empty split without
    // reading anything and leaves splfile untouched.
    if (printername.empty()) return {};
    const std::string splname = fileapi::spool_file_name(JobId);
    if (splname.empty()) return {};
    return split_job_file(job_file(printername, JobId), splname, splfile);
}

}  // namespace job_spool
