// winhost: the command-line tool that lets people and tests act on the
// emulated Windows machine. Each subcommand lives in a file cmd_<name>.cpp of
// this folder and registers itself with WINHOST_COMMAND.
#pragma once

#include <string>
#include <vector>

namespace winhost {

// A subcommand: receives the arguments after its name; returns the exit code.
using CommandFn = int (*)(const std::vector<std::string>& args);

struct CommandRegistrar {
    CommandRegistrar(const char* name, const char* usage, CommandFn fn);
};

// A step of `winhost setup`, run in ascending `order` (ties by name). A step
// must keep settings an earlier run wrote. Returns false on failure.
using SetupFn = bool (*)();
struct SetupRegistrar {
    SetupRegistrar(int order, const char* name, SetupFn fn);
};

// Runs the registered setup steps (what `winhost setup` does).
bool run_setup_steps();

}  // namespace winhost

#define WINHOST_CONCAT2(a, b) a##b
#define WINHOST_CONCAT(a, b) WINHOST_CONCAT2(a, b)
#define WINHOST_COMMAND(name, usage, fn) \
    static ::winhost::CommandRegistrar WINHOST_CONCAT(winhost_cmd_, __LINE__)(name, usage, fn)
#define WINHOST_SETUP_STEP(order, name, fn) \
    static ::winhost::SetupRegistrar WINHOST_CONCAT(winhost_setup_, __LINE__)(order, name, fn)
