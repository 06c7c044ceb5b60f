// The printer installation class: installs and prepares the suite's virtual
// printer, adds and deletes printers, counts a queue's jobs, reads and sets
// spool folders and restarts a Windows service.
//
// `printer_installation` holds the routines; the COM classes built on it
// (folvane.calls here, nuvexa_printer.calls in its own library) differ only
// in their interface order and in the spool-folder procedures they are given.
//
// Printer set-up commands run through the command runner, started and not
// waited for; every routine goes on after a failing step and reports only
// through its result. Nothing here throws.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace folvane {

// The procedures that set a printer's spool folder and find the default one.
struct spool_folder_procs {
    // Records `folder` (looked up first when empty; the caller's text
    // receives it) as the printer's spool folder. The result is false.
    bool (*set_spool_directory)(std::string_view printer_name, std::string& folder) = nullptr;
    std::string (*get_default_spool_directory)() = nullptr;
};

// The shared modules' forms (the engine's).
spool_folder_procs shared_spool_folder_procs();

class printer_installation {
public:
    explicit printer_installation(spool_folder_procs procs);

    // The error text of the last delete_printer or install_printer.
    std::string lasterror;
    // Kept for callers; nothing reads it.
    bool useuser = false;

    // Optional printer names: an empty name becomes the suite's printer and
    // is written back into the caller's text.
    bool delete_printer(std::string& printername);
    bool install_printer(std::string& printername, std::string& printerdriver, std::string& printerport,
                         std::string& printerserver, std::string& printercomment);
    void set_default_settings(std::string& printername);
    void install_nuvexa_printer(std::string& printername);
    void testpage(std::string& tprintername);
    int32_t GetPrinterQueue(std::string_view printername);
    std::string get_spooldir(std::string_view printername);
    // "True" or "False" (the procedure gives false); `spooldir` receives the
    // folder used.
    std::string set_spooldir(std::string_view printername, std::string& spooldir);
    std::string get_defaultspooldir();
    void restart_service(std::string_view sname);
    // Always "".
    std::string set_nuvexa_spooldir(std::string_view printername);
    void changeit(std::string_view filename);

private:
    spool_folder_procs procs_;
};

// The command lines of the printer set-up commands ("" for a printer name
// holding '"', which no command may carry).
namespace setup_commands {
std::string pause_queue(std::string_view printer);
std::string no_direct_printing(std::string_view printer);
std::string emf_datatype(std::string_view printer);
std::string test_page(std::string_view printer);
std::string install_from_inf(std::string_view windows_folder);
}  // namespace setup_commands

}  // namespace folvane
