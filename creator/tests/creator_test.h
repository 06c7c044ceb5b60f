// Test support for creator's modules: a fresh machine with the suite's
// printer drivers, printers and jobs made through the spooler, and a main
// window whose controls are plain values.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "creator/mainwin/mainwin_core.h"
#include "platform/spooler/spooler.h"
#include "platform/system/command.h"
#include "platform/testing/machine_test.h"

namespace creator_test {

namespace sp = platform::spooler;
namespace sys = platform::system;

inline const std::string kRoot = "HKLM\\SOFTWARE\\Nuvexa\\pdf\\";
inline const std::string kInstall = "C:\\Program Files\\Nuvexa\\";
inline const std::string kNuvexa = "Nuvexa Postscript Printer";
inline const std::string kTarnholtz = "Tarnholtz PDF Printer";

// The main window with plain controls. A control set from code runs its
// handler only when its value changes, as the window's do. Using the
// window's visibility loads it (Form_Load runs once).
class FakeMain : public creator::MainWindowCore {
public:
    std::vector<std::string> joblist;
    int joblist_index = -1;
    std::string pcombo;
    std::vector<std::string> pcombo_items;
    std::vector<std::string> paper_items;
    int monitorall = 0;
    int intera = 0;
    bool timer_enabled = false;
    int timer_interval = 0;
    bool visible = false;
    bool loaded = false;
    bool in_taskbar = false;
    // What happened, in order: "show", "hide preview", "makeit <job id>",
    // "preview <job id>".
    std::vector<std::string> events;
    // Runs after each makeit_Click / pviewjob_Click (a test may handle the job).
    std::function<void(uint32_t job_id)> on_makeit;
    std::function<void(uint32_t job_id)> on_preview;
    // The fake clock's tick at each makeit_Click.
    std::vector<uint64_t> makeit_ticks;

    void joblist_Clear() override {
        joblist.clear();
        joblist_index = -1;
    }
    void joblist_AddItem(const std::string& line) override { joblist.push_back(line); }
    int joblist_ListCount() override { return static_cast<int>(joblist.size()); }
    int joblist_ListIndex() override { return joblist_index; }
    void joblist_ListIndex(int index) override {
        if (index == joblist_index) return;
        joblist_index = index;
        joblist_Click();
    }
    std::string pcombo_Text() override { return pcombo; }
    void pcombo_Text(const std::string& text) override { pcombo = text; }
    void pcombo_Clear() override { pcombo_items.clear(); }
    void pcombo_AddItem(const std::string& item) override { pcombo_items.push_back(item); }
    void paper_Clear() override { paper_items.clear(); }
    void paper_AddItem(const std::string& item) override { paper_items.push_back(item); }
    int monitorall_Value() override { return monitorall; }
    void monitorall_Value(int v) override {
        if (v == monitorall) return;
        monitorall = v;
        monitorall_Click();
    }
    int intera_Value() override { return intera; }
    void intera_Value(int v) override {
        if (v == intera) return;
        intera = v;
        intera_Click();
    }
    bool Timer1_Enabled() override { return timer_enabled; }
    void Timer1_Enabled(bool e) override { timer_enabled = e; }
    int Timer1_Interval() override { return timer_interval; }
    void Timer1_Interval(int ms) override { timer_interval = ms; }
    bool Visible() override {
        ensure_loaded();
        return visible;
    }
    void Visible(bool v) override {
        ensure_loaded();
        visible = v;
    }
    void Show() override {
        ensure_loaded();
        visible = true;
        events.push_back("show");
    }
    void ShowInTaskbar(bool show) override { in_taskbar = show; }
    void SetFocus() override {}
    void DoEvents() override {}
    void previewit_Hide() override { events.push_back("hide preview"); }

    void makeit_Click() override;
    void pviewjob_Click() override;

    // The settings area and the other controls the commands use.
    std::string pdfpath, Text1, port, subject, email, server;
    int paper_index = -1;
    std::vector<std::string> fonts_items;
    int fonts_index = -1;
    int compressed = 0, makeini = 0, sortall = 0, save2folder = 0, Check1 = 0;
    std::string jid, infolabel;
    std::map<std::string, bool> enabled;       // controls disabled or enabled by a command
    std::map<std::string, int> mouse_pointer;  // their mouse pointers
    std::vector<std::string> control_events;   // "disable makeit", "enable makeit", ...
    int menu_shown = 0;
    // makeit_Click and pviewjob_Click run the window's own handlers only
    // when set (the timer's tests watch the calls alone).
    bool real_handlers = false;
    // The windows the commands open (null: the logging stand-ins).
    std::function<std::unique_ptr<creator::PreviewWindow>()> make_preview;
    std::function<std::unique_ptr<creator::LetterheadWindow>()> make_letterhead;

