// Fixture for the engine on the real libraries: the drawing, processing and
// engine libraries registered in the test's machine, the suite's printer
// paused in the spooler stand-in, and the PDF tools to look at results.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "folvane/docuinfo.h"
#include "folvane/tests/engine_test.h"
#include "platform/com/com.h"
#include "platform/spooler/spooler.h"
#include "platform/testing/machine_test.h"
#include "platform/testing/suite_printer.h"

namespace folvane_tests {

inline const std::string kSuitePrinter = "Nuvexa Postscript Printer";

using platform::testing::quoted;
using platform::testing::run_tool;

class RealEngineTest : public EngineTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Adds a printer (driver of the suite's INF file, port LPT1:).
    static void add_printer(const std::string& name, bool paused = false) {
        ASSERT_EQ(platform::testing::add_suite_printer(name, paused), "");
    }
    // Submits the pages as one job of `printer` (A4, portrait, 600 dpi).
    static uint32_t submit(const std::vector<Bytes>& pages, const std::string& printer = kSuitePrinter,
                           const std::string& document = "Quarterly report");
    // The engine object created by its ProgID.
    static platform::com::ObjectRef engine();
    // convert_job2pdf through COM; the result as a Boolean.
    static bool convert(const platform::com::ObjectRef& pdf, uint32_t job, const std::string& output,
                        const std::string& printer = kSuitePrinter);
    static folvane::DocuInfo docuinfo(const std::string& document = "Quarterly report");
    std::string host_path(const std::string& windows_path) const { return host(windows_path).string(); }
    // qpdf --show-encryption of a file (opened with `password` when given).
    std::string encryption(const std::string& windows_path, const std::string& password = "") const;
    // The custom value of the key, read through the processing library.
    static std::string custom_value(const std::string& windows_path, const std::string& key);
};

}  // namespace folvane_tests
