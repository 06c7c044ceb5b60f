// Setup step: the print spooler. Creates its store, records the default
// spool folder, puts the shipped INF files into C:\Windows\inf and into the
// `printer\` folder under the setting `common` (written as the install
// folder when it is not set), and registers the INF install command.
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/core/core.h"
#include "platform/files/files.h"
#include "platform/registry/registry.h"
#include "platform/spooler/spooler.h"
#include "platform/system/command.h"
#include "platform/winhost/winhost.h"

namespace {

namespace fs = std::filesystem;
namespace core = platform::core;
namespace reg = platform::registry;
namespace sp = platform::spooler;

constexpr const char* kSettingsKey = "SOFTWARE\\Nuvexa\\pdf";
constexpr const char* kPrintersKey = "SYSTEM\\CurrentControlSet\\Control\\Print\\Printers";

bool report(bool ok, const char* what) {
    if (!ok) std::fprintf(stderr, "winhost setup: spooler: %s\n", what);
    return ok;
}

bool write_infs(const std::string& folder) {
    std::error_code ec;
    fs::create_directories(core::to_host_path(folder), ec);
    bool ok = !ec;
    for (const char* name : {"nuvexa.inf", "oxbrine.inf"}) {
        ok = platform::files::write_all_atomic(folder + name, sp::shipped_inf(name)) && ok;
    }
    return ok;
}

bool setup_spooler() {
    bool ok = report(sp::ensure_store(), "cannot open the spooler's store");

    // The default spool folder, as the system records it.
    auto spool = reg::get(reg::Hive::LocalMachine, kPrintersKey, "DefaultSpoolDirectory");
    if (!spool || spool->text.empty()) {
        ok = report(reg::put(reg::Hive::LocalMachine, kPrintersKey, "DefaultSpoolDirectory",
                             reg::Value::sz(core::windows_directory() + "\\System32\\spool\\PRINTERS")) ==
                        reg::ERROR_SUCCESS,
                    "cannot record the default spool folder") &&
             ok;
    }
    std::error_code ec;
    fs::create_directories(core::to_host_path(sp::default_spool_directory()), ec);

    ok = report(write_infs(core::windows_directory() + "\\inf\\"), "cannot write the INF files to the inf folder") &&
         ok;

    // The installation setting `common`: kept when set.
    std::string common;
    auto value = reg::get(reg::Hive::LocalMachine, kSettingsKey, "common");
    if (value && (value->type == reg::REG_SZ || value->type == reg::REG_EXPAND_SZ) && !value->text.empty()) {
        common = value->text;
    } else {
        common = core::install_directory();
        ok = report(reg::put(reg::Hive::LocalMachine, kSettingsKey, "common", reg::Value::sz(common)) ==
                        reg::ERROR_SUCCESS,
                    "cannot write the setting common") &&
             ok;
    }
    if (common.back() != '\\') common += '\\';
    ok = report(write_infs(common + "printer\\"), "cannot write the INF files to the printer folder") && ok;

    ok = report(reg::put(reg::Hive::ClassesRoot, "inffile\\shell\\install\\command", "",
                         reg::Value::expand_sz(platform::system::kInfInstallCommand)) == reg::ERROR_SUCCESS,
                "cannot register the INF install command") &&
         ok;
    return ok;
}

}  // namespace

WINHOST_SETUP_STEP(20, "print spooler", setup_spooler);
