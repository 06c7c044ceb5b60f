#include "platform/core/file_stamp.h"

#include <sys/stat.h>
#include <sys/vfs.h>

#include <ctime>
#include <map>
#include <mutex>

namespace platform::core {

namespace {

constexpr int64_t kNs = 1000000000;
// More than any file system's clock step (FAT's two seconds included).
constexpr int64_t kSettledAfterNs = 3 * kNs;
// More than the clock step of the file systems that keep times to the
// nanosecond: they take them from the kernel's coarse clock, which moves
// at least a hundred times a second.
constexpr int64_t kFineSettledAfterNs = kNs / 10;

int64_t ns(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * kNs + t.tv_nsec; }

// How long after its last change a file of this file system is settled.
int64_t settle_time(const std::filesystem::path& host_path, dev_t device) {
    static std::mutex m;
    static std::map<dev_t, int64_t> known;
    std::lock_guard<std::mutex> l(m);
    if (auto it = known.find(device); it != known.end()) return it->second;
    int64_t t = kSettledAfterNs;
    struct statfs fs{};
    if (::statfs(host_path.c_str(), &fs) == 0) {
        switch (static_cast<unsigned long>(fs.f_type)) {
            case 0xEF53:      // ext2, ext3, ext4
            case 0x58465342:  // xfs
            case 0x9123683E:  // btrfs
            case 0x01021994:  // tmpfs
            case 0x794C7630:  // overlay
            case 0x2FC12FC1:  // zfs
            case 0xF2F52010:  // f2fs
                t = kFineSettledAfterNs;
                break;
            default:
                break;
        }
    }
    known.emplace(device, t);
    return t;
}

}  // namespace

std::optional<FileStamp> FileStamp::of(const std::filesystem::path& host_path) {
    struct stat st{};
    if (::stat(host_path.c_str(), &st) != 0) return std::nullopt;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    FileStamp s;
    s.device = st.st_dev;
    s.inode = st.st_ino;
    s.size = static_cast<int64_t>(st.st_size);
    s.modified_ns = ns(st.st_mtim);
    s.changed_ns = ns(st.st_ctim);
    s.taken_ns = ns(now);
    s.settle_ns = settle_time(host_path, st.st_dev);
    return s;
}

bool FileStamp::same_file_state(const FileStamp& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified_ns == other.modified_ns && changed_ns == other.changed_ns;
}

bool FileStamp::settled() const {
    const int64_t last_change = modified_ns > changed_ns ? modified_ns : changed_ns;
    return taken_ns - last_change > settle_ns;
}

}  // namespace platform::core
