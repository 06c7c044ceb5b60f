/*
 * Builds and runs the main window: the constructor binds control and menu events to handlers,
 * design() places the controls at fixed coordinates and sizes the button row from caption widths,
 * and the other members answer MainWindowCore's hooks by forwarding to a member control or to
 * platform forms. The job preview and the letterhead manager are reached only through two small
 * adapter classes. Each adapter creates a fresh form and copies the values MainWindowCore sets
 * onto that form's fields. All three closing events call release_all, so it may run more than once
 * while the window closes.
 */
#include "creator/mainwin/tamsorel.h"

#include <algorithm>

#include "creator/letterhead/letterh.h"
#include "creator/preview/previewit.h"

#include "platform/ui/application.h"
#include "shared/common/regi.h"

// Each lambda captures this and calls the handler of the same name. The controls are members, so
// the bindings last exactly as long as the form.
tamsorel::tamsorel() : Form("tamsorel") {
    Timer1.on_timer = [this] { Timer1_Timer(); };
    intera.on_click = [this] { intera_Click(); };
    monitorall.on_click = [this] { monitorall_Click(); };
    makeit.on_click = [this] { makeit_Click(); };
    joblist.on_click = [this] { joblist_Click(); };
    // The platform delivers Button and Shift as int, but the handler takes 16-bit values, hence
    // the narrowing casts.
    joblist.on_mouse_up = [this](int Button, int Shift, float X, float Y) {
        joblist_MouseUp(static_cast<int16_t>(Button), static_cast<int16_t>(Shift), X, Y);
    };
    Command1.on_click = [this] { Command1_Click(); };
    Command2.on_click = [this] { Command2_Click(); };
    tpage.on_click = [this] { tpage_Click(); };

    compressed.on_click = [this] { compressed_Click(); };
    paper.on_click = [this] { paper_Click(); };
    // Click, change and double-click on the fonts box all run fonts_Click, so every way of picking
    // a font goes through one handler.
    fonts.on_click = [this] { fonts_Click(); };
    fonts.on_change = [this] { fonts_Click(); };
    fonts.on_dbl_click = [this] { fonts_Click(); };
    pcombo.on_click = [this] { pcombo_Click(); };
    makeini.on_click = [this] { makeini_Click(); };
    sortall.on_click = [this] { sortall_Click(); };
    save2folder.on_click = [this] { save2folder_Click(); };
    Check1.on_click = [this] { Check1_Click(); };
    pdfpath.on_change = [this] { pdfpath_Change(); };
    Text1.on_change = [this] { Text1_Change(); };
    port.on_change = [this] { port_Change(); };
    subject.on_change = [this] { subject_Change(); };
    email.on_change = [this] { email_Change(); };
    server.on_change = [this] { server_Change(); };

    pviewjob.on_click = [this] { pviewjob_Click(); };
    makepdf.on_click = [this] { makepdf_Click(); };
    makeandshowpdf.on_click = [this] { makeandshowpdf_Click(); };
    eletterh.on_click = [this] { eletterh_Click(); };
    makeletterhead.on_click = [this] { makeletterhead_Click(); };
    delprintjob.on_click = [this] { delprintjob_Click(); };
    refrlist.on_click = [this] { refrlist_Click(); };
}

// Linear search by Name(), which is the string each control got at construction in the header.
// Only these six controls can be found; any other name, including a label or menu entry, yields
// nullptr.
platform::ui::Control* tamsorel::control_named(const std::string& name) {
    platform::ui::Control* const known[] = {&makeit, &Command1, &Command2, &tpage, &pcombo, &joblist};
    for (auto* c : known)
        if (c->Name() == name) return c;
    return nullptr;
}

// An unknown name is ignored silently, because control_named returns nullptr for it; the same
// holds for control_MousePointer.
void tamsorel::control_Enabled(const std::string& control, bool enabled) {
    if (auto* c = control_named(control)) c->Enabled(enabled);
}

void tamsorel::control_MousePointer(const std::string& control, int pointer) {
    if (auto* c = control_named(control)) c->MousePointer(pointer);
}

// Shows the hidden jobmenu as a popup; its entries' click handlers are the ones bound in the
// constructor.
void tamsorel::jobmenu_PopupMenu() { PopupMenu(jobmenu); }

