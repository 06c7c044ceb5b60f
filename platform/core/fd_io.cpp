#include "platform/core/fd_io.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace platform::core {

namespace {

enum class Moved { all, ended, failed };

// Moves `n` bytes by calls of `step(at, k)`, each moving up to k bytes from
// offset `at` and returning how many it moved (-1 with errno on a failure).
// A step that moves nothing ends the loop; `done` is what moved.
template <class Step>
Moved move_all(size_t n, size_t& done, Step&& step) {
    done = 0;
    while (done < n) {
        const ssize_t k = step(done, n - done);
        if (k < 0 && errno == EINTR) continue;
        if (k < 0) return Moved::failed;
        if (k == 0) return Moved::ended;
        done += static_cast<size_t>(k);
    }
    return Moved::all;
}

// A write that took nothing is a failure of its own.
bool written(Moved m) {
    if (m == Moved::ended) errno = EIO;
    return m == Moved::all;
}

}  // namespace

bool write_fully(int fd, const void* data, size_t n, size_t* written_out) {
    const char* p = static_cast<const char*>(data);
    size_t done = 0;
    const Moved m = move_all(n, done, [&](size_t at, size_t k) { return ::write(fd, p + at, k); });
    if (written_out) *written_out = done;
    return written(m);
}

bool send_fully(int fd, const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    size_t done = 0;
    return written(move_all(n, done, [&](size_t at, size_t k) { return ::send(fd, p + at, k, MSG_NOSIGNAL); }));
}

bool read_fully(int fd, void* data, size_t n, size_t& got) {
    char* p = static_cast<char*>(data);
    return move_all(n, got, [&](size_t at, size_t k) { return ::read(fd, p + at, k); }) != Moved::failed;
}

bool read_exactly(int fd, void* data, size_t n) {
    size_t got = 0;
    return read_fully(fd, data, n, got) && got == n;
}

}  // namespace platform::core
