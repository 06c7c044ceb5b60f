// Shared fixture of the platform_system tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/core/core.h"
#include "platform/registry/registry.h"
#include "platform/system/system.h"
#include "platform/testing/machine_test.h"

namespace systest {

namespace fs = std::filesystem;

// Polls in real time: a real process is being observed.
using platform::testing::eventually;

class SystemTest : public platform::testing::MachineTest {
protected:
    void TearDown() override {
        // End whatever this test's machine still runs (never this process).
        for (const auto& p : platform::system::list_processes())
            if (p.process_id != platform::system::current_process_id())
                platform::system::terminate_process(p.process_id);
        platform::system::set_runner(nullptr);
        platform::registry::close_all();
        MachineTest::TearDown();
    }

    // Copies a program built by the project into the install folder under
    // `name` (no ".exe": the machine maps "name.exe" to it).
    std::string install(const std::string& built, const std::string& name) {
        fs::path target = host(platform::core::install_directory() + name);
        fs::copy_file(platform::testing::built_binary(built), target, fs::copy_options::overwrite_existing);
        return platform::core::install_directory() + name + ".exe";
    }

    // What the child program recorded (one item per line).
    std::vector<std::string> child_record() {
        std::vector<std::string> lines;
        std::ifstream in(machine_folder() / "child-record.txt");
        std::string line;
        while (std::getline(in, line)) lines.push_back(line);
        return lines;
    }
    bool child_recorded() { return fs::exists(machine_folder() / "child-record.txt"); }
};

}  // namespace systest