// Fixed pixel layout: the job frame spans x 8 to 308 on the left, and the printer options and the
// folder and email frames span x 320 to 650 on the right. Children of a frame use positions
// relative to that frame.
void tamsorel::design() {
    Caption("Scribora");
    Move(-1, -1, 660, 440);

    jid.Caption("");
    jid.Move(8, 8, 300, 300);
    joblist.Move(8, 20, 284, 150);
    // One line per field: a line too long for the label (a long document
    // name) shows its start and "…", and the whole text is its tool tip.
    infolabel.Move(8, 174, 284, 120);

    // The commands under the job list, across its width: each as wide as
    // its caption needs, what is left shared out (captions that need more
    // than there is share the width evenly and are drawn smaller).
    makeit.Caption("Make PDF");
    Command2.Caption("Make and show");
    tpage.Caption("Print Testpage");
    CommandButton* const row[] = {&makeit, &Command2, &tpage};
    constexpr int kLeft = 8, kWidth = 300, kGap = 6;
    // spare is what the three captions leave of the 288 pixels between the two gaps. Example:
    // caption widths 60, 90 and 100 leave 38, so the buttons come out 72 (8..80), 102 (86..188)
    // and 114 (194..308) wide.
    int spare = kWidth - 2 * kGap;
    for (CommandButton* b : row) spare -= b->CaptionWidth();
    int left = kLeft;
    for (int i = 0; i < 3; ++i) {
        // The last button always ends at 308, so the remainder of spare/3 (2 in the example) lands
        // on it. When the captions don't fit (spare < 0), the first two get 96 each and the last
        // gets the remaining 96.
        const int right_edge = i == 2 ? kLeft + kWidth : left + (spare >= 0 ? row[i]->CaptionWidth() + spare / 3
                                                                             : (kWidth - 2 * kGap) / 3);
        row[i]->Move(left, 316, right_edge - left, 28);
        left = right_edge + kGap;
    }
    Command1.Caption("Restart Spooler");
    // The caption width is held between 96 and 150 (half the row), so a short caption still gets a
    // usable button and a long one leaves room for intera.
    Command1.Move(kLeft, 352, std::clamp(Command1.CaptionWidth(), 96, kWidth / 2), 28);
    intera.Caption("Service Interactive");
    // intera starts 14 pixels right of Command1, and its width of 286 minus Command1's width puts
    // its right edge at 308, flush with the button row above.
    intera.Move(Command1.Left() + Command1.Width() + 14, 354, kLeft + kWidth - Command1.Width() - 22, 24);

    pcombo.Move(320, 8, 330, 24);
    monitorall.Caption("Monitor all PDF Prepared Printer");
    monitorall.Move(320, 36, 330, 22);
    compressed.Caption("Create compressed PDF");
    compressed.Move(320, 60, 330, 22);
    paper.Move(320, 86, 130, 24);
    fonts.Move(460, 86, 190, 24);

    folderframe.Caption("Folder Settings");
    folderframe.Move(320, 116, 330, 124);
    makeini.Caption("generate information file");
    makeini.Move(10, 20, 310, 22);
    sortall.Caption("sort Files by User and Printer");
    sortall.Move(10, 44, 310, 22);
    save2folder.Caption("enable save to folder");
    save2folder.Move(10, 68, 310, 22);
    pdfpathlabel.Caption("Save to folder:");
    pdfpathlabel.Move(10, 97, 90, 20);
    pdfpath.Move(100, 94, 220, 22);

    mailframe.Caption("Email Settings");
    mailframe.Move(320, 246, 330, 184);
    const struct {
        Label& label;
        const char* caption;
        TextBox& box;
        int top;
        int width;
    } rows[] = {
        {tolabel, "To:", Text1, 20, 220},         {portlabel, "Port:", port, 72, 60},
        {subjectlabel, "Subject:", subject, 98, 220}, {emaillabel, "Default from:", email, 124, 220},
        {serverlabel, "Server:", server, 150, 220},
    };
    // Each label sits 3 pixels lower than its box and is 90 wide, and the boxes start at x 100.
    // Check1, placed next, fills the gap at 46 between the To row at 20 and the Port row at 72.
    for (const auto& r : rows) {
        r.label.Caption(r.caption);
        r.label.Move(10, r.top + 3, 90, 20);
        r.box.Move(100, r.top, r.width, 22);
    }
    Check1.Caption("Enabled");
    Check1.Move(100, 46, 220, 22);

    // The timer starts disabled with a 5000 ms interval; only a later Timer1_Enabled(true) lets
    // Timer1_Timer run.
    Timer1.Enabled(false);
    Timer1.Interval(5000);

    jobmenu.Caption("Job");
    jobmenu.Visible(false);  // not in the menu bar: the job list's context menu
    // Captions in menu order: the four jobsep entries take "-", and viewjob gets a caption but
    // stays hidden.
    const std::pair<Menu*, const char*> entries[] = {
        {&pviewjob, "Preview Job"},    {&jobsep1, "-"},       {&makepdf, "Make PDF"},
        {&makeandshowpdf, "Make and show PDF"}, {&jobsep2, "-"}, {&eletterh, "Edit Letterhead"},
        {&makeletterhead, "Make Letterhead"},   {&jobsep3, "-"}, {&delprintjob, "Delete Job"},
        {&viewjob, "View Job"},        {&jobsep4, "-"},       {&refrlist, "Refresh"},
    };
    for (const auto& [menu, caption] : entries) menu->Caption(caption);
    viewjob.Visible(false);
}

