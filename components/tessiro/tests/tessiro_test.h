// Fixture of the logging library's tests: a fresh machine with tessiro.dll
// in its install folder, registered as on an installed machine.
#pragma once

#include <filesystem>
#include <string>

#include "platform/com/com.h"
#include "platform/core/core.h"
#include "platform/files/files.h"
#include "platform/registry/registry.h"
#include "platform/testing/machine_test.h"
#include "shared/common/myuser.h"
#include "shared/common/regi.h"

namespace tessiro_tests {

namespace com = platform::com;
namespace files = platform::files;

inline const std::string kInstall = "C:\\Program Files\\Nuvexa\\";

class TessiroTest : public platform::testing::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        regi::reset_state_for_tests();
        myuser::reset_state_for_tests();
        // A library file of its own per machine: the process loads a fresh
        // copy, with fresh module state.
        std::filesystem::copy_file(platform::testing::built_binary("tessiro.dll"),
                                   host(kInstall + "tessiro.dll"));
    }
    void TearDown() override {
        regi::reset_state_for_tests();
        myuser::reset_state_for_tests();
        platform::registry::close_all();
        MachineTest::TearDown();
    }
    void install() {
        std::string error;
        ASSERT_EQ(com::register_library(kInstall + "tessiro.dll", &error), com::S_OK) << error;
    }
    com::ObjectRef create() {
        com::HRESULT hr = 0;
        auto o = com::create_object("logging.logme", &hr);
        EXPECT_TRUE(o) << com::error_text(hr);
        return o;
    }
    static std::string content(const std::string& path) {
        auto b = files::read_all(path);
        return b ? std::string(b->begin(), b->end()) : "<missing>";
    }
};

}  // namespace tessiro_tests
