/*
 * Proposes a PDF file name for a print job and runs the "Make PDF" command. For a job whose
 * datatype contains "emf", run pauses the printer, then pauses, restarts and pauses the job. It
 * builds the name with target_path and passes printer name, datatype, job id and that name to the
 * mypdf object's show_job2pdf_dialog. For any other datatype it asks up to two yes/no questions,
 * which lead either to calls' set_default_settings or to a printui command line that opens the
 * printer's properties.
 */
#include "monitor/make_pdf.h"

#include <algorithm>
#include <cctype>

#include "monitor/printer_setup.h"
#include "platform/system/command.h"
#include "platform/ui/dialogs.h"
#include "shared/common/fileapi.h"
#include "shared/common/module_path.h"
#include "shared/common/regi.h"
#include "shared/printers/CPrinterInfo.h"
#include "shared/printers/CPrinterJobInfo.h"
#include "shared/printers/CPrinterJobs.h"

namespace com = platform::com;
namespace ui = platform::ui;

namespace make_pdf {

namespace {

const char* const kTitle = "Printer Settings";

std::string safe_owner(std::string owner) {
    for (char& c : owner) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 32 || std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) c = '_';
    }
    return owner;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

std::string target_path(const std::string& owner, uint32_t job_id) {
    const std::string file = safe_owner(owner) + "_" + std::to_string(job_id) + ".pdf";
    std::string path = regi::reg_read(printer_setup::kRoot + "path");
    if (!fileapi::windows_can_hold(path)) {
        // No folder is made from a path Windows could not hold: the PDF is
        // proposed in the monitor's own folder.
        std::string own = common_module::own_folder();
        if (own.empty() || own.back() != '\\') own += "\\";
        return own + file;
    }
    // A registry value of "C:\Suite" or "C:\Suite\" both give the folder "C:\Suite\pdf", so owner
    // ann and job 12 give "C:\Suite\pdf\ann_12.pdf".
    if (path.empty() || path.back() != '\\') path += "\\";
    path += "pdf";
    fileapi::create_folder_path(path);
    if (path.empty() || path.back() != '\\') path += "\\";
    return path + file;
}

std::string run(CPrinterInfo& printer, const std::shared_ptr<CPrinterJobInfo>& job, const com::ObjectRef& mypdf,
                const com::ObjectRef& calls) {
    if (!job) return "";
    const std::string datatype = job->datatype();
    const uint32_t status = job->Status();
    // Matched case-insensitively anywhere in the text, so "NT EMF 1.003" counts and "RAW" does
    // not.
    const bool emf = lower(datatype).find("emf") != std::string::npos;
    if (emf) {
        // A job still being spooled is not complete yet: it is held back
        // whatever else its status says.
        if (status & 8) return "";
        const uint32_t id = job->JobId();
        printer.ControlPause();
        // With no job collection only the printer is paused; otherwise the job ends paused too,
        // and the printer stays paused after the dialog closes.
        if (auto jobs = printer.Jobs()) {
            jobs->ControlPause(id);
            jobs->ControlRestart(id);
            jobs->ControlPause(id);
        }
        std::string target = target_path(job->username(), id);
        if (mypdf) {
            com::Variant name(printer.DeviceName()), type(datatype), jobid(std::to_string(id)), path(target);
            mypdf.call("show_job2pdf_dialog",
                       {com::Variant::ref(name), com::Variant::ref(type), com::Variant::ref(jobid), com::Variant::ref(path)});
        }
        // Returned even without a mypdf object, so a path can come back though no dialog was
        // shown.
        return target;
    }
    if (ui::MsgBox("Your Printer Jobs is not in EMF Format. Do you allow me to change it?", ui::vbYesNo, kTitle) ==
        ui::vbYes) {
        if (calls) {
            com::Variant name(printer.DeviceName());
            calls.call("set_default_settings", {com::Variant::ref(name)});
        }
        return "";
    }
    // Asked only after No to the first question and only on major version 5 or later; every
    // non-EMF path returns "".
    if (regi::get_os_major_version() >= 5 &&
        ui::MsgBox("Your Printer Jobs is not in EMF Format. Do you want to change it?", ui::vbYesNo, kTitle) ==
            ui::vbYes) {
        const std::string quoted = printer_setup::quoted_name(printer.DeviceName());
        if (!quoted.empty())
            platform::system::shell_run("rundll32 printui.dll,PrintUIEntry /p /q /n " + quoted,
                                        platform::system::SW_SHOWMINIMIZED, false);
    }
    return "";
}

}  // namespace make_pdf
