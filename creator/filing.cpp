/*
 * Works out where and under which names a converted job is filed. filing_folder gives the output
 * folder, or for the sorted layout the owner and printer folders below it, creating them.
 * temp_name and final_names build file names from the cleaned document title or the job id plus a
 * stamp, and is_final_pdf_name checks a path against the names final_names gives.
 * write_job_information writes the job's keys into its INI file one by one.
 */
#include "creator/filing.h"

#include <algorithm>

#include "platform/files/files.h"
#include "shared/common/fileapi.h"
#include "shared/common/text.h"

namespace creator {

using common_text::ends_with;
using common_text::replace_all;

std::string clean_docname(std::string_view title) {
    // Each text is removed wherever it occurs, in this order, before the dot is looked for.
    static const char* const kRemoved[] = {"http://",
                                           ":",
                                           "/",
                                           "\\",
                                           "?",
                                           ";",
                                           "|",
                                           " - Notepad",
                                           "Microsoft Word -",
                                           "Microsoft PowerPoint -",
                                           "Microsoft Office Outlook -"};
    std::string name(title);
    for (const char* text : kRemoved) name = replace_all(name, text, "");
    // "Microsoft Word - Report.docx" becomes " Report.docx" and then " Report"; a name shorter
    // than 5 characters, such as "a.b", keeps its dot.
    const auto dot = name.rfind('.');
    if (dot != std::string::npos && name.size() >= 5) name.erase(dot);
    return name;
}

std::string safe_folder_name(std::string_view name) {
    // "" and "." would name the parent folder itself and ".." the folder above it, so all three
    // become "_".
    if (name.empty() || name == "." || name == "..") return "_";
    std::string out(name);
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 32 || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) c = '_';
    }
    return out;
}

std::string filing_folder(const std::string& output_folder, bool sorted, const std::string& owner,
                          const std::string& printer) {
    std::string folder = output_folder;
    if (!ends_with(folder, "\\")) folder += "\\";
    if (!sorted) return folder;
    // The owner folder is created before the printer folder inside it.
    folder += safe_folder_name(owner) + "\\";
    fileapi::create_folder_path(folder);
    folder += safe_folder_name(printer) + "\\";
    fileapi::create_folder_path(folder);
    if (!ends_with(folder, "\\")) folder += "\\";
    return folder;
}

std::string temp_name(const std::string& folder, bool sorted, const JobEntry& job, const std::string& stamp) {
    // The sorted name starts with the stamp; the unsorted one starts with the cleaned title.
    if (sorted) return folder + stamp + "_" + job.jobid + ".tmp";
    return folder + clean_docname(job.document) + "_" + stamp + ".tmp";
}

FilingNames final_names(const std::string& folder, bool sorted, const JobEntry& job, const std::string& stamp) {
    FilingNames n;
    n.folder = folder;
    std::string stem;
    if (sorted) {
        stem = job.jobid + "_" + stamp;
    } else {
        stem = clean_docname(job.document);
        namespace files = platform::files;
        // An existing PDF or INI of the title makes the stem "<title>_<jobid>", so "Report" with
        // job id 17 gives "Report_17.pdf".
        if (files::FileExists(folder + stem + ".pdf") || files::FileExists(folder + stem + ".ini"))
            stem += "_" + job.jobid;
    }
    n.pdf = folder + stem + ".pdf";
    n.ini = folder + stem + ".ini";
    return n;
}

bool is_final_pdf_name(const std::string& pdf, const std::string& folder, bool sorted, const JobEntry& job) {
    const std::string name = common_text::lower(pdf);
    const std::string dir = common_text::lower(folder);
    // The path must be longer than the folder plus ".pdf", start with the folder and end in
    // ".pdf"; both sides are lower-cased first.
    if (name.size() <= dir.size() + 4 || name.compare(0, dir.size(), dir) != 0 || !name.ends_with(".pdf")) return false;
    const std::string stem = name.substr(dir.size(), name.size() - dir.size() - 4);
    // A backslash in the stem means a subfolder, which no final name has.
    if (stem.find('\\') != std::string::npos) return false;
    if (sorted) {
        const std::string prefix = common_text::lower(job.jobid) + "_";
        // The sorted stem must be the lower-cased job id, "_" and exactly 14 digits, so job id 17
        // gives a stem of 17 characters.
        if (!stem.starts_with(prefix) || stem.size() != prefix.size() + 14) return false;
        return std::all_of(stem.begin() + static_cast<std::ptrdiff_t>(prefix.size()), stem.end(),
                           [](char c) { return c >= '0' && c <= '9'; });
    }
    const std::string title = common_text::lower(clean_docname(job.document));
    // An unsorted stem matches either name final_names can give: the title, or the title with
    // "_<jobid>".
    return stem == title || stem == title + "_" + common_text::lower(job.jobid);
}

bool write_job_information(const std::string& ini, const std::string& printer, const std::string& pdf,
                           const JobEntry& job) {
    // The pairs keep references to the strings, and their order is the order the keys are written
    // in.
    const std::pair<const char*, const std::string&> keys[] = {
        {"printer", printer},   {"path", pdf},           {"document", job.document},
        {"jobid", job.jobid},   {"MachineName", job.machinename}, {"name", job.username},
        {"time", job.submitted},
    };
    // The first failed write returns false at once, so the keys after it are not written.
    for (const auto& [key, value] : keys)
        if (!fileapi::ini_write("PDF", key, value, ini)) return false;
    return true;
}

}  // namespace creator
