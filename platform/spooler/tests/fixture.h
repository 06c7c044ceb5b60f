// The spooler tests' fixture: a fresh machine with the shipped INF files in
// C:\Windows\inf and a helper to add printers.
#pragma once

#include <string>

#include "platform/core/core.h"
#include "platform/files/files.h"
#include "platform/registry/registry.h"
#include "platform/spooler/spooler.h"
#include "platform/testing/machine_test.h"

namespace spooler_test {

namespace sp = platform::spooler;

class SpoolerTest : public platform::testing::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        sp::close_store();
        for (const char* inf : {"nuvexa.inf", "oxbrine.inf"}) {
            std::string text = sp::shipped_inf(inf);
            ASSERT_FALSE(text.empty());
            ASSERT_TRUE(platform::files::write_all_atomic(std::string("C:\\Windows\\inf\\") + inf, text));
        }
        ASSERT_EQ(sp::install_inf("C:\\Windows\\inf\\nuvexa.inf"), sp::ERROR_SUCCESS);
    }
    void TearDown() override {
        sp::close_store();
        MachineTest::TearDown();
    }

    // Adds a local printer with the suite's driver; returns its name.
    std::string add_printer(const std::string& name, const std::string& port = "LPT1:",
                            const std::string& datatype = "NT EMF 1.003") {
        sp::PrinterInfo2 r;
        r.pPrinterName = name;
        r.pPortName = port;
        r.pDriverName = "Nuvexa Postscript Printer";
        r.pPrintProcessor = "WinPrint";
        r.pDatatype = datatype;
        r.Priority = 1;
        sp::PrinterHandle h = sp::AddPrinter("", 2, r);
        EXPECT_NE(h, 0u) << "AddPrinter " << name << ": " << sp::GetLastError();
        if (h) sp::ClosePrinter(h);
        return name;
    }

    // Adds a printer whose queue is paused (jobs stay in it).
    std::string add_paused_printer(const std::string& name) {
        add_printer(name);
        sp::PrinterDefaults d;
        d.DesiredAccess = sp::PRINTER_ACCESS_ADMINISTER;
        sp::PrinterHandle h = 0;
        EXPECT_TRUE(sp::OpenPrinter(name, &h, &d));
        EXPECT_TRUE(sp::SetPrinter(h, 0, nullptr, sp::PRINTER_CONTROL_PAUSE));
        sp::ClosePrinter(h);
        return name;
    }

    static std::string win_ini(const std::string& section, const std::string& key) {
        return platform::files::profile_string(section, key, "<none>", platform::files::win_ini_path());
    }
};

// An open printer handle closed at the end of the scope.
struct Handle {
    sp::PrinterHandle h = 0;
    explicit Handle(const std::string& name, uint32_t access = 0) {
        sp::PrinterDefaults d;
        d.DesiredAccess = access;
        sp::OpenPrinter(name, &h, &d);
    }
    ~Handle() {
        if (h) sp::ClosePrinter(h);
    }
    operator sp::PrinterHandle() const { return h; }
};

}  // namespace spooler_test
