// This library's spool-folder procedures.
#include "components/nuvexa_printer/nuvexa_printer.h"
#include "shared/common/fileapi.h"
#include "shared/common/printer.h"
#include "shared/common/regi.h"
#include "shared/common/text.h"

namespace nuvexa_printer {

namespace {

using common_text::trim;

// The trailing '\' lets a printer name or value name be appended directly.
const std::string kSuiteKey = std::string(printer::kSuitePrinterKey) + "\\";

// Reads each path in the given order and returns the first non-empty value, or "" when all are
// empty.
std::string first_non_empty(std::initializer_list<std::string> paths) {
    for (const auto& p : paths) {
        std::string v = regi::reg_read(p);
        if (!v.empty()) return v;
    }
    return "";
}

}  // namespace

bool set_spool_directory(std::string_view printer_name, std::string& folder) {
    const std::string name(printer_name);
    // A name holding '\' would address another registry key; no printer is
    // named so, and such a name counts as none.
    const bool usable = name.find('\\') == std::string::npos;
    if (folder.empty()) {
        if (usable && !name.empty()) {
            // The suite key takes the name as given, while both system keys take it trimmed of
            // blanks.
            folder = first_non_empty({kSuiteKey + name + "\\SpoolDirectory",
                                      std::string(printer::kSystemPrintersA) + trim(name) + "\\SpoolDirectory",
                                      std::string(printer::kSystemPrintersB) + trim(name) + "\\SpoolDirectory"});
        }
        // Only the second system key's default is tried here; default_spool_directory() then tries
        // it again, followed by the first key and the suite's value.
        if (folder.empty()) folder = regi::reg_read(std::string(printer::kSystemPrintersB) + "DefaultSpoolDirectory");
        if (folder.empty()) folder = default_spool_directory();
    }
    // After the lookup an empty or unusable name returns without touching disk or registry, though
    // the caller's folder text is already filled in.
    if (name.empty() || !usable) return false;

    std::string created = folder;
    // create_folder_path gets a copy, so the text recorded in the registry stays the caller's, and
    // an empty folder creates nothing.
    if (!created.empty()) fileapi::create_folder_path(created);

    // Each level of the suite's path is created in turn before the per-printer key.
    regi::reg_create_key(regi::HKEY_LOCAL_MACHINE, "SOFTWARE\\Nuvexa\\");
    regi::reg_create_key(regi::HKEY_LOCAL_MACHINE, "SOFTWARE\\Nuvexa\\pdf\\");
    regi::reg_create_key(regi::HKEY_LOCAL_MACHINE, "SOFTWARE\\Nuvexa\\pdf\\printer\\");
    regi::reg_create_key(regi::HKEY_LOCAL_MACHINE, "SOFTWARE\\Nuvexa\\pdf\\printer\\" + name);
    regi::reg_write_string(kSuiteKey + name + "\\SpoolDirectory", folder);
    regi::reg_write_string(std::string(printer::kSystemPrintersB) + trim(name) + "\\SpoolDirectory", folder);
    regi::reg_write_string(std::string(printer::kSystemPrintersA) + trim(name) + "\\SpoolDirectory", folder);
    regi::reg_write_dword(printer::kFilePoolingSwitch, 1);
    return false;
}

std::string default_spool_directory() {
    // For example, with only the suite's DefaultSpooldir set, both system reads are empty and that
    // value is returned as stored.
    return first_non_empty({std::string(printer::kSystemPrintersB) + "DefaultSpoolDirectory",
                            std::string(printer::kSystemPrintersA) + "DefaultSpoolDirectory",
                            kSuiteKey + "DefaultSpooldir"});
}

folvane::spool_folder_procs spool_folder_procs() {
    // The calls constructor hands these two function pointers to calls_dispatch.
    folvane::spool_folder_procs p;
    p.set_spool_directory = &set_spool_directory;
    p.get_default_spool_directory = &default_spool_directory;
    return p;
}

}  // namespace nuvexa_printer
