// The engine class: creation, properties, getters, dpi resolution and the
// small methods. The conversion itself is in convert.cpp, the overlay
// papers in papers.cpp, the finishing step in finish.cpp.
#include "folvane/mypdf.h"

#include "folvane/engine_util.h"
#include "folvane/pdialog.h"
#include "folvane/previewform.h"
#include "shared/common/regi.h"
#include "shared/printers/CPrinterJobs.h"

namespace folvane {

namespace com = platform::com;
using util::contains;
using util::lower;

// Passing nullptr makes create() build the drawing library object itself through create_drawing().
mypdf::mypdf() : mypdf(nullptr) {}

// A drawing passed in is kept, because create() only makes one when pdf_ is empty; create() then
// reads the installation settings.
mypdf::mypdf(std::unique_ptr<Drawing> drawing) : pdf_(std::move(drawing)) { create(); }

// Releases the kept dialog first, clears started so the property no longer reports a drawing
// object, then drops the drawing and the page-measuring form.
mypdf::~mypdf() {
    pdialog_.reset();
    started = false;
    pdf_.reset();
    previewform_.reset();
}

// Reads the settings once per object, so later changes to pdfversion, MakeBMP or KeepPDFTempFiles
// reach only engines created afterwards.
void mypdf::create() {
    // The defaults (the member initialisers hold them).
    // The page-measuring form, loaded and never shown.
    previewform_ = std::make_unique<previewform>();
    // The drawing library's document object.
    if (!pdf_) pdf_ = create_drawing();
    // Without a drawing object, loaded and started stay false and pdfversion is not read, so
    // pdfversion and keylength keep their initial 0.
    if (pdf_ && pdf_->exists()) {
        // The drawing library is there, so the engine can run.
        loaded = true;
        started = true;
        // Encryption strength of the installation.
        pdfversion_setting_ = util::normalise_pdfversion(util::setting("pdfversion"));
        util::apply_pdfversion(pdfversion_setting_, pdfversion, keylength);
    }
    // Also make a bitmap? No setting means no; any value but 0 means yes.
    {
        // Examples: "0" gives false, "0.4" rounds to 0 and gives false, and "yes" is not a number
        // and gives true.
        const std::string v = util::setting("MakeBMP");
        if (v.empty()) {
            makebmp = false;
        } else {
            const auto n = util::whole(v);
            makebmp = !n || *n != 0;
        }
    }
    // Keep the temporary files?
    std::string keep = util::setting("KeepPDFTempFiles");
    // The first non-empty value wins: the suite's setting, then the two printer keys in this
    // order.
    if (keep.empty()) keep = regi::reg_read("HKLM\\SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\KeepPDFTempFiles");
    if (keep.empty())
        keep = regi::reg_read(
            "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Print\\Printers\\KeepPDFTempFiles");
    if (keep.empty()) keep = "0";
    // Examples: "1" and "1.4" keep the files, "abc" keeps them too, and "0" or "2" let them be
    // deleted.
    const auto k = util::whole(keep);
    dontdelete = !k || *k == 1;
    // What runs that ended while converting left in the temporary folder
    // goes now too, not only when this engine converts: a job such a run
    // left may never be converted again.
    clear_ended_runs(regi::get_temp_folder());
}

// Returns this object's ps* property values, so a caller that changed those properties gets the
// changed numbers. Any unlisted device code, 0 included, gives psUserDefined; for example
// jobpagesize 9 returns psA4, which is 2 by default.
int32_t mypdf::get_jobpagesize() const {
    switch (jobpagesize) {
        case 1: return psLetter;
        case 5: return psLegal;
        case 7: return psExecutive;
        case 8: return psA3;
        case 9: return psA4;
        case 11: return psA5;
        case 12: return psB4;
        case 13: return psB5;
        case 14: return psFolio;
        case 19: return psEnv9;
        case 20: return psEnv10;
        case 21: return psEnv11;
        case 27: return psEnvDL;
        case 28: return psC5;
        case 31: return psEnvC6;
        case 33: return psEnvB4;
        case 34: return psEnvB5;
        case 37: return psEnvMonarch;
        default: return psUserDefined;
    }
}

// Writes 1 back into the property when it was 0. Only 1 maps to 0, so 2 and also 3 return 1.
int32_t mypdf::get_oriantation() {
    if (oriantation == 0) oriantation = 1;
    return oriantation == 1 ? 0 : 1;
}

std::string mypdf::get_forcewatermark() {
    // Clears the property itself, not only the returned text, so a value without ".ini" is gone
    // for the next run as well.
    if (!contains(forcewatermark, ".ini")) forcewatermark.clear();
    return forcewatermark;
}

// The copy stays for later runs; finish reads docinfo_.document when it builds the print options.
void mypdf::set_documentinformation(const DocuInfo& docuinfo) { docinfo_ = docuinfo; }

int32_t mypdf::resolve_dpi() {
    // Example: dpi 0 with printerdpi empty or "0" gives "600", so dpi becomes 600. A printerdpi
    // that is not a number leaves dpi at its old value while the log still names that text.
    if (dpi <= 0) {
        std::string v = util::setting("printerdpi");
        if (v.empty() || v == "0") v = "600";
        if (const auto n = util::whole(v)) dpi = *n;
        regi::write_log("dpi was <=0 - will set it fixed to: " + v);
    }
    // Applied after the fallback, so forcedpi overrides both the caller's dpi and printerdpi.
    // Example: dpi 300 with forcedpi "1200" returns 1200; empty or "0" forces nothing.
    const std::string forced = util::setting("forcedpi");
    if (!forced.empty() && forced != "0") {
        if (const auto n = util::whole(forced)) dpi = *n;
        regi::write_log("dpi will be forced by forcedpi to: " + forced);
    }
    return dpi;
}

bool mypdf::convert_job2pdf(std::string& printername, std::string& jobDatatype, std::string& JobId,
                            std::string& outputfile) {
    damaged_.clear();  // a run that ends before the drawing found no damage
    // Cleared before any early return, so get_hardcopy_problem reports "" for a run that never
    // reached the finishing step.
    hardcopy_problem_.clear();
    // Only EMF jobs are converted, and only with a printer and a job id.
    if (!printername.empty()) druckername = printername;
    // The caller's argument receives "emf" too, because com_convert_job2pdf writes it back.
    if (jobDatatype.empty()) jobDatatype = "emf";
    // The type is lowered before the test, so "EMF" and "NT EMF 1.008" pass while "RAW" fails.
    if (!contains(lower(jobDatatype), "emf") || printername.empty() || JobId.empty()) return false;
    // The job id names the spool file: only decimal digits of a 32-bit id.
    const auto id = util::job_id(JobId);
    if (!id) {
        regi::write_log("convert_job2pdf: job id is not a number: " + JobId);
        return false;
    }
    // Names for the run: the temporary folder, the header and body files named after the spool file, and the
    // printer's spool folder.
    std::string tempDir = regi::get_temp_folder();
    // Example: id 123 gives "00123.SPL", so the header is "00123.SPL.txt" and the body
    // "00123.SPL.emf".
    const std::string spoolname = util::spool_file_name(*id);
    std::string headername = spoolname + ".txt";
    std::string emfname = spoolname + ".emf";
    // The spool file lies where the spooler keeps it (the folder the job was
    // spooled into, also after the printer's spool folder moved); a job the
    // spooler does not know is looked for in the printer's spool folder.
    std::string splpath = CPrinterJobs::SpoolFile(printername, *id);
    if (splpath.empty()) {
        std::string folder = util::printer_spool_folder(printername);
        // Ensures a trailing backslash; "C:\spool" gives "C:\spool\00123.SPL", and an empty folder
        // gives "\00123.SPL".
        if (folder.empty() || folder.back() != '\\') folder += '\\';
        splpath = folder + spoolname;
    }
    // job_ holds the id only while spl2pdf runs, so note_printed inside finish sees it. Resetting
    // it to 0 means direct spl2pdf calls note nothing.
    job_ = *id;
    const bool converted = spl2pdf(splpath, outputfile, headername, emfname, tempDir);
    job_ = 0;
    // damaged_ is logged only on failure; a failure for another reason leaves it empty and logs
    // nothing here.
    if (!converted && !damaged_.empty())
        regi::write_log("convert_job2pdf: job " + JobId + " not converted: " + damaged_);
    return converted;
}

std::optional<std::string> mypdf::get_meta_description(int32_t hemf) {
    return util::meta_description(hemf);
}

void mypdf::show_job2pdf_dialog(std::string& printername, std::string& datatype, std::string& JobId,
                                std::string& pdftargetpath) {
    // Any earlier dialog is unloaded and dropped before the new one takes pdialog_.
    kill_pdialog();
    pdialog_ = platform::ui::Form::New<pdialog>();
    if (!printername.empty()) druckername = printername;
    std::shared_ptr<pdialog> dialog = pdialog_;  // kept while shown, whatever happens to pdialog_
    dialog->show_job2pdf_dialog(printername, datatype, JobId, pdftargetpath);
    // Modal: returns when the dialog closes, and pdialog_ still holds it until kill_pdialog or the
    // next show.
    dialog->Show(platform::ui::vbModal);
}

void mypdf::kill_pdialog() {
    if (!pdialog_) return;
    // Moved out before Unload, so pdialog_ is already empty during Unload and a re-entrant
    // kill_pdialog returns at once.
    std::shared_ptr<pdialog> dialog = std::move(pdialog_);
    dialog->Unload();
}

// ------------------------------------------------------------------ COM

namespace {
using M = com::Member<mypdf>;
}

// Wraps each getter as a COM member that ignores its arguments and returns the value as a Variant.
#define FOLVANE_GETTER(name)                                                    \
    com::Result mypdf::com_##name(com::Args&) { return com::Variant(name()); }
FOLVANE_GETTER(get_forceprint)
FOLVANE_GETTER(get_skipwatermarks)
FOLVANE_GETTER(get_dohardcopy)
FOLVANE_GETTER(get_origx)
FOLVANE_GETTER(get_origy)
FOLVANE_GETTER(get_origpaper)
FOLVANE_GETTER(get_damaged)
FOLVANE_GETTER(get_hardcopy_problem)
FOLVANE_GETTER(get_jobpagesize)
FOLVANE_GETTER(get_oriantation)
FOLVANE_GETTER(get_nowatermarks)
FOLVANE_GETTER(get_forcewatermark)
FOLVANE_GETTER(get_watermarkpos)
FOLVANE_GETTER(get_keyname)
FOLVANE_GETTER(get_pdfpagesize)
FOLVANE_GETTER(get_forceformat)
#undef FOLVANE_GETTER

com::Result mypdf::com_set_documentinformation(com::Args& a) {
    DocuInfo d;
    // An argument that is not a DocuInfo record leaves the kept document information unchanged.
    if (!from_variant(a[0], d)) return com::Result::fail(com::DISP_E_TYPEMISMATCH, "DocuInfo record expected");
    set_documentinformation(d);
    return com::Result();
}

com::Result mypdf::com_spl2pdf(com::Args& a) {
    // The member table allows 2 to 5 arguments. The settled values go back into the first two
    // always, and into the later ones only when the caller passed them.
    std::string splpath = a.text(0), pdfpath = a.text(1), headername = a.text(2), emfname = a.text(3),
                tempDir = a.text(4);
    const bool ok = spl2pdf(splpath, pdfpath, headername, emfname, tempDir);
    a.set(0, splpath);
    a.set(1, pdfpath);
    if (a.size() > 2) a.set(2, headername);
    if (a.size() > 3) a.set(3, emfname);
    if (a.size() > 4) a.set(4, tempDir);
    return ok;
}

com::Result mypdf::com_convert_job2pdf(com::Args& a) {
    // All four arguments are written back after the run, so the caller sees druckername's source,
    // the "emf" default and the output path.
    std::string printername = a.text(0), jobDatatype = a.text(1), JobId = a.text(2), outputfile = a.text(3);
    const bool ok = convert_job2pdf(printername, jobDatatype, JobId, outputfile);
    a.set(0, printername);
    a.set(1, jobDatatype);
    a.set(2, JobId);
    a.set(3, outputfile);
    return ok;
}

com::Result mypdf::com_get_meta_description(com::Args& a) {
    const auto d = get_meta_description(a.int32(0));
    // A missing description becomes an E_INVALIDARG error instead of an empty text.
    if (!d) throw com::Error(com::E_INVALIDARG, "The metafile has no description");
    return *d;
}

com::Result mypdf::com_kill_pdialog(com::Args&) {
    kill_pdialog();
    return com::Result();
}

com::Result mypdf::com_show_job2pdf_dialog(com::Args& a) {
    // The values are written back only after the modal dialog has closed.
    std::string printername = a.text(0), datatype = a.text(1), JobId = a.text(2), target = a.text(3);
    show_job2pdf_dialog(printername, datatype, JobId, target);
    a.set(0, printername);
    a.set(1, datatype);
    a.set(2, JobId);
    a.set(3, target);
    return com::Result();
}

std::span<const com::Member<mypdf>> mypdf::com_members() {
    // Built once on first call. Properties bind directly to the fields, and the numbers after a
    // method give the arguments it takes (spl2pdf takes 2 to 5).
    static const M m[] = {
        com::property("useuser", &mypdf::useuser),
        com::property("author", &mypdf::author),
        com::property("psUserDefined", &mypdf::psUserDefined),
        com::property("psLetter", &mypdf::psLetter),
        com::property("psA4", &mypdf::psA4),
        com::property("psA3", &mypdf::psA3),
        com::property("psLegal", &mypdf::psLegal),
        com::property("psB5", &mypdf::psB5),
        com::property("psC5", &mypdf::psC5),
        com::property("ps8x11", &mypdf::ps8x11),
        com::property("psB4", &mypdf::psB4),
        com::property("psA5", &mypdf::psA5),
        com::property("psFolio", &mypdf::psFolio),
        com::property("psExecutive", &mypdf::psExecutive),
        com::property("psEnvB4", &mypdf::psEnvB4),
        com::property("psEnvB5", &mypdf::psEnvB5),
        com::property("psEnvC6", &mypdf::psEnvC6),
        com::property("psEnvDL", &mypdf::psEnvDL),
        com::property("psEnvMonarch", &mypdf::psEnvMonarch),
        com::property("psEnv9", &mypdf::psEnv9),
        com::property("psEnv10", &mypdf::psEnv10),
        com::property("psEnv11", &mypdf::psEnv11),
        com::property("origx", &mypdf::origx),
        com::property("origy", &mypdf::origy),
        com::property("jobpagesize", &mypdf::jobpagesize),
        com::property("oriantation", &mypdf::oriantation),
        com::property("dohardcopy", &mypdf::dohardcopy),
        com::property("dllpath", &mypdf::dllpath),
        com::property("started", &mypdf::started),
        com::property("loaded", &mypdf::loaded),
        com::property("dontdelete", &mypdf::dontdelete),
        com::property("dpi", &mypdf::dpi),
        com::property("digisign", &mypdf::digisign),
        com::property("makebmp", &mypdf::makebmp),
        com::property("autoshow", &mypdf::autoshow),
        com::property("whichfont", &mypdf::whichfont),
        com::property("forceformat", &mypdf::forceformat),
        com::property("pdfpagesize", &mypdf::pdfpagesize),
        com::property("compressed", &mypdf::compressed),
        com::property("waterbehind", &mypdf::waterbehind),
        com::property("waterfront", &mypdf::waterfront),
        com::property("layerfront", &mypdf::layerfront),
        com::property("layerbehind", &mypdf::layerbehind),
        com::property("pdfversion", &mypdf::pdfversion),
        com::property("nowatermarks", &mypdf::nowatermarks),
        com::property("forcewatermark", &mypdf::forcewatermark),
        com::property("watermarkpos", &mypdf::watermarkpos),
        com::property("skipwatermarks", &mypdf::skipwatermarks),
        com::property("keylength", &mypdf::keylength),
        com::property("keyname", &mypdf::keyname),
        com::property("druckername", &mypdf::druckername),
        com::property("username", &mypdf::username),
        com::property("forceprint", &mypdf::forceprint),
        com::method("get_forceprint", &mypdf::com_get_forceprint),
        com::method("get_skipwatermarks", &mypdf::com_get_skipwatermarks),
        com::method("get_dohardcopy", &mypdf::com_get_dohardcopy),
        com::method("get_origx", &mypdf::com_get_origx),
        com::method("get_origy", &mypdf::com_get_origy),
        com::method("get_origpaper", &mypdf::com_get_origpaper),
        com::method("get_damaged", &mypdf::com_get_damaged),
        com::method("get_hardcopy_problem", &mypdf::com_get_hardcopy_problem),
        com::method("get_jobpagesize", &mypdf::com_get_jobpagesize),
        com::method("get_oriantation", &mypdf::com_get_oriantation),
        com::method("get_nowatermarks", &mypdf::com_get_nowatermarks),
        com::method("get_forcewatermark", &mypdf::com_get_forcewatermark),
        com::method("get_watermarkpos", &mypdf::com_get_watermarkpos),
        com::method("get_keyname", &mypdf::com_get_keyname),
        com::method("get_pdfpagesize", &mypdf::com_get_pdfpagesize),
        com::method("get_forceformat", &mypdf::com_get_forceformat),
        com::method("set_documentinformation", &mypdf::com_set_documentinformation, 1),
        com::method("spl2pdf", &mypdf::com_spl2pdf, 2, 5),
        com::method("convert_job2pdf", &mypdf::com_convert_job2pdf, 4),
        com::method("get_meta_description", &mypdf::com_get_meta_description, 1),
        com::method("kill_pdialog", &mypdf::com_kill_pdialog),
        com::method("show_job2pdf_dialog", &mypdf::com_show_job2pdf_dialog, 4),
    };
    // The array converts to a span over all its entries.
    return m;
}

}  // namespace folvane
