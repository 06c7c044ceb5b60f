#include "creator/letterhead/letterh.h"

#include <algorithm>
#include <climits>

#include "creator/common/button_pictures.h"
#include "creator/common/job_spool.h"
#include "creator/common/page_picture.h"
#include "creator/letterhead/papers.h"
#include "platform/files/files.h"
#include "shared/common/regi.h"
#include "shared/common/text.h"

namespace ui = platform::ui;
namespace gdi = platform::gdi;
namespace paper_files = ::papers;
using button_pictures::Icon;
using common_text::ends_with;

letterh::letterh() : Form("letterh") {
    papers.on_click = [this] { papers_Click(); };
    water.on_click = [this] { box_Click(0); };
    waterinfront.on_click = [this] { box_Click(1); };
    layerbehind.on_click = [this] { box_Click(2); };
    layerfront.on_click = [this] { box_Click(3); };
    speicher.on_click = [this] { speicher_Click(); };
    Command5.on_click = [this] { Command5_Click(); };
    ende.on_click = [this] { ende_Click(); };
}

void letterh::design() {
    Caption("Briefpapier");
    Move(-1, -1, 633, 513);
    DialogFrame();
    StartUpPosition(2);
    Label1.BackColor(0xFFFFFF);
    // The sheet says why when a page cannot be shown whole.
    Label1.WordWrap(true);
    Label1.Alignment(2);
    pview.Move(16, 16, 341, 478);
    pview.Stretch(true);
    pview.BorderStyle(1);
    Frame2.Caption("Archiv");
    Frame2.Move(373, 16, 241, 161);
    papers.Move(8, 24, 225, 121);
    Frame1.Caption("Optionen");
    Frame1.Move(373, 185, 241, 161);
    // The boxes reach to the frame's right edge and take a smaller font:
    // the platform's fonts run wider than the texts' design sizes.
    Label2.Caption("Name:");
    Label2.Move(16, 32, 40, 17);
    comment.Move(56, 24, 177, 25);
    const struct {
        platform::ui::CheckBox& box;
        const char* caption;
        int top;
    } boxes[] = {
        {water, "Wasserzeichen hinter den Druck legen", 64},
        {waterinfront, "Wasserzeichen vor den Druck legen", 88},
        {layerbehind, "Papier hinter den Druck legen", 112},
        {layerfront, "Papier vor den Druck legen", 136},
    };
    for (const auto& b : boxes) {
        b.box.Caption(b.caption);
        b.box.Move(16, b.top, 221, 17);
        b.box.FontSize(7.5);
    }
    // One line per detail: a line too long for the label (a long printer
    // name) shows its start and "…", and the whole text is its tool tip.
    infos.Move(384, 387, 233, 107);
    Command5.Move(373, 354, 113, 25);
    speicher.Move(501, 354, 113, 25);
    speicher.Enabled(false);
    ende.Move(501, 469, 113, 25);
}

// -------------------------------------------------------------------- load

void letterh::Form_Load() {
    const bool english = regi::get_language() == 1;
    button_pictures::set_picture(Command5, Icon::Cross, english ? "Delete" : "Löschen", 113, 25);
    button_pictures::set_picture(speicher, Icon::Tick, "Ok", 113, 25);
    button_pictures::set_picture(ende, Icon::Tick, english ? "Close" : "Fertig", 113, 25);
    if (english) {
        Frame1.Caption("Options");
        water.Caption("Place Watermark behind Print");
        waterinfront.Caption("Place Watermark in front of Print");
        layerbehind.Caption("Place Paper behind Print");
        layerfront.Caption("Place Paper in front of Print");
        Caption("Letterhead");
        Frame2.Caption("Archive");
    }
    layout();
    boxes_Enabled(false);
    speicher.Enabled(saveenabled);
    papername_ = regi::get_timestamp();
    newpaper_ = true;
    paperini_ = paperreg_ = "";
    shown_.clear();
    if (JobId.empty() || printername.empty()) {
        pagefile_ = "";
    } else {
        pagefile_ = regi::get_temp_folder();
        const auto id = common_text::to_whole(JobId, 0, INT64_MAX);
        spoolname_ = id ? fileapi::spool_file_name(*id) : std::string();
        load_preview(job_spool::spool_folder(printername) + spoolname_);
    }
    reload_paperlist();
}

