/*
 * Serves qpdf's reads of a PDF from a file descriptor through one 64 KiB window of the file. read
 * and findAndSkipNextEOL move a position of their own and pull bytes through at or load, and load
 * refills the window with pread whenever a byte falls outside it. The size is taken once with
 * fstat when the reader is made and bounds every read. pread never uses or moves the descriptor's
 * offset, so readers made by reopen can read side by side.
 */
#include "platform/pdfinput/file_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace platform::pdfinput {

namespace {
constexpr size_t kWindow = 64 << 10;
}

FileInput::FileInput(std::string name, int fd) : name_(std::move(name)), fd_(fd), window_(kWindow) {
    struct stat st{};
    // When fstat fails, size_ stays 0 and every read returns nothing.
    if (::fstat(fd_, &st) == 0) size_ = static_cast<qpdf_offset_t>(st.st_size);
}

FileInput::~FileInput() {
    if (fd_ >= 0) ::close(fd_);
}

std::shared_ptr<FileInput> FileInput::reopen() const {
    // The duplicate refers to the same open file, so it reads the same bytes even if the name now
    // stands for another file.
    const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    auto copy = std::make_shared<FileInput>(name_, fd);
    copy->size_ = size_;  // the bytes this reader reads, not what was added since
    return copy;
}

void FileInput::load(qpdf_offset_t offset) {
    window_start_ = offset;
    window_length_ = 0;
    // Reads at most one window and stops at size_: with size_ 100000 and offset 70000, want is
    // 30000.
    const size_t want = static_cast<size_t>(std::min<qpdf_offset_t>(kWindow, size_ - offset));
    while (window_length_ < want) {
        const ssize_t r = ::pread(fd_, window_.data() + window_length_, want - window_length_,
                                  static_cast<off_t>(offset) + static_cast<off_t>(window_length_));
        // A read cut short by a signal is retried, and short reads loop until want bytes have
        // arrived.
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) throw std::runtime_error(name_ + ": read error: " + std::strerror(errno));
        if (r == 0) break;  // the file became shorter
        window_length_ += static_cast<size_t>(r);
    }
}

char FileInput::at(qpdf_offset_t offset) {
    if (offset < window_start_ || offset >= window_start_ + static_cast<qpdf_offset_t>(window_length_)) {
        load(offset);
        // An empty window for an offset below size_ means the file has become shorter since its
        // size was taken.
        if (window_length_ == 0) throw std::runtime_error(name_ + ": unexpected end of file");
    }
    return window_[static_cast<size_t>(offset - window_start_)];
}

size_t FileInput::read(char* buffer, size_t length) {
    last_offset = pos_;
    size_t done = 0;
    // Stops at size_, so near the end fewer than length bytes come back, and none at or past it.
    while (done < length && pos_ < size_) {
        if (pos_ < window_start_ || pos_ >= window_start_ + static_cast<qpdf_offset_t>(window_length_)) {
            load(pos_);
            if (window_length_ == 0) break;
        }
        const size_t in_window = static_cast<size_t>(pos_ - window_start_);
        const size_t n = std::min(length - done, window_length_ - in_window);
        std::memcpy(buffer + done, window_.data() + in_window, n);
        done += n;
        pos_ += static_cast<qpdf_offset_t>(n);
    }
    return done;
}

void FileInput::seek(qpdf_offset_t offset, int whence) {
    qpdf_offset_t target = offset;
    if (whence == SEEK_CUR) target = pos_ + offset;
    else if (whence == SEEK_END) target = size_ + offset;
    else if (whence != SEEK_SET) throw std::logic_error("invalid whence");
    // Targets past size_ are accepted and read then returns 0; with size_ 1000, seek(-10,
    // SEEK_END) lands at 990.
    if (target < 0) throw std::runtime_error(name_ + ": seek before the start of the file");
    pos_ = target;
}

void FileInput::unreadCh(char) {
    // Steps back one byte without writing ch back; at offset 0 the position stays put.
    if (pos_ > 0) --pos_;
}

// The offset of the next end of line at or after the current position; the
// position moves past it and any line ends that follow it (at the end of
// the file: both are the file's size).
qpdf_offset_t FileInput::findAndSkipNextEOL() {
    if (pos_ >= size_) {
        last_offset = size_;
        pos_ = size_;
        return size_;
    }
    qpdf_offset_t p = pos_;
    while (p < size_ && at(p) != '\r' && at(p) != '\n') ++p;
    if (p >= size_) {
        pos_ = size_;
        return size_;
    }
    // For "ab\r\n\ncd" read from 0, the result is 2 and the position becomes 5.
    const qpdf_offset_t result = p;
    ++p;
    while (p < size_ && (at(p) == '\r' || at(p) == '\n')) ++p;
    pos_ = p;
    return result;
}

std::shared_ptr<FileInput> open_file_input(std::string name, int fd) {
    struct stat st{};
    // A negative descriptor is refused without a close; any other rejected descriptor is closed,
    // since it was handed over.
    if (fd < 0) return nullptr;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    return std::make_shared<FileInput>(std::move(name), fd);
}

}  // namespace platform::pdfinput
