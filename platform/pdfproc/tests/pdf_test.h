// Fixture of the PDF processing tests: a machine of its own and helpers to
// place test PDFs on it.
#pragma once

#include <string>
#include <vector>

#include "pdf_fixtures.h"
#include "platform/pdfproc/pdfproc.h"
#include "platform/testing/machine_test.h"

class PdfTest : public platform::testing::MachineTest {
protected:
    // Puts bytes at a Windows path of the machine and gives the path back.
    std::string put(const std::string& windows_path, const std::vector<uint8_t>& bytes) {
        pdftest::write_file(host(windows_path), bytes);
        return windows_path;
    }
    // A document opened from bytes placed at a Windows path.
    void open(platform::pdfproc::Document& d, const std::vector<uint8_t>& bytes,
              const std::string& windows_path = "C:\\Docs\\in.pdf") {
        ASSERT_EQ(d.load_from_file(put(windows_path, bytes)), 1);
    }
};
