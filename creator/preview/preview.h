// What the job preview does beyond its window: counting and labelling the
// pages of the job's spool file (creator/common/job_spool.h finds and
// splits it), listing the papers of a paper size, the conversion
// through the lent engine object, the queue-watch settings, and the save
// and view commands' file work. The window (previewit) calls these; tests
// call them without a window.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "folvane/docuinfo.h"
#include "platform/com/com.h"
#include "shared/common/fileapi.h"

namespace preview {

// ----------------------------------------------------------------- pages

// The number of pages: the page elements (the empty element after the last
// page of a job of two or more pages not counted), at least 1.
int page_count(const fileapi::SpoolSplit& job);
// The page label: "2 von 3" ("" as the word counts as "von").
std::string page_label(int index, int count, const std::string& ofword);
// A temporary file name <temp folder><yyyymmdd><hhnnss><ext>; "" (the cause
// logged) when the temporary folder is not private to the account.
std::string temp_file_name(const std::string& ext);

// ---------------------------------------------------------------- papers

// The placement bits from a paper INI's flags wm_back (1), wm_front (2),
// l_back (4), l_front (8): a flag above 0 or not a number adds its bit,
// empty or 0 adds nothing. 0 for "" or a missing file.
int32_t position_bits(const std::string& ini);
// True for the no-paper words in either language ("none", "(kein)").
bool is_no_paper_text(const std::string& text);

// ------------------------------------------------------------ conversion

// The values a preview hands to the engine for one conversion.
struct Conversion {
    bool signflag = false;
    bool printrequest = false;
    int32_t dpi = 300;
    std::string forcewatermark;
    int32_t watermarkpos = 0;
    int32_t oriantation = 0;
    int32_t PaperSize = 0;
    int32_t origx = 0, origy = 0;
    std::string printername;
    int32_t JobId = 0;
    std::string outputfile;
};
// The sign setting: the user root's `sign`, else the machine root's, else
// "0"; `signsetting` gets the text. True when above 0 or not a number.
bool sign_flag(std::string* signsetting = nullptr);
// Sets the engine's hard-copy switches from the request (digisign too).
void set_print_switches(platform::com::ObjectRef& pdf, bool signflag, bool printrequest);
// Sets the engine's properties and document record and converts; True when
// the PDF was made.
bool convert(platform::com::ObjectRef& pdf, const Conversion& c, folvane::DocuInfo& docuinfo);

// ------------------------------------------------------------ queue watch

// `popuptime` in milliseconds: "" is 15,000, below 10,000 or not a number
// 10,000; the largest interval a timer takes at most.
int32_t popup_interval();
// `modal` is 1 (a text that is not a number counts as 1; "" as 0).
bool modal_on();

// --------------------------------------------------------------- commands

// "X:\..." (or "X:/..."): a path on one of the machine's drives.
bool is_drive_path(const std::string& path);

// The save dialog's first path: `lastpdfpath`, else `pdfpath`, with '\'
// added (3 or more characters) and `jobname` + ".pdf" appended.
std::string save_dialog_path(const std::string& jobname);
// The text after the dialog with ".pdf" added where it ends neither with
// ".pdf" nor with '\'.
std::string with_pdf_extension(const std::string& text);
// True when a path names a PDF to write: ends with ".pdf" (any case), more
// than 5 characters, not "\.pdf".
bool is_save_target(const std::string& path);
// The message when the PDF could not be written to `target`, in the
// preview's language (German unless `english`).
std::string not_saved_text(const std::string& target, bool english);
// Writes the temporary PDF to `target` through a temporary file renamed over
// it: the target is touched only when the copy is complete. False when
// there is no PDF or the copy fails.
bool save_pdf(const std::string& temppdf, const std::string& target);
// Rebuilds a viewer command template: "" when no source gives one.
std::string rebuild_viewer_command(const std::string& pcommand);
// Keeps the setting `pcommand` up to date (see rebuild_viewer_command) and
// stores it.
void update_pcommand();
// Opens the PDF with its associated program through WScript.Shell Run
// ("<path>" quoted, window style 1, not waited); True when accepted.
bool open_pdf(const std::string& temppdf);
// The folder part of a chosen file, ending in '\' (for `lastpdfpath`).
std::string folder_of(const std::string& file);

}  // namespace preview
