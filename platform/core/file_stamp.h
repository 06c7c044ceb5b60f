// Whether a file changed since it was last read, without reading it again.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace platform::core {

// What a stat of a file tells of its content: which file it is, its size
// and its change times. A file replaced by a rename is another file; one
// written in place gets new change times.
//
// Change times advance in steps of the file system's clock, so a file
// written twice within one step, to the same size, keeps its stamp. A
// stamp therefore vouches for content only when it was taken once the
// last change lay more than such a step in the past (a tenth of a second
// on the file systems that keep times to the nanosecond, three seconds on
// others): a content read while the file was that fresh is read again
// next time.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    int64_t size = 0;
    int64_t modified_ns = 0;
    int64_t changed_ns = 0;
    // When the stamp was taken (the real clock, ns since the epoch).
    int64_t taken_ns = 0;
    // How long after a change the file system's clock has surely moved on.
    int64_t settle_ns = 0;

    // The stamp of the file now; nullopt when it cannot be read (missing).
    static std::optional<FileStamp> of(const std::filesystem::path& host_path);
    // True when both stamps name the same file with the same size and
    // change times.
    bool same_file_state(const FileStamp& other) const;
    // True when the content read with this stamp can be kept for as long
    // as the file keeps the stamp: its last change lay well before it was
    // taken.
    bool settled() const;
};

}  // namespace platform::core
