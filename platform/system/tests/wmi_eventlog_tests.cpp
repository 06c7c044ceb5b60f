// Management monikers and classes, and the event log.
#include <cstdlib>
#include <ctime>

#include "platform/system/tests/system_test.h"

namespace sys = platform::system;
namespace wmi = platform::system::wmi;
namespace reg = platform::registry;
using systest::SystemTest;
namespace fs = std::filesystem;

namespace {

TEST_F(SystemTest, MonikersConnectOrFailCleanly) {
    const char* good[] = {"winmgmts:", "WinMgmts://localhost", "winmgmts:{impersonationLevel=impersonate}!\\\\.\\root\\cimv2",
                          "winmgmts:!root/default:StdRegProv", "winmgmts:\\\\.\\root\\default:StdRegProv",
                          "winmgmts:root\\cimv2:Win32_Process"};
    // Each accepted form differs in prefix case, an option block, a '!', a server part, slash
    // direction or a class after ':'.
    for (const char* m : good) EXPECT_TRUE(wmi::connect(m).has_value()) << m;
    struct Bad {
        const char* moniker;
        long error;
    } bad[] = {{"winmgmt:", wmi::MK_E_SYNTAX},
               {"winmgmts:{impersonationLevel=impersonate", wmi::MK_E_SYNTAX},
               {"winmgmts://otherhost", wmi::RPC_E_SERVER_UNAVAILABLE},
               {"winmgmts:root\\nothere", wmi::WBEM_E_INVALID_NAMESPACE},
               {"winmgmts:!root/default:Win32_Process", wmi::WBEM_E_INVALID_CLASS},
               {"winmgmts:root\\cimv2:Win32_Service.Name='x'", wmi::WBEM_E_INVALID_CLASS}};
    for (const auto& b : bad) {
        EXPECT_FALSE(wmi::connect(b.moniker).has_value()) << b.moniker;
        // Read right after the failed connect, since fail() sets the last error just before
        // returning nullopt.
        EXPECT_EQ(sys::GetLastError(), b.error) << b.moniker;
    }
    auto provider = wmi::connect("winmgmts:!root/default:StdRegProv");
    ASSERT_TRUE(provider.has_value());
    EXPECT_TRUE(provider->services().empty());  // no Win32 classes in root\default
}

TEST_F(SystemTest, ServiceNamesAreLiteralValues) {
    ASSERT_TRUE(wmi::find_service("Spooler").has_value());
    // Each must match nothing: a trailing quote, text shaped like a query condition, "%" and "_"
    // that would act as wildcards in a pattern, a trailing backslash and the empty name.
    const char* tricky[] = {"Spooler'", "spooler' or name='spooler", "%", "Spool_r", "Spooler\\", "' OR 1=1 --", ""};
    for (const char* n : tricky) EXPECT_FALSE(wmi::find_service(n).has_value()) << n;
    EXPECT_TRUE(wmi::connect("winmgmts:")->services_named("Spooler'").empty());
}

TEST_F(SystemTest, LocalDateTimeIsInWmiTextForm) {
    const char* old = std::getenv("TZ");
    std::string saved = old ? old : "";
    // A fixed rule one hour east of UTC makes the offset +60 minutes on any host; tzset makes the
    // C library reread TZ, here and again after the old value is put back.
    setenv("TZ", "CET-1", 1);
    tzset();
    fake_clock.set_now(1767225600123);  // 2026-01-01 00:00:00.123 UTC
    auto os = wmi::connect("winmgmts:")->operating_systems();
    ASSERT_EQ(os.size(), 1u);
    // Traced through cim_datetime: midnight UTC is 01:00 local, the 123 ms become ".123000", and
    // the +60-minute offset prints as "+060".
    EXPECT_EQ(os[0].LocalDateTime, "20260101010000.123000+060");
    if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
    tzset();
}

TEST_F(SystemTest, EventLogEntriesAreObservable) {
    auto h = sys::RegisterEventSource("", "logging");
    ASSERT_NE(h, 0u);
    const unsigned char raw[] = {'h', 'i', 0};
    ASSERT_TRUE(sys::ReportEvent(h, sys::EVENTLOG_INFORMATION_TYPE, 0, 0, {"20260101000000: line\twith tab"}, raw,
                                 sizeof raw));
    ASSERT_TRUE(sys::ReportEvent(h, sys::EVENTLOG_WARNING_TYPE, 2, 1, {"Trying to log something empty"}));
    // Type 3 is rejected with ERROR_INVALID_PARAMETER, and nothing is written.
    EXPECT_FALSE(sys::ReportEvent(h, 3, 0, 0, {"bad type"}));
    EXPECT_EQ(sys::GetLastError(), sys::ERROR_INVALID_PARAMETER);
    ASSERT_TRUE(sys::DeregisterEventSource(h));
    // Once the source is deregistered, its handle is refused with ERROR_INVALID_HANDLE.
    EXPECT_FALSE(sys::ReportEvent(h, sys::EVENTLOG_INFORMATION_TYPE, 0, 0, {"after"}));
    EXPECT_EQ(sys::GetLastError(), sys::ERROR_INVALID_HANDLE);
    EXPECT_EQ(sys::RegisterEventSource("", ""), 0u);

    auto log = sys::read_event_log("Application");
    // Only the two accepted reports are in the log; the refused calls added nothing. Record
    // numbers start at 1.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].record_number, 1u);
    EXPECT_EQ(log[0].source, "logging");
    EXPECT_EQ(log[0].event_type, sys::EVENTLOG_INFORMATION_TYPE);
    EXPECT_EQ(log[0].strings, std::vector<std::string>{"20260101000000: line\twith tab"});
    EXPECT_EQ(log[0].data, (std::vector<uint8_t>{'h', 'i', 0}));
    // The time is in whole seconds of the fake clock.
    EXPECT_EQ(log[0].time_generated, fake_clock.now_unix_ms() / 1000);
    EXPECT_EQ(log[1].record_number, 2u);
    // The third argument of ReportEvent is the category and the fourth the event id: the call (2,
    // 1) above gives category 2 and event id 1.
    EXPECT_EQ(log[1].event_id, 1u);
    EXPECT_EQ(log[1].category, 2u);
    // A damaged line is read as far as it goes, never thrown at the reader.
    std::ofstream(machine_folder() / "eventlog" / "application.log", std::ios::app) << "3\t0\t4\t0\t0\ts\tPC\tzz\n";
    // The appended line has "zz" where other fields sit, yet it is still counted as a third entry.
    EXPECT_EQ(sys::read_event_log("Application").size(), 3u);

    // A source recorded for the System log writes there.
    reg::create_key(reg::Hive::LocalMachine, "SYSTEM\\CurrentControlSet\\Services\\EventLog\\System\\Merrowin");
    // "." as the server name is taken as this machine.
    auto s = sys::RegisterEventSource(".", "Merrowin");
    ASSERT_TRUE(sys::ReportEvent(s, sys::EVENTLOG_ERROR_TYPE, 0, 7, {"x"}));
    sys::DeregisterEventSource(s);
    // The error report is the only entry in the System log, and its event id is the 7 passed
    // above.
    ASSERT_EQ(sys::read_event_log("System").size(), 1u);
    EXPECT_EQ(sys::read_event_log("System")[0].event_id, 7u);
}

}  // namespace
