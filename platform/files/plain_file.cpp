/*
 * Decides whether a name stands for a plain file and opens it only then; otherwise it gives -1 or
 * false, with words naming what stands there instead. open_plain_file opens a host path at once,
 * without following a link or waiting, and then asks the descriptor. open_plain_file_at first asks
 * about the name through a folder's handle, opens only a plain file, and then asks again about
 * what was opened. Both end in not_plain, and not_a_plain_file is open_plain_file with the
 * descriptor closed at once.
 */
#include "platform/files/plain_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/core/core.h"

namespace platform::files {

namespace {

// What stands there instead of a plain file (with content, or `empty_too`
// without), in words; "" for a plain file.
std::string not_plain(const struct stat& st, bool empty_too) {
    // The kind is told before the size, so an empty folder or FIFO is named by its kind, and only
    // a regular file can come back as "is empty".
    if (S_ISLNK(st.st_mode)) return "is a symbolic link, not the PDF itself";
    if (S_ISDIR(st.st_mode)) return "is a folder, not a PDF file";
    if (S_ISFIFO(st.st_mode)) return "is a FIFO (a named pipe), not a PDF file";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "is a device, not a PDF file";
    if (S_ISSOCK(st.st_mode)) return "is a socket, not a PDF file";
    if (!S_ISREG(st.st_mode)) return "is no plain file";
    if (st.st_size == 0 && !empty_too) return "is empty";
    return "";
}

}  // namespace

int open_plain_file(const std::filesystem::path& host, std::string& why, bool empty_too) {
    why.clear();
    // O_NONBLOCK keeps a FIFO with no writer from blocking the open, and O_NOFOLLOW makes a link
    // in the last step fail instead of being followed.
    const int fd = ::open(host.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        struct stat st{};
        // A link shows as ELOOP; when the open failed for another reason, it is still found by
        // lstat of the name.
        if (error == ELOOP || (::lstat(host.c_str(), &st) == 0 && S_ISLNK(st.st_mode)))
            why = "is a symbolic link, not the PDF itself";
        else if (error == ENOENT || error == ENOTDIR)
            why = "does not exist";
        else if (error == EACCES || error == EPERM)
            why = "cannot be read (access is denied)";
        else if (error == ENXIO)
            why = "is a socket, not a PDF file";
        else
            why = "cannot be opened (" + std::string(std::strerror(error)) + ")";
        return -1;
    }
    struct stat st{};
    // The descriptor, not the name, is asked, so what was opened is what is judged; anything but a
    // plain file is closed before -1 is returned.
    why = ::fstat(fd, &st) != 0 ? "cannot be asked what it is" : not_plain(st, empty_too);
    if (!why.empty()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool open_plain_file_at(const Folder& folder, std::string_view name, File& file, std::string& why, bool empty_too) {
    file.close();
    const std::string own(name);
    struct stat st{};
    // What stands there is asked first: a FIFO or a device is never opened.
    if (::fstatat(folder.handle(), own.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        why = errno == ENOENT ? "does not exist" : "cannot be asked what it is";
        return false;
    }
    if (why = not_plain(st, empty_too); !why.empty()) return false;
    if (!file.open_at(folder, name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      OPEN_EXISTING)) {
        switch (file.last_error()) {
            case ERROR_STOPPED_ON_SYMLINK: why = "is a symbolic link, not the PDF itself"; break;
            case ERROR_FILE_NOT_FOUND:
            case ERROR_PATH_NOT_FOUND: why = "does not exist"; break;
            case ERROR_ACCESS_DENIED: why = "cannot be read (access is denied)"; break;
            case ERROR_SHARING_VIOLATION: why = "is in use"; break;
            default: why = "cannot be opened (error " + std::to_string(file.last_error()) + ")";
        }
        return false;
    }
    // What was opened is what counts: the name may stand for another file
    // by now.
    why = ::fstat(file.handle(), &st) != 0 ? "cannot be asked what it is" : not_plain(st, empty_too);
    if (!why.empty()) {
        file.close();
        return false;
    }
    return true;
}

std::string not_a_plain_file(std::string_view path, bool empty_too) {
    std::string why;
    const int fd = open_plain_file(platform::core::to_host_path(path), why, empty_too);
    if (fd >= 0) ::close(fd);
    return why;
}

}  // namespace platform::files
