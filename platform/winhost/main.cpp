/*
 * Collects the commands and setup steps that other files register at startup, then dispatches to
 * them. CommandRegistrar maps a name to its usage text and function, and SetupRegistrar appends an
 * ordered step. main looks up argv[1] and hands the remaining arguments to that function. The
 * setup command calls run_setup_steps.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "platform/winhost/winhost.h"

namespace winhost {
namespace {

struct Command {
    std::string usage;
    CommandFn fn;
};
// Function-local statics, built on first use, so registrars in other files can fill them during
// static initialization in any file order.
std::map<std::string, Command>& commands() {
    static std::map<std::string, Command> c;
    return c;
}
struct Step {
    int order;
    std::string name;
    SetupFn fn;
};
std::vector<Step>& steps() {
    static std::vector<Step> s;
    return s;
}

void usage() {
    std::fprintf(stderr, "usage: winhost COMMAND [ARG ...]\n\ncommands:\n");
    for (const auto& [name, c] : commands()) std::fprintf(stderr, "  %s\n", c.usage.c_str());
}

}  // namespace

CommandRegistrar::CommandRegistrar(const char* name, const char* u, CommandFn fn) {
    // A second registration under the same name replaces the first.
    commands()[name] = Command{u, fn};
}

SetupRegistrar::SetupRegistrar(int order, const char* name, SetupFn fn) {
    steps().push_back(Step{order, name, fn});
}

bool run_setup_steps() {
    // Sorts a copy by order, then by name, so steps sharing order 20 run alphabetically. A failing
    // step is reported and the remaining steps still run.
    auto s = steps();
    std::sort(s.begin(), s.end(), [](const Step& a, const Step& b) {
        return std::tie(a.order, a.name) < std::tie(b.order, b.name);
    });
    bool ok = true;
    for (const auto& step : s) {
        if (!step.fn()) {
            std::fprintf(stderr, "winhost setup: step '%s' failed\n", step.name.c_str());
            ok = false;
        }
    }
    return ok;
}

}  // namespace winhost

int main(int argc, char** argv) {
    if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
        winhost::usage();
        return argc < 2 ? 2 : 0;
    }
    auto it = winhost::commands().find(argv[1]);
    if (it == winhost::commands().end()) {
        std::fprintf(stderr, "winhost: unknown command '%s'\n", argv[1]);
        winhost::usage();
        return 2;
    }
    std::vector<std::string> args(argv + 2, argv + argc);
    return it->second.fn(args);
}
