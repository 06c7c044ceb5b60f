#include "components/dravink/pdf.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/files/files.h"
#include "platform/files/folder.h"
#include "platform/files/plain_file.h"
#include "shared/common/crypto.h"
#include "shared/common/fileapi.h"
#include "shared/common/regi.h"
#include "shared/common/text.h"

namespace dravink {

namespace com = platform::com;
namespace files = platform::files;
using common_text::lower;

namespace {

constexpr const char* kRoot = "HKLM\\SOFTWARE\\Nuvexa\\pdf\\";

std::string setting(const std::string& name) { return regi::reg_read(kRoot + name); }

bool is_own_pdf_printer(const std::string& name) { return lower(name) == lower(kOwnPdfPrinter); }

// A setting's number limited to lo..hi; an empty setting gives `fallback`,
// a text that is no number 0.
int32_t clamped_setting(const std::string& name, int32_t fallback, int32_t lo, int32_t hi) {
    const std::string text = setting(name);
    if (text.empty()) return fallback;
    const double n = common_text::to_number(text).value_or(0);
    return static_cast<int32_t>(std::clamp<double>(n, lo, hi));
}

// The first printer of the library's list other than the suite's own PDF
// printer ("" when there is none).
std::string other_printer(const com::ObjectRef& doc) {
    const std::string names = doc.call("GetPrinterNames").value.str();
    if (names.empty()) return "";
    size_t start = 0;
    while (start <= names.size()) {
        size_t end = names.find(',', start);
        if (end == std::string::npos) end = names.size();
        std::string element = names.substr(start, end - start);
        element.erase(std::remove(element.begin(), element.end(), '"'), element.end());
        if (!is_own_pdf_printer(element) && !element.empty()) return element;
        start = end + 1;
    }
    return "";
}

int32_t number(const com::Result& r) { return r.ok() ? r.value.to_int32().value_or(0) : 0; }

// The folder and a file name joined with exactly one '\'.
std::string join(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '\\') return folder + name;
    return folder + "\\" + name;
}

}  // namespace

pdf::pdf() {
    folder_ = setting("dravinkfolder");
    if (folder_.empty()) {
        std::string install = setting("path");
        if (install.size() >= 3) {
            if (install.back() != '\\') install += '\\';
            folder_ = install + "dravink\\";
            fileapi::create_folder_path(folder_);
            if (folder_.back() != '\\') folder_ += '\\';
        }
    }
    regi::write_log("dravink folder is: " + folder_);
}

pdf::~pdf() {
    folder_.clear();
    printing_.reset();
}

std::span<const com::Member<pdf>> pdf::com_members() {
    static const com::Member<pdf> table[] = {
        com::method("printfolder", &pdf::printfolder, 0),
        com::method("set_folder", &pdf::set_folder, 1),
    };
    return table;
}

pdf::Result pdf::printfolder(Args&) {
    // The folder is opened once, and only when no other account can have
    // put it (a link or a folder of theirs in its place, or on the way to
    // it) nor anything in it; its files are listed, opened and deleted
    // through that handle, so a name swapped meanwhile leads nowhere else.
    std::optional<files::Folder> folder;
    std::string refused;
    if (!folder_.empty()) folder = files::OpenOwnFolder(folder_, refused);
    regi::write_log("going to check: " + folder_);
    if (!folder) {
        // A missing folder holds nothing; one refused is said.
        if (!folder_.empty() && files::FolderExists(folder_))
            regi::write_log("nothing printed from " + folder_ + ": " + refused);
        return {};
    }
    for (const auto& name : folder->entries().value_or(std::vector<std::string>{})) {
        // The test and the log line take the lower-cased, trimmed path;
        // printing and deleting use the file's own name.
        const std::string path = join(folder_, name);
        const std::string test = lower(common_text::trim(path));
        if (test.size() < 5 || !common_text::ends_with(test, ".pdf")) continue;
        regi::write_log("found: " + test);
        // Only a plain file of the folder is printed: a link (whatever it
        // leads to), a FIFO, a device or a folder under the name is left
        // as it is.
        files::File file;
        std::string why;
        if (!files::open_plain_file_at(*folder, name, file, why)) {
            regi::write_log("not printed, left in the folder: " + path + ": it " + why);
            continue;
        }
        print_file(path, *folder, name, file);
    }
    return {};
}

pdf::Result pdf::set_folder(Args& a) {
    folder_ = base64::base64_decode(a.text(0));
    return {};
}

bool pdf::print_file(const std::string& path, const files::Folder& folder, const std::string& name,
                     files::File& file) {
    regi::write_log("going to print: " + path);
    const auto printed_file = file.identity();
    // Why the file stays in the folder, said once for it.
    std::string left;
    printing_ = com::create_object("iSED.QuickPDF");
    if (!printing_) {
        left = "the PDF processing library cannot be created";
    } else {
        prepared_ = true;
        if (number(printing_.call("LoadFromHandle", {file.handle()})) != 1) {
            const com::Result why = printing_.call("LoadProblem");
            left = why.ok() && !why.value.str().empty() ? why.value.str() : "it cannot be opened as a PDF";
        } else {
            std::string printer = setting("dravinkprinter");
            if (printer.empty()) printer = printing_.call("GetDefaultPrinterName").value.str();
            if (printer.empty() || is_own_pdf_printer(printer)) printer = other_printer(printing_);
            if (printer.empty()) {
                left = "there is no printer to print it on";
            } else {
                regi::write_log("printer for hardcopy is: " + printer);
                const int32_t scaling = clamped_setting("PageScaling", 1, 0, 2);
                // Auto-rotate-and-center of the printer the suite watches.
                const int32_t rotate = clamped_setting(
                    "printer\\" + regi::get_monitor_printer_name() + "\\AutoRotateCenter", 1, 0, 1);
                const int32_t options = number(printing_.call("PrintOptions", {scaling, rotate, kJobTitle}));
                const int32_t pages = number(printing_.call("PageCount"));
                if (number(printing_.call("PrintDocument", {printer, 1, pages, options})) != 1) {
                    regi::write_log("printing failed");
                    const com::Result why = printing_.call("PrintProblem");
                    left = why.ok() && !why.value.str().empty() ? why.value.str() : "printing on " + printer + " failed";
                }
            }
        }
    }
    printing_.reset();
    prepared_ = false;
    file.close();
    if (!left.empty()) {
        regi::write_log("not printed, left in the folder: " + path + ": " + left);
        return false;
    }
    // Printed: the file goes, through the folder's handle, while its name
    // still stands for the file printed.
    if (printed_file && folder.identity(name) == printed_file) folder.delete_file(name, true);
    return true;
}

}  // namespace dravink
