#include "platform/files/plain_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/core/core.h"

namespace platform::files {

int open_plain_file(const std::filesystem::path& host, std::string& why, bool empty_too) {
    why.clear();
    const int fd = ::open(host.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        struct stat st{};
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
    if (::fstat(fd, &st) != 0) why = "cannot be asked what it is";
    else if (S_ISDIR(st.st_mode)) why = "is a folder, not a PDF file";
    else if (S_ISFIFO(st.st_mode)) why = "is a FIFO (a named pipe), not a PDF file";
    else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) why = "is a device, not a PDF file";
    else if (S_ISSOCK(st.st_mode)) why = "is a socket, not a PDF file";
    else if (!S_ISREG(st.st_mode)) why = "is no plain file";
    else if (st.st_size == 0 && !empty_too) why = "is empty";
    if (!why.empty()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string not_a_plain_file(std::string_view path, bool empty_too) {
    std::string why;
    const int fd = open_plain_file(platform::core::to_host_path(path), why, empty_too);
    if (fd >= 0) ::close(fd);
    return why;
}

}  // namespace platform::files
