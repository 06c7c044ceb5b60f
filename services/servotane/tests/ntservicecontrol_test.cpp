// servotane's service procedures against the real service control manager
// and the real print service.
#include "services/servotane/ntservicecontrol.h"
#include "services/servotane/tests/servotane_test.h"

namespace {

namespace sys = platform::system;
namespace core = platform::core;
using servotane_test::ServotaneTest;
using systest::eventually;
namespace ctl = NTServiceControl;

// The ImagePath expected when the path setting names C:\Program Files\Nuvexa: merrowin.exe there,
// quoted, then /service; the first test gets it from the fixture's path setting.
const std::string kImagePath = "\"C:\\Program Files\\Nuvexa\\merrowin.exe\" /service";

// install_service rewrites the account in place. A bare name gets the user_domain setting as its
// domain, or "." when no_logon_domain is set, while a qualified name or LocalSystem stays as
// given. Each case installs, checks and uninstalls, so the next one starts with no service.
TEST_F(ServotaneTest, InstallGivesABareUserTheLogonDomainOrTheLocalMachine) {
    struct Case {
        std::string account;
        bool has_domain;
        std::string installed;
    } cases[] = {
        {"bob", true, "CORP\\bob"},
        {"bob", false, ".\\bob"},
        {"CORP\\bob", false, "CORP\\bob"},
        {"LocalSystem", true, "LocalSystem"},
    };
    core::set_machine_setting("user_domain", "CORP");
    for (const auto& c : cases) {
        // An empty no_logon_domain leaves the logon domain in use; "1" turns it off.
        core::set_machine_setting("no_logon_domain", c.has_domain ? "" : "1");
        std::string account = c.account;
        ASSERT_EQ(ctl::install_service(account, "secret", ""), 0) << c.account;
        EXPECT_EQ(account, c.installed);
        std::string read;
        ASSERT_EQ(ctl::read_service_account(read), 0);
        EXPECT_EQ(read, c.installed);
        // A fresh install is registered but not started.
        EXPECT_EQ(ctl::query_service_state(), sys::SERVICE_STOPPED);
        EXPECT_EQ(service_value("ImagePath")->text, kImagePath);
        EXPECT_EQ(ctl::uninstall_service(), 0);
        // query_service_state gives 0 once no service exists.
        EXPECT_EQ(ctl::query_service_state(), 0u);
    }
}

// The image path uses the path setting's folder, with or without a trailing backslash. An empty
// path or a bare drive falls back to the folder given as the third argument. A path holding a
// quote or '*' is refused with ERROR_INVALID_PARAMETER before anything is registered.
TEST_F(ServotaneTest, ServiceProgramIsMerrowinInThePathFolderElseInServotanesOwn) {
    struct Case {
        std::string path;
        long result;
        std::string image_path;
    } cases[] = {
        {"C:\\Program Files\\Nuvexa\\", 0, kImagePath},
        {"C:\\Program Files\\Nuvexa", 0, kImagePath},
        {"", 0, "\"C:\\Tools\\merrowin.exe\" /service"},
        {"C:", 0, "\"C:\\Tools\\merrowin.exe\" /service"},
        {"C:\\x\" & \"C:\\evil", sys::ERROR_INVALID_PARAMETER, ""},
        {"C:\\a*b\\", sys::ERROR_INVALID_PARAMETER, ""},
    };
    for (const auto& c : cases) {
        set_path(c.path);
        std::string account = "LocalSystem";
        // Third argument: the folder used when the path setting gives none.
        EXPECT_EQ(ctl::install_service(account, "", "C:\\Tools\\"), c.result) << c.path;
        if (c.result == 0) {
            EXPECT_EQ(service_value("ImagePath")->text, c.image_path) << c.path;
            EXPECT_EQ(ctl::uninstall_service(), 0);
        } else {
            EXPECT_FALSE(service_value("ImagePath").has_value());
        }
        std::string read;
        // The service was either uninstalled or never made, so no account can be read.
        EXPECT_NE(ctl::read_service_account(read), 0);
    }
}

// write_install_options takes install_service's result. After a success it sets Type and Start
// from the desktop and automatic flags (272 or 16, 2 or 3 in this table). The interactive setting
// is written in every case.
TEST_F(ServotaneTest, InstallOptionsRecordTypeAndStartOnlyForACreatedService) {
    struct Case {
        bool desktop, automatic;
        int32_t type, start, interactive;
    } cases[] = {
        {true, true, 272, 2, 1},
        {false, false, 16, 3, 0},
        {true, false, 272, 3, 1},
        {false, true, 16, 2, 0},
    };
    for (const auto& c : cases) {
        std::string account = "LocalSystem";
        const long result = ctl::install_service(account, "", "");
        ASSERT_EQ(result, 0);
        ctl::write_install_options(c.desktop, c.automatic, result);
        EXPECT_EQ(service_value("Type")->dword, c.type);
        EXPECT_EQ(service_value("Start")->dword, c.start);
        EXPECT_EQ(setting("interactive"), std::to_string(c.interactive));
        EXPECT_EQ(ctl::uninstall_service(), 0);
    }

    // Another service already shows the name "Merrowin": the install fails,
    // and no value may make a service of the empty key.
    sys::SC_HANDLE m = sys::OpenSCManager("", "", sys::SC_MANAGER_ALL_ACCESS);
    // Only the display name clashes; this service's own name is Other.
    sys::SC_HANDLE other = sys::CreateService(m, "Other", "Merrowin", sys::SERVICE_ALL_ACCESS,
                                              sys::SERVICE_WIN32_OWN_PROCESS, sys::SERVICE_DEMAND_START,
                                              sys::SERVICE_ERROR_NORMAL, "other.exe");
    ASSERT_NE(other, 0u);
    std::string account = "LocalSystem";
    const long result = ctl::install_service(account, "", "");
    EXPECT_EQ(result, sys::ERROR_DUPLICATE_SERVICE_NAME);
    ctl::write_install_options(true, true, result);
    EXPECT_FALSE(service_value("Type").has_value());
    EXPECT_FALSE(service_value("Start").has_value());
    // The interactive setting is written even though the install failed.
    EXPECT_EQ(setting("interactive"), "1");
    std::string read;
    EXPECT_EQ(ctl::read_service_account(read), sys::ERROR_SERVICE_DOES_NOT_EXIST);
    // The failed attempt left nothing behind, so a second one fails the same way.
    EXPECT_EQ(ctl::install_service(account, "", ""), sys::ERROR_DUPLICATE_SERVICE_NAME);
    sys::CloseServiceHandle(other);
    sys::CloseServiceHandle(m);
}

// Start and stop take effect asynchronously, so states are polled with eventually. Repeating
// either call gives the matching error.
TEST_F(ServotaneTest, StartsStopsAndUninstallsTheRealService) {
    EXPECT_EQ(ctl::service_start(), sys::ERROR_SERVICE_DOES_NOT_EXIST);
    std::string account = "LocalSystem";
    ASSERT_EQ(ctl::install_service(account, "", ""), 0);
    ASSERT_EQ(ctl::service_start(), 0);
    ASSERT_TRUE(eventually([] { return ctl::query_service_state() == sys::SERVICE_RUNNING; }));
    EXPECT_EQ(ctl::service_start(), sys::ERROR_SERVICE_ALREADY_RUNNING);
    ASSERT_EQ(ctl::service_stop(), 0);
    ASSERT_TRUE(eventually([] { return ctl::query_service_state() == sys::SERVICE_STOPPED; }));
    EXPECT_EQ(ctl::service_stop(), sys::ERROR_SERVICE_NOT_ACTIVE);

    // Uninstalling a running service stops it first; it goes once stopped.
    ASSERT_EQ(ctl::service_start(), 0);
    ASSERT_TRUE(eventually([] { return ctl::query_service_state() == sys::SERVICE_RUNNING; }));
    EXPECT_EQ(ctl::uninstall_service(), 0);
    // The service record stays until the stop completes, hence the poll.
    EXPECT_TRUE(eventually([] { return !sys::query_service("Merrowin").has_value(); }));
    EXPECT_EQ(ctl::query_service_state(), 0u);
}

}  // namespace