// Loading is entirely the core's; the window adds no steps of its own.
void tamsorel::Form_Load() { MainWindowCore::Form_Load(); }

// Cancel is never set, so closing is never vetoed here. release_all also runs again on Unload and
// Terminate.
void tamsorel::Form_QueryUnload(int&, int) { release_all(); }

void tamsorel::Form_Unload(int&) { release_all(); }

void tamsorel::Form_Terminate() { release_all(); }

void tamsorel::DoEvents() { platform::ui::DoEvents(); }

namespace {

// The main window's view of the job preview.
class PreviewForm : public creator::PreviewWindow {
public:
    void useuser(bool v) override { p_->useuser = v; }
    void winhandle(int32_t h) override { p_->winhandle = h; }
    void JobId(int32_t id) override { p_->JobId = id; }
    void printername(const std::string& name) override { p_->printername = name; }
    void dpi(int32_t v) override { p_->dpi = v; }
    void oriantation(int32_t v) override { p_->oriantation = v; }
    void PaperSize(int32_t v) override { p_->PaperSize = v; }
    void jobname(const std::string& name) override { p_->jobname = name; }
    void set_documentinformation(folvane::DocuInfo& d) override { p_->set_documentinformation(d); }
    void set_pdfobject(platform::com::ObjectRef& o) override { p_->set_pdfobject(o); }
    void set_callsobject(platform::com::ObjectRef& o) override { p_->set_callsobject(o); }
    void load_emf() override { p_->load_emf(); }
    // Narrows the form's window handle to the interface's 32-bit type.
    int32_t hWnd() override { return static_cast<int32_t>(p_->hWnd()); }
    // Shows the preview modal (vbModal), unlike the main window's modeless Show.
    void ShowModal() override { p_->Show(platform::ui::vbModal); }
    void Unload() override { p_->Unload(); }

private:
    std::shared_ptr<previewit> p_ = platform::ui::Form::New<previewit>();
};

// The main window's view of the letterhead manager.
class LetterheadForm : public creator::LetterheadWindow {
public:
    void printername(const std::string& name) override { l_->printername = name; }
    void JobId(const std::string& id) override { l_->JobId = id; }
    void dpi(int32_t v) override { l_->dpi = v; }
    void Orientation(int32_t v) override { l_->Orientation = v; }
    void PaperSize(int32_t v) override { l_->PaperSize = v; }
    void saveenabled(bool v) override { l_->saveenabled = v; }
    void ShowModal() override { l_->Show(platform::ui::vbModal); }
    void Unload() override { l_->Unload(); }

private:
    std::shared_ptr<letterh> l_ = platform::ui::Form::New<letterh>();
};

}  // namespace

// Each call makes a new adapter and so a new previewit form, owned by the caller through the
// unique_ptr; new_letterh works the same way.
std::unique_ptr<creator::PreviewWindow> tamsorel::new_previewit() { return std::make_unique<PreviewForm>(); }

std::unique_ptr<creator::LetterheadWindow> tamsorel::new_letterh() { return std::make_unique<LetterheadForm>(); }

// Scans all loaded forms by name and unloads only the mail and path dialogs; every other form,
// previewit included, stays loaded.
void tamsorel::unload_child_windows() {
    for (platform::ui::Form* f : platform::ui::Form::loaded_forms())
        if (f->Name() == "MailForm" || f->Name() == "pathDialog") f->Unload();
}

// Logs first, then hides every loaded previewit form without unloading it, so those forms remain
// in loaded_forms.
void tamsorel::previewit_Hide() {
    regi::write_log("hide preview");
    for (platform::ui::Form* f : platform::ui::Form::loaded_forms())
        if (f->Name() == "previewit") f->Hide();
}
