// Fixture of the shared modules' tests: a fresh machine, a fake clock and
// module state as a new process starts with it.
#pragma once

#include <string>

#include "platform/core/core.h"
#include "platform/registry/registry.h"
#include "platform/testing/machine_test.h"
#include "shared/common/myuser.h"
#include "shared/common/regi.h"

namespace common_tests {

class CommonTest : public platform::testing::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        // A set-up machine has its machine hive; until the hive file exists
        // the registry reports the machine as read-only.
        platform::registry::open_key(platform::registry::Hive::LocalMachine, "SOFTWARE");
        regi::reset_state_for_tests();
        myuser::reset_state_for_tests();
    }
    void TearDown() override {
        regi::reset_state_for_tests();
        myuser::reset_state_for_tests();
        platform::registry::close_all();
        MachineTest::TearDown();
    }
    // Makes the machine hive read-only for this process.
    static void machine_read_only(bool on) { platform::core::set_machine_setting("hklm_readonly", on ? "1" : ""); }
    static std::string machine_value(const std::string& key_and_value) {
        return platform::registry::shell_reg_read("HKLM\\" + key_and_value).value_or("<missing>");
    }
    static std::string user_value(const std::string& key_and_value) {
        return platform::registry::shell_reg_read("HKCU\\" + key_and_value).value_or("<missing>");
    }
};

}  // namespace common_tests
