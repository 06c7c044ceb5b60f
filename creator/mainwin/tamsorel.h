// The main window "Scribora": the job list of the watched printer, the
// options of the automatic road, the commands, and the polling timer of
// service mode. Its handlers' work lives in MainWindowCore.
#pragma once

#include <memory>
#include <string>

#include "creator/mainwin/mainwin_core.h"
#include "platform/ui/controls.h"
#include "platform/ui/form.h"
#include "platform/ui/menu.h"
#include "platform/ui/unattended.h"

// Combines a platform form with MainWindowCore. The core holds the handlers' logic and reaches the
// controls only through the virtual accessors overridden here, nearly all of them one-line
// forwards to a member control. Paired getter and setter share one name and differ by arguments.
class tamsorel : public platform::ui::Form, public creator::MainWindowCore {
public:
    tamsorel();

    // ---- the controls, for the window's modules
    void joblist_Clear() override { joblist.Clear(); }
    // The core sees the job list only as text lines plus a selected index.
    void joblist_AddItem(const std::string& line) override { joblist.AddItem(line); }
    int joblist_ListCount() override { return joblist.ListCount(); }
    int joblist_ListIndex() override { return joblist.ListIndex(); }
    void joblist_ListIndex(int index) override { joblist.ListIndex(index); }
    std::string pcombo_Text() override { return pcombo.Text(); }
    void pcombo_Text(const std::string& text) override { pcombo.Text(text); }
    void pcombo_Clear() override { pcombo.Clear(); }
    void pcombo_AddItem(const std::string& item) override { pcombo.AddItem(item); }
    void paper_Clear() override { paper.Clear(); }
    void paper_AddItem(const std::string& item) override { paper.AddItem(item); }
    int monitorall_Value() override { return monitorall.Value(); }
    void monitorall_Value(int v) override { monitorall.Value(v); }
    int intera_Value() override { return intera.Value(); }
    void intera_Value(int v) override { intera.Value(v); }
    bool Timer1_Enabled() override { return Timer1.Enabled(); }
    void Timer1_Enabled(bool e) override { Timer1.Enabled(e); }
    int Timer1_Interval() override { return Timer1.Interval(); }
    void Timer1_Interval(int ms) override { Timer1.Interval(ms); }
    // Calls Form's member by its qualified name, because an unqualified Visible() inside this
    // class resolves to this override and would recurse; the same holds for the other Form:: calls
    // below.
    bool Visible() override { return Form::Visible(); }
    void Visible(bool v) override { Form::Visible(v); }
    // The main window is always shown modeless, while the preview and letterhead windows are shown
    // modal.
    void Show() override { Form::Show(platform::ui::vbModeless); }
    void ShowInTaskbar(bool show) override { Form::ShowInTaskbar(show); }
    void SetFocus() override { Form::SetFocus(); }
    void DoEvents() override;
    // Returns a platform Unattended object as an opaque shared_ptr<void>. It lives while the
    // caller keeps any copy, and the void type keeps the platform type out of MainWindowCore's
    // interface.
    std::shared_ptr<void> nobody_watches() override { return std::make_shared<platform::ui::Unattended>(); }
    void previewit_Hide() override;
    void unload_child_windows() override;
    // The job preview the commands open (previewit).
    std::unique_ptr<creator::PreviewWindow> new_previewit() override;
    // The letterhead manager the commands open (letterh).
    std::unique_ptr<creator::LetterheadWindow> new_letterh() override;

    std::string pdfpath_Text() override { return pdfpath.Text(); }
    void pdfpath_Text(const std::string& t) override { pdfpath.Text(t); }
    int paper_ListIndex() override { return paper.ListIndex(); }
    void paper_ListIndex(int i) override { paper.ListIndex(i); }
    void fonts_Clear() override { fonts.Clear(); }
    void fonts_AddItem(const std::string& item) override { fonts.AddItem(item); }
    int fonts_ListIndex() override { return fonts.ListIndex(); }
    void fonts_ListIndex(int i) override { fonts.ListIndex(i); }
    std::string fonts_Text() override { return fonts.Text(); }
    int compressed_Value() override { return compressed.Value(); }
    void compressed_Value(int v) override { compressed.Value(v); }
    int makeini_Value() override { return makeini.Value(); }
    void makeini_Value(int v) override { makeini.Value(v); }
    int sortall_Value() override { return sortall.Value(); }
    void sortall_Value(int v) override { sortall.Value(v); }
    int save2folder_Value() override { return save2folder.Value(); }
    void save2folder_Value(int v) override { save2folder.Value(v); }
    int Check1_Value() override { return Check1.Value(); }
    void Check1_Value(int v) override { Check1.Value(v); }
    std::string Text1_Text() override { return Text1.Text(); }
    void Text1_Text(const std::string& t) override { Text1.Text(t); }
    std::string port_Text() override { return port.Text(); }
    void port_Text(const std::string& t) override { port.Text(t); }
    std::string subject_Text() override { return subject.Text(); }
    void subject_Text(const std::string& t) override { subject.Text(t); }
    std::string email_Text() override { return email.Text(); }
    void email_Text(const std::string& t) override { email.Text(t); }
    std::string server_Text() override { return server.Text(); }
    void server_Text(const std::string& t) override { server.Text(t); }
    // Matches by Name() against six controls only; any other name does nothing (see
    // control_named).
    void control_Enabled(const std::string& control, bool enabled) override;
    void control_MousePointer(const std::string& control, int pointer) override;
    // jid is the frame around the job list. Its caption is read back through this getter, so the
    // text it shows is also a value the core reads.
    std::string jid_Caption() override { return jid.Caption(); }
    void jid_Caption(const std::string& t) override { jid.Caption(t); }
    void infolabel_Caption(const std::string& t) override { infolabel.Caption(t); }
    void jobmenu_PopupMenu() override;

protected:
    void design() override;
    void Form_Load() override;
    // The implementation ignores both Cancel and UnloadMode.
    void Form_QueryUnload(int& Cancel, int UnloadMode) override;
    void Form_Unload(int& Cancel) override;
    void Form_Terminate() override;

private:
    using Frame = platform::ui::Frame;
    using Label = platform::ui::Label;
    using CheckBox = platform::ui::CheckBox;
    using TextBox = platform::ui::TextBox;
    using ComboBox = platform::ui::ComboBox;
    using ListBox = platform::ui::ListBox;
    using CommandButton = platform::ui::CommandButton;

