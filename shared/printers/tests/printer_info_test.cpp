/*
 * Exercises CPrinterInfo, which finds a printer by name, reads its spooler record and keeps it as
 * a snapshot until Refresh or a successful command reads it again. Tests build printers with the
 * fixture, force exact status words through set_status, and replace the GetPrinter entry to act
 * out failing reads. Other cases cover queue commands, the display name of network printers, the
 * to-file test on ports, setting the default printer on each platform version the class tells
 * apart, and the properties dialog hook. Broadcasts are checked both as recorded by
 * printer_broadcast and as received by open forms.
 */
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "platform/core/core.h"
#include "platform/files/files.h"
#include "platform/ui/form.h"
#include "printer_fixture.h"
#include "shared/printers/CPrinterInfo.h"
#include "shared/printers/printer_broadcast.h"
#include "shared/printers/spooler_calls.h"

namespace printers_test {
namespace {

using PrinterInfoTest = PrinterTest;

// Gives the printer exactly this status word, as its device and queue would.
bool set_status(const std::string& printer, uint32_t status) {
    // Needs administer access. Resumes the queue that add_printer paused, then sets the word; the
    // && skips the status when the resume fails, and any failure returns false.
    sp::PrinterDefaults d;
    d.DesiredAccess = sp::PRINTER_ACCESS_ADMINISTER;
    sp::PrinterHandle h = 0;
    if (!sp::OpenPrinter(printer, &h, &d)) return false;
    const bool ok = sp::SetPrinter(h, 0, nullptr, sp::PRINTER_CONTROL_RESUME) &&
                    sp::SetPrinter(h, 0, nullptr, sp::PRINTER_CONTROL_SET_STATUS, status);
    sp::ClosePrinter(h);
    return ok;
}

TEST_F(PrinterInfoTest, ReadsTheRecordOfALocalPrinter) {
    add_printer("Office", "LPT2:");
    CPrinterInfo info;
    EXPECT_EQ(info.DeviceName(), "");
    EXPECT_EQ(info.DriverName(), "");
    // The lower-case name still finds the printer: printername then gives the spooler's "Office",
    // while DisplayName keeps the text given.
    info.DeviceName("office");  // names are found without regard to case

    EXPECT_EQ(info.DriverName(), kDriver);
    EXPECT_EQ(info.printername(), "Office");
    EXPECT_EQ(info.PortName(), "LPT2:");
    EXPECT_EQ(info.datatype(), sp::kDatatypeEmf);
    EXPECT_EQ(info.PrintProcessor(), sp::kPrintProcessor);
    EXPECT_TRUE(info.IsLocal());
    EXPECT_FALSE(info.IsNetwork());
    EXPECT_FALSE(info.IsShared());
    EXPECT_FALSE(info.IsToFile());
    EXPECT_EQ(info.DisplayName(), "office");
    EXPECT_EQ(info.GetPrinterError(), 0u);
    // Paused because add_printer pauses every queue it creates.
    EXPECT_TRUE(info.IsPaused());
    EXPECT_EQ(info.StatusText(), "Paused");
    // The printer's default device mode: A4.
    EXPECT_EQ(info.DevMode()->PaperSize(), 9);

    // A refresh gives a new device mode; the job list object stays.
    const auto devmode = info.DevMode();
    // Refresh replaces the device-mode object while a pointer kept from before still holds its
    // values; the job list object is kept and reused.
    const auto jobs = info.Jobs();
    EXPECT_EQ(jobs->DeviceName(), "office");
    info.Refresh();
    EXPECT_NE(info.DevMode(), devmode);
    EXPECT_EQ(devmode->PaperSize(), 9);
    EXPECT_EQ(info.Jobs(), jobs);
}

TEST_F(PrinterInfoTest, StatusTextOfEachStatusValue) {
    add_printer("P");
    CPrinterInfo info;
    info.DeviceName("P");
    struct Case {
        uint32_t status;
        const char* text;
    };
    const Case cases[] = {
        {0x0, "Ready"},
        {0x1, "Paused"},
        {0x2, "Error"},
        {0x4, "Deleting..."},
        {0x8, "Paper Jam"},
        {0x10, "Paper Out"},
        {0x20, "Manual Feed Required"},
        {0x40, "Paper Problem"},
        {0x80, "Offline"},
        {0x100, "Downloading Job"},
        {0x200, "Busy"},
        {0x400, "Printing"},
        {0x800, "Output Bill Full"},
        {0x1000, "Not Available"},
        {0x2000, "Waiting"},
        {0x4000, "Processing Job"},
        {0x8000, "Initializing"},
        {0x10000, "Warming Up"},
        {0x20000, "Toner Low"},
        {0x40000, "Toner Out"},
        {0x80000, "Page too Complex"},
        {0x100000, "User Intervention Required"},
        {0x200000, "Out of Memory"},
        {0x400000, "Door Open"},
        {0x800000, "Unable to connect"},
        {0x1000000, "Power Save Mode"},
        // Combinations and unknown bits: the value in upper-case hex.
        {0x81, "81"},
        {0x3, "3"},
        {0x2000000, "2000000"},
        {0xABC00, "ABC00"},
    };
    // set_status changes only the spooler, so each case needs Refresh before the snapshot shows
    // it. A single known bit gives its fixed text; a combination or unknown bit gives the word in
    // hex, so 0x81 becomes "81". IsPaused follows bit 0 alone, combined or not.
    for (const Case& c : cases) {
        ASSERT_TRUE(set_status("P", c.status)) << c.status;
        info.Refresh();
        EXPECT_EQ(info.Status(), c.status);
        EXPECT_EQ(info.StatusText(), c.text) << std::hex << c.status;
        EXPECT_EQ(info.IsPaused(), (c.status & 1) != 0);
    }
}


TEST_F(PrinterInfoTest, ReadErrorsAndTheirTexts) {
    add_printer("P");
    // The first read reports another error than "buffer too small".
    uint32_t error = sp::ERROR_ACCESS_DENIED;
    // Every call fails with the current value of error, captured by reference, so changing it
    // takes effect at the next Refresh.
    printers_detail::spooler_calls().GetPrinter = [&error](sp::PrinterHandle, uint32_t, sp::PrinterInfo2*, uint32_t,
                                                           uint32_t*) {
        sp::SetLastError(error);
        return false;
    };
    CPrinterInfo info;
    info.DeviceName("P");
    // A failing first call is kept as the printer error, and no record is read.
    EXPECT_EQ(info.GetPrinterError(), sp::ERROR_ACCESS_DENIED);
    EXPECT_EQ(info.DriverName(), "");
    std::string message;
    ASSERT_GT(sp::FormatMessage(sp::ERROR_ACCESS_DENIED, message), 2u);
    // StatusText is the system message without its last two characters, the line end, so it holds
    // no newline.
    EXPECT_EQ(info.StatusText(), message.substr(0, message.size() - 2));
    EXPECT_EQ(info.StatusText().find('\n'), std::string::npos);

    // A code with no system text gets the class's own wording.
    error = 4242;  // no system text
    info.Refresh();
    EXPECT_EQ(info.StatusText(), "Error (4242) not defined.");

    // A printer that does not open leaves the earlier error in place.
    printers_detail::reset_spooler_calls();
    // After the reset the open goes to the spooler itself and fails, so no read runs and the
    // earlier error and its text remain.
    info.DeviceName("No such printer");
    EXPECT_EQ(info.GetPrinterError(), 4242u);
    EXPECT_EQ(info.StatusText(), "Error (4242) not defined.");

    // The second call failing: no record, and no error recorded.
    printers_detail::spooler_calls().GetPrinter = [](sp::PrinterHandle h, uint32_t level, sp::PrinterInfo2* p,
                                                     uint32_t cb, uint32_t* needed) {
        // The sizing call (cb 0) goes to the spooler and only the fill fails, so the first call
        // ends normally with error 0, no record arrives, and StatusText falls back to "Ready".
        if (cb == 0) return sp::GetPrinter(h, level, p, cb, needed);
        sp::SetLastError(sp::ERROR_NOT_ENOUGH_MEMORY);
        return false;
    };
    info.DeviceName("P");
    EXPECT_EQ(info.GetPrinterError(), 0u);
    EXPECT_EQ(info.DriverName(), "");
    EXPECT_EQ(info.StatusText(), "Ready");
}

TEST_F(PrinterInfoTest, PrinterThatDoesNotExist) {
    CPrinterInfo info;
    // No printer has this name: fields are empty or zero, StatusText reads "Ready", DisplayName
    // echoes the name, and every command returns false.
    info.DeviceName("Nowhere");
    EXPECT_EQ(info.DriverName(), "");
    EXPECT_EQ(info.datatype(), "");
    EXPECT_EQ(info.Status(), 0u);
    EXPECT_EQ(info.StatusText(), "Ready");
    EXPECT_EQ(info.DisplayName(), "Nowhere");
    EXPECT_FALSE(info.CanAdminister());
    EXPECT_FALSE(info.ControlPause());
    EXPECT_FALSE(info.ControlResume());
    EXPECT_FALSE(info.ControlPurge());
    EXPECT_FALSE(info.ControlOffline());
    EXPECT_EQ(info.Jobs()->Count(), 0u);
    info.ShowPropertiesDialog(0);  // shows nothing, does not fail
}

TEST_F(PrinterInfoTest, QueueControlActsAndRefreshes) {
    add_printer("P");
    submit("P", "one");
    submit("P", "two");
    CPrinterInfo info;
    info.DeviceName("P");
    EXPECT_TRUE(info.CanAdminister());
    ASSERT_EQ(info.Jobs()->Count(), 2u);

    // Offline on a paused queue sets bits 0x1 and 0x80, giving 0x81; no single text fits, so
    // StatusText shows "81".
    EXPECT_TRUE(info.ControlOffline());
    EXPECT_EQ(info.StatusText(), "81");  // paused and offline
    // Resume clears only the paused bit, so the printer stays offline and keeps both jobs.
    EXPECT_TRUE(info.ControlResume());
    EXPECT_FALSE(info.IsPaused());
    EXPECT_EQ(info.Status(), sp::PRINTER_STATUS_OFFLINE);
    EXPECT_EQ(info.StatusText(), "Offline");
    EXPECT_EQ(info.Jobs()->NewEnum().size(), 2u);  // an offline printer holds its jobs
    EXPECT_TRUE(info.ControlPause());
    EXPECT_TRUE(info.IsPaused());

    // Purge empties both the object's list and the spooler's queue.
    EXPECT_TRUE(info.ControlPurge());
    EXPECT_TRUE(info.Jobs()->NewEnum().empty());
    EXPECT_TRUE(sp::printer_jobs("P").empty());
}

TEST_F(PrinterInfoTest, RefusedControlDoesNotRefresh) {
    add_printer("P");
    CPrinterInfo info;
    info.DeviceName("P");
    ASSERT_TRUE(info.IsPaused());
    // The printer is resumed behind the object's back, then the machine
    // becomes one this user may not administer.
    ASSERT_TRUE(set_status("P", 0));
    // From here on the user may not administer the printer, which the next check confirms.
    platform::core::set_machine_setting("hklm_readonly", "1");

    EXPECT_FALSE(info.CanAdminister());
    // Refused commands return false and skip the refresh, so the snapshot keeps showing a pause
    // the queue no longer has until the explicit Refresh.
    EXPECT_FALSE(info.ControlPause());
    EXPECT_TRUE(info.IsPaused());  // the old snapshot: no refresh ran
    EXPECT_FALSE(info.ControlOffline());
    EXPECT_EQ(info.Status(), sp::PRINTER_STATUS_PAUSED);
    info.Refresh();
    EXPECT_FALSE(info.IsPaused());
}

TEST_F(PrinterInfoTest, DisplayNameOfNetworkAndLocalPrinters) {
    add_printer("Local");
    ASSERT_TRUE(sp::AddPrinterConnection("\\\\SRV7\\Laser Jet"));
    CPrinterInfo net;
    net.DeviceName("\\\\SRV7\\Laser Jet");
    EXPECT_TRUE(net.IsNetwork());
    // ServerName keeps the leading backslashes; DisplayName drops them and puts the share name
    // before "on" and the server.
    EXPECT_EQ(net.ServerName(), "\\\\SRV7");
    EXPECT_EQ(net.DisplayName(), "Laser Jet on SRV7");

    CPrinterInfo local;
    local.DeviceName("Local");
    EXPECT_EQ(local.DisplayName(), "Local");
}

TEST_F(PrinterInfoTest, IsToFileComparesTheCase) {
    // The two extra ports are added before printers use them; FILE: and LPT1: are used without
    // adding.
    ASSERT_EQ(sp::add_port("PDF-FILE:"), sp::ERROR_SUCCESS);
    ASSERT_EQ(sp::add_port("pdf_file:"), sp::ERROR_SUCCESS);
    struct Case {
        const char* printer;
        const char* port;
        bool to_file;
    };
    const Case cases[] = {
        {"A", "FILE:", true},
        {"B", "PDF-FILE:", true},
        {"C", "pdf_file:", false},
        {"D", "LPT1:", false},
    };
    for (const Case& c : cases) {
        add_printer(c.printer, c.port);
        CPrinterInfo info;
        info.DeviceName(c.printer);
        EXPECT_EQ(info.PortName(), c.port);
        // Only FILE: and PDF-FILE: count as file output here; pdf_file: does not.
        EXPECT_EQ(info.IsToFile(), c.to_file) << c.port;
    }
}

TEST_F(PrinterInfoTest, MakeDefaultFromVersion5OnSendsNoBroadcast) {
    add_printer("First");
    add_printer("Second");
    CPrinterInfo second;
    second.DeviceName("second");
    EXPECT_FALSE(second.IsDefault());
    // The first printer added is the default.
    EXPECT_EQ(second.DefaultPrinterName(), "First");

    // Passing false neither clears nor moves the default.
    second.IsDefault(false);
    EXPECT_EQ(second.DefaultPrinterName(), "First");

    second.IsDefault(true);
    EXPECT_TRUE(second.IsDefault());
    EXPECT_EQ(second.DefaultPrinterName(), "Second");
    // The default bit shows in Attributes, so setting the default also reads the record again.
    EXPECT_TRUE(second.Attributes() & sp::PRINTER_ATTRIBUTE_DEFAULT);  // refreshed
    EXPECT_TRUE(printer_broadcast::sent().empty());
}

TEST_F(PrinterInfoTest, MakeDefaultBeforeVersion5WritesTheProfileAndBroadcasts) {
    add_printer("First");
    add_printer("Second", "LPT3:");
    // Platform 2 with major 4 takes the path that writes the profile.
    act_as_windows(2, 4);
    CPrinterInfo second;
    second.DeviceName("Second");
    EXPECT_EQ(second.DefaultPrinterName(), "First");

    second.IsDefault(true);
    // The profile entry joins the printer name, the word winspool and the port with commas.
    EXPECT_EQ(platform::files::profile_string("Windows", "device", "", platform::files::win_ini_path()),
              "Second,winspool,LPT3:");
    EXPECT_TRUE(second.IsDefault());
    EXPECT_EQ(second.DefaultPrinterName(), "Second");
    // Exactly one broadcast, sent to every window with zero parameters and a 500 ms timeout.
    const auto sent = printer_broadcast::sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].hwnd, 0xFFFFu);
    EXPECT_EQ(sent[0].msg, 0x1Au);
    EXPECT_EQ(sent[0].wparam, 0u);
    EXPECT_EQ(sent[0].lparam, 0);
    EXPECT_EQ(sent[0].timeout_ms, 500u);

