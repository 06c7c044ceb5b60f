/*
 * Runs the job preview window. Form_Load sets the language texts and paper list, load_emf splits
 * the job's spool file, and show_page shows one page with the chosen paper picture laid over it.
 * make_pdf converts the job through the lent engine object into one temporary PDF that pdfready_
 * marks as current; a change of page, paper, position or settings drops it, so the next command
 * converts again. The save, print and view commands reuse that PDF, and a command that handles the
 * job sets jobdone_, which makes close_down cancel the job in the printer queue. Timer1 watches
 * the queue's job count and brings the window forward when the count grows, while child dialogs
 * open modally with the preview pushed to the bottom.
 */
#include "creator/preview/previewit.h"

#include "creator/common/button_pictures.h"
#include "creator/common/job_spool.h"
#include "creator/common/page_picture.h"
#include "creator/letterhead/papers.h"
#include "creator/preview/pathDialog.h"
#include "creator/preview/preview.h"
#include "creator/settings/settingsdialog.h"
#include "shared/common/regi.h"
#include "shared/common/text.h"
#include "shared/printers/CPrinterInfo.h"

namespace ui = platform::ui;
namespace gdi = platform::gdi;
using button_pictures::Icon;

namespace {

// The machine root under which this file reads and writes waterposition, watermark and each
// printer's hardcopy value.
const std::string kRoot = "HKLM\\SOFTWARE\\Nuvexa\\pdf\\";

}  // namespace

previewit::previewit() : Form("previewit") {
    // Every control event is routed to a member handler; each lambda captures this.
    xvonx.on_mouse_up = [this](int b, int s, float x, float y) { xvonx_MouseUp(b, s, x, y); };
    papers.on_click = [this] { papers_Click(); };
    posi.on_click = [this] { posi_Click(); };
    speicher.on_click = [this] { speicher_Click(); };
    drucke.on_click = [this] { drucke_Click(); };
    viewit.on_click = [this] { viewit_Click(); };
    settings.on_click = [this] { settings_Click(); };
    okbut.on_click = [this] { okbut_Click(); };
    makecover.on_click = [this] { makecover_Click(); };
    deckblaetter.on_click = [this] { deckblaetter_Click(); };
    maile.on_click = [this] { maile_Click(); };
    Timer1.on_timer = [this] { Timer1_Timer(); };
}

void previewit::design() {
    Caption("Job");
    Move(-1, -1, 631, 544);
    DialogFrame();
    StartUpPosition(2);
    Label1.Move(16, 16, 337, 481);
    Label1.BackColor(0xFFFFFF);
    // The sheet says why when a page cannot be shown whole.
    Label1.WordWrap(true);
    Label1.Alignment(2);
    jobimage.Move(16, 16, 341, 478);
    Image1.Move(16, 16, 345, 481);
    xvonx.Move(104, 512, 169, 25);
    xvonx.FontBold(true);
    xvonx.FontSize(12);
    xvonx.Alignment(2);
    xvonx.Caption("1 von 1");
    viewit.Move(376, 16, 241, 57);
    drucke.Move(376, 88, 241, 57);
    speicher.Move(376, 160, 241, 57);
    maile.Move(376, 232, 241, 57);
    Frame1.Move(376, 304, 241, 113);
    Frame1.Caption("Briefpapier");
    papers.Move(8, 24, 225, 21);
    makecover.Move(8, 56, 225, 41);
    makecover.Caption("Aktuelles PDF als Briefpapier übernehmen");
    settings.Move(472, 432, 137, 25);
    posi.Move(384, 472, 225, 21);
    posi.Visible(false);
    okbut.Move(504, 504, 105, 25);
    // The timer starts off; Form_Activate turns it on, and each tick replaces the 15 s interval
    // with the popuptime setting.
    Timer1.Interval(15000);
    Timer1.Enabled(false);
    asfd.Caption("invisible");
    asfd.Visible(false);
    deckblaetter.Caption("deckblaetter");
    // Keyboard order: the commands top down, the paper list last.
    int tab = 0;
    for (ui::Control* c :
         std::initializer_list<ui::Control*>{&viewit, &drucke, &speicher, &maile, &makecover, &settings, &okbut, &papers})
        c->TabIndex(tab++);
}

