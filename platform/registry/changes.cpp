#include "platform/registry/changes.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

namespace platform::registry::detail {

// The file's layout. The counters are lock-free atomics, which work across
// processes in a shared mapping.
struct ChangeCount::Shared {
    std::atomic<uint64_t> changes;
    std::atomic<uint64_t> writing;
};
static_assert(std::atomic<uint64_t>::is_always_lock_free);

ChangeCount::ChangeCount(const std::filesystem::path& hive) {
    std::filesystem::path file = hive;
    file += "-changes";
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    writable_ = fd >= 0;
    if (fd < 0) fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return;
    }
    if (writable_ && st.st_size < static_cast<off_t>(sizeof(Shared))) {
        // New: as open to others as the hive itself. Growing the file adds
        // zeros; a process that grew it first loses nothing, since a file
        // of the full size is never cut.
        struct stat hive_st{};
        if (::stat(hive.c_str(), &hive_st) == 0) ::fchmod(fd, hive_st.st_mode & 0666);
        if (::ftruncate(fd, sizeof(Shared)) != 0) {
            ::close(fd);
            return;
        }
    } else if (st.st_size < static_cast<off_t>(sizeof(Shared))) {
        ::close(fd);
        return;
    }
    void* p = ::mmap(nullptr, sizeof(Shared), writable_ ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (p != MAP_FAILED) shared_ = static_cast<Shared*>(p);
}

ChangeCount::~ChangeCount() {
    if (shared_) ::munmap(shared_, sizeof(Shared));
}

std::optional<uint64_t> ChangeCount::stamp() const {
    // Only a process that can count its own writes trusts the count.
    if (!shared_ || !writable_) return std::nullopt;
    const uint64_t changes = shared_->changes.load();
    if (shared_->writing.load() != 0) return std::nullopt;
    return changes;
}

ChangeCount::Write::Write(ChangeCount* count) : count_(count && count->shared_ && count->writable_ ? count : nullptr) {
    if (!count_) return;
    count_->shared_->writing.fetch_add(1);
    count_->shared_->changes.fetch_add(1);
}

ChangeCount::Write::~Write() {
    if (!count_) return;
    count_->shared_->changes.fetch_add(1);
    count_->shared_->writing.fetch_sub(1);
}

}  // namespace platform::registry::detail
