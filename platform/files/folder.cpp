#include "platform/files/folder.h"

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>

#include "platform/core/core.h"
#include "platform/files/folder_io.h"
#include "platform/files/work_files.h"

namespace platform::files {

namespace {

using detail::errno_to_win;
using detail::set_last_error;

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

std::string with_backslash(std::string path) {
    if (path.empty() || path.back() != '\\') path += '\\';
    return path;
}

// The names in the folder open as `fd`, read through a handle of their own.
std::optional<std::vector<std::string>> names_in(int fd) {
    const int own = ::openat(fd, ".", kFolderFlags);
    if (own < 0) return std::nullopt;
    DIR* dir = ::fdopendir(own);
    if (!dir) {
        ::close(own);
        return std::nullopt;
    }
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name(e->d_name);
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// Removes what the folder open as `fd` holds: files and links themselves,
// folders with what they hold (opened without following a link).
bool empty_folder(int fd) {
    const auto names = names_in(fd);
    if (!names) return false;
    bool ok = true;
    for (const auto& name : *names) {
        struct stat st{};
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            const int sub = ::openat(fd, name.c_str(), kFolderFlags | O_NOFOLLOW);
            ok = sub >= 0 && empty_folder(sub) && ok;
            if (sub >= 0) ::close(sub);
            ok = ::unlinkat(fd, name.c_str(), AT_REMOVEDIR) == 0 && ok;
        } else {
            ok = ::unlinkat(fd, name.c_str(), 0) == 0 && ok;
        }
    }
    return ok;
}

}  // namespace

Folder::~Folder() {
    if (fd_ >= 0) ::close(fd_);
}

Folder::Folder(Folder&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) { o.fd_ = -1; }

Folder& Folder::operator=(Folder&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.fd_;
        path_ = std::move(o.path_);
        o.fd_ = -1;
    }
    return *this;
}

std::optional<Folder> Folder::open(std::string_view path) {
    const int fd = ::open(platform::core::to_host_path(path).c_str(), kFolderFlags);
    if (fd < 0) {
        set_last_error(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : errno_to_win(errno));
        return std::nullopt;
    }
    Folder f;
    f.fd_ = fd;
    f.path_ = with_backslash(std::string(path));
    return f;
}

