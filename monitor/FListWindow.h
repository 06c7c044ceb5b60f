// What the monitor's two list windows (the printer list and a printer's job
// list) have in common: the list above a status bar, the two refresh timers
// (every 5 s while "&AutoUpdate" is ticked; 10 ms after a notification),
// the View menu with its choosable columns, the hidden Help menu, the
// engine's objects they make as they load and let go as they unload, and
// the notifications that reach the monitor's other open windows.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/com/com.h"
#include "platform/ui/ui.h"
#include "shared/printers/IUpdateNotification.h"

class FListWindow : public platform::ui::Form, public IUpdateNotification {
public:
    // Rebuilds (or refreshes soon) this window, and with `propogate` every
    // other loaded window that takes notifications.
    void Rebuild(bool propogate);
    void Update(bool propogate);

    // IUpdateNotification
    void Update() override;
    void Rebuild() override;

    // Controls (reached by tests as a user would).
    platform::ui::IconListView ListView1{this, "ListView1"};
    platform::ui::StatusBar StatusBar1{this, "StatusBar1"};
    platform::ui::Timer Timer1_0{this, "Timer1(0)"};
    platform::ui::Timer Timer1_1{this, "Timer1(1)"};
    std::vector<platform::ui::Menu*> mView;
    std::vector<platform::ui::Menu*> mColumns;
    platform::ui::Menu* mHelp[1] = {};

protected:
    explicit FListWindow(std::string name);

    // A menu entry named "name(index)" under `parent` (a top menu when null).
    platform::ui::Menu* menu_item(platform::ui::Menu* parent, const std::string& name, int index);
    // The View entries under `top`, the fourth holding one entry per column.
    void add_view_menu(platform::ui::Menu* top, int entries, int columns);
    void add_help_menu(platform::ui::Menu* top);
    // Captions, shortcuts and ticks of the View menu: the first six columns
    // are shown, the first always. The Help menu stays hidden, and with it
    // the F1 shortcut of "&About".
    void design_view_menu(const std::vector<std::string>& columns);
    void design_help_menu();

    // Column c is ticked and can be shown.
    bool column_shown(int c);
    // The list's headers: the first column's, then each shown column's.
    void set_column_headers();
    // The list's pictures, report view, full-row selection, flat headers.
    void prepare_list(const platform::ui::SymbolImageList* large, const platform::ui::SymbolImageList* small);
    void start_timers();

    // The engine's objects ("folvane.mypdf", "folvane.calls"), made as the
    // window's last step of loading.
    void create_engine_objects();
    // Lets go of the objects the window holds; a window that holds more
    // lets go of those too.
    virtual void release();

    void Form_Resize() override;
    void Form_QueryUnload(int& Cancel, int UnloadMode) override { release(); }
    void Form_Terminate() override { release(); }
    // Clears the list and sets its columns from the ticks; `refresh` fills it again.
    virtual void BuildColumns(bool refresh) = 0;
    virtual void RefreshList() = 0;

    platform::com::ObjectRef mypdf_;
    platform::com::ObjectRef calls_;

private:
    void Timer1_Timer(int Index);
    void mView_Click(int Index);
    void mColumns_Click(int Index);
    void mHelp_Click(int Index);

    std::vector<std::unique_ptr<platform::ui::Menu>> items_;
    platform::ui::Menu* help_top_ = nullptr;
    // The ticks of "&AutoUpdate" and of the Columns items, kept here: a
    // checkable menu entry may turn its own mark as it is chosen.
    bool autoupdate_ = true;
    std::vector<bool> columns_;
};