// The controls placed around the page: the frames and buttons right of it,
// the close button level with its bottom, the window as high as the page.
// The paper's details reach down to 8 above the close button: the button
// stands in the details' columns, so a line in its row would be hidden.
void letterh::layout() {
    pview.Move(16, 16);
    Frame2.Move(16 + pview.Width() + 16, pview.Top());
    Frame1.Move(Frame2.Left(), Frame2.Top() + Frame2.Height() + 8);
    Command5.Move(-1, Frame1.Top() + Frame1.Height() + 8);
    speicher.Move(-1, Command5.Top());
    const int client_height = pview.Height() + 32;
    Move(-1, -1, -1, client_height);
    Command5.Move(Frame2.Left(), -1);
    speicher.Move(Frame2.Left() + Frame2.Width() - speicher.Width(), -1);
    ende.Move(speicher.Left(), 16 + pview.Height() - speicher.Height(), speicher.Width(), speicher.Height());
    const int infos_top = Command5.Top() + Command5.Height() + 8;
    infos.Move(-1, infos_top, -1, std::max(0, ende.Top() - 8 - infos_top));
    Label1.Move(pview.Left(), pview.Top(), pview.Width(), pview.Height());
}

void letterh::show_picture(const gdi::Picture& picture) {
    shown_ = picture;
    Label1.Caption(page_picture::show(pview, shown_, false, regi::get_language() == 1, "letterhead: the page"));
    emfy_ = shown_.height();
    emfx_ = shown_.width();
}

// Shows a page: a paper image directly; in a window that holds a job's page
// file, the first page of the file at `path` split as a spool file (else of
// the job's file in the default spool folder), kept as the new page file.
void letterh::load_preview(const std::string& path) {
    if (JobId.empty() || pagefile_.empty()) {
        gdi::Picture picture;
        if (picture.load_file(path)) {
            show_picture(picture);
        } else if (!shown_.empty()) {
            emfy_ = shown_.height();
            emfx_ = shown_.width();
        }
    } else {
        split_ = job_spool::split_job_file(path, spoolname_, nullptr);
        if (job_spool::has_pages(split_) && !split_.emfpages.empty()) {
            drop_pagefile();
            pagefile_ = regi::get_temp_folder() + papername_ + ".tmp";
            // The page's own bytes: the array's last element is the 0 every
            // byte array of the splitter carries after its data.
            const fileapi::ByteArray& page = split_.emfpages[0];
            const fileapi::ByteArray bytes(page.begin(), page.end() - (page.empty() ? 0 : 1));
            gdi::Picture picture;
            // The job's page goes into the temporary folder only when it is
            // private to the account.
            if (const auto why = platform::files::PrivateFolderProblem(regi::get_temp_folder()))
                regi::write_log("letterhead: the temporary folder " + regi::get_temp_folder() +
                                " is not the account's own: " + *why + "; nothing is written in it");
            else if (fileapi::write_binary_file(pagefile_, bytes, false) && picture.load_file(pagefile_))
                show_picture(picture);
        }
    }
    layout();
}

void letterh::reload_paperlist() {
    papers.Clear();
    paperfiles_.clear();
    for (const paper_files::Paper& p : paper_files::list_papers(paper_files::pages_folder(true))) {
        papers.AddItem(p.comment);
        paperfiles_.push_back(p.file);
    }
}

void letterh::boxes_Enabled(bool enabled) {
    for (ui::CheckBox* box : {&water, &waterinfront, &layerbehind, &layerfront}) box->Enabled(enabled);
}

// --------------------------------------------------------------- selection