// Each command button gets an icon, a caption in the chosen language and the same text as its
// tooltip; w and h are the picture size handed to set_picture.
void previewit::set_button_pictures(bool english) {
    struct Pic {
        ui::CommandButton* button;
        Icon icon;
        const char* de;
        const char* en;
        int w, h;
    };
    const Pic pics[] = {
        {&viewit, Icon::Eye, "PDF Vorschau", "Preview PDF", 241, 55},
        {&drucke, Icon::Printer, "PDF Drucken", "Print PDF", 241, 55},
        {&speicher, Icon::Diskette, "PDF Speichern", "Save PDF", 241, 55},
        {&maile, Icon::Envelope, "PDF E-Mailen", "Mail PDF", 241, 55},
        {&settings, Icon::Window, "Einstellungen ...", "Options ...", 135, 23},
        {&okbut, Icon::Tick, "Schließen", "Close", 103, 23},
    };
    for (const Pic& p : pics) {
        const std::string text = english ? p.en : p.de;
        button_pictures::set_picture(*p.button, p.icon, text, p.w, p.h);
        p.button->ToolTipText(text);
    }
}

// ------------------------------------------------------------------ load

void previewit::Form_Load() {
    closed_ = false;
    ofword_ = "von";
    // Language 1 means English; any other value keeps the German texts set in design.
    const bool english = regi::get_language() == 1;
    english_ = english;
    set_button_pictures(english);
    if (english) {
        ofword_ = "of";
        Frame1.Caption("Letterhead");
        makecover.Caption("Take current Print as Letterhead");
        nonetext_ = "none";
    } else {
        nonetext_ = "(kein)";
    }
    viewit.Move(drucke.Left(), -1, drucke.Width(), drucke.Height());
    Caption(jobname);
    forcewatermark = "";
    watermarkpos = 0;
    // The page box keeps its width and takes the proportion of a 297 by 210 sheet: a width of 341
    // gives a height of 341 * 29700 / 21000 = 482 after integer division.
    jobimage.Move(16, 16, jobimage.Width(), jobimage.Width() * 29700 / 21000);
    pdfready_ = false;
    jobdone_ = false;
    // A PDF left from an earlier job is deleted; pdfready_ is already false, so the next command
    // converts anew.
    if (!temppdf_.empty()) regi::delete_file_if_exists(temppdf_);
    posi.Clear();
    for (const char* entry : {"Watermark behind", "Watermark in front", "Layer behind", "Layer in Front"})
        posi.AddItem(entry);
    // waterposition must be a whole number from 0 to 3, one for each of the four entries; when
    // to_whole gives no value, posi keeps no selection.
    const auto pos = common_text::to_whole(regi::reg_read(kRoot + "waterposition"), 0, 3);
    if (pos) posi.ListIndex(static_cast<int>(*pos));
    load_papers();
    raise_window();
}

void previewit::set_documentinformation(folvane::DocuInfo& docuinfo) { docuinfo_ = docuinfo; }
void previewit::set_pdfobject(platform::com::ObjectRef& pdfobject) { pdfobject_ = pdfobject; }
void previewit::set_callsobject(platform::com::ObjectRef& callsobject) { callsobject_ = callsobject; }

void previewit::load_emf() {
    pdfready_ = false;
    Caption(jobname);
    if (!temppdf_.empty()) regi::delete_file_if_exists(temppdf_);
    // Without a printer name nothing is loaded and the page shown before stays; a job without
    // pages is kept in spooljob_ but nothing is drawn.
    if (printername.empty()) return;
    spooljob_ = job_spool::load_job(printername, JobId, &splfile_);
    if (!job_spool::has_pages(spooljob_)) return;
    // Pointer 11 is the hourglass while the first page is drawn; 0 restores the default.
    ui::set_screen_mouse_pointer(11);
    slider_value_ = 0;
    show_page(0);
    ui::set_screen_mouse_pointer(0);
}

// ---------------------------------------------------------- page display