    // Job list and commands.
    Frame jid{this, "jid"};
    // The third argument makes jid the parent, so joblist and infolabel are placed inside the
    // frame. Each name string is what Name() returns, and it must match the names used by
    // control_named and the core's by-name calls.
    ListBox joblist{this, "joblist", &jid};
    Label infolabel{this, "infolabel", &jid};
    // These four buttons, together with pcombo and joblist, are the only controls control_named
    // can find; design() gives them their captions.
    CommandButton makeit{this, "makeit"};
    CommandButton Command2{this, "Command2"};
    CommandButton tpage{this, "tpage"};
    CommandButton Command1{this, "Command1"};
    // The "Service Interactive" check box, placed beside Command1 by design().
    CheckBox intera{this, "intera"};

    // Printer, paper and fonts.
    ComboBox pcombo{this, "pcombo"};
    // Check box states pass to and from the core as int through the Value accessors.
    CheckBox monitorall{this, "monitorall"};
    CheckBox compressed{this, "compressed"};
    ComboBox paper{this, "paper"};
    ComboBox fonts{this, "fonts"};

    // Folder settings.
    Frame folderframe{this, "folderframe"};
    // Children of folderframe, positioned relative to it.
    CheckBox makeini{this, "makeini", &folderframe};
    CheckBox sortall{this, "sortall", &folderframe};
    CheckBox save2folder{this, "save2folder", &folderframe};
    Label pdfpathlabel{this, "pdfpathlabel", &folderframe};
    // The save folder path; each edit runs pdfpath_Change.
    TextBox pdfpath{this, "pdfpath", &folderframe};

    // Email settings.
    Frame mailframe{this, "mailframe"};
    Label tolabel{this, "tolabel", &mailframe};
    // The "To:" address box. Check1 below it is captioned "Enabled".
    TextBox Text1{this, "Text1", &mailframe};
    CheckBox Check1{this, "Check1", &mailframe};
    Label portlabel{this, "portlabel", &mailframe};
    // Port is a text box, so the core receives it as a string.
    TextBox port{this, "port", &mailframe};
    Label subjectlabel{this, "subjectlabel", &mailframe};
    TextBox subject{this, "subject", &mailframe};
    Label emaillabel{this, "emaillabel", &mailframe};
    TextBox email{this, "email", &mailframe};
    Label serverlabel{this, "serverlabel", &mailframe};
    TextBox server{this, "server", &mailframe};

    // Service mode's polling timer; design() leaves it disabled at 5000 ms.
    platform::ui::Timer Timer1{this, "Timer1"};

    // The job list's context menu (a hidden top menu).
    using Menu = platform::ui::Menu;
    // Parent of the entries below. design() hides it, so it appears only through
    // jobmenu_PopupMenu.
    Menu jobmenu{this, "jobmenu"};
    Menu pviewjob{this, "pviewjob", &jobmenu};
    Menu jobsep1{this, "jobsep1", &jobmenu};
    Menu makepdf{this, "makepdf", &jobmenu};
    Menu makeandshowpdf{this, "makeandshowpdf", &jobmenu};
    Menu jobsep2{this, "jobsep2", &jobmenu};
    Menu eletterh{this, "eletterh", &jobmenu};
    Menu makeletterhead{this, "makeletterhead", &jobmenu};
    Menu jobsep3{this, "jobsep3", &jobmenu};
    Menu delprintjob{this, "delprintjob", &jobmenu};
    // Hidden by design(), and the constructor binds no click handler to it.
    Menu viewjob{this, "viewjob", &jobmenu};
    Menu jobsep4{this, "jobsep4", &jobmenu};
    Menu refrlist{this, "refrlist", &jobmenu};

    // The controls the commands address by name.
    platform::ui::Control* control_named(const std::string& name);
};