void letterh::papers_Click() {
    infos.Caption("");
    papers.MousePointer(11);
    papers.Enabled(false);
    boxes_Enabled(false);
    const std::string folder = paper_files::pages_folder(true);
    const int i = papers.ListIndex();
    if (i >= 0 && static_cast<size_t>(i) < paperfiles_.size()) paperini_ = folder + paperfiles_[static_cast<size_t>(i)];
    paperreg_ = paperini_;
    const std::string file = paperini_.substr(paperini_.rfind('\\') + 1);
    const bool readable = platform::files::FileExists(paperini_);
    auto read = [&](const char* key) { return fileapi::ini_read("PAGE", key, "", paperini_); };
    auto read_number = [&](const char* key, int32_t& member) {
        if (const auto n = common_text::to_whole(read(key), INT32_MIN, INT32_MAX)) member = static_cast<int32_t>(*n);
    };
    if (readable) {
        // A paper's name is its files' base name. An INI without one, or
        // with one that is no plain file name ("..\x" would lead the
        // paper's files out of the pages folder), is saved under its own
        // file name.
        papername_ = read("name");
        if (!fileapi::plain_file_name(papername_))
            papername_ = file.size() > 4 ? file.substr(0, file.size() - 4) : file;
        newpaper_ = false;
        comment.Text(read("comment"));
        printername = read("printer");
        read_number("dpi", dpi);
        read_number("orientation", Orientation);
        read_number("papersize", PaperSize);
        read_number("emfy", emfy_);
        read_number("emfx", emfx_);
    }
    ui::DoEvents();
    load_preview(read("emfname"));
    if (readable) {
        ui::CheckBox* const boxes[] = {&water, &waterinfront, &layerbehind, &layerfront};
        for (int b = 0; b < 4; ++b) {
            const std::string v = read(paper_files::kOverlays[b].key);
            if (v.empty())
                boxes[b]->Value(0);
            else if (v == "0" || v == "1" || v == "2")
                boxes[b]->Value(v[0] - '0');
        }
    }
    ui::DoEvents();
    paperreg_ = read("ininame");
    const std::string sep = ui::decimal_separator();
    infos.Caption(file + "\r\nPrinter: " + printername + "\r\nDPI: " + std::to_string(dpi) + "\r\nSize: " +
                  paper_files::millimetres(emfx_, sep) + ":" + paper_files::millimetres(emfy_, sep) + "\r\n");
    boxes_Enabled(true);
    speicher.Enabled(true);
    papers.Enabled(true);
    papers.MousePointer(0);
}

void letterh::box_Click(int box) {
    ui::CheckBox* const boxes[] = {&water, &waterinfront, &layerbehind, &layerfront};
    const int i = papers.ListIndex();
    if (i >= 0 && static_cast<size_t>(i) < paperfiles_.size())
        paperini_ = paper_files::pages_folder(false) + paperfiles_[static_cast<size_t>(i)];
    paper_files::set_overlay(paper_files::kOverlays[box], boxes[box]->Value(), paperini_, paperreg_);
}

// ------------------------------------------------------------ save, delete

void letterh::speicher_Click() {
    boxes_Enabled(false);
    const std::string folder = paper_files::pages_folder(true);
    // A new paper never replaces a stored one of the same name.
    if (newpaper_) papername_ = paper_files::free_name(folder, papername_);
    if (comment.Text().empty()) comment.Text(papername_);
    paper_files::PaperIni paper;
    paper.name = papername_;
    paper.printer = printername;
    paper.dpi = dpi;
    paper.orientation = Orientation;
    paper.papersize = PaperSize;
    paper.emfy = emfy_;
    paper.emfx = emfx_;
    paper.wm_back = water.Value();
    paper.wm_front = waterinfront.Value();
    paper.l_back = layerbehind.Value();
    paper.l_front = layerfront.Value();
    paper.comment = comment.Text();
    paperini_ = folder + papername_ + ".ini";
    if (!paper_files::write_paper(folder, paper, pagefile_)) return;
    // The page is stored: from now on papers are shown from their images.
    pagefile_ = "";
    newpaper_ = false;
    ui::DoEvents();
    reload_paperlist();
    speicher.Enabled(false);
}

void letterh::Command5_Click() {
    Command5.Enabled(false);
    const int i = papers.ListIndex();
    if (i >= 0 && static_cast<size_t>(i) < paperfiles_.size()) {
        paper_files::delete_paper(paper_files::pages_folder(true), paperfiles_[static_cast<size_t>(i)]);
        ui::DoEvents();
        reload_paperlist();
        // Nothing is selected now: the boxes wait for the next selection
        // rather than write into the deleted paper's INI.
        boxes_Enabled(false);
    }
    Command5.Enabled(true);
}

// ------------------------------------------------------------------ closing

// Deletes the page file the window wrote (none while `pagefile_` is the
// temporary folder alone).
void letterh::drop_pagefile() {
    if (!ends_with(pagefile_, ".tmp")) return;
    fileapi::delete_file_if_exists(pagefile_);
    pagefile_ = "";
}

void letterh::ende_Click() {
    drop_pagefile();
    Unload();
}

void letterh::Form_Unload(int&) { drop_pagefile(); }

void letterh::Form_Terminate() { drop_pagefile(); }
