// A paused job's spool file, found and split in memory: the preview shows
// its pages, the letterhead manager stores its first page as a paper.
#pragma once

#include <cstdint>
#include <string>

#include "shared/common/fileapi.h"

namespace job_spool {

// The job's spool file, split in memory. `splfile` gets the path read last:
// where the spooler keeps the job's file first (the printer's spool folder
// for a job it does not know), the default spool folder when that file
// holds no page data. An empty printer name reads nothing.
fileapi::SpoolSplit load_job(const std::string& printername, int32_t JobId, std::string* splfile);
// The spool file at `path`, split in memory; when it holds no page data, the
// file `splname` of the default spool folder instead. `splfile` gets the
// path read last.
fileapi::SpoolSplit split_job_file(const std::string& path, const std::string& splname, std::string* splfile);
// The printer's spool folder, else the default one, ending in '\'.
std::string spool_folder(const std::string& printername);
// The job's spool file: where the spooler keeps it (the folder the job was
// spooled into, also after the printer's spool folder moved); for a job the
// spooler does not know, its name in spool_folder(printername).
std::string job_file(const std::string& printername, int64_t JobId);
// True when the split file holds page data.
bool has_pages(const fileapi::SpoolSplit& job);
// What a job's spool file holds, which decides what becomes of the job.
struct Content {
    enum Kind {
        pages,     // page data (the rule the preview shows a job's pages by)
        missing,   // no file: nothing to lose
        empty,     // 0 bytes: nothing to lose
        no_pages,  // the spooler's records and no page: nothing to lose
        damaged,   // data that does not read as the spooler's records
    } kind = missing;
    std::string damage;  // with `damaged`: what is wrong and where
};
// What the spool file at `path` holds.
Content file_content(const std::string& path);

}  // namespace job_spool
