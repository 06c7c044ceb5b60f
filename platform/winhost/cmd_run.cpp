// winhost run "COMMAND LINE" [--wait] [--style N]: runs a command line the
// way WScript.Shell Run does (window style 1 unless given). Exit code: the
// program's when waiting, else 0; 1 when nothing could be started.
//
// Also the setup step that records what the machine itself provides (the
// built-in services and the INF install command).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/system/system.h"
#include "platform/winhost/winhost.h"

namespace {

namespace sys = platform::system;

const char kUsage[] = "run \"COMMAND LINE\" [--wait] [--style N]   run a command line as WScript.Shell Run does";

int run(const std::vector<std::string>& args) {
    std::string line;
    bool wait = false;
    int style = sys::SW_SHOWNORMAL;
    bool have_line = false;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--wait") {
            wait = true;
        } else if (args[i] == "--style" && i + 1 < args.size()) {
            char* end = nullptr;
            long v = std::strtol(args[++i].c_str(), &end, 10);
            if (!end || *end || v < 0 || v > 11) {
                std::fprintf(stderr, "winhost run: bad window style '%s'\n", args[i].c_str());
                return 2;
            }
            style = static_cast<int>(v);
        } else if (!have_line) {
            line = args[i];
            have_line = true;
        } else {
            std::fprintf(stderr, "usage: winhost %s\n", kUsage);
            return 2;
        }
    }
    if (!have_line) {
        std::fprintf(stderr, "usage: winhost %s\n", kUsage);
        return 2;
    }
    auto r = sys::shell_run(line, style, wait);
    if (!r.ok()) {
        std::fprintf(stderr, "winhost run: cannot run the command (error %ld)\n", r.error);
        return 1;
    }
    return wait ? r.exit_code : 0;
}

bool setup_system() { return sys::ensure_system_defaults(); }

}  // namespace

WINHOST_COMMAND("run", kUsage, run);
WINHOST_SETUP_STEP(20, "system defaults", setup_system);
