#include "platform/files/work_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace platform::files {

namespace {

std::mutex g_hook_mutex;
std::function<void(const std::string&)> g_hook;
// Read without the lock on every write: only a test ever sets it.
std::atomic<bool> g_hooked{false};

// The host path of the folder open as `fd`.
std::string folder_path(int fd) {
    char path[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

}  // namespace

void set_work_file_hook_for_tests(std::function<void(const std::string& host_path)> hook) {
    std::lock_guard<std::mutex> lock(g_hook_mutex);
    g_hook = std::move(hook);
    g_hooked = static_cast<bool>(g_hook);
}

void work_file_made(int folder, const std::string& name) {
    if (!g_hooked) return;
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard<std::mutex> lock(g_hook_mutex);
        hook = g_hook;
    }
    if (hook) hook(folder == AT_FDCWD ? name : folder_path(folder) + "/" + name);
}

}  // namespace platform::files
