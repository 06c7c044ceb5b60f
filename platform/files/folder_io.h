// Inner parts of the file layer that the calls by path and the calls
// through a folder's handle share: the atomic writer, the check for a file
// held with no sharing, a move that never replaces, the last error.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/core/file_stamp.h"
#include "platform/files/files.h"

namespace platform::files::detail {

long errno_to_win(int e);
void set_last_error(long error);

// Holds an existing file against handles that open it with no sharing, and
// tells whether one already does (File::open takes an exclusive lock for
// no sharing, a shared one otherwise). While a guard is in scope, nobody
// can open the file without sharing, so the name can be removed or
// replaced safely. A file that cannot be opened to check (missing, not
// readable, a link when not `follow`ed) counts as not held.
class NoShareGuard {
public:
    NoShareGuard(int folder, const char* name, bool follow);
    ~NoShareGuard();
    NoShareGuard(const NoShareGuard&) = delete;
    NoShareGuard& operator=(const NoShareGuard&) = delete;
    // True (with the sharing violation recorded) when another handle holds
    // the file with no sharing.
    bool held_elsewhere() const;
    // True when the file belongs to the account the process runs as.
    bool own() const;

private:
    int fd_ = -1;
    bool held_ = false;
};

// A number nobody can foresee, for names that no other process may take in
// advance.
uint64_t unforeseeable();

// Puts the file `from` under the name `to` only when nothing is there: the
// check and the move are one step, so what another process puts there
// meanwhile is never replaced. False with errno.
bool rename_no_replace(int from_folder, const char* from, int to_folder, const char* to);

// The atomic writer: the content `fill` gives goes into a new file of the
// writer's own beside `name` ("<name>.~<pid>-<n>", created exclusively, n a
// number nobody can foresee), which then takes the name: over what is there
// when `replace` (never a read-only file of the account's own, nor one of
// its own held with no sharing), else only when nothing is. The new file
// keeps the mode of the file it replaces only when that is the account's
// own, set-id bits aside.
// `folder` is a folder's handle (the name is never followed as a link) or
// AT_FDCWD with `name` a host path. `expected` (paths only): the file must
// still be as stamped.
bool write_atomic_at(int folder, const std::string& name, const std::function<bool(const ChunkWriter&)>& fill,
                     bool replace, const platform::core::FileStamp* expected = nullptr);

}  // namespace platform::files::detail
