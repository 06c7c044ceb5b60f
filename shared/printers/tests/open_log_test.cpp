// A printer that does not open leaves a line in the debug log.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/com/com.h"
#include "platform/files/files.h"
#include "platform/registry/registry.h"
#include "printer_fixture.h"
#include "shared/common/regi.h"
#include "shared/printers/CPrinterInfo.h"

namespace printers_test {
namespace {

const std::string kInstall = "C:\\Program Files\\Nuvexa\\";

class OpenLogTest : public PrinterTest {
protected:
    // regi keeps state between calls (the first message switches its log on), so it is reset
    // before and after each test, and TearDown also closes every registry handle.
    void SetUp() override {
        PrinterTest::SetUp();
        regi::reset_state_for_tests();
    }
    void TearDown() override {
        regi::reset_state_for_tests();
        platform::registry::close_all();
        PrinterTest::TearDown();
    }
};

TEST_F(OpenLogTest, FailedOpenIsLogged) {
    // The built library is copied into the install folder and registered before the registry
    // values naming that folder and switching debugging on are written.
    std::filesystem::copy_file(platform::testing::built_binary("tessiro.dll"), host(kInstall + "tessiro.dll"));
    std::string error;
    ASSERT_EQ(platform::com::register_library(kInstall + "tessiro.dll", &error), platform::com::S_OK) << error;
    platform::registry::shell_reg_write("HKLM\\SOFTWARE\\Nuvexa\\pdf\\path", "C:\\Program Files\\Nuvexa");
    platform::registry::shell_reg_write("HKLM\\SOFTWARE\\Nuvexa\\pdf\\debug", "1");
    regi::write_log("start");  // the first message switches the log on

    CPrinterInfo info;
    info.DeviceName("Nowhere");
    // Pausing a printer that does not exist fails, and the log must hold two lines: the open at
    // access 0 and the open at access 4, each with error 1801.
    EXPECT_FALSE(info.ControlPause());

    // The log file lies in the folder written as the path value.
    const auto bytes = platform::files::read_all(kInstall + "pdf.log");
    ASSERT_TRUE(bytes);
    const std::string log(bytes->begin(), bytes->end());
    EXPECT_NE(log.find("OpenPrinter failed for printer 'Nowhere' (access 0): error 1801"), std::string::npos) << log;
    EXPECT_NE(log.find("OpenPrinter failed for printer 'Nowhere' (access 4): error 1801"), std::string::npos) << log;
}

}  // namespace
}  // namespace printers_test