std::optional<Folder> Folder::sub(std::string_view name, bool create) const {
    std::string own = entry(name);
    if (create && ::mkdirat(fd_, own.c_str(), 0777) != 0 && errno != EEXIST) {
        set_last_error(errno == ENOENT ? ERROR_PATH_NOT_FOUND : errno_to_win(errno));
        return std::nullopt;
    }
    const int fd = ::openat(fd_, own.c_str(), kFolderFlags | O_NOFOLLOW);
    if (fd < 0) {
        const int e = errno;
        struct stat st{};
        const bool there = ::fstatat(fd_, own.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (e == ENOENT) {
            set_last_error(ERROR_PATH_NOT_FOUND);
        } else if (e == ENOTDIR || e == ELOOP) {
            // Not a folder when it was opened: a link, or something else (a
            // file, a FIFO...). What is a folder again by now, or gone, was
            // something else a moment ago, as a link swapped in and out is.
            const bool other = there && !S_ISLNK(st.st_mode) && !S_ISDIR(st.st_mode);
            set_last_error(other ? ERROR_DIRECTORY : ERROR_STOPPED_ON_SYMLINK);
        } else {
            set_last_error(errno_to_win(e));
        }
        return std::nullopt;
    }
    Folder f;
    f.fd_ = fd;
    f.path_ = path_ + own + "\\";
    return f;
}

std::optional<Folder> Folder::make_private(std::string_view prefix, std::string& name) const {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string made = std::string(prefix) + ".~" + std::to_string(::getpid()) + "-" +
                                 std::to_string(detail::unforeseeable());
        if (::mkdirat(fd_, made.c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;
            set_last_error(errno == ENOENT ? ERROR_PATH_NOT_FOUND : errno_to_win(errno));
            return std::nullopt;
        }
        work_file_made(fd_, made);
        Folder f;
        f.fd_ = ::openat(fd_, made.c_str(), kFolderFlags | O_NOFOLLOW);
        f.path_ = path_ + made + "\\";
        // Whoever may write this folder may have put another folder, or a
        // link, in its place between the two steps: only the folder made is
        // taken, the account's own, closed to others and holding nothing.
        const auto held = f.fd_ >= 0 ? names_in(f.fd_) : std::nullopt;
        // A default access list of the folder's may have opened it to others.
        if (held && held->empty() && f.own()) ::fchmod(f.fd_, 0700);
        if (!held || !held->empty() || f.not_private()) {
            set_last_error(ERROR_ACCESS_DENIED);
            return std::nullopt;
        }
        name = made;
        return f;
    }
    set_last_error(ERROR_FILE_EXISTS);
    return std::nullopt;
}

std::string Folder::entry(std::string_view name) const {
    struct stat st{};
    const std::string exact(name);
    if (::fstatat(fd_, exact.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return exact;
    return platform::core::entry_named(fd_, name).value_or(exact);
}

bool Folder::taken(std::string_view name) const {
    struct stat st{};
    return ::fstatat(fd_, entry(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

bool Folder::is_link(std::string_view name) const {
    struct stat st{};
    return ::fstatat(fd_, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

bool Folder::is_folder(std::string_view name) const {
    struct stat st{};
    return ::fstatat(fd_, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

EntryKind Folder::kind(std::string_view name) const {
    struct stat st{};
    if (::fstatat(fd_, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::none;
    if (S_ISREG(st.st_mode)) return EntryKind::file;
    if (S_ISDIR(st.st_mode)) return EntryKind::folder;
    if (S_ISLNK(st.st_mode)) return EntryKind::link;
    if (S_ISFIFO(st.st_mode)) return EntryKind::fifo;
    if (S_ISSOCK(st.st_mode)) return EntryKind::socket;
    return EntryKind::device;
}

bool Folder::own() const {
    struct stat st{};
    return fd_ >= 0 && ::fstat(fd_, &st) == 0 && st.st_uid == ::geteuid();
}

bool Folder::own(std::string_view name) const {
    struct stat st{};
    return ::fstatat(fd_, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_uid == ::geteuid();
}

std::optional<std::string> Folder::not_private() const {
    struct stat st{};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return "it cannot be looked at";
    if (st.st_uid != ::geteuid())
        return "it belongs to another account (" +
               platform::core::account_name(st.st_uid).value_or("user id " + std::to_string(st.st_uid)) + ")";
    if (st.st_mode & 077) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return std::string("other accounts may reach it (mode ") + mode + ")";
    }
    return std::nullopt;
}

std::optional<Folder::Room> Folder::room() const {
    struct stat st{};
    struct statvfs fs{};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0 || ::fstatvfs(fd_, &fs) != 0) return std::nullopt;
    const uint64_t blocks = ::geteuid() == 0 ? fs.f_bfree : fs.f_bavail;
    return Room{static_cast<uint64_t>(st.st_dev), blocks * static_cast<uint64_t>(fs.f_frsize)};
}

std::optional<FileIdentity> Folder::identity(std::string_view name) const {
    struct stat st{};
    if (::fstatat(fd_, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return FileIdentity{static_cast<int64_t>(st.st_size), static_cast<uint64_t>(st.st_dev),
                        static_cast<uint64_t>(st.st_ino)};
}

std::optional<std::vector<std::string>> Folder::entries() const { return names_in(fd_); }

bool Folder::delete_file(std::string_view name, bool force) const {
    const std::string own(name);
    struct stat st{};
    if (::fstatat(fd_, own.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        set_last_error(errno_to_win(errno));
        return false;
    }
    if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && !force && !(st.st_mode & S_IWUSR))) {
        set_last_error(ERROR_ACCESS_DENIED);
        return false;
    }
    detail::NoShareGuard guard(fd_, own.c_str(), false);
    if (guard.held_elsewhere()) return false;
    if (::unlinkat(fd_, own.c_str(), 0) != 0) {
        set_last_error(errno_to_win(errno));
        return false;
    }
    return true;
}

bool Folder::delete_folder(std::string_view name) const {
    const std::string own(name);
    const int sub = ::openat(fd_, own.c_str(), kFolderFlags | O_NOFOLLOW);
    if (sub < 0) {
        set_last_error(errno == ENOTDIR || errno == ELOOP ? ERROR_DIRECTORY : errno_to_win(errno));
        return false;
    }
    const bool emptied = empty_folder(sub);
    ::close(sub);
    if (!emptied || ::unlinkat(fd_, own.c_str(), AT_REMOVEDIR) != 0) {
        set_last_error(errno_to_win(errno));
        return false;
    }
    return true;
}

bool Folder::holds_as(const std::string& name, const Folder& opened) const {
    struct stat there{}, made{};
    return ::fstatat(fd_, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && opened.fd_ >= 0 &&
           ::fstat(opened.fd_, &made) == 0 && there.st_dev == made.st_dev && there.st_ino == made.st_ino;
}

bool Folder::delete_folder(std::string_view name, const Folder& opened) const {
    const std::string own(name);
    if (!holds_as(own, opened)) {
        set_last_error(ERROR_PATH_NOT_FOUND);
        return false;
    }
    if (!empty_folder(opened.fd_) || ::unlinkat(fd_, own.c_str(), AT_REMOVEDIR) != 0) {
        set_last_error(errno_to_win(errno));
        return false;
    }
    return true;
}

bool Folder::delete_empty_folder(std::string_view name, const Folder& opened) const {
    const std::string own(name);
    if (!holds_as(own, opened)) {
        set_last_error(ERROR_PATH_NOT_FOUND);
        return false;
    }
    if (::unlinkat(fd_, own.c_str(), AT_REMOVEDIR) != 0) {
        set_last_error(errno == ENOTEMPTY || errno == EEXIST ? ERROR_DIR_NOT_EMPTY : errno_to_win(errno));
        return false;
    }
    return true;
}

bool Folder::write_atomic(std::string_view name, std::string_view data, bool replace) const {
    return write_atomic_from(name, [&](const ChunkWriter& write) { return write(data); }, replace);
}

bool Folder::write_atomic_from(std::string_view name, const std::function<bool(const ChunkWriter&)>& fill,
                               bool replace) const {
    if (fd_ < 0) {
        set_last_error(ERROR_PATH_NOT_FOUND);
        return false;
    }
    return detail::write_atomic_at(fd_, std::string(name), fill, replace);
}

bool Folder::move_here(const Folder& from, std::string_view from_name, std::string_view name) const {
    if (detail::rename_no_replace(from.fd_, std::string(from_name).c_str(), fd_, std::string(name).c_str()))
        return true;
    set_last_error(errno_to_win(errno));
    return false;
}

namespace {

// One name looked up on the way to a folder: the folder it is looked up in
// (a host path without links) and the name.
struct Lookup {
    std::string folder;
    std::string name;
};

std::string joined(const std::string& folder, std::string_view name) {
    return folder == "/" ? "/" + std::string(name) : folder + "/" + std::string(name);
}

// Adds the lookups the kernel makes for `path` from the folder `at` (a
// host path without links; "/" for an absolute path), links followed as it
// follows them; `at` becomes where the path leads. False when a part
// cannot be followed (missing, or links in a loop).
bool add_lookups(std::string& at, std::string_view path, int& links, std::vector<Lookup>& out) {
    if (!path.empty() && path.front() == '/') at = "/";
    for (size_t i = 0; i < path.size();) {
        size_t end = path.find('/', i);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(i, end - i);
        i = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            at = std::filesystem::path(at).parent_path().string();
            continue;
        }
        out.push_back({at, std::string(part)});
        const std::string next = joined(at, part);
        struct stat st{};
        if (::lstat(next.c_str(), &st) != 0) return false;
        if (!S_ISLNK(st.st_mode)) {
            at = next;
            continue;
        }
        char target[4096];
        const ssize_t n = ::readlink(next.c_str(), target, sizeof target);
        if (++links > 40 || n <= 0 || n == static_cast<ssize_t>(sizeof target)) return false;
        if (!add_lookups(at, std::string_view(target, static_cast<size_t>(n)), links, out)) return false;
    }
    return true;
}

// True when no account but this one is in the group: the group the
// account's own name gives it, with no other member (the private group a
// system gives each account).
bool only_the_account_in(gid_t group) {
    char text[16384];
    struct passwd pw{}, *user = nullptr;
    struct group gr{}, *found = nullptr;
    if (::getpwuid_r(::geteuid(), &pw, text, sizeof text / 2, &user) != 0 || !user) return false;
    if (::getgrgid_r(group, &gr, text + sizeof text / 2, sizeof text / 2, &found) != 0 || !found) return false;
    if (found->gr_gid != user->pw_gid || std::string_view(found->gr_name) != user->pw_name) return false;
    for (char** member = found->gr_mem; *member; ++member)
        if (std::string_view(*member) != user->pw_name) return false;
    return true;
}

std::string account_of(uid_t uid) {
    return platform::core::account_name(uid).value_or("user id " + std::to_string(uid));
}

std::string octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// True when accounts other than this one may write the folder: its mode
// lets others write, or its group that is not the account's own private
// group.
bool others_may_write(const struct stat& st) {
    return (st.st_mode & S_IWOTH) || ((st.st_mode & S_IWGRP) && !only_the_account_in(st.st_gid));
}

// Why another account could put something else in the place of `name` in
// the folder `at` (`what` names the folder): the folder is another
// account's (root aside, who may do anything anyway), or others may write
// it, unless it is sticky (as /tmp is) and `name` in it is the account's
// own or root's, which then only they may move. nullopt when neither.
std::optional<std::string> open_on_the_way(const Lookup& at, const std::string& what) {
    struct stat st{}, entry{};
    if (::stat(at.folder.c_str(), &st) != 0) return what + " on the way to it cannot be looked at";
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return what + " on the way to it belongs to another account (" + account_of(st.st_uid) + ")";
    if (!others_may_write(st)) return std::nullopt;
    if (!(st.st_mode & S_ISVTX))
        return "other accounts may write " + what + " on the way to it (mode " + octal(st.st_mode) + ")";
    if (::lstat(joined(at.folder, at.name).c_str(), &entry) != 0) return what + " on the way to it cannot be looked at";
    if (entry.st_uid == ::geteuid() || entry.st_uid == 0) return std::nullopt;
    return "other accounts may write " + what + " on the way to it (mode " + octal(st.st_mode) + ") and " + at.name +
           " in it belongs to another account (" + account_of(entry.st_uid) + ")";
}

// A host path without links, for comparing folders.
std::string real_path(const std::filesystem::path& host) {
    std::error_code ec;
    const auto real = std::filesystem::canonical(host, ec);
    return ec ? std::string() : real.string();
}

// Why another account could lead `path` to a folder of its choosing: a
// folder on the way to it that it owns or may change (see open_on_the_way).
std::optional<std::string> way_problem(std::string_view path) {
    // The folders are named as the suite knows them: those of the path
    // (up to the drive's root) by their Windows names, the machine folder
    // as such, any other by its host path.
    std::map<std::string, std::string> names;
    std::string above = platform::core::normalize_windows_path(path);
    while (!above.empty() && above.back() == '\\') above.pop_back();
    for (auto cut = above.rfind('\\'); cut != std::string::npos && cut >= 2; cut = above.rfind('\\')) {
        above.erase(cut);
        const std::string shown = above.size() == 2 ? above + "\\" : above;
        names.emplace(real_path(platform::core::to_host_path(shown)), "the folder " + shown);
    }
    names[real_path(platform::core::machine_folder())] = "the machine folder";
    // Every folder a name of the path is looked up in, from the host's root
    // down, through the links on the way: whoever may put something else
    // under one of those names may lead the path to a folder of theirs.
    std::vector<Lookup> way;
    std::string at = "/";
    int links = 0;
    const std::string host = std::filesystem::absolute(platform::core::to_host_path(path)).string();
    if (!add_lookups(at, host, links, way)) return std::string("the way to it cannot be followed");
    for (const Lookup& step : way) {
        const auto named = names.find(step.folder);
        if (auto why = open_on_the_way(step, named != names.end() ? named->second : "the folder " + step.folder))
            return why;
    }
    return std::nullopt;
}

// Why Folder::open failed, in words.
std::string open_problem() {
    if (GetLastError() == ERROR_PATH_NOT_FOUND) return "it is missing";
    return "it cannot be opened (error " + std::to_string(GetLastError()) + ")";
}

}  // namespace

std::optional<std::string> PrivateFolderProblem(std::string_view path) {
    const auto folder = Folder::open(path);
    if (!folder) return open_problem();
    if (auto why = folder->not_private()) return why;
    return way_problem(path);
}

std::optional<Folder> OpenOwnFolder(std::string_view path, std::string& why) {
    why.clear();
    auto folder = Folder::open(path);
    if (!folder) {
        why = open_problem();
        return std::nullopt;
    }
    struct stat st{};
    if (::fstat(folder->handle(), &st) != 0)
        why = "it cannot be looked at";
    else if (st.st_uid != ::geteuid())
        why = "it belongs to another account (" + account_of(st.st_uid) + ")";
    else if (others_may_write(st))
        why = "other accounts may write it (mode " + octal(st.st_mode) + ")";
    else if (auto way = way_problem(path))
        why = *way;
    if (!why.empty()) return std::nullopt;
    return folder;
}

}  // namespace platform::files
