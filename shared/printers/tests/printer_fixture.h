// A fresh machine with the suite's printer driver installed, and helpers to
// add printers and submit jobs through the spooler.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/spooler/spooler.h"
#include "platform/testing/machine_test.h"

namespace printers_test {

namespace sp = platform::spooler;

inline constexpr const char* kDriver = "Nuvexa Postscript Printer";

class PrinterTest : public platform::testing::MachineTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Adds a local printer on `port` with the suite's driver. Its queue is
    // paused, so that submitted jobs stay in it.
    void add_printer(const std::string& name, const std::string& port = "LPT1:");
    // Submits a finished EMF job of `pages` pages; returns its id.
    uint32_t submit(const std::string& printer, const std::string& document, int pages = 1);
    // Runs `fn` with the printer opened with administer access.
    bool with_admin(const std::string& printer, const std::function<bool(sp::PrinterHandle)>& fn);
    // Acts as Windows of that platform and major version.
    void act_as_windows(uint32_t platform_id, int major);

    // The smallest EMF the spooler takes as a page.
    static std::vector<uint8_t> tiny_emf();
};

}  // namespace printers_test
