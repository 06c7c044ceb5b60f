// winhost setup: provisions the machine folder for the suite.
//
// Creates the Windows folders, win.ini and the default spool folder; puts
// the programs and COM libraries built beside winhost into the install
// folder and registers each library; records the install folder as the
// setting `path`; then runs the setup steps of the other services. Existing
// settings and files of an earlier run are kept (programs and libraries are
// replaced by the current build).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/com/com.h"
#include "platform/core/core.h"
#include "platform/files/files.h"
#include "platform/registry/registry.h"
#include "platform/winhost/winhost.h"

namespace {

namespace fs = std::filesystem;
namespace core = platform::core;
namespace reg = platform::registry;

const char* const kFolders[] = {
    "C:\\Windows",          "C:\\Windows\\inf", "C:\\Windows\\Temp", "C:\\Windows\\System32",
    "C:\\Windows\\System32\\spool\\PRINTERS",
};

// win.ini as a fresh system has it.
const char kWinIni[] =
    "; for 16-bit app support\r\n"
    "[fonts]\r\n"
    "[extensions]\r\n"
    "[mci extensions]\r\n"
    "[files]\r\n"
    "[Mail]\r\n"
    "MAPI=1\r\n";

const char kSettingsKey[] = "SOFTWARE\\Nuvexa\\pdf";

bool make_folder(const std::string& windows_path) {
    std::error_code ec;
    fs::create_directories(core::to_host_path(windows_path), ec);
    if (ec) std::fprintf(stderr, "winhost setup: cannot create %s: %s\n", windows_path.c_str(), ec.message().c_str());
    return !ec;
}

// The folder of the running winhost, where the build put the suite.
fs::path build_bin_folder() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : self.parent_path();
}

// Puts one file into the install folder: a hard link when possible (the
// build's own file, holding nothing of the machine), else a copy for the
// owner alone (a copy would take the build's modes). The old file is
// removed first, so a running copy keeps its image.
bool install_file(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    if (fs::exists(to, ec) && fs::equivalent(from, to, ec)) return true;
    fs::remove(to, ec);
    fs::create_hard_link(from, to, ec);
    if (!ec) return true;
    ec.clear();
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::permissions(to, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) std::fprintf(stderr, "winhost setup: cannot install %s: %s\n", from.c_str(), ec.message().c_str());
    return !ec;
}

// The suite keeps what it creates in the machine folder to its owner, but
// leaves a folder it finds as it is: one that other accounts may enter is
// reported, once.
void report_open_machine_folder() {
    const fs::path folder = core::machine_folder();
    struct stat st{};
    if (::stat(folder.c_str(), &st) != 0 || (st.st_mode & 077) == 0) return;
    std::fprintf(stderr, "winhost setup: the machine folder %s is open to other accounts (mode %04o); "
                "the files the suite creates in it are its owner's alone, but the folder is left as it is "
                "(chmod 700 closes it)\n",
                folder.c_str(), static_cast<unsigned>(st.st_mode & 07777));
}

bool has_suffix_dll(const std::string& name) {
    if (name.size() < 4) return false;
    std::string ext = name.substr(name.size() - 4);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".dll";
}

int setup(const std::vector<std::string>& args) {
    if (!args.empty()) {
        std::fprintf(stderr, "usage: winhost setup\n");
        return 2;
    }
    bool ok = true;
    report_open_machine_folder();
    core::ensure_machine_tree();
    for (const char* f : kFolders) ok = make_folder(f) && ok;
    const std::string install = core::install_directory();
    ok = make_folder(install) && ok;

    if (!platform::files::FileExists(platform::files::win_ini_path()) &&
        !platform::files::write_all_atomic(platform::files::win_ini_path(), kWinIni)) {
        std::fprintf(stderr, "winhost setup: cannot write win.ini\n");
        ok = false;
    }

    // Programs and libraries of the build.
    std::vector<std::string> libraries;
    fs::path bin = build_bin_folder();
    fs::path target = core::to_host_path(install);
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(bin, ec), end; !ec && it != end; it.increment(ec))
        if (std::error_code fe; it->is_regular_file(fe)) files.push_back(it->path());
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
        std::string name = f.filename().string();
        if (!install_file(f, target / name)) {
            ok = false;
            continue;
        }
        if (has_suffix_dll(name)) libraries.push_back(name);
    }
    for (const auto& name : libraries) {
        std::string error;
        auto h = platform::com::register_library(install + name, &error);
        if (platform::com::FAILED(h)) {
            std::fprintf(stderr, "winhost setup: %s not registered: %s\n", name.c_str(), error.c_str());
            ok = false;
        } else {
            std::printf("registered %s%s\n", install.c_str(), name.c_str());
        }
    }

    // The install folder setting, unless an earlier run (or the user) set it.
    reg::Value v;
    if (reg::query_value(reg::Hive::LocalMachine, kSettingsKey, "path", v) != reg::ERROR_SUCCESS) {
        if (reg::put(reg::Hive::LocalMachine, kSettingsKey, "path", reg::Value::sz(install)) != reg::ERROR_SUCCESS) {
            std::fprintf(stderr, "winhost setup: cannot write HKLM\\%s\\path\n", kSettingsKey);
            ok = false;
        }
    }

    ok = winhost::run_setup_steps() && ok;
    std::printf("machine %s %s\n", core::machine_folder().c_str(), ok ? "set up" : "set up with errors");
    return ok ? 0 : 1;
}

}  // namespace

WINHOST_COMMAND("setup", "setup   provision the machine folder: folders, install folder, COM registrations, settings",
                setup);