    // A "device" entry that is no "name,driver,port" list tells no default.
    ASSERT_TRUE(platform::files::WriteProfileString("Windows", "device", "Second"));
    // On this path the default is read back from the profile entry, so an entry without commas
    // names no default.
    EXPECT_EQ(second.DefaultPrinterName(), "");
    EXPECT_FALSE(second.IsDefault());
}

TEST_F(PrinterInfoTest, DefaultPrinterOnThe9xPlatform) {
    add_printer("First");
    add_printer("Second");
    // Platform 1 also sets the default and sends one broadcast.
    act_as_windows(1, 4);
    CPrinterInfo second;
    second.DeviceName("Second");
    EXPECT_EQ(second.DefaultPrinterName(), "First");
    second.IsDefault(true);
    EXPECT_TRUE(second.IsDefault());
    EXPECT_EQ(printer_broadcast::sent().size(), 1u);
}

TEST_F(PrinterInfoTest, PropertiesDialogShowsThePrinter) {
    add_printer("P");
    std::vector<std::pair<uint32_t, std::string>> shown;
    // The hook stands in for the dialog and records the window handle and printer name it is
    // given.
    sp::set_printer_properties_hook([&shown](uint32_t hwnd, const sp::PrinterInfo2& p) {
        shown.emplace_back(hwnd, p.pPrinterName);
        return true;
    });
    CPrinterInfo info;
    info.DeviceName("P");
    info.ShowPropertiesDialog(77);
    // Cleared before the assertions, since a failing ASSERT returns at once and would leave the
    // hook set for later tests.
    sp::set_printer_properties_hook(nullptr);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], std::make_pair(77u, std::string("P")));
}

// A form that counts the settings-change messages it receives.
class Listener : public platform::ui::Form {
public:
    Listener() : Form("Listener") {}
    std::vector<std::tuple<uint32_t, uintptr_t, intptr_t>> received;
    // Records every message the form receives and answers 0.
    intptr_t WindowMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) override {
        received.emplace_back(msg, wParam, lParam);
        return 0;
    }
};


TEST_F(PrinterInfoTest, BroadcastBeforeVersion5ReachesTheOpenForms) {
    add_printer("First");
    add_printer("Second", "LPT3:");
    act_as_windows(2, 4);
    // Two forms are shown, so the broadcast must reach each of them.
    Listener a, b;
    a.Show();
    b.Show();
    CPrinterInfo second;
    second.DeviceName("Second");
    second.IsDefault(true);
    // 26 is 0x1A, the message printer_broadcast records in the profile test, with both parameters
    // zero.
    const std::vector<std::tuple<uint32_t, uintptr_t, intptr_t>> expected = {{26u, 0u, 0}};
    EXPECT_EQ(a.received, expected);
    EXPECT_EQ(b.received, expected);
}

}  // namespace
}  // namespace printers_test
