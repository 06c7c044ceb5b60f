/*
 * Helpers for the job preview. They count and label pages and build temporary file names in a
 * checked folder. They turn INI page keys into position bits and read the sign, popup and modal
 * settings. They push conversion settings onto the PDF object and run its `convert_job2pdf`, and
 * they build and check save paths. Other helpers copy the temporary PDF to its target, rebuild the
 * stored viewer command and open a PDF through the shell. Settings are read from one fixed
 * registry root.
 */
#include "creator/preview/preview.h"

#include <cctype>

#include <climits>

#include "platform/files/files.h"
#include "platform/system/command.h"
#include "shared/common/regi.h"
#include "shared/common/text.h"

namespace preview {

namespace com = platform::com;
namespace files = platform::files;
using common_text::ends_with;
using common_text::lower;
using common_text::trim;

namespace {

// `setting` reads from this root, and `update_pcommand` writes back to it.
const std::string kRoot = "HKLM\\SOFTWARE\\Nuvexa\\pdf\\";

std::string setting(const std::string& name) { return regi::reg_read(kRoot + name); }

// An empty folder stays empty instead of becoming a lone backslash.
std::string with_backslash(std::string folder) {
    if (!folder.empty() && folder.back() != '\\') folder += '\\';
    return folder;
}

}  // namespace

// ----------------------------------------------------------------- pages

int page_count(const fileapi::SpoolSplit& job) {
    // Example: 4 elements give 3 pages; 0 or 1 element gives 1.
    const int n = static_cast<int>(job.emfpages.size());
    // One page: a single element; N pages: N elements and an empty one.
    return n <= 1 ? 1 : n - 1;
}

// `index` is zero-based, so `page_label(0, 3, "")` gives "1 von 3".
std::string page_label(int index, int count, const std::string& ofword) {
    return std::to_string(index + 1) + " " + (ofword.empty() ? std::string("von") : ofword) + " " +
           std::to_string(count);
}

std::string temp_file_name(const std::string& ext) {
    const std::string folder = with_backslash(regi::get_temp_folder());
    // The job's pages go there: a folder that is not the account's own, or
    // that other accounts may reach, is not written in.
    if (const auto why = files::PrivateFolderProblem(folder)) {
        regi::write_log("preview: the temporary folder " + folder + " is not the account's own: " + *why +
                        "; nothing is written in it");
        // Callers must treat an empty name as "no file can be made".
        return "";
    }
    return folder + regi::get_timestamp() + ext;
}

// ---------------------------------------------------------------- papers

int32_t position_bits(const std::string& ini) {
    // Bit i belongs to keys[i]: wm_back is 1, wm_front 2, l_back 4 and l_front 8. An empty ini
    // name gives 0.
    static const char* const keys[] = {"wm_back", "wm_front", "l_back", "l_front"};
    int32_t bits = 0;
    for (int i = 0; i < 4; ++i) {
        const int32_t bit = 1 << i;
        const std::string v = ini.empty() ? std::string() : fileapi::ini_read("PAGE", keys[i], "", ini);
        if (v.empty()) continue;
        const auto n = common_text::to_number(v);
        // A text that is not a number counts as set; zero or a negative number does not. Example:
        // wm_front "1" and l_back "x" give 2 + 4 = 6.
        if (!n || *n > 0) bits += bit;
    }
    return bits;
}

bool is_no_paper_text(const std::string& text) {
    const std::string t = lower(text);
    // The comparison is made in lower case, so "None" and "(Kein)" also match.
    return t == "none" || t == "(kein)";
}

// ------------------------------------------------------------ conversion

bool sign_flag(std::string* signsetting) {
    // The user root is read first, then the machine root, then the default "0". A text that is not
    // a number counts as on.
    std::string s = regi::reg_read(std::string(regi::kUserRoot) + "sign");
    if (s.empty()) s = setting("sign");
    if (s.empty()) s = "0";
    if (signsetting) *signsetting = s;
    const auto n = common_text::to_number(s);
    return !n || *n > 0;
}

// A null object returns with nothing set. Without a print request, "forceprint" is left as the
// object had it.
void set_print_switches(com::ObjectRef& pdf, bool signflag, bool printrequest) {
    if (!pdf) return;
    pdf.put("digisign", signflag);
    if (printrequest) {
        pdf.put("dohardcopy", true);
        pdf.put("forceprint", true);
    } else {
        pdf.put("dohardcopy", false);
    }
}

bool convert(com::ObjectRef& pdf, const Conversion& c, folvane::DocuInfo& docuinfo) {
    if (!pdf) return false;
    pdf.put("autoshow", false);
    pdf.put("dpi", c.dpi);
    pdf.put("forcewatermark", c.forcewatermark);
    pdf.put("watermarkpos", c.watermarkpos);
    pdf.put("skipwatermarks", true);
    pdf.put("oriantation", c.oriantation);
    pdf.put("jobpagesize", c.PaperSize);
    pdf.put("origx", c.origx);
    pdf.put("origy", c.origy);
    com::Variant record = folvane::to_variant(docuinfo);
    // The document information goes in by reference as a variant, before the conversion runs.
    pdf.call("set_documentinformation", {com::Variant::ref(record)});
    // All four arguments are passed by reference. The job id goes as decimal text and the type is
    // always "emf".
    com::Variant printer(c.printername), type("emf"), id(std::to_string(c.JobId)), out(c.outputfile);
    const com::Result r = pdf.call("convert_job2pdf", {com::Variant::ref(printer), com::Variant::ref(type),
                                                       com::Variant::ref(id), com::Variant::ref(out)});
    // The result is true only when the call succeeds and its value converts to true.
    return r.ok() && r.value.to_bool().value_or(false);
}

// ------------------------------------------------------------ queue watch

int32_t popup_interval() {
    std::string s = setting("popuptime");
    if (s.empty()) s = "15000";
    const auto n = common_text::to_number(s);
    // Empty gives 15000, a non-number or anything below 10000 gives 10000, and anything above
    // INT_MAX is capped. For example, "5000" becomes 10000.
    if (!n || *n < 10000) return 10000;
    return *n > INT_MAX ? INT_MAX : static_cast<int32_t>(*n);
}

bool modal_on() {
    std::string s = setting("modal");
    if (s.empty()) s = "0";
    const auto n = common_text::to_number(s);
    // Empty means off. Only exactly 1, or a text that is not a number, turns it on.
    return !n || *n == 1;
}

// --------------------------------------------------------------- commands

bool is_drive_path(const std::string& path) {
    // Example: "C:\x.pdf" and "c:/x" pass; "\\server\share" and "C:x" fail.
    return path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
           (path[2] == '\\' || path[2] == '/');
}

std::string save_dialog_path(const std::string& jobname) {
    // A folder that is no path of the machine's drives (left by an older
    // version) is passed over: saving there would fail every time.
    std::string path = setting("lastpdfpath");
    if (!is_drive_path(path)) path = "";
    if (path.empty()) path = setting("pdfpath");
    // Example: "D:\out" with job "a" gives "D:\out\a.pdf". With no stored path the result is just
    // "a.pdf".
    if (path.size() >= 3 && path.back() != '\\') path += '\\';
    if (!jobname.empty()) path += jobname + ".pdf";
    return path;
}

std::string with_pdf_extension(const std::string& text) {
    const std::string l = lower(text);
    // "report" becomes "report.pdf" and "x.PDF" stays as it is. A text ending in a backslash gets
    // no extension.
    if (!ends_with(l, ".pdf") && !ends_with(l, "\\")) return text + ".pdf";
    return text;
}

bool is_save_target(const std::string& path) {
    const std::string l = lower(path);
    // A bare ".pdf" name right after a backslash is refused. The length rule also refuses "a.pdf"
    // (5 characters) but accepts "ab.pdf".
    return ends_with(l, ".pdf") && !ends_with(l, "\\.pdf") && l.size() > 5;
}

bool save_pdf(const std::string& temppdf, const std::string& target) {
    if (temppdf.empty() || target.empty()) return false;
    const auto data = files::read_all(temppdf);
    // An unreadable or empty temporary file gives false, and the target is not touched.
    if (!data || data->empty()) return false;
    return files::write_all_atomic(target, data->data(), data->size());
}

std::string rebuild_viewer_command(const std::string& pcommand) {
    std::string c = pcommand;
    using common_text::contains;
    // The command is rebuilt from the registry when it lacks any of %1, %2 or %3, or when it
    // contains %4.
    if (!(contains(c, "%1") && contains(c, "%2") && contains(c, "%3")) || contains(c, "%4")) {
        static const char* const sources[] = {
            "HKCR\\acrobat\\shell\\open\\command\\",
            "HKLM\\SOFTWARE\\Classes\\acrobat\\shell\\open\\command\\",
            "HKCU\\Software\\Netscape\\Netscape Navigator\\Viewers\\application/vnd.adobe.xdp",
            "HKCU\\Software\\Netscape\\Netscape Navigator\\Viewers\\application/vnd.adobe.xfdf",
        };
        bool first = true;
        for (const char* source : sources) {
            // Sources are read in order until one gives a non-empty value; the first is always
            // read. Each value is cut at its first '/' and trimmed.
            if (!first && !c.empty()) break;
            std::string v = regi::reg_read(source);
            const size_t slash = v.find('/');
            if (slash != std::string::npos) v.resize(slash);
            c = trim(v);
            first = false;
        }
    }
    if (c.empty()) return c;
    using common_text::replace_all;
    // Example: a stored value of "x.exe" in quotes first becomes two quotes, x.exe, two quotes,
    // then "%1" in quotes. The loops collapse the doubled quotes into "x.exe" "%1".
    c = "\"" + c + "\" \"%1\"";
    for (int i = 0; i < 4; ++i) c = trim(replace_all(c, "\"\"", "\""));
    for (int i = 0; i < 4; ++i) c = trim(replace_all(c, "\"%1\" \"%1\"", "\"%1\""));
    for (int i = 0; i < 4; ++i) c = trim(replace_all(c, "\"\"", "\""));
    return c;
}

void update_pcommand() {
    const std::string c = rebuild_viewer_command(setting("pcommand"));
    // An empty result leaves the stored command as it was.
    if (!c.empty()) regi::reg_write_string(kRoot + "pcommand", c);
}

std::string not_saved_text(const std::string& target, bool english) {
    return english ? "The PDF could not be saved as " + target + "."
                   : "Das PDF konnte nicht als " + target + " gespeichert werden.";
}

bool open_pdf(const std::string& temppdf) {
    if (temppdf.empty()) return false;
    // The path is quoted so that spaces survive. The result tells whether the shell reported a
    // successful launch.
    return platform::system::shell_run("\"" + temppdf + "\"", platform::system::SW_SHOWNORMAL, false).ok();
}

std::string folder_of(const std::string& file) {
    const size_t slash = file.rfind('\\');
    // Example: "C:\d\a.pdf" gives "C:\d\". Text without a backslash is kept whole and gets one
    // appended.
    std::string folder = slash == std::string::npos ? file : file.substr(0, slash);
    return with_backslash(folder);
}

}  // namespace preview
