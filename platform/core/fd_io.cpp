#include "platform/core/fd_io.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace platform::core {

namespace {

enum class Moved { all, ended, failed };

// The one loop: moves `n` bytes at `p` by calls of `io` (the system's read
// or write, or a socket's send), each moving what it can and returning how
// much (-1 with errno on a failure); a call a signal interrupted is made
// again. A call that moves nothing ends the loop; `done` is what moved.
template <class Byte, class Io>
Moved move_all(int fd, Byte* p, size_t n, size_t& done, Io io) {
    done = 0;
    while (done < n) {
        const ssize_t k = io(fd, p + done, n - done);
        if (k < 0 && errno == EINTR) continue;
        if (k < 0) return Moved::failed;
        if (k == 0) return Moved::ended;
        done += static_cast<size_t>(k);
    }
    return Moved::all;
}

// A write that took nothing is a failure of its own.
bool all_written(Moved m) {
    if (m == Moved::ended) errno = EIO;
    return m == Moved::all;
}

ssize_t send_no_signal(int fd, const char* p, size_t n) { return ::send(fd, p, n, MSG_NOSIGNAL); }

}  // namespace

bool write_fully(int fd, const void* data, size_t n, size_t* written) {
    size_t done = 0;
    const Moved m = move_all(fd, static_cast<const char*>(data), n, done, ::write);
    if (written) *written = done;
    return all_written(m);
}

bool send_fully(int fd, const void* data, size_t n) {
    size_t done = 0;
    return all_written(move_all(fd, static_cast<const char*>(data), n, done, send_no_signal));
}

bool read_fully(int fd, void* data, size_t n, size_t& got) {
    return move_all(fd, static_cast<char*>(data), n, got, ::read) != Moved::failed;
}

bool read_exactly(int fd, void* data, size_t n) {
    size_t got = 0;
    return read_fully(fd, data, n, got) && got == n;
}

}  // namespace platform::core