void previewit::show_page(int n) {
    // Every page change deletes the temporary PDF, so the next save, print or view converts again.
    MousePointer(11);
    drop_pdf();
    if (job_spool::has_pages(spooljob_)) {
        const auto& pages = spooljob_.emfpages;
        // A page index outside the split, or a page of fewer than 2 bytes, is not drawn, but the
        // label and the layout below are still updated.
        if (n >= 0 && static_cast<size_t>(n) < pages.size() && pages[static_cast<size_t>(n)].size() >= 2) {
            const std::string pagefile = preview::temp_file_name(".tmp");
            // The picture loads from a file, so the page's bytes are written to a temporary .tmp
            // file first; that file is deleted afterwards whether or not loading worked.
            if (!pagefile.empty() && fileapi::write_binary_file(pagefile, pages[static_cast<size_t>(n)], false)) {
                gdi::Picture picture;
                if (picture.load_file(pagefile)) {
                    Label1.Caption(page_picture::show(jobimage, picture, false, english_,
                                                      "preview: page " + std::to_string(n + 1)));
                    // This size becomes origx and origy of the next conversion.
                    pageheight_ = picture.height();
                    pagewidth_ = picture.width();
                }
            }
            if (!pagefile.empty()) regi::delete_file_if_exists(pagefile);
        }
        const int count = preview::page_count(spooljob_);
        // The navigation wraps between 0 and slider_max_: for 3 pages, 0 to 2.
        slider_max_ = count - 1;
        const int left = jobimage.Left(), top = jobimage.Top(), width = jobimage.Width(), height = jobimage.Height();
        // Centres the label 10 pixels under the page box: a box at left 16 and width 341 with a
        // label 169 wide gives 16 + (341 - 169) / 2 = 102.
        xvonx.Move(left + (width - xvonx.Width()) / 2, top + height + 10);
        xvonx.Caption(preview::page_label(n, count, ofword_));
        // The command column starts 16 pixels right of the page box; okbut and settings align to
        // maile's right edge, and okbut's bottom lines up with the page's.
        speicher.Move(16 + width + 16, -1);
        drucke.Move(speicher.Left(), -1, 241);
        viewit.Move(speicher.Left(), -1, drucke.Width());
        maile.Move(speicher.Left(), -1);
        Frame1.Move(speicher.Left(), -1);
        posi.Move(speicher.Left(), -1);
        okbut.Move(maile.Left() + maile.Width() - okbut.Width(), top + height - okbut.Height());
        settings.Move(maile.Left() + maile.Width() - settings.Width(), -1);
        Label1.Move(left, top, width, height);
        Image1.Move(left, top, width, height);
        paint_paper();
    }
    MousePointer(0);
}

void previewit::paint_paper() { page_picture::show(Image1, paperpicture_, true, english_, "preview: the paper"); }

void previewit::slider1_Change() {
    show_page(slider_value_);
    pdfready_ = false;
}

// A left click steps forward and wraps from the last page to the first; a right click steps back
// and wraps from the first to the last. With one page both give 0, and nothing is redrawn.
void previewit::xvonx_MouseUp(int Button, int, float, float) {
    int v = slider_value_;
    if (Button == ui::vbLeftButton)
        v = v == slider_max_ ? 0 : v + 1;
    else if (Button == ui::vbRightButton)
        v = v == 0 ? slider_max_ : v - 1;
    if (v == slider_value_) return;
    slider_value_ = v;
    slider1_Change();
}

// --------------------------------------------------- papers and conversion

void previewit::drop_pdf() {
    pdfready_ = false;
    if (!temppdf_.empty()) regi::delete_file_if_exists(temppdf_);
}

// The list holds the paper comments in the order of paperfiles_ with the no-paper entry appended
// last, so that entry's index equals paperfiles_.size() and, like no selection, gives "".
std::string previewit::selected_paper_ini() {
    const int i = papers.ListIndex();
    if (i < 0 || static_cast<size_t>(i) >= paperfiles_.size()) return "";
    return pagesfolder_ + paperfiles_[static_cast<size_t>(i)];
}

