// Printers: adding, reading, changing, listing, deleting; the default
// printer; access rights; error codes and their texts; device modes.
#include <gtest/gtest.h>

#include "platform/spooler/tests/emf_fixture.h"
#include "platform/spooler/tests/fixture.h"

namespace spooler_test {
namespace {

// Level-2 reads follow a two-call pattern: first ask with no room to learn the size, then ask
// again with that size.
TEST_F(SpoolerTest, AddedPrinterReadsBackInTwoCallsAndEntersWinIni) {
    add_printer("Nuvexa Postscript Printer", "lpt2:");
    add_printer("Second");

    Handle h("Nuvexa Postscript Printer");
    ASSERT_NE(h.h, 0u);
    uint32_t needed = 0;
    sp::PrinterInfo2 info;
    // A zero-size call fails with ERROR_INSUFFICIENT_BUFFER, reports a needed size above 84 and
    // leaves info untouched. The second call succeeds and resets the last error to 0.
    EXPECT_FALSE(sp::GetPrinter(h, 2, &info, 0, &needed));
    EXPECT_EQ(sp::GetLastError(), sp::ERROR_INSUFFICIENT_BUFFER);
    EXPECT_GT(needed, 84u);
    EXPECT_TRUE(info.pPrinterName.empty()) << "nothing is written on failure";
    ASSERT_TRUE(sp::GetPrinter(h, 2, &info, needed, &needed));
    EXPECT_EQ(sp::GetLastError(), 0u);

    EXPECT_EQ(info.pPrinterName, "Nuvexa Postscript Printer");
    EXPECT_EQ(info.pPortName, "LPT2:") << "port names take the spooler's spelling";
    EXPECT_EQ(info.pDriverName, "Nuvexa Postscript Printer");
    EXPECT_EQ(info.pPrintProcessor, "WinPrint");
    EXPECT_EQ(info.pDatatype, "NT EMF 1.003");
    // Only the first printer added becomes the default; "Second" has just the local attribute.
    EXPECT_EQ(info.Attributes, sp::PRINTER_ATTRIBUTE_LOCAL | sp::PRINTER_ATTRIBUTE_DEFAULT)
        << "the first printer becomes the default";
    EXPECT_EQ(info.Status, 0u);
    EXPECT_EQ(info.cJobs, 0u);
    ASSERT_TRUE(info.pDevMode.has_value());
    // Paper size 9 is A4, as in the device mode test below.
    EXPECT_EQ(info.pDevMode->dmPaperSize, 9);

    auto second = sp::printer_info("Second");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->Attributes, sp::PRINTER_ATTRIBUTE_LOCAL);

