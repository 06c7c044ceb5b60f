// The spooler's test page (printui /k).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform::spooler::detail {

struct TestPageFacts {
    std::string printer, driver, port, datatype, submitted;
    int32_t dpi = 600;
};

// One A4 page as an EMF: a few lines of text naming the printer.
std::vector<uint8_t> make_test_page_emf(const TestPageFacts& facts);

}  // namespace platform::spooler::detail