void previewit::load_papers() {
    const std::string w = regi::reg_read(kRoot + "watermark");
    papers.Clear();
    paperfiles_.clear();
    pagesfolder_ = papers::pages_folder(true);
    for (const papers::Paper& p : papers::list_papers(pagesfolder_, PaperSize)) {
        papers.AddItem(p.comment);
        paperfiles_.push_back(p.file);
        // Compared without regard to case; when several papers match, the last of them stays
        // selected.
        if (common_text::lower(p.comment) == common_text::lower(w)) {
            papers.ListIndex(papers.ListCount() - 1);
            papers.Text(p.comment);
        }
    }
    // When no paper matched, the no-paper word is shown as the text.
    papers.AddItem(nonetext_);
    if (papers.Text().empty()) papers.Text(nonetext_);
}

void previewit::papers_Click() {
    pagesfolder_ = papers::pages_folder(false);
    const std::string t = papers.Text();
    const std::string ini = selected_paper_ini();
    auto read = [&](const char* key) { return ini.empty() ? std::string() : fileapi::ini_read("PAGE", key, "", ini); };
    // An empty text or a no-paper word clears the forced paper; watermarkpos then keeps its old
    // value, but 0 is what the engine receives.
    if (!t.empty() && !preview::is_no_paper_text(t)) {
        forcewatermark = read("ininame");
        if (forcewatermark.empty()) {
            watermarkpos = 0;
        } else {
            // The placement from the paper INI, 0 when it is missing or not a whole number.
            watermarkpos = static_cast<int32_t>(common_text::to_whole(read("watermarkpos"), INT32_MIN, INT32_MAX).value_or(0));
        }
    } else {
        forcewatermark = "";
    }
    // The choice goes straight to the engine when one is lent; skipwatermarks is set to true in
    // every case.
    if (pdfobject_) {
        pdfobject_.put("forcewatermark", forcewatermark);
        pdfobject_.put("watermarkpos", forcewatermark.empty() ? 0 : watermarkpos);
        pdfobject_.put("skipwatermarks", true);
    }
    // With no paper INI the comment is "", so the paper picture stays cleared and "" is stored as
    // the remembered watermark.
    const std::string c = read("comment");
    paperpicture_.clear();
    if (!c.empty()) paperpicture_.load_file(read("emfname"));
    paint_paper();
    regi::reg_write_string(kRoot + "watermark", c);
    drop_pdf();
}

void previewit::posi_Click() {
    // Stores the chosen position for the next load and drops the PDF, so the next command converts
    // with it.
    regi::reg_write_dword(kRoot + "waterposition", posi.ListIndex());
    drop_pdf();
}

std::string previewit::make_pdf() {
    ui::set_screen_mouse_pointer(11);
    std::string result;
    // The sign setting and the print switches are refreshed on every call, even when the current
    // PDF is reused.
    signflag_ = preview::sign_flag(&signsetting_);
    pagesfolder_ = papers::pages_folder(false);
    preview::set_print_switches(pdfobject_, signflag_, printrequest_);
    if (pdfready_) {
        result = temppdf_;
    } else {
        // The first conversion names the temporary PDF and later ones reuse that name after
        // deleting the old file; when no name can be made, "" is returned.
        if (!temppdf_.empty())
            regi::delete_file_if_exists(temppdf_);
        else
            temppdf_ = preview::temp_file_name(".pdf");
        if (!temppdf_.empty()) {
            // A dpi of 0, the member's starting value, converts at 300.
            if (dpi == 0) dpi = 300;
            // Recomputed from the selected INI's placement flags, which overrides what
            // papers_Click read; with no paper it becomes 0.
            watermarkpos = preview::position_bits(selected_paper_ini());
            preview::Conversion c;
            c.signflag = signflag_;
            c.printrequest = printrequest_;
            c.dpi = dpi;
            c.forcewatermark = forcewatermark;
            c.watermarkpos = watermarkpos;
            c.oriantation = oriantation;
            c.PaperSize = PaperSize;
            // The size of the page picture shown last; 0 when no page has been loaded.
            c.origx = pagewidth_;
            c.origy = pageheight_;
            c.printername = printername;
            c.JobId = JobId;
            c.outputfile = temppdf_;
            if (preview::convert(pdfobject_, c, docuinfo_)) {
                pdfready_ = true;
                result = temppdf_;
            } else {
                // A failed conversion deletes any partial output and returns "".
                drop_pdf();
            }
        }
    }
    ui::set_screen_mouse_pointer(0);
    return result;
}