    // Each printer gets a PrinterPorts entry with its upper-cased port. The device entry in the
    // Windows section names the default printer and its port.
    EXPECT_EQ(win_ini("PrinterPorts", "Nuvexa Postscript Printer"), "winspool,LPT2:,15,45");
    EXPECT_EQ(win_ini("PrinterPorts", "Second"), "winspool,LPT1:,15,45");
    EXPECT_EQ(win_ini("Windows", "device"), "Nuvexa Postscript Printer,winspool,LPT2:");
}

// Each case starts from a record that would be accepted and changes one field. The final name list
// shows that no refused record left a printer behind.
TEST_F(SpoolerTest, AddPrinterRefusesBadRecords) {
    add_printer("Taken");
    struct Case {
        const char* what;
        void (*change)(sp::PrinterInfo2&);
        std::string_view server;
        uint32_t error;
    };
    const Case cases[] = {
        {"existing name, other case", [](sp::PrinterInfo2& r) { r.pPrinterName = "TAKEN"; }, "",
         sp::ERROR_PRINTER_ALREADY_EXISTS},
        {"unknown port", [](sp::PrinterInfo2& r) { r.pPortName = "LPT9:"; }, "", sp::ERROR_UNKNOWN_PORT},
        {"unknown driver", [](sp::PrinterInfo2& r) { r.pDriverName = "Other Driver"; }, "",
         sp::ERROR_UNKNOWN_PRINTER_DRIVER},
        {"unknown processor", [](sp::PrinterInfo2& r) { r.pPrintProcessor = "Other"; }, "",
         sp::ERROR_UNKNOWN_PRINTPROCESSOR},
        {"unknown data type", [](sp::PrinterInfo2& r) { r.pDatatype = "TEXT"; }, "", sp::ERROR_INVALID_DATATYPE},
        {"name with a quote", [](sp::PrinterInfo2& r) { r.pPrinterName = "a\"b"; }, "",
         sp::ERROR_INVALID_PRINTER_NAME},
        {"name with a backslash", [](sp::PrinterInfo2& r) { r.pPrinterName = "a\\b"; }, "",
         sp::ERROR_INVALID_PRINTER_NAME},
        {"name with a comma", [](sp::PrinterInfo2& r) { r.pPrinterName = "a,b"; }, "",
         sp::ERROR_INVALID_PRINTER_NAME},
        {"empty name", [](sp::PrinterInfo2& r) { r.pPrinterName = ""; }, "", sp::ERROR_INVALID_PRINTER_NAME},
        {"priority too high", [](sp::PrinterInfo2& r) { r.Priority = 100; }, "", sp::ERROR_INVALID_PRIORITY},
        {"another server", [](sp::PrinterInfo2&) {}, "\\\\ELSEWHERE", sp::RPC_S_SERVER_UNAVAILABLE},
    };
    for (const auto& c : cases) {
        // A fresh record for each case keeps one case's change from carrying into the next.
        sp::PrinterInfo2 r;
        r.pPrinterName = "New";
        r.pPortName = "LPT1:";
        r.pDriverName = "Nuvexa Postscript Printer";
        r.pPrintProcessor = "WinPrint";
        c.change(r);
        EXPECT_EQ(sp::AddPrinter(c.server, 2, r), 0u) << c.what;
        EXPECT_EQ(sp::GetLastError(), c.error) << c.what;
    }
    EXPECT_EQ(sp::printer_names(), std::vector<std::string>{"Taken"});
}

TEST_F(SpoolerTest, UnknownPrinterGivesTheSystemErrorAndItsText) {
    // The handle starts non-zero to show that a failed open writes 0 into it.
    sp::PrinterHandle h = 123;
    EXPECT_FALSE(sp::OpenPrinter("No Such Printer", &h));
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(sp::GetLastError(), sp::ERROR_INVALID_PRINTER_NAME);

    std::string text;
    // The returned length counts the whole text, including its trailing "\r\n".
    uint32_t length = sp::FormatMessage(sp::ERROR_INVALID_PRINTER_NAME, text);
    EXPECT_EQ(text, "The printer name is invalid.\r\n");
    EXPECT_EQ(length, text.size());
    EXPECT_EQ(sp::FormatMessage(sp::ERROR_INSUFFICIENT_BUFFER, text),
              std::string("The data area passed to a system call is too small.\r\n").size());
    // A buffer limit of 10 is too small for the text, so the call returns 0.
    EXPECT_EQ(sp::FormatMessage(sp::ERROR_ACCESS_DENIED, text, 10), 0u) << "buffer too small";
    EXPECT_EQ(sp::FormatMessage(987654, text), 0u) << "no text for an unknown code";
    // text held a message before these two failing calls, so its emptiness shows a failed call
    // leaves no text behind.
    EXPECT_TRUE(text.empty());

    // A handle value that was never opened is refused with ERROR_INVALID_HANDLE.
    EXPECT_FALSE(sp::GetPrinter(0x77777, 2, nullptr, 0, nullptr));
    EXPECT_EQ(sp::GetLastError(), sp::ERROR_INVALID_HANDLE);
}

TEST_F(SpoolerTest, AdministerAccessNeedsTheRightToChangeTheMachine) {
    add_printer("P");
    // With "hklm_readonly" set, the machine's settings cannot be changed. Opens that ask to
    // administer or for all access are refused, while a plain open works but cannot pause or
    // delete.
    platform::core::set_machine_setting("hklm_readonly", "1");
    {
        Handle admin("P", sp::PRINTER_ACCESS_ADMINISTER);
        EXPECT_EQ(admin.h, 0u);
        EXPECT_EQ(sp::GetLastError(), sp::ERROR_ACCESS_DENIED);
        Handle full("P", sp::PRINTER_ALL_ACCESS);
        EXPECT_EQ(full.h, 0u);
        Handle use("P");
        ASSERT_NE(use.h, 0u);
        EXPECT_FALSE(sp::SetPrinter(use, 0, nullptr, sp::PRINTER_CONTROL_PAUSE));
        EXPECT_EQ(sp::GetLastError(), sp::ERROR_ACCESS_DENIED);
        EXPECT_FALSE(sp::DeletePrinter(use));
        EXPECT_EQ(sp::GetLastError(), sp::ERROR_ACCESS_DENIED);
    }
    // Clearing the setting with an empty value gives the administer right back.
    platform::core::set_machine_setting("hklm_readonly", "");
    Handle admin("P", sp::PRINTER_ACCESS_ADMINISTER);
    EXPECT_NE(admin.h, 0u);
}

// Status bits combine: a device status set while paused keeps the paused bit, and both must be
// cleared before Status reads 0 again.
TEST_F(SpoolerTest, PrinterCommandsAndLevelTwoChanges) {
    add_printer("P");
    Handle h("P", sp::PRINTER_ACCESS_ADMINISTER);
    ASSERT_NE(h.h, 0u);
    EXPECT_TRUE(sp::SetPrinter(h, 0, nullptr, sp::PRINTER_CONTROL_PAUSE));
    EXPECT_EQ(sp::printer_info("P")->Status, sp::PRINTER_STATUS_PAUSED);
    EXPECT_TRUE(sp::SetPrinter(h, 0, nullptr, sp::PRINTER_CONTROL_SET_STATUS, sp::PRINTER_STATUS_OFFLINE));
    EXPECT_EQ(sp::printer_info("P")->Status, sp::PRINTER_STATUS_OFFLINE | sp::PRINTER_STATUS_PAUSED)
        << "a device status keeps the queue paused";
    EXPECT_TRUE(sp::SetPrinter(h, 0, nullptr, sp::PRINTER_CONTROL_SET_STATUS, 0));
    EXPECT_TRUE(sp::SetPrinter(h, 0, nullptr, sp::PRINTER_CONTROL_RESUME));
    EXPECT_EQ(sp::printer_info("P")->Status, 0u);
    // 9 is not a printer control command here and is refused with ERROR_INVALID_PRINTER_COMMAND.
    EXPECT_FALSE(sp::SetPrinter(h, 0, nullptr, 9));
    EXPECT_EQ(sp::GetLastError(), sp::ERROR_INVALID_PRINTER_COMMAND);

    // The level-2 change starts from the full record read back, so fields it does not touch keep
    // their values.
    auto r = *sp::printer_info("P");
    r.pPortName = "file:";
    r.pDatatype = "NT EMF";
    r.pComment = "for PDF";
    r.Attributes |= sp::PRINTER_ATTRIBUTE_DIRECT | sp::PRINTER_ATTRIBUTE_SHARED;
    ASSERT_TRUE(sp::SetPrinter(h, 2, &r, 0));
    auto after = *sp::printer_info("P");
    // "file:" is stored in upper case, as with the LPT ports.
    EXPECT_EQ(after.pPortName, "FILE:");
    EXPECT_EQ(after.pDatatype, "NT EMF");
    EXPECT_EQ(after.pComment, "for PDF");
    // P is the default because it was the first printer added, so the default bit is masked off
    // before comparing.
    EXPECT_EQ(after.Attributes & ~sp::PRINTER_ATTRIBUTE_DEFAULT,
              sp::PRINTER_ATTRIBUTE_LOCAL | sp::PRINTER_ATTRIBUTE_DIRECT | sp::PRINTER_ATTRIBUTE_SHARED);
    EXPECT_EQ(win_ini("PrinterPorts", "P"), "winspool,FILE:,15,45");
    EXPECT_EQ(win_ini("Windows", "device"), "P,winspool,FILE:");

    // A refused change changes nothing.
    auto bad = after;
    // A valid comment paired with an invalid data type is refused whole: the comment is not
    // applied either.
    bad.pComment = "changed";
    bad.pDatatype = "TEXT";
    EXPECT_FALSE(sp::SetPrinter(h, 2, &bad, 0));
    EXPECT_EQ(sp::GetLastError(), sp::ERROR_INVALID_DATATYPE);
    EXPECT_EQ(sp::printer_info("P")->pComment, "for PDF");
}

TEST_F(SpoolerTest, RenamedPrinterKeepsItsSpoolFolderAndDefaultState) {
    add_printer("Old");
    namespace reg = platform::registry;
    // The spool folder is set in the registry under the old name's key; after the rename it is
    // found under the new name.
    reg::put(reg::Hive::LocalMachine, "SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\Old", "SpoolDirectory",
             reg::Value::sz("C:\\Spool\\Mine"));
    Handle h("Old", sp::PRINTER_ACCESS_ADMINISTER);
    auto r = *sp::printer_info("Old");
    r.pPrinterName = "New";
    ASSERT_TRUE(sp::SetPrinter(h, 2, &r, 0));
    EXPECT_EQ(sp::printer_names(), std::vector<std::string>{"New"});
    EXPECT_EQ(sp::printer_spool_directory("New"), "C:\\Spool\\Mine");
    EXPECT_EQ(win_ini("PrinterPorts", "Old"), "<none>");
    EXPECT_EQ(win_ini("PrinterPorts", "New"), "winspool,LPT1:,15,45");
    EXPECT_EQ(win_ini("Windows", "device"), "New,winspool,LPT1:");
}

TEST_F(SpoolerTest, EnumPrintersListsLocalPrintersAndConnections) {
    // Both outputs start at 99 to show that an empty local list sets them to 0 and succeeds.
    uint32_t needed = 99, returned = 99;
    EXPECT_TRUE(sp::EnumPrinters(sp::PRINTER_ENUM_LOCAL, "", 2, nullptr, 0, &needed, &returned))
        << "no printer: success with nothing needed";
    EXPECT_EQ(needed, 0u);
    EXPECT_EQ(returned, 0u);

    add_printer("B");
    add_printer("A");
    ASSERT_TRUE(sp::AddPrinterConnection("\\\\SERVER\\Shared One"));
    auto list = [&](uint32_t flags) {
        std::vector<sp::PrinterInfo2> out;
        uint32_t need = 0, got = 0;
        // A zero-size call fails and reports the needed size; the second call with that size fills
        // out.
        EXPECT_FALSE(sp::EnumPrinters(flags, "", 2, &out, 0, &need, &got));
        EXPECT_EQ(sp::GetLastError(), sp::ERROR_INSUFFICIENT_BUFFER);
        EXPECT_TRUE(sp::EnumPrinters(flags, "", 2, &out, need, &need, &got));
        EXPECT_EQ(got, out.size());
        std::vector<std::string> names;
        for (const auto& p : out) names.push_back(p.pPrinterName);
        return names;
    };
    // "B" was added before "A", but the local list comes back in name order.
    EXPECT_EQ(list(sp::PRINTER_ENUM_LOCAL), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(list(sp::PRINTER_ENUM_CONNECTIONS), (std::vector<std::string>{"\\\\SERVER\\Shared One"}));
    EXPECT_EQ(list(sp::PRINTER_ENUM_LOCAL | sp::PRINTER_ENUM_CONNECTIONS).size(), 3u);
    // The default list holds only "B", the first printer added.
    EXPECT_EQ(list(sp::PRINTER_ENUM_DEFAULT), std::vector<std::string>{"B"});

    auto c = *sp::printer_info("\\\\SERVER\\Shared One");
    EXPECT_EQ(c.pServerName, "\\\\SERVER");
    EXPECT_TRUE(c.Attributes & sp::PRINTER_ATTRIBUTE_NETWORK);
    EXPECT_FALSE(c.Attributes & sp::PRINTER_ATTRIBUTE_LOCAL);

    // Level 1 is refused with ERROR_INVALID_LEVEL.
    EXPECT_FALSE(sp::EnumPrinters(sp::PRINTER_ENUM_LOCAL, "", 1, nullptr, 0, &needed, &returned));
    EXPECT_EQ(sp::GetLastError(), sp::ERROR_INVALID_LEVEL);
}

TEST_F(SpoolerTest, DefaultPrinterFollowsSetAndDelete) {
    std::string name;
    uint32_t size = 1024;
    // With no printer at all, GetDefaultPrinter fails with ERROR_FILE_NOT_FOUND.
    EXPECT_FALSE(sp::GetDefaultPrinter(&name, &size));
    EXPECT_EQ(sp::GetLastError(), sp::ERROR_FILE_NOT_FOUND);

    add_printer("First");
    add_printer("Second Printer");
    EXPECT_FALSE(sp::SetDefaultPrinter("Missing"));
    EXPECT_EQ(sp::GetLastError(), sp::ERROR_INVALID_PRINTER_NAME);
    // The name is matched without regard to case, and the printer's own spelling is what
    // GetDefaultPrinter returns.
    ASSERT_TRUE(sp::SetDefaultPrinter("second printer"));
    size = 5;
    EXPECT_FALSE(sp::GetDefaultPrinter(&name, &size));
    EXPECT_EQ(sp::GetLastError(), sp::ERROR_INSUFFICIENT_BUFFER);
    // The needed size counts the terminating zero: "Second Printer" is 14 characters, plus 1 gives
    // 15, which is more than the 5 offered.
    EXPECT_EQ(size, 15u);
    ASSERT_TRUE(sp::GetDefaultPrinter(&name, &size));
    EXPECT_EQ(name, "Second Printer");
    EXPECT_EQ(win_ini("Windows", "device"), "Second Printer,winspool,LPT1:");

    {
        Handle h("Second Printer", sp::PRINTER_ALL_ACCESS);
        ASSERT_TRUE(sp::DeletePrinter(h));
    }
    size = 1024;
    // Deleting the default leaves no default even though "First" remains, and the device entry is
    // removed.
    EXPECT_FALSE(sp::GetDefaultPrinter(&name, &size));
    EXPECT_EQ(win_ini("Windows", "device"), "<none>");
}

TEST_F(SpoolerTest, DeletedPrinterTakesItsJobsAndFilesAlong) {
    add_paused_printer("P");
    // On a paused printer the job stays queued, with its spool file on disk.
    uint32_t id = sp::submit_emf_job({.printer = "P", .document = "doc"}, {emf_page(1)});
    ASSERT_NE(id, 0u);
    auto file = platform::core::to_host_path(sp::job_spool_file("P", id));
    ASSERT_TRUE(std::filesystem::exists(file));

    Handle use("P");
    EXPECT_FALSE(sp::DeletePrinter(use)) << "use access cannot delete";
    EXPECT_EQ(sp::GetLastError(), sp::ERROR_ACCESS_DENIED);
    Handle full("P", sp::PRINTER_ALL_ACCESS);
    ASSERT_TRUE(sp::DeletePrinter(full));
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(sp::printer_names().empty());
    EXPECT_EQ(win_ini("PrinterPorts", "P"), "<none>");
    uint32_t needed = 0;
    // A handle opened before the delete still works as a handle but reports ERROR_PRINTER_DELETED.
    EXPECT_FALSE(sp::GetPrinter(use, 2, nullptr, 0, &needed));
    EXPECT_EQ(sp::GetLastError(), sp::ERROR_PRINTER_DELETED);
    // A handle to a deleted printer can still be closed successfully.
    EXPECT_TRUE(sp::ClosePrinter(full));
    full.h = 0;
}

TEST_F(SpoolerTest, PropertiesGoThroughTheHook) {
    add_printer("P");
    Handle h("P");
    // With no hook set, PrinterProperties succeeds.
    EXPECT_TRUE(sp::PrinterProperties(0, h)) << "no window to show";
    std::string seen;
    sp::set_printer_properties_hook([&](uint32_t hwnd, const sp::PrinterInfo2& p) {
        // The hook receives the window value passed to PrinterProperties along with the printer's
        // record; returning false makes the call fail with ERROR_CANCELLED.
        seen = p.pPrinterName + "/" + std::to_string(hwnd);
        return false;
    });
    EXPECT_FALSE(sp::PrinterProperties(42, h));
    EXPECT_EQ(sp::GetLastError(), sp::ERROR_CANCELLED);
    EXPECT_EQ(seen, "P/42");
    sp::set_printer_properties_hook(nullptr);
}

TEST(DevModeTest, AnsiRecordHasTheFieldsAtTheirOffsets) {
    // The name is longer than the 31 characters the record's name field holds, so it is cut to 31
    // and followed by a zero.
    auto d = sp::default_devmode("A printer name that is longer than thirty-one characters");
    d.driver_extra = {1, 2, 3};
    d.dmDriverExtra = 3;
    auto b = d.to_ansi_bytes();
    // The fixed record is 156 bytes, and the 3 driver-extra bytes follow it, giving 159.
    ASSERT_EQ(b.size(), 156u + 3u);
    auto le16 = [&](size_t at) { return b[at] | (b[at + 1] << 8); };
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data()), 31), d.dmDeviceName);
    EXPECT_EQ(b[31], 0) << "the name field keeps a final zero";
    // The record's own size sits at offset 36 and the driver-extra count at offset 38.
    EXPECT_EQ(le16(36), 156);
    EXPECT_EQ(le16(38), 3);
    EXPECT_EQ(le16(44), 1);     // portrait
    EXPECT_EQ(le16(46), 9);     // A4
    EXPECT_EQ(le16(48), 2970);  // length
    EXPECT_EQ(le16(50), 2100);  // width
    EXPECT_EQ(le16(58), 600);   // print quality
    // The form name "A4" begins at offset 70 and ends with a zero.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + 70)), "A4");
    auto back = sp::DevMode::from_ansi_bytes(b);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, d);
    // 100 bytes is shorter than the 156-byte fixed record, so parsing fails.
    EXPECT_FALSE(sp::DevMode::from_ansi_bytes(std::vector<uint8_t>(100)));
}

}  // namespace
}  // namespace spooler_test
