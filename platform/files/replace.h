// Replacing a file only while it is still the file a run read.
//
// Like every replacing writer of files.h (write_all_atomic and those built
// on it: INI files, copies), this leaves a file that is held open with no
// sharing (ERROR_SHARING_VIOLATION) or that is read-only
// (ERROR_ACCESS_DENIED, as DeleteFile refuses it) as it is.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/core/file_stamp.h"

namespace platform::files {

// write_all_atomic, but only while the file is still as `seen` (taken before
// it was read) describes it: a file replaced, written or deleted since is
// left as it is and the call fails (ERROR_SHARING_VIOLATION).
bool replace_if_unchanged(std::string_view path, const void* data, size_t n, const platform::core::FileStamp& seen);

}  // namespace platform::files