// ------------------------------------------------ stacking and queue watch

void previewit::raise_window() {
    // The timer is turned off in every case, and Form_Activate, speicher_Click and settings_Click
    // turn it on again. The window is made topmost only when winhandle is set and modal is on, and
    // winhandle is then cleared, so each raise needs winhandle set again.
    Timer1.Enabled(false);
    if (winhandle > 0 && preview::modal_on()) {
        ui::SetWindowPos(hWnd(), ui::HWND_TOPMOST, 0, 0, 0, 0, ui::SWP_SHOWWINDOW | ui::SWP_NOMOVE | ui::SWP_NOSIZE);
        winhandle = 0;
    }
}

void previewit::Form_Activate() {
    Timer1.Enabled(false);
    CPrinterInfo watchprinter;
    if (!printername.empty()) {
        watchprinter.DeviceName(printername);
        // The job count when the window becomes active is the base each tick compares against.
        jobcount_ = static_cast<int32_t>(watchprinter.Jobs()->Count());
    }
    winhandle = static_cast<int32_t>(hWnd());
    raise_window();
    Timer1.Enabled(true);
}

void previewit::Timer1_Timer() {
    CPrinterInfo watchprinter;
    Timer1.Interval(preview::popup_interval());
    if (printername.empty()) {
        // Without a printer name the count comes from a printer info with no device set, and
        // nothing is raised.
        jobcount_ = static_cast<int32_t>(watchprinter.Jobs()->Count());
        return;
    }
    watchprinter.DeviceName(printername);
    const int32_t n = static_cast<int32_t>(watchprinter.Jobs()->Count());
    // Only a grown queue raises the window: a count going from 1 to 2 brings it forward, while a
    // count that falls, stays the same or starts at 0 is only recorded.
    if (n < 1 || jobcount_ < 1 || jobcount_ >= n) {
        jobcount_ = n;
        return;
    }
    jobcount_ = n;
    // winhandle is set again so that raise_window acts; raising also stops the timer until a
    // command restarts it.
    winhandle = static_cast<int32_t>(hWnd());
    raise_window();
}

void previewit::SetAlwaysOnTopMode(uint32_t h, bool) {
    ui::SetWindowPos(h, ui::HWND_TOPMOST, 0, 0, 0, 0, ui::SWP_SHOWWINDOW | ui::SWP_NOMOVE | ui::SWP_NOSIZE);
}

void previewit::SetAlwaysOnTopMode(ui::Form& form, bool OnTop) { SetAlwaysOnTopMode(form.hWnd(), OnTop); }

void previewit::lower_for_child() {
    // Moves to the bottom of the stacking order without showing, so a topmost preview does not
    // cover the modal child.
    ui::SetWindowPos(hWnd(), ui::HWND_BOTTOM, 0, 0, 0, 0, ui::SWP_NOMOVE | ui::SWP_NOSIZE);
}

// The preview comes back in front of the other windows; topmost only when
// the setting `modal` asks for a preview that stays in front.
void previewit::raise_after_child() {
    ui::SetWindowPos(hWnd(), preview::modal_on() ? ui::HWND_TOPMOST : ui::HWND_TOP, 0, 0, 0, 0,
                     ui::SWP_SHOWWINDOW | ui::SWP_NOMOVE | ui::SWP_NOSIZE);
}

// A child window shown modally: the preview steps back while it is open;
// a per-user preview hands its mode on first.
void previewit::show_child(ui::Form& child, bool& child_useuser) {
    lower_for_child();
    if (useuser) {
        child_useuser = true;
        regi::switch_to_per_user_mode();
    }
    child.Show(ui::vbModal);
    raise_after_child();
}

// ---------------------------------------------------------------- commands

