// folvane.mypdf: the PDF engine. One object turns spooled EMF print jobs,
// one at a time, into encrypted PDF files: it splits the job's spool file
// into pages, plays every page into a document of the outside drawing
// library with the overlay papers behind and in front of it, then encrypts
// the written file with the outside processing library (permissions from
// the printer's settings, the password record inside), prints a paper copy
// when asked and hands the file to the signing component.
//
// The object keeps its property values from one conversion to the next,
// except the one-run inputs (`skipwatermarks`, `forcewatermark`,
// `watermarkpos`), which every run resets. Nothing throws to the caller.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "folvane/docuinfo.h"
#include "folvane/drawing.h"
#include "platform/com/com.h"

namespace folvane {

class previewform;
class pdialog;

// The author information of a PDF whose `author` property is empty.
inline constexpr const char* kDefaultAuthor = "Nuvexa PDF";

class mypdf : public platform::com::Dispatch<mypdf> {
public:
    mypdf();
    // Makes the engine with another drawing library (tests).
    explicit mypdf(std::unique_ptr<Drawing> drawing);
    ~mypdf() override;

    // ------------------------------------------------ properties (interface order)
    bool useuser = false;  // not used by the engine
    std::string author;    // the PDF's author when not empty
    // The drawing library's paper codes; the job's papers map to them.
    int32_t psUserDefined = 0, psLetter = 1, psA4 = 2, psA3 = 3, psLegal = 4, psB5 = 5, psC5 = 6,
            ps8x11 = 7, psB4 = 8, psA5 = 9, psFolio = 10, psExecutive = 11, psEnvB4 = 12, psEnvB5 = 13,
            psEnvC6 = 14, psEnvDL = 15, psEnvMonarch = 16, psEnv9 = 17, psEnv10 = 18, psEnv11 = 19;
    int32_t origx = 0;        // the job's page width in 0.01 mm (user-defined paper)
    int32_t origy = 0;        // the job's page height in 0.01 mm
    int32_t jobpagesize = 0;  // the job's device-mode paper code
    int32_t oriantation = 0;  // 1 portrait, 2 landscape; 0 counts as 1
    bool dohardcopy = false;  // print the finished PDF on paper
    std::string dllpath;      // not used by the engine
    bool started = false;     // the drawing library object exists
    bool loaded = false;      // the drawing library object exists
    bool dontdelete = false;  // keep the temporary files
    int32_t dpi = 0;          // the job's resolution; 0 or less: from the settings
    bool digisign = false;    // sign the finished PDF
    bool makebmp = false;     // not used further
    bool autoshow = false;    // show the PDF when written
    int32_t whichfont = 0;    // font embedding 0..3
    bool forceformat = false; // use pdfpagesize for every page
    int32_t pdfpagesize = 0;  // the forced paper code; 0 = each page's own size
    bool compressed = false;  // compress the PDF
    std::string waterbehind;  // run: paper laid behind each page as a watermark
    std::string waterfront;   // run: paper laid in front as a watermark
    std::string layerfront;   // run: paper drawn in front as a layer
    std::string layerbehind;  // run: paper drawn behind as a layer
    int32_t pdfversion = 0;   // mirrors the encryption strength setting
    bool nowatermarks = false;    // run: a forced paper replaces the settings' papers
    std::string forcewatermark;   // one paper INI file for the next run only
    int32_t watermarkpos = 0;     // position bits of forcewatermark (1, 2, 4, 8)
    bool skipwatermarks = false;  // ignore the overlay settings in the next run
    int32_t keylength = 0;        // 0 = 40-bit, 1 = 128-bit
    std::string keyname;          // the document password; "" = the document key
    std::string druckername;      // the printer whose settings the run reads
    std::string username;         // run: the job's owner, handed to the signer
    bool forceprint = false;      // print the hard copy whatever hardcopyenabled says

    // ------------------------------------------------------------ getters
    bool get_forceprint() const { return forceprint; }
    bool get_skipwatermarks() const { return skipwatermarks; }
    bool get_dohardcopy() const { return dohardcopy; }
    int32_t get_origx() const { return origx; }
    int32_t get_origy() const { return origy; }
    int32_t get_origpaper() const { return jobpagesize; }
    // The drawing library's paper code of the job's paper.
    int32_t get_jobpagesize() const;
    // 0 portrait when oriantation is 1, else 1; an oriantation of 0 becomes 1.
    int32_t get_oriantation();
    bool get_nowatermarks() const { return nowatermarks; }
    // forcewatermark, emptied first when it holds no ".ini".
    std::string get_forcewatermark();
    int32_t get_watermarkpos() const { return watermarkpos; }
    std::string get_keyname() const { return keyname; }
    int32_t get_pdfpagesize() const { return pdfpagesize; }
    bool get_forceformat() const { return forceformat; }
    // The damaged page the last conversion stopped at, and why; "" when it
    // found none (a run that failed for another reason gives "").
    std::string get_damaged() const { return damaged_; }
    // Why the paper copy the last conversion was asked for was not
    // printed: no printer but the suite's own is there to take it, none is
    // named and the system has no default printer, or the printer refused
    // it (with the cause); "" when it was printed or was not asked for.
    std::string get_hardcopy_problem() const { return hardcopy_problem_; }

