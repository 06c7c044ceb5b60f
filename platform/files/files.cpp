#include "platform/files/files.h"
#include "platform/files/replace.h"
#include "platform/files/folder.h"
#include "platform/files/folder_io.h"
#include "platform/files/work_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "platform/core/core.h"
#include "platform/core/fd_io.h"
#include "platform/core/file_stamp.h"

namespace platform::files {

namespace fs = std::filesystem;
using platform::core::to_host_path;

namespace {

long errno_to_win_code(int e) {
    switch (e) {
        case ENOENT: return ERROR_FILE_NOT_FOUND;
        case ENOTDIR: return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR: return ERROR_ACCESS_DENIED;
        case EEXIST: return ERROR_FILE_EXISTS;
        case EWOULDBLOCK: return ERROR_SHARING_VIOLATION;
        case ENOSPC:
        case EDQUOT: return ERROR_DISK_FULL;
        case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
        case ELOOP: return ERROR_STOPPED_ON_SYMLINK;
        case EXDEV: return ERROR_NOT_SAME_DEVICE;
        default: return 31;  // ERROR_GEN_FAILURE
    }
}

}  // namespace

using detail::errno_to_win;

// ------------------------------------------------------------------- File

File::~File() { close(); }

File::File(File&& o) noexcept : fd_(o.fd_), error_(o.error_), temporary_(o.temporary_) { o.fd_ = -1; }

File& File::operator=(File&& o) noexcept {
    if (this != &o) {
        close();
        fd_ = o.fd_;
        error_ = o.error_;
        temporary_ = o.temporary_;
        o.fd_ = -1;
    }
    return *this;
}

bool File::open(std::string_view path, uint32_t access, uint32_t share, uint32_t disposition) {
    // A path is followed as the caller wrote it, except that a file is
    // never created or emptied through a link under its own name.
    const bool creates = disposition == CREATE_NEW || disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
    const fs::path host = to_host_path(path);
    return open_in(AT_FDCWD, host.c_str(), !creates, platform::core::is_temporary_host_path(host), access, share,
                   disposition);
}

bool File::open_at(const Folder& folder, std::string_view name, uint32_t access, uint32_t share,
                   uint32_t disposition) {
    return open_in(folder.handle(), std::string(name).c_str(), false,
                   platform::core::is_temporary_host_path(to_host_path(folder.path())), access, share, disposition);
}

bool File::open_in(int folder, const char* name, bool follow, bool temporary, uint32_t access, uint32_t share,
                   uint32_t disposition) {
    close();
    error_ = 0;
    // Opened without waiting: a FIFO under the name (put there by anyone
    // who may write the folder) would otherwise hold the caller until
    // someone opens its other end.
    int flags = O_CLOEXEC | O_NONBLOCK | (follow ? 0 : O_NOFOLLOW);
    if ((access & GENERIC_READ) && (access & GENERIC_WRITE))
        flags |= O_RDWR;
    else if (access & GENERIC_WRITE)
        flags |= O_WRONLY;
    else
        flags |= O_RDONLY;
    switch (disposition) {
        case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
        case CREATE_ALWAYS: flags |= O_CREAT; break;
        case OPEN_EXISTING: break;
        case OPEN_ALWAYS: flags |= O_CREAT; break;
        case TRUNCATE_EXISTING: break;
        default: error_ = 87; return false;
    }
    if (folder < 0 && folder != AT_FDCWD) {
        error_ = 6;  // ERROR_INVALID_HANDLE
        return false;
    }
    int fd = ::openat(folder, name, flags, 0666);
    if (fd < 0) {
        error_ = errno_to_win(errno);
        return false;
    }
    struct stat st{};
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        error_ = ERROR_ACCESS_DENIED;
        return false;
    }
    // Reads and writes wait as a handle's do (only files that are not plain
    // ones know the difference).
    if (!S_ISREG(st.st_mode)) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // No sharing: nobody else may hold the file; with sharing, others may.
    int op = (share == 0 ? LOCK_EX : LOCK_SH) | LOCK_NB;
    if (flock(fd, op) != 0) {
        ::close(fd);
        error_ = ERROR_SHARING_VIOLATION;
        return false;
    }
    // Only a file with content is cut (its size read under the lock): on
    // ext4, truncating even an empty file marks it to be written out when
    // closed, and deleting it then waits for that write.
    const bool replace = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
    if (replace && !(fstat(fd, &st) == 0 && st.st_size == 0)) {
        if (ftruncate(fd, 0) != 0) {
            error_ = errno_to_win(errno);
            ::close(fd);
            return false;
        }
    }
    fd_ = fd;
    temporary_ = temporary;
    return true;
}

