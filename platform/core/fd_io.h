// Whole-buffer reads and writes on a file descriptor, for the layer's
// files, pipes and sockets: one loop that goes on after a short transfer
// and makes a call a signal interrupted again.
#pragma once

#include <cstddef>

namespace platform::core {

// Writes all `n` bytes. False when a write fails (errno says why; EIO when
// a write takes nothing); `written`, when given, is what was written.
bool write_fully(int fd, const void* data, size_t n, size_t* written = nullptr);

// The same on a socket, sent with MSG_NOSIGNAL: a peer that has gone fails
// the write instead of raising SIGPIPE.
bool send_fully(int fd, const void* data, size_t n);

// Reads until `n` bytes are in or the data ends; `got` is what was read.
// False when a read fails (errno says why).
bool read_fully(int fd, void* data, size_t n, size_t& got);

// Reads exactly `n` bytes: false when a read fails or the data ends first.
bool read_exactly(int fd, void* data, size_t n);

}  // namespace platform::core
