// winhost reg, as a person or a script uses it on a test's machine.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/core/core.h"
#include "platform/registry/registry.h"
#include "platform/testing/machine_test.h"

namespace reg = platform::registry;

namespace {

// Runs the built winhost as a separate program against the test's machine, then reads the hives
// back in-process to check what it wrote.
class WinhostRegTest : public platform::testing::MachineTest {
protected:
    // Closes this process's registry handles before the base class tears the machine down.
    void TearDown() override {
        reg::close_all();
        MachineTest::TearDown();
    }
    platform::testing::ProgramOutput winhost(const std::vector<std::string>& args) {
        reg::close_all();  // the program writes the hives itself
        return platform::testing::run_program(platform::testing::built_binary("winhost"), args);
    }
};

// Switches and type names match in any case. /d 0x10 is read as hexadecimal 16, and 4294967295 is
// stored as the all-ones dword dw(-1). The text a\0b is split by REG_MULTI_SZ into a and b.
TEST_F(WinhostRegTest, AddQueryAndDelete) {
    const std::string key = "HKLM\\SOFTWARE\\Nuvexa\\pdf";
    // Cases run in order against the same value v, so a case that must fail expects what the last
    // successful case stored. For example, 4294967296 and 12abc leave dw(-1), and REG_FOO leaves
    // the two strings.
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::optional<reg::Value> stored;  // the value "v" afterwards
    } cases[] = {
        {{"add", key, "/v", "v", "/d", "C:\\Program Files\\Nuvexa\\"}, 0, reg::Value::sz("C:\\Program Files\\Nuvexa\\")},
        {{"add", key, "/V", "v", "/T", "reg_dword", "/D", "0x10", "/F"}, 0, reg::Value::dw(16)},
        {{"add", key, "/v", "v", "/t", "REG_DWORD", "/d", "4294967295"}, 0, reg::Value::dw(-1)},
        {{"add", key, "/v", "v", "/t", "REG_DWORD", "/d", "4294967296"}, 1, reg::Value::dw(-1)},  // out of range
        {{"add", key, "/v", "v", "/t", "REG_DWORD", "/d", "12abc"}, 1, reg::Value::dw(-1)},
        {{"add", key, "/v", "v", "/t", "REG_BINARY", "/d", "01ff"}, 0, reg::Value::bin({1, 255})},
        {{"add", key, "/v", "v", "/t", "REG_BINARY", "/d", "0g"}, 1, reg::Value::bin({1, 255})},
        {{"add", key, "/v", "v", "/t", "REG_MULTI_SZ", "/d", "a\\0b"}, 0, reg::Value::multi_sz({"a", "b"})},
        {{"add", key, "/v", "v", "/t", "REG_FOO", "/d", "x"}, 1, reg::Value::multi_sz({"a", "b"})},
        {{"delete", key, "/v", "v", "/f"}, 0, std::nullopt},
        {{"delete", key, "/v", "v", "/f"}, 1, std::nullopt},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"reg"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto o = winhost(args);
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        EXPECT_EQ(o.exit_code, c.exit_code) << line << o.out;
        EXPECT_EQ(reg::get(reg::Hive::LocalMachine, "SOFTWARE\\Nuvexa\\pdf", "v"), c.stored) << line;
    }

    ASSERT_EQ(winhost({"reg", "add", key, "/v", "path", "/d", "C:\\x\\"}).exit_code, 0);
    // Queried in lower case, the listing prints the hive as HKLM and the rest of the path as
    // typed.
    auto o = winhost({"reg", "query", "hklm\\software\\nuvexa"});
    EXPECT_EQ(o.exit_code, 0);
    EXPECT_NE(o.out.find("HKLM\\software\\nuvexa\\pdf"), std::string::npos) << o.out;
    o = winhost({"reg", "query", key, "/s"});
    EXPECT_NE(o.out.find("    path    REG_SZ    C:\\x\\"), std::string::npos) << o.out;
    EXPECT_EQ(winhost({"reg", "query", "HKLM\\SOFTWARE\\Missing"}).exit_code, 1);
    EXPECT_EQ(winhost({"reg", "query", "HKXX\\SOFTWARE"}).exit_code, 1);
    // Deleting the parent with /f also removes the pdf subkey beneath it.
    EXPECT_EQ(winhost({"reg", "delete", "HKLM\\SOFTWARE\\Nuvexa", "/f"}).exit_code, 0);
    EXPECT_EQ(reg::open_key(reg::Hive::LocalMachine, "SOFTWARE\\Nuvexa"), reg::ERROR_FILE_NOT_FOUND);
}

TEST_F(WinhostRegTest, AReadOnlyMachineHiveRefusesChanges) {
    // With hklm_readonly set to 1, an HKLM add fails with Access is denied, while HKCU still
    // accepts the same value.
    platform::core::set_machine_setting("hklm_readonly", "1");
    auto o = winhost({"reg", "add", "HKLM\\SOFTWARE\\Nuvexa", "/v", "x", "/d", "1"});
    EXPECT_EQ(o.exit_code, 1);
    EXPECT_NE(o.out.find("Access is denied."), std::string::npos) << o.out;
    EXPECT_EQ(winhost({"reg", "add", "HKCU\\SOFTWARE\\Nuvexa", "/v", "x", "/d", "1"}).exit_code, 0);
}

}  // namespace
