/*
 * Makes fake displays for tests, either by claiming a display number the way an X server does or
 * by making a Wayland socket in a private temporary folder, and then listening without ever
 * accepting. absent_display only checks the file system; SilentDisplay holds its sockets, lock
 * file and folder until it is destroyed, and reports success through name_ and trouble through
 * failure_.
 */
#include "platform/ui/test_displays.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace platform::ui::testing {

namespace {

std::string socket_path(int n) { return "/tmp/.X11-unix/X" + std::to_string(n); }
std::string lock_path(int n) { return "/tmp/.X" + std::to_string(n) + "-lock"; }

// symlink_status counts a dangling link as present, and the error_code overload keeps a failed
// check from throwing.
bool exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// A listening Unix socket at `path`; the abstract namespace when it starts
// with '@' (where the X library looks first on Linux).
int listen_unix(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return -1;
    std::memcpy(address.sun_path, path.data(), path.size());
    // For '@', the leading NUL marks the abstract namespace, and the length below counts only
    // path.size() bytes, so the name carries no trailing NUL.
    if (path[0] == '@') address.sun_path[0] = '\0';
    const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // Nothing ever calls accept, so the kernel completes connections up to the backlog and leaves
    // them waiting.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 || ::listen(fd, 128) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int listen_tcp(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 128) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// Starts at 987 and counts up until neither the socket nor the lock file exists; SilentDisplay
// stays below 900, so the two never pick the same number.
std::string absent_display() {
    for (int n = 987;; ++n)
        if (!exists(socket_path(n)) && !exists(lock_path(n))) return ":" + std::to_string(n);
}

SilentDisplay::SilentDisplay(Over over) {
    if (over == Over::Wayland) {
        char folder[] = "/tmp/nuvexa-wayland-XXXXXX";
        if (!::mkdtemp(folder)) {
            failure_ = std::string("no folder: ") + std::strerror(errno);
            return;
        }
        folder_ = folder;
        socket_file_ = folder_ + "/wayland-silent";
        if ((fds_[0] = listen_unix(socket_file_)) >= 0)
            name_ = socket_file_;
        else
            failure_ = std::string("no socket: ") + std::strerror(errno);
        return;
    }
    // Numbers apart from the absent displays' and from those X servers
    // pick for themselves (the lowest free).
    for (int n = 700; n < 900 && name_.empty(); ++n) {
        if (over == Over::Tcp) {
            if ((fds_[0] = listen_tcp(6000 + n)) >= 0) name_ = "127.0.0.1:" + std::to_string(n);
            continue;
        }
        // Claimed as an X server claims a display: its lock file, made
        // exclusively, holding the process id.
        const int lock = ::open(lock_path(n).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0444);
        if (lock < 0) continue;
        char pid[16];
        const int length = std::snprintf(pid, sizeof pid, "%10d\n", static_cast<int>(::getpid()));
        const bool written = ::write(lock, pid, static_cast<size_t>(length)) == length;
        ::close(lock);
        // Every failure after the lock is made removes the lock again before the next number is
        // tried.
        if (!written || exists(socket_path(n)) || (fds_[0] = listen_unix("@" + socket_path(n))) < 0) {
            ::unlink(lock_path(n).c_str());
            continue;
        }
        lock_ = lock_path(n);
        // The file too, where X servers keep it.
        if ((fds_[1] = listen_unix(socket_path(n))) >= 0) socket_file_ = socket_path(n);
        name_ = ":" + std::to_string(n);
    }
    if (name_.empty()) failure_ = std::string("no display number could be claimed: ") + std::strerror(errno);
}

SilentDisplay::~SilentDisplay() {
    for (int fd : fds_)
        if (fd >= 0) ::close(fd);
    if (!socket_file_.empty()) ::unlink(socket_file_.c_str());
    if (!lock_.empty()) ::unlink(lock_.c_str());
    // rmdir removes only an empty folder, which is why the socket file is unlinked first.
    if (!folder_.empty()) ::rmdir(folder_.c_str());
}

}  // namespace platform::ui::testing
