// spl2pdf: one spool file into one PDF file.
#include <cmath>
#include <cstdio>
#include <atomic>
#include <vector>

#include "folvane/engine_util.h"
#include "folvane/mypdf.h"
#include "folvane/mypdf_run.h"
#include "folvane/previewform.h"
#include "platform/core/clock.h"
#include "platform/files/files.h"
#include "platform/gdi/emf.h"
#include "platform/gdi/emf_extent.h"
#include "platform/gdi/player.h"
#include "platform/system/command.h"
#include "platform/system/process.h"
#include "shared/common/fileapi.h"
#include "shared/common/myuser.h"
#include "shared/common/regi.h"

namespace folvane {

namespace com = platform::com;
using util::num;

namespace {

// Whole points from 0.01 mm, halves to the even number.
int32_t to_points(int32_t hundredths, double points_per_unit_num, double unit_den) {
    return static_cast<int32_t>(std::nearbyint(static_cast<double>(hundredths) * points_per_unit_num / unit_den));
}

// A temporary file name must stay a bare name inside the temporary folder.
bool bare_name(const std::string& name) {
    return name.find_first_of("\\/:") == std::string::npos && name != "." && name != "..";
}

// The work files of one run inside the temporary folder: a folder of the
// run's own for the header, body and page files (so that runs at the same
// time, in this process or in others, never write, read or delete each
// other's files, whose names come from the callers), and beside it the
// unencrypted drawing. Both are created new, never taken over, and both
// carry this process's id the way the atomic writer names its temporary
// files ("nvx.~<pid>-<n>", "nvx.pdf.~<pid>-<n>"), so that a later run
// recognises and removes what a run that ended before its clean-up left.
struct WorkFiles {
    std::string folder;  // ends in '\'; "" when none could be made
    std::string drawn;
};
constexpr const char* kWorkPrefix = "nvx";

WorkFiles make_work_files(const std::string& tempDir) {
    static std::atomic<unsigned long> counter{0};
    const std::string pid = std::to_string(platform::system::current_process_id());
    for (int attempt = 0; attempt < 32; ++attempt) {
        const std::string tag = ".~" + pid + "-" + std::to_string(++counter);
        const std::string folder = tempDir + kWorkPrefix + tag;
        if (!platform::files::CreateFolder(folder)) {
            if (!platform::files::FolderExists(tempDir)) break;
            continue;
        }
        const std::string drawn = tempDir + kWorkPrefix + ".pdf" + tag;
        platform::files::File file;
        if (file.open(drawn, platform::files::GENERIC_WRITE, 0, platform::files::CREATE_NEW) && file.close())
            return WorkFiles{folder + '\\', drawn};
        platform::files::DeleteFolder(folder);
    }
    return WorkFiles{};
}

// Why a page of the split (its array, trailing 0 included) cannot be drawn
// as it is: its metafile's records end before the end-of-file record, run
// past its data or are fewer or more than its header counts (records jumped
// over after a damaged size), or the spooler's records after it are broken (nothing
// said for a whole page; records the player does not know leave a page
// whole).
fileapi::SpoolFault page_damage(const platform::gdi::EmfFile& emf, bool last_page) {
    if (!emf.valid()) return {emf.problems().empty() ? "no metafile" : "its metafile: " + emf.problems().back()};
    if (!emf.whole()) return {"its metafile: " + emf.damage()};
    // The spooler's records follow the metafile where its header's byte
    // count ends it (the rule the splitter and the spooler use); what lies
    // between its end-of-file record and there is padding, which must not
    // hide the start of another page.
    const std::span<const uint8_t> data = emf.data();
    const size_t records_end = emf.bytes().size();
    const uint64_t extent = platform::gdi::metafile_extent(data);
    if (extent < records_end)
        return {"its metafile: its header counts " + std::to_string(extent) + " bytes, its records take " +
                std::to_string(records_end)};
    if (extent > data.size())
        return {"its metafile: its header counts " + std::to_string(extent) + " bytes, the data holds " +
                std::to_string(data.size())};
    for (size_t q = records_end; q + 43 < extent; ++q)
        if (fileapi::emf_header_at(data.data(), q))
            return {"its metafile's padding holds another metafile at byte " + std::to_string(q)};
    return fileapi::spool_tail_fault(data.subspan(static_cast<size_t>(extent)), last_page);
}

}  // namespace

void mypdf::clear_ended_runs(const std::string& tempDir) const {
    // Work files kept on purpose stay; a folder that is not the account's
    // own holds nothing this account's runs left.
    if (!dontdelete && !platform::files::PrivateFolderProblem(tempDir))
        fileapi::remove_ended_writers(tempDir, kWorkPrefix, true);
}

bool mypdf::spl2pdf(std::string& splpath, std::string& pdfpath, std::string& headername, std::string& emfname,
                    std::string& tempDir) {
    regi::write_log("entered spl2pdf");
    regi::write_log("splpath: " + splpath);
    regi::write_log("pdfpath: " + pdfpath);
    regi::write_log("emfname: " + emfname);

    Run run;
    damaged_.clear();
    hardcopy_problem_.clear();
    // Encryption strength of the printer.
    util::apply_pdfversion(util::normalise_pdfversion(util::printer_setting(druckername, "pdfversion")),
                           pdfversion, keylength);
    // The job's own paper, and the forced paper size if one is set.
    run.jobcode = get_jobpagesize();
    regi::write_log("printerjobpagesize: " + num(run.jobcode));
    run.forcedcode = forceformat ? pdfpagesize : 0;
    // The resolution the page pictures were recorded at.
    run.resolution = resolve_dpi();
    regi::write_log("dpi: " + num(run.resolution));
    // Fill in what the caller left out: the temporary folder, the spool folder for a bare spool file name,
    // and the names of the temporary and output files.
    if (tempDir.empty()) tempDir = regi::get_temp_folder();
    if (splpath.find('\\') == std::string::npos) splpath = util::default_spool_folder() + splpath;
    if (tempDir.empty() || tempDir.back() != '\\') tempDir += '\\';
    if (headername.empty()) headername = "header.txt";
    if (emfname.empty()) emfname = "body.emf";
    if (pdfpath.empty()) pdfpath = tempDir + "output.pdf";
    run.emfname = emfname;

    // The job's pages are written into the temporary folder: one that is
    // not the account's own, or that other accounts may reach, is not
    // used at all.
    const auto not_private = platform::files::PrivateFolderProblem(tempDir);
    // What runs that ended before their clean-up left goes first.
    if (!not_private) clear_ended_runs(tempDir);
    bool result = false;
    WorkFiles work;
    if (not_private) {
        regi::write_log("spl2pdf: the temporary folder " + tempDir + " is not the account's own: " + *not_private +
                        "; nothing is written in it");
    } else if (!bare_name(headername) || !bare_name(emfname)) {
        regi::write_log("spl2pdf: temporary file names must not hold a folder: " + headername + ", " + emfname);
    } else if ((work = make_work_files(tempDir)).folder.empty()) {
        regi::write_log("spl2pdf: no folder for the temporary files can be made in " + tempDir);
    } else {
        run.tempDir = work.folder;
        run.drawnpath = work.drawn;
        regi::write_log("temporary files in: " + run.tempDir);
        const std::string& runDir = run.tempDir;
        // Split the spool file; try the default spool folder when the
        // printer's folder gave no EMF data.
        run.split = fileapi::split_spool_file(splpath, runDir + headername, runDir + emfname);
        auto body_index = [&] { return static_cast<int64_t>(run.split.body.size()) - 1; };
        regi::write_log("body: " + num(static_cast<double>(body_index())));
        if (body_index() <= 0) {
            const size_t slash = splpath.rfind('\\');
            splpath = util::default_spool_folder() +
                      (slash == std::string::npos ? splpath : splpath.substr(slash + 1));
            run.split = fileapi::split_spool_file(splpath, runDir + headername, runDir + emfname);
        }
        // Only a spool file that held EMF data is drawn.
        if (body_index() >= 1) {
            // The body file is written; from here on the run reads only the
            // pages, so the body's bytes are let go at once.
            fileapi::ByteArray().swap(run.split.body);
            // The drawing library writes the unencrypted document under a
            // name of the run's own; only its encrypted form reaches
            // `pdfpath`, in one rename, so an interrupted run never leaves
            // a plain document where the caller expects the encrypted one.
            run.pdfpath = pdfpath;
            result = draw_document(run);
            // The header and body files are done with once the pages are drawn.
            if (!dontdelete) {
                regi::delete_file_if_exists(runDir + emfname);
                regi::delete_file_if_exists(runDir + headername);
            }
            // Encrypt the drawn document and save it under `pdfpath`.
            if (result) result = finish(run);
        }
        // The unencrypted drawing goes as soon as the run is done with it.
        regi::delete_file_if_exists(run.drawnpath);
        if (!dontdelete) platform::files::DeleteFolder(runDir);
    }

    // The one-run inputs end with the run.
    nowatermarks = true;
    skipwatermarks = false;
    forcewatermark.clear();
    watermarkpos = 0;
    run.split = fileapi::SpoolSplit();

    // Sign only a document that was written.
    if (result && !pdfpath.empty() && digisign) sign(pdfpath);
    // The drawing library shows nothing (it only ever sees the unencrypted
    // file); the finished document is shown here.
    if (result && autoshow) platform::system::shell_execute("open", pdfpath);
    return result;
}

bool mypdf::draw_document(Run& run) {
    Drawing& d = *pdf_;
    // Which overlay papers this run lays.
    choose_papers();
    // A user name in the job's document information becomes the registered user.
    if (!docinfo_.username.empty()) {
        username = docinfo_.username;
        myuser::register_user(docinfo_.username);
    }
    // Document set-up.
    d.first_switch(0);
    d.document_date(com::ole_date(platform::core::local_time()));
    d.author(author.empty() ? std::string(kDefaultAuthor) : author);
    if (docinfo_.submitted != 0) d.document_date(docinfo_.submitted);
    d.machine_name(util::remove_all(docinfo_.machinename, '\\'));
    d.document_name(util::remove_all(docinfo_.document, '\\'));
    d.printer_name(docinfo_.printername);
    d.first_extra(docinfo_.extra1);
    d.second_extra(docinfo_.extra2);
    if (d.second_extra().empty()) d.second_extra("PDF created by Nuvexa");
    d.output_file(run.drawnpath);
    d.show_when_written(false);
    d.font_embedding(whichfont >= 0 && whichfont <= 3 ? whichfont : 0);
    d.compression(compressed ? 1 : 0);
    d.second_switch(1);
    d.begin_document();

    // First page size.
    if (forceformat) {
        d.paper_size(pdfpagesize);
    } else if (run.jobcode == psUserDefined) {
        d.page_height(to_points(origy, 842, 29700));
        d.page_width(to_points(origx, 595, 21000));
    } else {
        d.paper_size(run.jobcode);
    }
    // Keep the first page's size; the overlay templates are drawn at it.
    regi::write_log("origx: " + num(origx));
    regi::write_log("origy: " + num(origy));
    run.docwidth = d.page_width();
    run.docheight = d.page_height();
    regi::write_log("savex: " + num(run.docwidth));
    regi::write_log("savey: " + num(run.docheight));
    make_templates(run);

    // The pages; a damaged one ends the drawing and fails the run, so that
    // no page of the job is lost in a shorter document.
    const bool whole = draw_pages(run);

    // The run fails when the drawing library could not write the file; it
    // writes none when a page could not be drawn whole (its player stopped
    // at a limit of the page's budget), and that page is damaged.
    const bool written = d.end_document();
    // What the pages left out as malformed (a bitmap whose data is cut short).
    const std::string notes = d.notes();
    for (size_t at = 0, end; (end = notes.find('\n', at)) != std::string::npos; at = end + 1)
        regi::write_log("spl2pdf: " + run.split.splpath + ": " + notes.substr(at, end - at));
    if (!written) {
        if (const int32_t page = d.damaged_page(); page > 0 && damaged_.empty()) {
            damaged_ = "page " + std::to_string(page) + " is damaged: " + d.page_damage();
            regi::write_log("spl2pdf: " + run.split.splpath + ": " + damaged_);
        }
        regi::write_log("spl2pdf: the drawing library did not write " + run.drawnpath);
    }
    return whole && written;
}

bool mypdf::draw_pages(Run& run) {
    Drawing& d = *pdf_;
    const int32_t count = run.split.count;
    for (int32_t i = 0; i < count; ++i) {
        // Each page's picture goes to a file of its own in the run folder.
        const std::string pagefile = run.tempDir + std::to_string(i) + run.emfname;
        // What the spooler wrote before the first page is the first page's.
        fileapi::SpoolFault fault;
        int32_t damaged = i + 1;
        if (i == 0) fault = fileapi::spool_lead_fault(run.split.header);
        if (static_cast<size_t>(i) < run.split.emfpages.size()) {
            fileapi::write_binary_file(pagefile, run.split.emfpages[static_cast<size_t>(i)], false);
            // The page file is the page's source from now on; the array
            // only shows whether the page is whole.
            fileapi::ByteArray page;
            page.swap(run.split.emfpages[static_cast<size_t>(i)]);
            if (!page.empty()) page.pop_back();
            const platform::gdi::EmfFile emf = platform::gdi::EmfFile::parse(std::move(page));
            if (fault.what.empty()) {
                fault = page_damage(emf, i + 1 == count);
                if (fault.next_page) ++damaged;
            }
            // The drawing library decodes a page's bitmaps within a budget of
            // pixels; a page beyond it is drawn with its bitmaps reduced.
            const platform::gdi::BitmapPixels pixels = platform::gdi::bitmap_pixels(emf);
            if (fault.what.empty() && pixels.beyond())
                regi::write_log("spl2pdf: " + run.split.splpath + ": page " + std::to_string(i + 1) + ": its " +
                                std::to_string(pixels.bitmaps) + " bitmaps hold " + std::to_string(pixels.total) +
                                " pixels (the largest " + std::to_string(pixels.largest) +
                                "), beyond the budget of " +
                                std::to_string(platform::gdi::PlayOptions::kImagePixelsPerPage) + " a page and " +
                                std::to_string(platform::gdi::PlayOptions::kImagePixelsPerImage) +
                                " a bitmap: they are drawn at a reduced size");
        }
        if (!fault.what.empty()) {
            damaged_ = "page " + std::to_string(damaged) + " is damaged: " + fault.what;
            regi::write_log("spl2pdf: " + run.split.splpath + ": " + damaged_);
            if (!dontdelete) regi::delete_file_if_exists(pagefile);
            return false;
        }
        // Every page after the first starts a new one, in the job's orientation.
        if (i > 0) d.new_page();
        d.orientation(get_oriantation());
        // Overlay papers behind the content go first.
        overlays_behind(run);
        // Measure the page when its size may come from its picture.
        if (run.forcedcode == 0 || !forceformat || run.jobcode == psUserDefined) previewform_->get_dpi(pagefile);
        const int32_t xpoint = previewform_->xpoint;
        const int32_t ypoint = previewform_->ypoint;
        // Page size and scale.
        bool scale_from_resolution = true;
        if (forceformat) {
            regi::write_log("forcesize=true");
            d.paper_size(pdfpagesize);
            if (pdfpagesize == 0) {
                regi::write_log("printerjobpagesize=0");
                regi::write_log("take settings from prview: " + num(ypoint) + " " + num(xpoint));
                d.page_height(ypoint);
                d.page_width(xpoint);
            }
        } else if (run.jobcode == psUserDefined) {
            regi::write_log("forcesize=false");
            regi::write_log("papersize: userdefined");
            if (ypoint < 1 || xpoint < 1) {
                regi::write_log("setting A4 and scale 1");
                d.paper_size(psA4);
                run.xscale = run.yscale = 1;
                scale_from_resolution = false;
            } else {
                regi::write_log("previewform xy > 0");
                d.paper_size(psUserDefined);
                d.page_height(ypoint);
                d.page_width(xpoint);
            }
        } else {
            regi::write_log("forcesize=false");
            d.paper_size(run.jobcode);
            regi::write_log("papersize: " + num(run.jobcode));
        }
        const double used = d.used_dc_resolution();
        if (scale_from_resolution) {
            // A resolution of 0 (or a negative one, which would mirror the
            // page off the sheet) falls back to 300 dpi for this and the
            // following pages.
            if (run.resolution <= 0) {
                run.resolution = 300;
                regi::write_log("dpi was 0 - will set it to 300");
            }
            run.myresu = used / run.resolution;
            run.xscale = run.yscale = run.myresu;
        }
        regi::write_log("dpi: " + num(run.resolution));
        regi::write_log("UsedDCResolution: " + num(used));
        regi::write_log("myresu: " + num(run.myresu));
        regi::write_log("yscale: " + num(run.yscale));
        regi::write_log("xscale: " + num(run.xscale));
        // The page's picture, at the scale found above.
        d.play_emf_file(pagefile, run.xscale, run.yscale);
        // Overlay papers in front go over the content.
        overlays_front(run);
        if (!dontdelete) regi::delete_file_if_exists(pagefile);
        // No window messages to let through here: the library has no windows.
    }
    return true;
}

}  // namespace folvane
