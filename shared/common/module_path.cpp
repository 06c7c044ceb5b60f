#include "shared/common/module_path.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

#include "platform/core/core.h"

namespace common_module {

namespace {
// An address inside this deliverable: the module is linked into each
// deliverable privately, so this function lives in the caller's own file.
void anchor() {}
}  // namespace

std::string own_folder() {
    namespace fs = std::filesystem;
    Dl_info info{};
    fs::path file;
    if (dladdr(reinterpret_cast<void*>(&anchor), &info) != 0 && info.dli_fname && *info.dli_fname) {
        file = info.dli_fname;
    }
    std::error_code ec;
    // The main program is reported by the name it was started with.
    if (file.empty() || !file.has_parent_path()) file = fs::read_symlink("/proc/self/exe", ec);
    if (file.empty()) return "";
    fs::path canon = fs::weakly_canonical(file, ec);
    if (ec) canon = file;
    std::string win = platform::core::to_windows_path(canon.parent_path());
    if (win.empty()) return "";
    if (win.back() != '\\') win += '\\';
    return win;
}

}  // namespace common_module
