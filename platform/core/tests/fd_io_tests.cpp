// The whole-buffer reads and writes across a pipe, which moves at most its
// capacity at a time: every transfer is short and must be carried on.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/fd_io.h"

using namespace platform::core;

namespace {

std::vector<char> pattern(size_t n) {
    std::vector<char> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<char>(i * 131 % 251);
    return v;
}

}  // namespace

TEST(FdIoTest, ABufferLargerThanThePipeArrivesWholeBothWays) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    const std::vector<char> sent = pattern(1 << 20);
    bool wrote = false;
    size_t written = 0;
    std::thread writer([&] {
        wrote = write_fully(p[1], sent.data(), sent.size(), &written);
        ::close(p[1]);
    });
    std::vector<char> got(sent.size() + 10);
    size_t n = 0;
    // The data ends before the buffer is full: what came is read, no more.
    EXPECT_TRUE(read_fully(p[0], got.data(), got.size(), n));
    writer.join();
    EXPECT_TRUE(wrote);
    EXPECT_EQ(written, sent.size());
    ASSERT_EQ(n, sent.size());
    got.resize(n);
    EXPECT_EQ(got, sent);
    ::close(p[0]);
}

TEST(FdIoTest, ExactReadsAndSocketWritesFailWhenThePeerHasGone) {
    int s[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s), 0);
    const uint32_t value = 0x01020304;
    ASSERT_TRUE(send_fully(s[0], &value, sizeof value));
    uint32_t back = 0;
    EXPECT_TRUE(read_exactly(s[1], &back, sizeof back));
    EXPECT_EQ(back, value);
    // Two bytes, then the end: four cannot be read.
    ASSERT_TRUE(send_fully(s[0], &value, 2));
    ::close(s[0]);
    EXPECT_FALSE(read_exactly(s[1], &back, sizeof back));
    // Sending to a closed peer fails (and raises no SIGPIPE, which would end
    // the test program).
    int t[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, t), 0);
    ::close(t[1]);
    EXPECT_FALSE(send_fully(t[0], &value, sizeof value));
    EXPECT_EQ(errno, EPIPE);
    ::close(t[0]);
    ::close(s[1]);
}

TEST(FdIoTest, AFailingWriteSaysWhy) {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const char byte = 'x';
    size_t written = 99;
    EXPECT_FALSE(write_fully(fd, &byte, 1, &written));
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(written, 0u);
    ::close(fd);
}