    std::string pdfpath_Text() override { return pdfpath; }
    void pdfpath_Text(const std::string& t) override { set_text(pdfpath, t, &FakeMain::pdfpath_Change); }
    int paper_ListIndex() override { return paper_index; }
    void paper_ListIndex(int i) override {
        if (i == paper_index || i < -1 || i >= static_cast<int>(paper_items.size())) return;
        paper_index = i;
        paper_Click();
    }
    void fonts_Clear() override {
        fonts_items.clear();
        fonts_index = -1;
    }
    void fonts_AddItem(const std::string& item) override { fonts_items.push_back(item); }
    int fonts_ListIndex() override { return fonts_index; }
    void fonts_ListIndex(int i) override {
        if (i == fonts_index || i < -1 || i >= static_cast<int>(fonts_items.size())) return;
        fonts_index = i;
        fonts_Click();
    }
    std::string fonts_Text() override { return fonts_index < 0 ? "" : fonts_items[static_cast<size_t>(fonts_index)]; }
    int compressed_Value() override { return compressed; }
    void compressed_Value(int v) override { set_value(compressed, v, &FakeMain::compressed_Click); }
    int makeini_Value() override { return makeini; }
    void makeini_Value(int v) override { set_value(makeini, v, &FakeMain::makeini_Click); }
    int sortall_Value() override { return sortall; }
    void sortall_Value(int v) override { set_value(sortall, v, &FakeMain::sortall_Click); }
    int save2folder_Value() override { return save2folder; }
    void save2folder_Value(int v) override { set_value(save2folder, v, &FakeMain::save2folder_Click); }
    int Check1_Value() override { return Check1; }
    void Check1_Value(int v) override { set_value(Check1, v, &FakeMain::Check1_Click); }
    std::string Text1_Text() override { return Text1; }
    void Text1_Text(const std::string& t) override { set_text(Text1, t, &FakeMain::Text1_Change); }
    std::string port_Text() override { return port; }
    void port_Text(const std::string& t) override { set_text(port, t, &FakeMain::port_Change); }
    std::string subject_Text() override { return subject; }
    void subject_Text(const std::string& t) override { set_text(subject, t, &FakeMain::subject_Change); }
    std::string email_Text() override { return email; }
    void email_Text(const std::string& t) override { set_text(email, t, &FakeMain::email_Change); }
    std::string server_Text() override { return server; }
    void server_Text(const std::string& t) override { set_text(server, t, &FakeMain::server_Change); }
    void control_Enabled(const std::string& control, bool e) override {
        enabled[control] = e;
        control_events.push_back((e ? "enable " : "disable ") + control);
    }
    void control_MousePointer(const std::string& control, int p) override { mouse_pointer[control] = p; }
    std::string jid_Caption() override { return jid; }
    void jid_Caption(const std::string& t) override { jid = t; }
    void infolabel_Caption(const std::string& t) override { infolabel = t; }
    void jobmenu_PopupMenu() override { ++menu_shown; }
    std::unique_ptr<creator::PreviewWindow> new_previewit() override {
        return make_preview ? make_preview() : MainWindowCore::new_previewit();
    }
    std::unique_ptr<creator::LetterheadWindow> new_letterh() override {
        return make_letterhead ? make_letterhead() : MainWindowCore::new_letterh();
    }

    uint32_t selected_job() const;
    void set_text(std::string& box, const std::string& t, void (creator::MainWindowCore::*handler)()) {
        if (box == t) return;
        box = t;
        (this->*handler)();
    }
    void set_value(int& box, int v, void (creator::MainWindowCore::*handler)()) {
        if (box == v) return;
        box = v;
        (this->*handler)();
    }
    void ensure_loaded() {
        if (loaded) return;
        loaded = true;
        Form_Load();
    }
};

class CreatorTest : public platform::testing::MachineTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A local printer with the suite's driver on LPT1:, paused unless said.
    void add_printer(const std::string& name, bool paused = true);
    // A finished EMF job of one page; returns its id.
    uint32_t submit(const std::string& printer, const std::string& document = "Report",
                    const std::string& datatype = "", std::optional<sp::DevMode> devmode = std::nullopt);
    // Submits and deletes jobs on a scratch printer until the next job id
    // is `id`.
    void advance_job_ids_to(uint32_t id);
    std::vector<uint32_t> queued(const std::string& printer);
    uint32_t printer_status(const std::string& printer);

    static void set(const std::string& name, const std::string& value);
    static void set_dword(const std::string& name, int32_t value);
    static std::string get(const std::string& name);
    // Puts a built COM library into the install folder and registers it.
    void install_library(const std::string& file);
    // The debug log on, written by the logging library to <install>pdf.log.
    void use_debug_log();
    static std::string debug_log();

    std::unique_ptr<FakeMain> window = std::make_unique<FakeMain>();
};

}  // namespace creator_test
