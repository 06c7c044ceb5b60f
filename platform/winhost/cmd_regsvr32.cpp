// winhost regsvr32 [/u] <library>: registers (or unregisters) a COM library
// by calling its DllRegisterServer (DllUnregisterServer).
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/com/com.h"
#include "platform/core/core.h"
#include "platform/winhost/winhost.h"

namespace {

namespace fs = std::filesystem;
namespace com = platform::com;

// The library as the runtime takes it: a host path ("/..."), a Windows path,
// a file of the current folder, or a name in the install folder.
std::string library_path(const std::string& arg) {
    if (!arg.empty() && arg.front() == '/') return arg;
    bool windows = arg.find('\\') != std::string::npos || (arg.size() >= 2 && arg[1] == ':');
    if (windows) return arg;
    std::error_code ec;
    if (fs::is_regular_file(arg, ec)) return fs::absolute(arg, ec).string();
    return platform::core::install_directory() + arg;
}

int regsvr32(const std::vector<std::string>& args) {
    bool unregister = false;
    std::string library;
    for (const auto& a : args) {
        if (a == "/u" || a == "/U" || a == "-u") {
            unregister = true;
        } else if (library.empty()) {
            library = a;
        } else {
            library.clear();
            break;
        }
    }
    if (library.empty()) {
        std::fprintf(stderr, "usage: winhost regsvr32 [/u] <library>\n");
        return 2;
    }
    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    std::string error;
    std::string path = library_path(library);
    com::HRESULT h = unregister ? com::unregister_library(path, &error) : com::register_library(path, &error);
    if (com::FAILED(h)) {
        std::fprintf(stderr, "winhost regsvr32: %s (0x%08X)\n", error.c_str(), static_cast<unsigned>(h));
        return 1;
    }
    std::printf("%s in %s succeeded.\n", entry, library.c_str());
    return 0;
}

}  // namespace

WINHOST_COMMAND("regsvr32", "regsvr32 [/u] LIBRARY   register (/u: unregister) a COM library", regsvr32);
