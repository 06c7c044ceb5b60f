/*
 * Drives the "Create PDF" window for one print job. show_job2pdf_dialog fills the window from the
 * job and the per-printer settings, then passes the printer's and the job's resolution,
 * orientation, paper and document information to the engine object that Form_Load created.
 * get_job_dpi and get_job_infos walk the printer's queue for the job and pass its page through
 * take_job_page. Convert sets any existing output file aside, runs the engine's convert_job2pdf,
 * restores or drops the old file by the result and, on success, cancels the job in the queue. The
 * font and compression choices are written to the registry under the printer's name whenever they
 * change.
 */
#include "folvane/pdialog.h"

#include <filesystem>
#include <system_error>

#include "folvane/calls/calls_com.h"
#include "folvane/mypdf.h"
#include "platform/core/clock.h"
#include "platform/core/core.h"
#include "shared/common/regi.h"
#include "shared/common/text.h"
#include "shared/printers/CDevMode.h"
#include "shared/printers/CPrinterInfo.h"
#include "shared/printers/CPrinterJobs.h"

namespace folvane {

namespace ui = platform::ui;
namespace com = platform::com;
namespace fs = std::filesystem;

namespace {

constexpr const char* kFontChoices[] = {"All fonts", "Only characterset", "Only special characters", "Nothing"};

// The output file, set aside while the conversion runs: restored when the
// conversion fails, removed when it made the new file.
class SetAside {
public:
    // If the path exists, it is renamed to the first free name "<path>.nvx<i>.bak", for i from 0
    // to 999, and a failed rename tries the next name. When none works, aside_ stays empty and
    // converted() does nothing, so the run goes ahead with the old file in place.
    explicit SetAside(const std::string& windows_path) : path_(platform::core::to_host_path(windows_path)) {
        std::error_code ec;
        if (!fs::exists(path_, ec)) return;
        for (int i = 0; i < 1000 && aside_.empty(); ++i) {
            fs::path candidate = path_;
            candidate += ".nvx" + std::to_string(i) + ".bak";
            if (!fs::exists(candidate, ec)) {
                fs::rename(path_, candidate, ec);
                if (!ec) aside_ = candidate;
            }
        }
    }
    // On success the set-aside copy is deleted. On failure, whatever is at the path is removed
    // first so that the rename back can take its place. Clearing aside_ makes a second call do
    // nothing.
    void converted(bool ok) {
        if (aside_.empty()) return;
        std::error_code ec;
        if (ok) {
            fs::remove(aside_, ec);
        } else {
            fs::remove(path_, ec);  // whatever a failed run left there
            fs::rename(aside_, path_, ec);
        }
        aside_.clear();
    }

private:
    fs::path path_;
    fs::path aside_;
};

}  // namespace

pdialog::pdialog() : Form("pdialog") {
    c2pdf.on_click = [this] { c2pdf_Click(); };
    OKButton.on_click = [this] { OKButton_Click(); };
    autoshow.on_click = [this] { autoshow_Click(); };
    compressed.on_click = [this] { compressed_Click(); };
    // Change, Click and DblClick of the font box are one behaviour.
    fonts.on_click = [this] { fonts_Click(); };
    fonts.on_change = [this] { fonts_Click(); };
    fonts.on_dbl_click = [this] { fonts_Click(); };
    outputpath.on_change = [this] { outputpath_Change(); };
}

pdialog::~pdialog() = default;

void pdialog::design() {
    Caption("Create PDF");
    Move(-1, -1, 440, 232);
    FixedSize(true);
    Frame1.Move(8, 8, 424, 172);
    outputpath.Move(12, 28, 400, 26);
    autoshow.Move(12, 64, 240, 24);
    autoshow.Caption("Autoshow");
    compressed.Move(12, 92, 240, 24);
    compressed.Caption("Create compressed PDF");
    Label1.Move(12, 132, 130, 22);
    Label1.Caption("Font embedition:");
    fonts.Move(150, 128, 262, 28);
    c2pdf.Move(8, 190, 208, 34);
    c2pdf.Caption("Convert to PDF");
    c2pdf.Default(true);
    OKButton.Move(224, 190, 208, 34);
    OKButton.Caption("CANCEL");
    OKButton.Cancel(true);
}

void pdialog::Form_Load() {
    pdf = com::make_object<mypdf>();
    calls_ = com::make_object<calls>();
    fonts.Clear();
    for (const char* item : kFontChoices) fonts.AddItem(item);
    oriantation_ = 0;
}

std::string pdialog::printer_setting(const std::string& value) const {
    // Example: printer "Office" and value "fonts" give kSettingsRoot followed by
    // "printer\Office\fonts".
    return std::string(regi::kSettingsRoot) + "printer\\" + printername_ + "\\" + value;
}

void pdialog::take_job_page(int16_t orientation, int16_t paper) {
    oriantation_ = orientation;
    papersize_ = paper;
    // The engine gets the page only while it exists, but the window keeps its own copies either
    // way, so show_job2pdf_dialog can pass them on later.
    if (pdf) {
        pdf->oriantation = orientation;
        pdf->jobpagesize = paper;
    }
}

void pdialog::show_job2pdf_dialog(std::string& printname, std::string& datype, std::string& joid,
                                  std::string& pdftargetpath) {
    printername_ = printname;
    datatype_ = datype;
    jobid_ = joid;
    outputpath_ = pdftargetpath;
    outputpath.Text(pdftargetpath);
    // An empty printer name falls back to the monitor printer's name. The caller's string is
    // changed to that name too, since it is taken by reference.
    if (printname.empty()) printname = regi::get_monitor_printer_name();
    printername_ = printname;
    Caption("Create PDF: " + printername_);
    Frame1.Caption(printername_);

    const std::string font_setting = regi::reg_read(printer_setting("fonts"));
    // A stored compression value is applied only when it parses as a whole number in 16-bit range;
    // otherwise the check box keeps its state.
    if (auto v = common_text::to_whole(regi::reg_read(printer_setting("compressed")), INT16_MIN, INT16_MAX))
        compressed.Value(static_cast<int>(*v));
    // With no stored font choice, the first item ("All fonts") is selected. A stored value that
    // does not parse leaves the selection as it was.
    const auto position = font_setting.empty() ? std::optional<int64_t>(0)
                                               : common_text::to_whole(font_setting, INT16_MIN, INT16_MAX);
    if (position) fonts.ListIndex(static_cast<int>(*position));
    if (pdf) pdf->whichfont = fonts.ListIndex();

    if (!printername_.empty()) {
        printer_ = std::make_unique<CPrinterInfo>();
        printer_->DeviceName(printername_);
        // The printer's default print quality becomes the engine's dpi first, and a positive
        // resolution read from the job itself overrides it. get_job_dpi also updates orientation
        // and paper, which the following lines then hand to the engine again.
        if (auto dm = printer_->DevMode()) resolution_ = dm->PrintQuality();
        if (resolution_ != 0 && pdf) pdf->dpi = resolution_;
        std::string printer = printername_;
        if (auto dpi = common_text::to_number(get_job_dpi(printer, joid)); dpi && *dpi > 0 && pdf)
            pdf->dpi = static_cast<int32_t>(*dpi);
        if (pdf) {
            pdf->oriantation = oriantation_;
            pdf->jobpagesize = papersize_;
            pdf->set_documentinformation(get_job_infos(printername_, joid));
        }
    }
    Caption("Create PDF: " + printername_);
    Frame1.Caption(printername_);
}

std::string pdialog::get_job_dpi(std::string& jobprinter, std::string& pjobid) {
    std::string result = "0";
    CPrinterJobs jobs;
    jobs.DeviceName(jobprinter);
    const std::string wanted = common_text::lower(pjobid);
    // Job ids are matched as lower-cased text, so "42" matches job 42. Every matching job
    // overwrites the result, and a match without a device mode stops the walk, keeping the result
    // found so far.
    for (const auto& job : jobs) {
        if (!job || common_text::lower(std::to_string(job->JobId())) != wanted) continue;
        auto dm = job->DevMode();
        if (!dm) break;  // no device mode: the walk ends here
        result = std::to_string(dm->PrintQuality());
        take_job_page(dm->Orientation(), dm->PaperSize());
    }
    return result;
}

DocuInfo pdialog::get_job_infos(const std::string& printer, const std::string& jobid) {
    DocuInfo info;
    CPrinterJobs jobs;
    jobs.DeviceName(printer);
    const std::string wanted = common_text::lower(jobid);
    for (const auto& job : jobs) {
        if (!job || common_text::lower(std::to_string(job->JobId())) != wanted) continue;
        info.username = job->username();
        // The submission time goes through its text, so it keeps whole seconds.
        if (auto t = platform::core::parse_date_time_text(platform::core::date_time_text(job->Submitted())))
            info.submitted = com::ole_date(*t);
        info.machinename = job->MachineName();
        info.document = job->document();
        info.printername = job->printername();
        info.extra1 = job->document();
        info.extra2 = job->document();
        if (auto dm = job->DevMode()) take_job_page(dm->Orientation(), dm->PaperSize());
    }
    return info;
}

void pdialog::setit() { outputpath.Text(outputpath_); }

void pdialog::hide_dialog() { Hide(); }

void pdialog::c2pdf_Click() {
    c2pdf.Enabled(false);
    ui::set_screen_mouse_pointer(11);
    if (pdf) pdf->whichfont = fonts.ListIndex();
    const std::string target = outputpath.Text();
    // Without a printer, job id, data type, target path or engine, nothing is converted; the
    // window only re-enables the button and hides.
    if (!printername_.empty() && !jobid_.empty() && !datatype_.empty() && !target.empty() && pdf) {
        // The old output file is set aside before the run, so a failed run leaves it as it was.
        SetAside old_file(target);
        std::string out = target;
        const bool ok = pdf->convert_job2pdf(printername_, datatype_, jobid_, out);
        old_file.converted(ok);
        if (ok) {
            if (!printer_) {
                printer_ = std::make_unique<CPrinterInfo>();
                printer_->DeviceName(printername_);
            }
            // The job is cancelled in the queue only after a successful conversion, and only if
            // its id parses as an unsigned 32-bit number. A printer object is created here if
            // show_job2pdf_dialog made none.
            if (auto id = common_text::to_whole(jobid_, 0, UINT32_MAX); id && printer_->Jobs())
                printer_->Jobs()->ControlCancel(static_cast<uint32_t>(*id));
        } else {
            regi::write_log("pdialog: the conversion of job " + jobid_ + " failed; the job stays in the queue");
        }
    }
    ui::set_screen_mouse_pointer(0);
    // The button is re-enabled and the window hidden only while the window is still loaded.
    if (Loaded()) {
        c2pdf.Enabled(true);
        hide_dialog();
    }
}

void pdialog::OKButton_Click() { hide_dialog(); }

void pdialog::autoshow_Click() {
    if (pdf) pdf->autoshow = autoshow.Value() == ui::vbChecked;
}

void pdialog::compressed_Click() {
    if (printername_.empty()) printername_ = regi::get_monitor_printer_name();
    const int v = compressed.Value();
    // The check box value goes to the printer's "compressed" setting. The engine compresses only
    // for 1 (checked); any other value turns compression off.
    regi::reg_write_dword(printer_setting("compressed"), v);
    if (pdf) pdf->compressed = v == 1;
}

void pdialog::fonts_Click() {
    if (printername_.empty()) printername_ = regi::get_monitor_printer_name();
    // An empty box text, with no choice made, writes nothing and leaves the engine's font choice
    // unchanged.
    if (fonts.Text().empty()) return;
    const int position = fonts.ListIndex();
    regi::reg_write_dword(printer_setting("fonts"), position);
    if (pdf) pdf->whichfont = position;
}

void pdialog::outputpath_Change() { outputpath_ = outputpath.Text(); }

// QueryUnload, Unload and Terminate are one behaviour: the window lets its
// objects go and closes.
void pdialog::release_and_close() {
    // Each of the three unload events runs this. The objects are dropped every time, while hiding
    // and unloading happen only while the window is loaded.
    pdf = nullptr;
    calls_ = nullptr;
    printer_.reset();
    if (Loaded()) {
        Hide();
        Unload();
    }
}

void pdialog::Form_QueryUnload(int&, int) { release_and_close(); }
void pdialog::Form_Unload(int&) { release_and_close(); }
void pdialog::Form_Terminate() { release_and_close(); }

}  // namespace folvane