    // ------------------------------------------------------------ methods
    // Keeps a copy of the job's document information for the following runs.
    void set_documentinformation(const DocuInfo& docuinfo);
    const DocuInfo& documentinformation() const { return docinfo_; }

    // Converts the spool file `splpath` into the PDF `pdfpath`; the
    // arguments receive the values the run settled. True when the PDF was
    // made (written, encrypted and saved).
    bool spl2pdf(std::string& splpath, std::string& pdfpath, std::string& headername, std::string& emfname,
                 std::string& tempDir);
    // Converts job `JobId` (decimal digits) of `printername` into
    // `outputfile`; an empty `jobDatatype` becomes "emf".
    bool convert_job2pdf(std::string& printername, std::string& jobDatatype, std::string& JobId,
                         std::string& outputfile);
    // The description of an enhanced metafile (the application that made
    // it); nullopt when the metafile has none.
    std::optional<std::string> get_meta_description(int32_t hemf);
    // Unloads and drops the kept "Create PDF" dialog.
    void kill_pdialog();
    // Hands the job to a new "Create PDF" dialog, shows it modally and keeps
    // it; returns when it closes.
    void show_job2pdf_dialog(std::string& printername, std::string& datatype, std::string& JobId,
                             std::string& pdftargetpath);

    // The dpi the run uses: resolved from the settings when 0 or less, and
    // forced by `forcedpi`. The property keeps the value.
    int32_t resolve_dpi();

    static std::span<const platform::com::Member<mypdf>> com_members();

private:
    struct Run;

    void create();
    // Removes from `tempDir` the work files of runs that ended before their
    // clean-up (unless temporary files are kept on purpose).
    void clear_ended_runs(const std::string& tempDir) const;
    bool draw_document(Run& run);
    // Draws the split's pages; false when it stopped at a damaged page.
    bool draw_pages(Run& run);
    // Overlay papers.
    void choose_papers();
    void make_templates(Run& run);
    void overlays_behind(Run& run);
    void overlays_front(Run& run);
    void lay_paper(const std::string& ininame);
    // Finishing step and signing hand-over.
    bool finish(Run& run);
    // Notes with the converted job's filing record that its paper copy
    // was printed.
    void note_printed();
    void sign(const std::string& pdfpath);

    // COM members taking their arguments by reference.
    platform::com::Result com_get_forceprint(platform::com::Args& a);
    platform::com::Result com_get_skipwatermarks(platform::com::Args& a);
    platform::com::Result com_get_dohardcopy(platform::com::Args& a);
    platform::com::Result com_get_origx(platform::com::Args& a);
    platform::com::Result com_get_origy(platform::com::Args& a);
    platform::com::Result com_get_origpaper(platform::com::Args& a);
    platform::com::Result com_get_jobpagesize(platform::com::Args& a);
    platform::com::Result com_get_oriantation(platform::com::Args& a);
    platform::com::Result com_get_nowatermarks(platform::com::Args& a);
    platform::com::Result com_get_forcewatermark(platform::com::Args& a);
    platform::com::Result com_get_watermarkpos(platform::com::Args& a);
    platform::com::Result com_get_keyname(platform::com::Args& a);
    platform::com::Result com_get_pdfpagesize(platform::com::Args& a);
    platform::com::Result com_get_forceformat(platform::com::Args& a);
    platform::com::Result com_get_damaged(platform::com::Args& a);
    platform::com::Result com_get_hardcopy_problem(platform::com::Args& a);
    platform::com::Result com_set_documentinformation(platform::com::Args& a);
    platform::com::Result com_spl2pdf(platform::com::Args& a);
    platform::com::Result com_convert_job2pdf(platform::com::Args& a);
    platform::com::Result com_get_meta_description(platform::com::Args& a);
    platform::com::Result com_kill_pdialog(platform::com::Args& a);
    platform::com::Result com_show_job2pdf_dialog(platform::com::Args& a);

    DocuInfo docinfo_;
    std::unique_ptr<Drawing> pdf_;
    std::unique_ptr<previewform> previewform_;  // the hidden page-measuring form
    std::shared_ptr<pdialog> pdialog_;           // the "Create PDF" dialog show_job2pdf_dialog keeps
    std::string pdfversion_setting_;  // the text of the last pdfversion setting read
    std::string damaged_;  // the damaged page the last run stopped at, and why ("" when none)
    std::string hardcopy_problem_;  // why the last run's paper copy was not printed ("" when none)
    // The queued job convert_job2pdf converts (0: a spool file named
    // directly): its paper copy is noted with the job's filing record.
    uint32_t job_ = 0;
};

}  // namespace folvane
