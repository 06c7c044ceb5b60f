// Spool folders: recorded in the suite's key and in the two system keys.
#include "shared/common/fileapi.h"
#include "shared/common/printer.h"
#include "shared/common/regi.h"
#include "shared/common/text.h"

namespace printer {

namespace {

// A printer name that holds '\' would address another registry key (and
// no printer can be named so): such a name is treated as none.
bool usable_name(std::string_view name) { return name.find('\\') == std::string_view::npos; }

// Only this path takes the name as given; the two system paths below trim it, so a name with
// blanks around it reaches different keys in the two places.
std::string suite_value(std::string_view name) {
    return std::string(kSuitePrinterKey) + "\\" + std::string(name) + "\\SpoolDirectory";
}
std::string system_value_a(std::string_view name) {
    return std::string(kSystemPrintersA) + common_text::trim(name) + "\\SpoolDirectory";
}
std::string system_value_b(std::string_view name) {
    return std::string(kSystemPrintersB) + common_text::trim(name) + "\\SpoolDirectory";
}

// The first non-empty value wins, in the order suite, system A, system B. A name holding '\' skips
// all three. The only fallback here is system B's DefaultSpoolDirectory, not the three-place chain
// of get_default_spool_directory.
std::string lookup(std::string_view name) {
    std::string folder;
    if (usable_name(name)) {
        folder = regi::reg_read(suite_value(name));
        if (folder.empty()) folder = regi::reg_read(system_value_a(name));
        if (folder.empty()) folder = regi::reg_read(system_value_b(name));
    }
    if (folder.empty()) folder = regi::reg_read(std::string(kSystemPrintersB) + "DefaultSpoolDirectory");
    return folder;
}

}  // namespace

std::string get_spool_directory(std::string_view printer_name) {
    // A folder found in any place is written back through set_spool_directory. Because `again` is
    // empty, that call looks the folder up once more, so all three values and the folder on disk
    // end up matching what was found.
    std::string folder = lookup(printer_name);
    if (!folder.empty()) {
        std::string again;
        set_spool_directory(printer_name, again);
    }
    // "C:\spool" becomes "C:\spool\", while a text shorter than three, such as "C:", stays as it
    // is. The backslash goes only into the returned text, not into the registry.
    if (folder.size() >= 3 && folder.back() != '\\') folder += '\\';
    return folder;
}

bool set_spool_directory(std::string_view printer_name, std::string& folder) {
    // `folder` is filled in for the caller before the name check, so even a refused name leaves
    // the caller with a folder.
    if (folder.empty()) folder = lookup(printer_name);
    if (folder.empty()) folder = get_default_spool_directory();
    if (printer_name.empty() || !usable_name(printer_name)) return false;

    // create_folder_path rewrites the text it gets (it adds a trailing '\'), so it gets a copy and
    // the registry receives the folder as given.
    std::string copy = folder;
    fileapi::create_folder_path(copy);

    const std::string name(printer_name);
    // The key is created one level at a time, parent before child.
    regi::reg_create_key(regi::HKEY_LOCAL_MACHINE, "SOFTWARE\\Nuvexa\\");
    regi::reg_create_key(regi::HKEY_LOCAL_MACHINE, "SOFTWARE\\Nuvexa\\pdf\\");
    regi::reg_create_key(regi::HKEY_LOCAL_MACHINE, "SOFTWARE\\Nuvexa\\pdf\\printer\\");
    regi::reg_create_key(regi::HKEY_LOCAL_MACHINE, "SOFTWARE\\Nuvexa\\pdf\\printer\\" + name);

    regi::reg_write_string(suite_value(name), folder);
    regi::reg_write_string(system_value_b(name), folder);
    regi::reg_write_string(system_value_a(name), folder);
    regi::reg_write_dword(kFilePoolingSwitch, 1);
    return false;
}

std::string get_default_spool_directory() {
    std::string folder = regi::reg_read(std::string(kSystemPrintersB) + "DefaultSpoolDirectory");
    if (folder.empty()) folder = regi::reg_read(std::string(kSystemPrintersA) + "DefaultSpoolDirectory");
    if (folder.empty()) folder = regi::reg_read(std::string(kSuitePrinterKey) + "\\DefaultSpooldir");
    // Unlike set_spool_directory, this returns the text create_folder_path left behind, for
    // example with a trailing '\' added.
    fileapi::create_folder_path(folder);
    return folder;
}

}  // namespace printer