void previewit::speicher_Click() {
    speicher.Enabled(false);
    printrequest_ = false;
    // A failed conversion leaves temppdf_ empty; save_pdf then returns false and a valid target
    // gets the not-saved message.
    if (!pdfready_) temppdf_ = make_pdf();
    pathDialog& dialog = Form::Default<pathDialog>();
    dialog.pdfpath.Text(preview::save_dialog_path(jobname));
    show_child(dialog, dialog.useuser);
    const std::string typed = dialog.pdfpath.Text();
    const std::string target = preview::with_pdf_extension(typed);
    // The corrected name is written back to the dialog: "C:\out\report" becomes
    // "C:\out\report.pdf", while a text ending in '\' stays as it is and fails is_save_target.
    if (target != typed) dialog.pdfpath.Text(target);
    if (preview::is_save_target(target)) {
        if (preview::save_pdf(temppdf_, target))
            jobdone_ = true;
        else
            ui::MsgBox(preview::not_saved_text(target, regi::get_language() == 1), ui::vbExclamation | ui::vbOKOnly,
                       Caption(), regi::get_language() == 1 ? ui::Language::English : ui::Language::German);
    }
    // Turns the queue watch back on, which raise_window may have stopped.
    Timer1.Enabled(true);
    speicher.Enabled(true);
}

void previewit::drucke_Click() {
    if (printername.empty()) return;
    drucke.Enabled(false);
    drucke.MousePointer(11);
    // A non-empty hardcopy value under the printer's trimmed name means printing is set up;
    // otherwise the settings dialog opens at tab 4 with action 4 instead.
    const std::string hardcopy =
        regi::reg_read(kRoot + "printer\\" + common_text::trim(printername) + "\\hardcopy");
    if (!hardcopy.empty()) {
        printrequest_ = true;
        // The PDF is dropped because the existing one was converted without the print request.
        drop_pdf();
        temppdf_ = make_pdf();
    } else {
        settingsdialog& dialog = settingsdialog::Default();
        dialog.action = 4;
        dialog.choose_tab(4);
        show_child(dialog, dialog.useuser);
    }
    drucke.MousePointer(0);
    drucke.Enabled(true);
}

void previewit::viewit_Click() {
    viewit.Enabled(false);
    printrequest_ = false;
    if (!pdfready_) {
        viewit.MousePointer(11);
        temppdf_ = make_pdf();
        viewit.MousePointer(0);
    }
    // A per-user preview switches the settings mode before the viewer command is rebuilt and
    // stored.
    if (useuser) regi::switch_to_per_user_mode();
    preview::update_pcommand();
    // Only an open that the shell accepts marks the job done.
    if (preview::open_pdf(temppdf_)) jobdone_ = true;
    // Sent to the bottom so the viewer opened above it stays visible.
    ui::SetWindowPos(hWnd(), ui::HWND_BOTTOM, 0, 0, 0, 0, ui::SWP_SHOWWINDOW | ui::SWP_NOMOVE | ui::SWP_NOSIZE);
    viewit.Enabled(true);
    viewit.MousePointer(0);
}

void previewit::settings_Click() {
    settings.Enabled(false);
    // Changed settings may change the conversion; the old file stays until the next make_pdf
    // deletes and rewrites it.
    pdfready_ = false;
    std::shared_ptr<settingsdialog> dialog = settingsdialog::New();
    show_child(*dialog, dialog->useuser);
    // The dialog is released as soon as it closes, and a new one is made on each click.
    dialog.reset();
    Timer1.Enabled(true);
    settings.Enabled(true);
}

void previewit::okbut_Click() {
    // Marking the job done before terminating makes close_down cancel the job in the queue.
    winhandle = 0;
    jobdone_ = true;
    Form_Terminate();
}

// -------------------------------------------------------------- closing

void previewit::close_down() {
    // closed_ makes the close-down run once, although both Form_Terminate and Form_QueryUnload
    // call it; Form_Load resets it.
    if (closed_) return;
    closed_ = true;
    spooljob_ = fileapi::SpoolSplit();
    winhandle = 0;
    if (jobdone_) {
        CPrinterInfo closeprinter;
        closeprinter.DeviceName(printername);
        // A handled job is cancelled in the printer queue by its id; a job no command handled
        // stays in the queue.
        closeprinter.Jobs()->ControlCancel(static_cast<uint32_t>(JobId));
    }
    if (!temppdf_.empty()) regi::delete_file_if_exists(temppdf_);
    pdfready_ = false;
}

void previewit::Form_Terminate() {
    close_down();
    if (Loaded()) Unload();
}

void previewit::Form_QueryUnload(int&, int) { close_down(); }
