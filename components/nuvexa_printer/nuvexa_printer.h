// nuvexa_printer: the printer installation class under a COM identity of
// its own (nuvexa_printer.calls), with this library's own forms of the
// procedures that set a printer's spool folder and find the default one.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "folvane/calls/calls_com.h"

namespace nuvexa_printer {

// Records the printer's spool folder in the suite's per-printer key and in
// both system printer keys. An empty `folder` is looked up first (the
// printer's own folder in those keys, the system's default folder, then
// default_spool_directory()); the caller's text receives it. An empty
// printer name only looks up. The folder is created on disk; its text is
// recorded as found. The result is false.
bool set_spool_directory(std::string_view printer_name, std::string& folder);
// The first recorded default spool folder, as recorded (no '\' added):
// the system's DefaultSpoolDirectory of either printer key, else the
// suite's printer\DefaultSpooldir.
std::string default_spool_directory();

folvane::spool_folder_procs spool_folder_procs();

class calls : public folvane::calls_dispatch<calls> {
public:
    calls() : folvane::calls_dispatch<calls>(spool_folder_procs()) {}
    static std::span<const platform::com::Member<calls>> com_members();
};

inline constexpr const char* kProgId = "nuvexa_printer.calls";
inline constexpr const char* kClsid = "{640CE880-722D-4BFA-A769-2F085575ECDB}";

}  // namespace nuvexa_printer
