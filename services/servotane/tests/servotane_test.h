// Shared fixture of servotane's tests: a fresh machine with merrowin and a
// stand-in creator installed, the setting `path` naming the install folder.
#pragma once

#include <string>

#include "platform/registry/registry.h"
#include "platform/system/tests/system_test.h"
#include "shared/common/regi.h"

namespace servotane_test {

inline const std::string kServiceKey = "SYSTEM\\CurrentControlSet\\Services\\Merrowin";

class ServotaneTest : public systest::SystemTest {
protected:
    void SetUp() override {
        SystemTest::SetUp();
        regi::reset_state_for_tests();
        install("merrowin", "merrowin");
        install("merrowin_stand_in_creator", "creator");
        set_path(platform::core::install_directory());
    }
    void TearDown() override {
        SystemTest::TearDown();
        regi::reset_state_for_tests();
    }
    static void set_path(const std::string& path) {
        regi::reg_write_string("HKLM\\SOFTWARE\\Nuvexa\\pdf\\path", path);
    }
    // A value of the service's key; nullopt when absent.
    static std::optional<platform::registry::Value> service_value(const std::string& name) {
        return platform::registry::get(platform::registry::Hive::LocalMachine, kServiceKey, name);
    }
    static std::string setting(const std::string& name) {
        return regi::reg_read("HKLM\\SOFTWARE\\Nuvexa\\pdf\\" + name);
    }
};

}  // namespace servotane_test
