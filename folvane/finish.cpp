// The finishing step of a run (permissions, strength, hard copy, password
// record, encryption) and the signing hand-over.
#include <algorithm>

#include "folvane/base64.h"
#include "folvane/engine_util.h"
#include "folvane/mypdf.h"
#include "folvane/mypdf_run.h"
#include "shared/common/crypto.h"
#include "shared/common/regi.h"
#include "shared/printers/CPrinterJobs.h"

namespace folvane {

namespace com = platform::com;
using util::iequals;

namespace {

// A per-printer number; its default when absent or not a number.
int32_t printer_number(const std::string& printer, const char* name, int32_t fallback) {
    const auto v = util::whole(util::printer_setting(printer, name));
    return v ? *v : fallback;
}

// True when the text, taken to the nearest whole number, is 1 or is no
// number at all.
bool one_or_not_a_number(const std::string& text) {
    const auto v = util::whole(text);
    return !v || *v == 1;
}

}  // namespace

bool mypdf::finish(Run& run) {
    const std::string& pdfpath = run.pdfpath;
    // Every PDF of the suite leaves the engine encrypted: the drawn file is
    // opened from its temporary name and only its encrypted form is saved
    // to `pdfpath` (the save replaces the file in one rename). A document
    // that cannot be encrypted and saved never reaches `pdfpath`, and the
    // run fails.
    auto fail = [&](const std::string& why) {
        regi::write_log("finishing " + pdfpath + " failed: " + why);
        return false;
    };
    Processing qp = create_processing();
    if (!qp.exists()) return fail("the PDF processing library cannot be created");
    if (qp.loadfromfile(run.drawnpath) != 1) return fail("the PDF processing library cannot open the file");
    // The printer's permission settings, each with its default.
    const std::string& p = druckername;
    int32_t CanPrint = printer_number(p, "CanPrint", 1);
    int32_t CanCopy = printer_number(p, "CanCopy", 1);
    int32_t CanChange = printer_number(p, "CanChange", 0);
    int32_t CanAddNotes = printer_number(p, "CanAddNotes", 1);
    int32_t CanFillFields = printer_number(p, "CanFillFields", 1);
    int32_t CanCopyAccess = printer_number(p, "CanCopyAccess", 1);
    int32_t CanAssemble = printer_number(p, "CanAssemble", 0);
    int32_t CanPrintFull = printer_number(p, "CanPrintFull", 0);
    // Strength from the flags.
    if (CanCopyAccess == 1 || CanAssemble == 1 || CanPrintFull == 0 || CanFillFields == 1) keylength = 1;
    // The document key is the default password and means 40-bit.
    const std::string document_key = crypto::document_key();
    if (keyname.empty()) keyname = document_key;
    if (keyname == document_key) keylength = 0;
    if (keyname.empty()) return fail("no document password (the installation has no document key)");
    // 40-bit encryption cannot hold back full-quality printing or copying for accessibility, so both stay
    // allowed.
    if (keylength == 0) {
        CanPrintFull = 1;
        CanCopyAccess = 0;
    }
    // Restricted output.
    std::string secure = util::setting("secure");
    if (secure.empty()) secure = "0";
    if (one_or_not_a_number(secure)) {
        CanCopy = 0;
        CanPrintFull = 0;
        CanCopyAccess = 0;
        keylength = 1;
    }
    // A forced print always makes a paper copy.
    if (forceprint) dohardcopy = true;
    // Paper copy of the still unencrypted file.
    if (dohardcopy && run.split.count >= 1) {
        std::string enabled = util::printer_setting(p, "hardcopyenabled");
        if (enabled.empty()) enabled = "0";
        if (forceprint) enabled = "1";
        if (one_or_not_a_number(enabled)) {
            std::string target = util::printer_setting(p, "hardcopy");
            if (target.empty()) target = qp.GetDefaultPrinterName();
            if (iequals(target, druckername)) {
                // Never back to the suite's own printer: the last other
                // printer of the system's list.
                const std::string names = qp.GetPrinterNames();
                size_t start = 0;
                while (start <= names.size()) {
                    size_t comma = names.find(',', start);
                    if (comma == std::string::npos) comma = names.size();
                    const std::string name = names.substr(start, comma - start);
                    if (!name.empty() && !iequals(name, druckername)) target = util::trim(name);
                    start = comma + 1;
                }
            }
            if (!target.empty() && !iequals(target, druckername)) {
                const int32_t scaling = std::clamp(printer_number(p, "PageScaling", 0), 0, 2);
                const int32_t rotate = std::clamp(printer_number(p, "AutoRotateCenter", 0), 0, 1);
                const int32_t options = qp.PrintOptions(scaling, rotate, docinfo_.document);
                if (qp.PrintDocument(target, 1, run.split.count, options) == 1) {
                    note_printed();
                    regi::write_log("hard copy of " + pdfpath + " sent to " + target);
                } else {
                    std::string why = qp.PrintProblem();
                    if (why.empty()) why = "the printing failed";
                    hardcopy_problem_ = target + " did not print it: " + why;
                    regi::write_log("hard copy of " + pdfpath + " not printed on " + target + ": " + why);
                }
                dohardcopy = false;
                forceprint = false;
            } else {
                // Asked for, and nowhere to go: said, and still asked for.
                hardcopy_problem_ = target.empty()
                                        ? "no printer is named for it and the system has no default printer"
                                        : "no printer but the suite's own (" + druckername + ") is there to take it";
                regi::write_log("hard copy of " + pdfpath + " not printed: " + hardcopy_problem_);
            }
        }
    }
    // The permission flags, in the order the processing library takes them.
    const int32_t flags[8] = {CanPrint,      CanCopy,       CanChange,   CanAddNotes,
                              CanFillFields, CanCopyAccess, CanAssemble, CanPrintFull};
    const int32_t permissions = qp.permission_value(flags);
    // The password record.
    const std::string record = crypto::encipher(base64::base64_encode(keyname), document_key);
    qp.store_info_value("Nuvexa", record);
    qp.store_private_value("Nuvexa", record);
    // Encrypt and save; if either fails, `pdfpath` is left as it was.
    if (qp.encrypt(keyname, "", keylength, permissions) != 1) return fail("the encryption was refused");
    if (qp.save_to_file(pdfpath) != 1) return fail("the encrypted file cannot be saved");
    return true;
}

void mypdf::note_printed() {
    // The copy of a queued job went out: noted at once with the job's
    // filing record, which only the process holding the job's claim may
    // write (creator's automatic road, this engine in its process), so
    // that a run taking the job over after this one ended prints no
    // second copy. A conversion for another caller holds no claim: there
    // is nothing to note.
    if (job_ == 0) return;
    CPrinterJobs queue(druckername);
    if (!queue.RecordPrinted(job_) && platform::spooler::GetLastError() != platform::spooler::ERROR_ACCESS_DENIED)
        regi::write_log("the paper copy of job " + std::to_string(job_) + " could not be noted in the queue");
}

void mypdf::sign(const std::string& pdfpath) {
    com::HRESULT hr = 0;
    com::ObjectRef editor = com::create_object("nuvexapdf.edit", &hr);
    if (!editor) {
        regi::write_log("nuvexapdf.edit cannot be created (" + com::error_text(hr) + ") - the PDF is not signed");
        return;
    }
    editor.put("username", username);
    editor.put("pdfpath", pdfpath);
    editor.put("savepath", pdfpath);
    editor.call("signit");
}

}  // namespace folvane
