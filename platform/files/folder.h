// A folder opened once and used through its handle: what a run creates,
// writes, moves and removes below it is found relative to that handle,
// never by the folder's path again, and no symbolic link is followed. A
// folder that others may write (a shared output folder) can be renamed or
// swapped for a link after it was opened; what goes through its handle
// still lands in the folder that was opened.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/files.h"

namespace platform::files {

// What stands under a name, looked at without following a link.
enum class EntryKind { none, file, folder, link, fifo, socket, device };

class Folder {
public:
    Folder() = default;
    ~Folder();
    Folder(Folder&& o) noexcept;
    Folder& operator=(Folder&& o) noexcept;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    // Opens the folder a Windows path names (the path is the caller's: a
    // link on the way to it is followed). nullopt with the last error:
    // ERROR_PATH_NOT_FOUND when it is missing or no folder.
    static std::optional<Folder> open(std::string_view path);

    // Opens the folder `name` in this one (the entry of that name in any
    // letter case, the exact spelling first), made first when missing and
    // `create` is set, never following a symbolic link. nullopt with the
    // last error: ERROR_STOPPED_ON_SYMLINK when a link (or a folder that
    // was something else a moment ago) stands under the name,
    // ERROR_DIRECTORY for anything else that is no folder (a file, a FIFO,
    // a socket, a device: kind() tells which), ERROR_PATH_NOT_FOUND when
    // missing.
    std::optional<Folder> sub(std::string_view name, bool create) const;

    // Makes a new folder in this one for this process alone: owner-only,
    // made exclusively under a name nobody can take in advance
    // ("<prefix>.~<process id>-<n>", n a number nobody can foresee), then
    // opened without following a link and taken only when it is the folder
    // made (the account's own, closed to others, empty). `name` gets its
    // name. nullopt with the last error when none can be made.
    std::optional<Folder> make_private(std::string_view prefix, std::string& name) const;

    bool is_open() const { return fd_ >= 0; }
    // The handle, for calls of the file layer that take one.
    int handle() const { return fd_; }
    // The Windows path it was opened as, ending in '\' (for messages and
    // the names the suite writes down; never used to reach the folder).
    const std::string& path() const { return path_; }

    // The entry's own name for `name` in any letter case (the exact
    // spelling first); `name` itself when there is none.
    std::string entry(std::string_view name) const;
    // True when anything stands under the name in any letter case (a file,
    // a folder, a link, one pointing nowhere too), or it cannot be looked at.
    bool taken(std::string_view name) const;
    bool is_link(std::string_view name) const;
    bool is_folder(std::string_view name) const;
    // What stands under the name, exactly as written (a link is not followed).
    EntryKind kind(std::string_view name) const;
    // True when the folder belongs to the account the process runs as.
    bool own() const;
    // True when what stands under the name (exactly as written, a link not
    // followed) belongs to the account the process runs as.
    bool own(std::string_view name) const;
    // Why the folder is not private to the account the process runs as, in
    // words: "it belongs to another account (<its name>)", "other accounts
    // may reach it (mode <octal>)". nullopt when it is the account's own
    // and no other account may read, write or enter it.
    std::optional<std::string> not_private() const;
    // The plain file under the name (a link is not followed); nullopt when
    // there is none.
    std::optional<FileIdentity> identity(std::string_view name) const;
    // The names of everything in the folder, sorted.
    std::optional<std::vector<std::string>> entries() const;
    // The file system the folder lies on (its device) and the bytes free
    // there for the account (root may use the blocks kept for it); nullopt
    // when it cannot be looked at.
    struct Room {
        uint64_t device = 0;
        uint64_t free = 0;
    };
    std::optional<Room> room() const;

    // DeleteFile for a name in the folder: a file (read-only too with
    // `force`) or a link itself; never a folder, nor a file held open with
    // no sharing (ERROR_SHARING_VIOLATION).
    bool delete_file(std::string_view name, bool force = false) const;
    // Removes the folder `name` with what it holds; a link inside is
    // removed itself, never followed. A link under `name` is no folder.
    bool delete_folder(std::string_view name) const;
    // The same, only while `name` is still the folder `opened` (what it
    // holds is removed through that handle): a folder another process put
    // under the name meanwhile stays.
    bool delete_folder(std::string_view name, const Folder& opened) const;
    // RemoveDirectory for the folder `name`, only while it is still the
    // folder `opened` and holds nothing (a folder that holds anything stays,
    // ERROR_DIR_NOT_EMPTY).
    bool delete_empty_folder(std::string_view name, const Folder& opened) const;

    // write_all_atomic for a name in the folder: the content goes into a
    // new file of the writer's own beside it, which then takes the name:
    // over what is there when `replace` (a link there is replaced itself,
    // never written through), else only when nothing is (ERROR_FILE_EXISTS).
    bool write_atomic(std::string_view name, std::string_view data, bool replace = true) const;
    bool write_atomic_from(std::string_view name, const std::function<bool(const ChunkWriter&)>& fill,
                           bool replace = true) const;

    // Moves the file `from_name` of the folder `from` (this one or another)
    // here under `name`, in one step and never over anything that is there
    // (ERROR_FILE_EXISTS); a link under `from_name` moves as the link.
    // ERROR_NOT_SAME_DEVICE when the two lie on different file systems.
    bool move_here(const Folder& from, std::string_view from_name, std::string_view name) const;

private:
    // True while `name` here is the folder `opened` (not followed if a link).
    bool holds_as(const std::string& name, const Folder& opened) const;

    int fd_ = -1;
    std::string path_;
};

// The folder a Windows path names, opened once (to be used through that
// handle), when no other account can have put it, or a folder on the way
// to it, in its place, nor put anything in it: it is the account's own, no
// other account may write it (its group counts as others unless it is the
// account's own private group), and the way to it is checked as
// PrivateFolderProblem checks it. Others may read it. nullopt otherwise,
// with why in words ("it is missing", "it belongs to another account
// (<name>)", "other accounts may write it (mode <octal>)", or what stands
// on the way).
std::optional<Folder> OpenOwnFolder(std::string_view path, std::string& why);

}  // namespace platform::files
