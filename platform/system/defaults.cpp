// What the machine provides before anything is installed.
#include "platform/registry/registry.h"
#include "platform/system/system.h"

namespace platform::system {

bool ensure_system_defaults() {
    namespace reg = platform::registry;
    reg::open_key(reg::Hive::LocalMachine, "SYSTEM");  // creates a fresh machine's hive
    if (reg::machine_hive_read_only()) return false;
    ensure_builtin_services();
    const char* key = "inffile\\shell\\install\\command";
    if (!reg::get(reg::Hive::ClassesRoot, key, ""))
        if (reg::put(reg::Hive::ClassesRoot, key, "", reg::Value::expand_sz(kInfInstallCommand)) != reg::ERROR_SUCCESS)
            return false;
    return true;
}

}  // namespace platform::system
