// The test COM libraries comtest_a.dll and comtest_b.dll (COMTEST_WHICH).
#include <string_view>

#include "platform/com/tests/probe.h"

namespace {
// COMTEST_WHICH picks the library: "a" gets the class id ending in 0A and any other value the one
// ending in 0B, while both share one interface id.
constexpr bool kIsA = std::string_view(COMTEST_WHICH) == "a";
constexpr const char* kClsid = kIsA ? "{6E0B1C5A-0D3F-4E61-9C1A-00000000000A}" : "{6E0B1C5A-0D3F-4E61-9C1A-00000000000B}";
constexpr const char* kIid = "{6E0B1C5A-0D3F-4E61-9C1A-1111111111AB}";
}  // namespace

NUVEXA_COM_LIBRARY(platform::com::class_entry<comtest::Probe>("comtest." COMTEST_WHICH, kClsid, {kIid},
                                                              "comtest probe"))