bool File::read(void* buf, size_t n, size_t& done) {
    done = 0;
    if (fd_ < 0) {
        error_ = 6;  // ERROR_INVALID_HANDLE
        return false;
    }
    if (!platform::core::read_fully(fd_, buf, n, done)) {
        error_ = errno_to_win(errno);
        return false;
    }
    return true;
}

bool File::write(const void* buf, size_t n, size_t& done) {
    done = 0;
    if (fd_ < 0) {
        error_ = 6;
        return false;
    }
    if (!platform::core::write_fully(fd_, buf, n, &done)) {
        error_ = errno_to_win(errno);
        return false;
    }
    return true;
}

bool File::flush() {
    if (fd_ < 0) return false;
    if (temporary_) return true;
    if (fsync(fd_) != 0 && errno != EINVAL) {
        error_ = errno_to_win(errno);
        return false;
    }
    return true;
}

bool File::close() {
    if (fd_ < 0) return false;
    int r = ::close(fd_);
    fd_ = -1;
    return r == 0;
}

std::optional<FileIdentity> File::identity() const {
    struct stat st{};
    if (fd_ < 0 || fstat(fd_, &st) != 0) return std::nullopt;
    return FileIdentity{static_cast<int64_t>(st.st_size), static_cast<uint64_t>(st.st_dev),
                        static_cast<uint64_t>(st.st_ino)};
}

std::optional<std::vector<uint8_t>> File::read_whole() {
    const int64_t n = size();
    if (n < 0 || !seek(0)) return std::nullopt;
    std::vector<uint8_t> data(static_cast<size_t>(n));
    size_t done = 0;
    if (!read(data.data(), data.size(), done)) return std::nullopt;
    data.resize(done);
    return data;
}

int64_t File::size() const {
    if (fd_ < 0) return -1;
    struct stat st{};
    if (fstat(fd_, &st) != 0) return -1;
    return st.st_size;
}

bool File::seek(int64_t offset) {
    if (fd_ < 0) return false;
    return lseek(fd_, offset, SEEK_SET) >= 0;
}

bool File::truncate_here() {
    if (fd_ < 0) return false;
    off_t pos = lseek(fd_, 0, SEEK_CUR);
    return pos >= 0 && ftruncate(fd_, pos) == 0;
}

// ------------------------------------------------------- whole-file helpers

std::optional<std::vector<uint8_t>> read_all(std::string_view path) {
    fs::path host = to_host_path(path);
    int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::vector<uint8_t> data;
    struct stat st{};
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    // Read straight into the result, a byte more than the file's size: a
    // read that brings exactly the size and comes back short has met the
    // end, so a file that did not grow meanwhile takes one read. (Files of
    // the kernel's own show no size; they are read until a read brings
    // nothing.)
    data.resize(static_cast<size_t>(st.st_size) + 1);
    size_t have = 0;
    for (;;) {
        if (have == data.size()) data.resize(data.size() + 65536);
        const ssize_t r = ::read(fd, data.data() + have, data.size() - have);
        if (r < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (r == 0) break;
        have += static_cast<size_t>(r);
        if (have < data.size() && have == static_cast<size_t>(st.st_size)) break;
    }
    ::close(fd);
    data.resize(have);
    return data;
}

namespace {

thread_local long t_last_error = 0;

}  // namespace

namespace detail {

long errno_to_win(int e) { return errno_to_win_code(e); }
void set_last_error(long error) { t_last_error = error; }

NoShareGuard::NoShareGuard(int folder, const char* name, bool follow) {
    fd_ = ::openat(folder, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | (follow ? 0 : O_NOFOLLOW));
    if (fd_ < 0) return;
    if (flock(fd_, LOCK_SH | LOCK_NB) != 0) held_ = errno == EWOULDBLOCK;
}

NoShareGuard::~NoShareGuard() {
    if (fd_ >= 0) ::close(fd_);
}

bool NoShareGuard::own() const {
    struct stat st{};
    return fd_ >= 0 && ::fstat(fd_, &st) == 0 && st.st_uid == ::geteuid();
}

bool NoShareGuard::held_elsewhere() const {
    if (held_) t_last_error = ERROR_SHARING_VIOLATION;
    return held_;
}

uint64_t unforeseeable() {
    // All 64 bits: at most 20 digits in a name, which the room the suite
    // leaves beside a file name for a writer's temporary name
    // (".~<process id>-<n>") takes.
    uint64_t n = 0;
    if (::getrandom(&n, sizeof n, 0) == static_cast<ssize_t>(sizeof n)) return n;
    static thread_local std::mt19937_64 numbers{std::random_device{}()};
    return numbers();
}

bool rename_no_replace(int from_folder, const char* from, int to_folder, const char* to) {
    if (::renameat2(from_folder, from, to_folder, to, RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the flag: a hard link fails on an existing name too.
    if (::linkat(from_folder, from, to_folder, to, 0) != 0) return false;
    ::unlinkat(from_folder, from, 0);
    return true;
}

}  // namespace detail

namespace {

using detail::NoShareGuard;
using detail::unforeseeable;

// A file the user protected is not replaced: its name can be taken only by
// a writer that may write the file itself (as DeleteFile refuses it too).
// Only the account's own file is protected so: a read-only file another
// account put under the name holds nothing of the account's. A writer
// through a folder's handle looks at the name itself: a link there is
// replaced, and the file it points to lends nothing.
bool read_only_file(int folder, const char* name, bool follow) {
    struct stat st{};
    if (::fstatat(folder, name, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != ::geteuid() || (st.st_mode & S_IWUSR))
        return false;
    t_last_error = ERROR_ACCESS_DENIED;
    return true;
}

// True while the file at `host` is still the one `expected` was taken of.
bool still_as_seen(const fs::path& host, const platform::core::FileStamp& expected) {
    const auto now = platform::core::FileStamp::of(host);
    if (now && now->same_file_state(expected)) return true;
    t_last_error = ERROR_SHARING_VIOLATION;
    return false;
}

}  // namespace

namespace detail {

bool write_atomic_at(int folder, const std::string& name, const std::function<bool(const ChunkWriter&)>& fill,
                     bool replace, const platform::core::FileStamp* expected) {
    // A path (AT_FDCWD) is the caller's to follow; a name in a folder's
    // handle is never followed.
    const bool follow = folder == AT_FDCWD;
    if (replace && read_only_file(folder, name.c_str(), follow)) return false;
    // A name nobody can take in advance: this process's id and a number
    // nobody can foresee (what stands under a name tried is passed over).
    std::string tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tmp = name + ".~" + std::to_string(getpid()) + "-" + std::to_string(unforeseeable());
        fd = ::openat(folder, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) {
            // Creating a file: a missing component is a missing folder.
            t_last_error = errno == ENOENT ? ERROR_PATH_NOT_FOUND : errno_to_win(errno);
            return false;
        }
    }
    if (fd < 0) {
        t_last_error = ERROR_FILE_EXISTS;
        return false;
    }
    work_file_made(folder, tmp);
    // The file being replaced lends its permissions only when it is the
    // account's own, and never its set-id bits: a file another account put
    // under the name decides nothing of the new one, which keeps the mode
    // the writer creates its files with. (A link there is replaced itself,
    // so the file it points to lends nothing either.)
    struct stat st{};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        st.st_uid == ::geteuid())
        fchmod(fd, st.st_mode & 0777);
    bool written = true;  // false once a write to the temporary file failed
    int failure = 0;      // the error of the write or close that failed
    const ChunkWriter write = [&](std::string_view piece) {
        if (written && !platform::core::write_fully(fd, piece.data(), piece.size())) {
            written = false;
            failure = errno;
        }
        return written;
    };
    bool ok = fill(write) && written;
    if (::close(fd) != 0 && ok) {
        ok = false;
        failure = errno;
    }
    if (!ok) t_last_error = failure ? errno_to_win(failure) : 31;  // ERROR_GEN_FAILURE: the content failed
    if (ok) {
        // A file held open with no sharing is not replaced: its holder's
        // data stays, and the write reports failure. Only the account's own
        // file is held so: a lock on a file another account put under the
        // name keeps nothing of the account's from being written.
        NoShareGuard guard(folder, name.c_str(), follow);
        if (guard.own() && guard.held_elsewhere()) {
            ok = false;
        } else if (replace && read_only_file(folder, name.c_str(), follow)) {
            ok = false;
        } else if (expected && !still_as_seen(name, *expected)) {
            ok = false;
        } else if (!replace) {
            if (!rename_no_replace(folder, tmp.c_str(), folder, name.c_str())) {
                t_last_error = errno_to_win(errno);
                ok = false;
            }
        } else if (::renameat(folder, tmp.c_str(), folder, name.c_str()) != 0) {
            t_last_error = errno_to_win(errno);
            ok = false;
        }
    }
    if (!ok) ::unlinkat(folder, tmp.c_str(), 0);
    return ok;
}

}  // namespace detail

namespace {

bool write_host_atomic(const fs::path& host, const std::function<bool(const ChunkWriter&)>& fill,
                       bool replace = true, const platform::core::FileStamp* expected = nullptr) {
    return detail::write_atomic_at(AT_FDCWD, host.string(), fill, replace, expected);
}

}  // namespace

long GetLastError() { return t_last_error; }

bool write_all_atomic(std::string_view path, const void* data, size_t n) {
    return write_host_atomic(to_host_path(path), [&](const ChunkWriter& write) {
        return write(std::string_view(static_cast<const char*>(data), n));
    });
}

bool write_all_atomic_from(std::string_view path, const std::function<bool(const ChunkWriter&)>& fill) {
    return write_host_atomic(to_host_path(path), fill);
}

bool replace_if_unchanged(std::string_view path, const void* data, size_t n, const platform::core::FileStamp& seen) {
    return write_host_atomic(
        to_host_path(path),
        [&](const ChunkWriter& write) { return write(std::string_view(static_cast<const char*>(data), n)); }, true,
        &seen);
}

std::optional<uint32_t> AtomicWriterOf(std::string_view name) {
    // "<name>.~<pid>-<n>", as write_host_atomic names its temporary file.
    const auto digits = [](std::string_view s) {
        return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    const auto mark = name.rfind(".~");
    if (mark == std::string_view::npos) return std::nullopt;
    const std::string_view tail = name.substr(mark + 2);
    const auto dash = tail.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const std::string_view pid = tail.substr(0, dash);
    if (!digits(pid) || !digits(tail.substr(dash + 1)) || pid.size() > 10) return std::nullopt;
    const uint64_t id = std::stoull(std::string(pid));
    if (id == 0 || id > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(id);
}

bool append_all(std::string_view path, std::string_view text) {
    fs::path host = to_host_path(path);
    int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    bool ok = platform::core::write_fully(fd, text.data(), text.size());
    return (::close(fd) == 0) && ok;
}

// -------------------------------------------------------------- AppendFile

AppendFile::~AppendFile() { close(); }

void AppendFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool AppendFile::append(std::string_view path, std::string_view text) {
    error_ = 0;
    size_ = -1;
    if (fd_ >= 0 && path != path_) close();
    if (fd_ >= 0) {
        // Still the file of that name?
        struct stat st{};
        if (::stat(host_.c_str(), &st) != 0 || st.st_dev != device_ || st.st_ino != inode_) close();
    }
    if (fd_ < 0) {
        const fs::path host = to_host_path(path);
        const int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
        if (fd < 0) {
            error_ = errno_to_win(errno);
            return false;
        }
        struct stat st{};
        if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
            ::close(fd);
            error_ = ERROR_ACCESS_DENIED;
            return false;
        }
        fd_ = fd;
        path_ = std::string(path);
        host_ = host.string();
        device_ = st.st_dev;
        inode_ = st.st_ino;
    }
    // Shared while writing, as File::open with sharing holds it.
    if (flock(fd_, LOCK_SH | LOCK_NB) != 0) {
        error_ = ERROR_SHARING_VIOLATION;
        close();
        return false;
    }
    const bool ok = platform::core::write_fully(fd_, text.data(), text.size());
    if (!ok) error_ = errno_to_win(errno);
    struct stat st{};
    if (fstat(fd_, &st) == 0) size_ = static_cast<int64_t>(st.st_size);
    flock(fd_, LOCK_UN);
    return ok;
}

// -------------------------------------------------------------- FileLock

namespace {
// The locks this process holds, by lock file. A lock belongs to one thread
// (which may take it again); other threads of the process wait for it as
// other processes do.
struct HeldLock {
    int fd = -1;
    int count = 0;
    std::thread::id owner;
};
std::mutex g_lock_mutex;
std::condition_variable g_lock_released;
std::map<std::string, HeldLock> g_locks;

std::string lock_file_for(std::string_view path) {
    std::string key = platform::core::normalize_windows_path(path);
    for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    size_t h = std::hash<std::string>{}(key);
    fs::path dir = platform::core::machine_folder() / "locks";
    std::error_code ec;
    fs::create_directories(dir, ec);
    char name[40];
    std::snprintf(name, sizeof name, "file-%016zx.lock", h);
    return (dir / name).string();
}
}  // namespace

FileLock::FileLock(std::string_view path) : key_(lock_file_for(path)) {
    const auto me = std::this_thread::get_id();
    std::unique_lock<std::mutex> l(g_lock_mutex);
    g_lock_released.wait(l, [&] {
        auto it = g_locks.find(key_);
        return it == g_locks.end() || it->second.owner == me;
    });
    HeldLock& held = g_locks[key_];
    if (held.count > 0) {
        ++held.count;
        fd_ = held.fd;
        return;
    }
    // Claimed for this thread; the file lock is taken outside the mutex.
    held.owner = me;
    held.count = 1;
    l.unlock();
    // The holder that lets go removes the lock file, so a file locked
    // here may have lost its name meanwhile: it counts only while it is
    // still the file at the name, else the name is opened again.
    int fd = -1;
    for (;;) {
        fd = ::open(key_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) break;
        while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
        struct stat locked{}, named{};
        if (fstat(fd, &locked) == 0 && lstat(key_.c_str(), &named) == 0 && locked.st_dev == named.st_dev &&
            locked.st_ino == named.st_ino)
            break;
        ::close(fd);
    }
    l.lock();
    if (fd < 0) {
        g_locks.erase(key_);
        l.unlock();
        g_lock_released.notify_all();
        return;
    }
    g_locks[key_].fd = fd;
    fd_ = fd;
}

FileLock::~FileLock() {
    if (fd_ < 0) return;
    {
        std::lock_guard<std::mutex> l(g_lock_mutex);
        auto it = g_locks.find(key_);
        if (it == g_locks.end() || --it->second.count > 0) return;
        // Removed while still held: nobody holds it then, and whoever
        // waits for it finds it gone and takes a new one.
        ::unlink(key_.c_str());
        flock(fd_, LOCK_UN);
        ::close(fd_);
        g_locks.erase(it);
    }
    g_lock_released.notify_all();
}

// --------------------------------------------------- FileSystemObject

bool FileExists(std::string_view path) {
    std::error_code ec;
    return fs::is_regular_file(to_host_path(path), ec);
}

bool FolderExists(std::string_view path) {
    std::error_code ec;
    return fs::is_directory(to_host_path(path), ec);
}

bool CreateFolder(std::string_view path) {
    fs::path host = to_host_path(path);
    return ::mkdir(host.c_str(), 0777) == 0;
}

namespace {
// Copies the file `source` whole to the host path `dst` through a temporary
// file, over a file there only when `replace`. A source that cannot be read
// sets the last error to `unreadable`, or leaves it as it is when that is 0.
bool copy_whole(std::string_view source, const fs::path& dst, bool replace, long unreadable = 0) {
    auto data = read_all(source);
    if (!data) {
        if (unreadable) t_last_error = unreadable;
        return false;
    }
    return write_host_atomic(
        dst,
        [&](const ChunkWriter& write) {
            return write(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
        },
        replace);
}
}  // namespace

bool CopyFile(std::string_view source, std::string_view target, bool overwrite) {
    fs::path src = to_host_path(source);
    std::string t(target);
    fs::path dst;
    if (!t.empty() && (t.back() == '\\' || t.back() == '/'))
        dst = to_host_path(t + src.filename().string());
    else
        dst = to_host_path(t);
    std::error_code ec;
    if (!fs::is_regular_file(src, ec)) return false;
    if (fs::exists(dst, ec)) {
        if (!overwrite) {
            t_last_error = ERROR_FILE_EXISTS;
            return false;
        }
        if (fs::equivalent(src, dst, ec)) return true;
    }
    return copy_whole(source, dst, overwrite);
}

bool DeleteFile(std::string_view path, bool force) {
    fs::path host = to_host_path(path);
    struct stat st{};
    if (::stat(host.c_str(), &st) != 0) {
        t_last_error = errno_to_win(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode) || (!force && !(st.st_mode & S_IWUSR))) {
        t_last_error = ERROR_ACCESS_DENIED;
        return false;
    }
    NoShareGuard guard(AT_FDCWD, host.c_str(), true);
    if (guard.held_elsewhere()) return false;
    if (::unlink(host.c_str()) != 0) {
        t_last_error = errno_to_win(errno);
        return false;
    }
    return true;
}

bool MoveFile(std::string_view source, std::string_view target) {
    fs::path src = to_host_path(source);
    fs::path dst = to_host_path(target);
    std::error_code ec;
    if (fs::exists(dst, ec)) return false;
    return ::rename(src.c_str(), dst.c_str()) == 0;
}

bool MoveFileEx(std::string_view source, std::string_view target, uint32_t flags) {
    const fs::path src = to_host_path(source);
    const fs::path dst = to_host_path(target);
    struct stat st{};
    if (::lstat(src.c_str(), &st) != 0) {
        t_last_error = errno_to_win(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        t_last_error = ERROR_ACCESS_DENIED;
        return false;
    }
    const bool replace = (flags & MOVEFILE_REPLACE_EXISTING) != 0;
    {
        NoShareGuard guard(AT_FDCWD, dst.c_str(), true);
        if (guard.held_elsewhere()) return false;
        // Without replacing, the rename itself refuses a target that is
        // there, also one that came after any look at it.
        if (replace ? ::rename(src.c_str(), dst.c_str()) == 0 : detail::rename_no_replace(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str())) return true;
        if (errno != EXDEV || !(flags & MOVEFILE_COPY_ALLOWED)) {
            t_last_error = errno_to_win(errno);
            return false;
        }
    }
    // Another file system: a copy, then the source goes.
    if (!copy_whole(source, dst, replace, ERROR_ACCESS_DENIED)) return false;
    return DeleteFile(source, true);
}

bool DeleteFolder(std::string_view path) {
    std::error_code ec;
    fs::path host = to_host_path(path);
    if (!fs::is_directory(host, ec)) return false;
    return fs::remove_all(host, ec) > 0 && !ec;
}

std::optional<int64_t> FileSize(std::string_view path) {
    struct stat st{};
    fs::path host = to_host_path(path);
    if (::stat(host.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return std::nullopt;
    return static_cast<int64_t>(st.st_size);
}

std::optional<std::vector<std::string>> FolderFiles(std::string_view path) {
    std::error_code ec;
    fs::path host = to_host_path(path);
    if (!fs::is_directory(host, ec)) return std::nullopt;
    std::vector<std::string> names;
    for (fs::directory_iterator it(host, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec)) names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<std::vector<std::string>> FolderEntries(std::string_view path) {
    std::error_code ec;
    fs::path host = to_host_path(path);
    if (!fs::is_directory(host, ec)) return std::nullopt;
    std::vector<std::string> names;
    for (fs::directory_iterator it(host, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool NameTaken(std::string_view path) {
    struct stat st{};
    return ::lstat(to_host_path(path).c_str(), &st) == 0 || errno != ENOENT;
}

bool IsSymbolicLink(std::string_view path) {
    struct stat st{};
    return ::lstat(to_host_path(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::optional<FileIdentity> IdentityOf(std::string_view path) {
    struct stat st{};
    if (::lstat(to_host_path(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return FileIdentity{static_cast<int64_t>(st.st_size), static_cast<uint64_t>(st.st_dev),
                        static_cast<uint64_t>(st.st_ino)};
}

bool SetReadOnly(std::string_view path, bool read_only) {
    fs::path host = to_host_path(path);
    struct stat st{};
    if (::stat(host.c_str(), &st) != 0) return false;
    mode_t m = st.st_mode & 07777;
    m = read_only ? (m & ~static_cast<mode_t>(0222)) : (m | S_IWUSR);
    return ::chmod(host.c_str(), m) == 0;
}

// ----------------------------------------------------------- ADODB.Stream

std::optional<std::string> read_text_us_ascii(std::string_view path) {
    auto data = read_all(path);
    if (!data) return std::nullopt;
    std::string s;
    s.reserve(data->size());
    for (uint8_t b : *data) s.push_back(static_cast<char>(b & 0x7F));
    return s;
}

}  // namespace platform::files
