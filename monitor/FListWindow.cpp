/*
 * Holds the plumbing shared by the monitor's list windows. Derived windows build their View and
 * Help menus through menu_item, which keeps each entry alive in items_, then set captions and
 * ticks with the design helpers; the column ticks in columns_ drive column_shown and
 * set_column_headers. Rebuild and Update reach this window and, when asked, every other loaded
 * form that takes notifications. Update only arms the 10 ms timer, whose handler disarms it and
 * calls RefreshList, while the 5 s timer keeps running as long as AutoUpdate is ticked.
 */
#include "monitor/FListWindow.h"

#include "monitor/FAbout.h"
#include "monitor/MListView.h"
#include "monitor/steps.h"

namespace ui = platform::ui;
using monitor_steps::step;

FListWindow::FListWindow(std::string name) : Form(std::move(name)) {
    Timer1_0.on_timer = [this] { Timer1_Timer(0); };
    Timer1_1.on_timer = [this] { Timer1_Timer(1); };
}

ui::Menu* FListWindow::menu_item(ui::Menu* parent, const std::string& name, int index) {
    // Entries are named like "mView(2)"; items_ owns them for the window's life, so the returned
    // pointer stays valid as the vector grows.
    items_.push_back(std::make_unique<ui::Menu>(this, name + "(" + std::to_string(index) + ")", parent));
    return items_.back().get();
}

void FListWindow::add_view_menu(ui::Menu* top, int entries, int columns) {
    for (int i = 0; i < entries; ++i) {
        mView.push_back(menu_item(top, "mView", i));
        // Entry 3 takes no click of its own: it only holds the Columns entries.
        if (i != 3) mView[i]->on_click = [this, i] { mView_Click(i); };
        if (i == 3)
            for (int c = 0; c < columns; ++c) {
                mColumns.push_back(menu_item(mView[3], "mColumns", c));
                mColumns[c]->on_click = [this, c] { mColumns_Click(c); };
            }
    }
    columns_.assign(mColumns.size(), false);
}

void FListWindow::add_help_menu(ui::Menu* top) {
    help_top_ = top;
    mHelp[0] = menu_item(top, "mHelp", 0);
    mHelp[0]->on_click = [this] { mHelp_Click(0); };
}

void FListWindow::design_view_menu(const std::vector<std::string>& columns) {
    const char* view[] = {"&Refresh", "&AutoUpdate", "-", "&Columns"};
    for (int i = 0; i < 4; ++i) mView[i]->Caption(view[i]);
    mView[0]->Shortcut("F5");
    mView[1]->Shortcut("Ctrl+A");
    autoupdate_ = true;
    mView[1]->Checked(true);
    for (size_t c = 0; c < mColumns.size(); ++c) {
        mColumns[c]->Caption(columns.at(c));
        // For FPrinter's eleven columns, Document Name to Submitted start ticked and Port to Time
        // unticked.
        columns_[c] = c <= 5;
        mColumns[c]->Checked(columns_[c]);
    }
    // Disabled, column 0 can't be toggled and column_shown(0) is false, which is why
    // set_column_headers adds its header unconditionally.
    mColumns[0]->Enabled(false);
}

void FListWindow::design_help_menu() {
    help_top_->Caption("&Help");
    mHelp[0]->Caption("&About");
    help_top_->Visible(false);
}

bool FListWindow::column_shown(int c) { return columns_[c] && mColumns[c]->Enabled(); }

void FListWindow::set_column_headers() {
    ListView1.ColumnHeadersClear();
    ListView1.ColumnHeadersAdd(mColumns[0]->Caption());
    for (int c = 1; c < static_cast<int>(mColumns.size()); ++c)
        if (column_shown(c)) ListView1.ColumnHeadersAdd(mColumns[c]->Caption());
}

void FListWindow::prepare_list(const ui::SymbolImageList* large, const ui::SymbolImageList* small) {
    ListView1.View(ui::lvwReport);
    ListView1.Icons(large);
    ListView1.SmallIcons(small);
    MListView::SetExtendedStyle(ListView1, 32, true);
    MListView::SetHeaderButtons(ListView1, 0);
}

void FListWindow::start_timers() {
    Timer1_0.Interval(5000);
    Timer1_0.Enabled(true);
    Timer1_1.Interval(10);
    Timer1_1.Enabled(false);
}

void FListWindow::create_engine_objects() {
    step([&] { mypdf_ = platform::com::create_object("folvane.mypdf"); });
    step([&] { calls_ = platform::com::create_object("folvane.calls"); });
}

void FListWindow::release() {
    step([&] { mypdf_.reset(); });
    step([&] { calls_.reset(); });
}

void FListWindow::Form_Resize() {
    step([&] {
        ui::RECT client;
        if (!ui::GetClientRect(hWnd(), &client)) return;
        const int status = 24;
        const int w = client.right, h = client.bottom;
        // With a client of 600 by 400 the list gets 600 by 376 and the bar sits at 376; a client
        // under 24 high is left alone.
        if (h - status < 0) return;
        ListView1.Move(0, 0, w, h - status);
        StatusBar1.Move(0, h - status, w, status);
    });
}

// ------------------------------------------------------------ notifications

void FListWindow::Rebuild(bool propogate) {
    for (ui::Form* f : ui::Form::loaded_forms()) {
        auto* n = dynamic_cast<IUpdateNotification*>(f);
        // Forms without IUpdateNotification cast to null and are skipped.
        if (n && (f == this || propogate)) n->Rebuild();
    }
}

void FListWindow::Update(bool propogate) {
    for (ui::Form* f : ui::Form::loaded_forms()) {
        auto* n = dynamic_cast<IUpdateNotification*>(f);
        if (n && (f == this || propogate)) n->Update();
    }
}

void FListWindow::Rebuild() {
    BuildColumns(true);
    MListView::SetAllColumnWidths(ListView1, -2);
}

void FListWindow::Update() { Timer1_1.Enabled(true); }

// ------------------------------------------------------------ events

void FListWindow::Timer1_Timer(int Index) {
    // Only the 10 ms timer turns itself off, so each Update gives one refresh.
    if (Index == 1) Timer1_1.Enabled(false);
    RefreshList();
}

void FListWindow::mView_Click(int Index) {
    if (Index == 0) {
        // Refresh rebuilds only this window.
        Rebuild(false);
    } else if (Index == 1) {
        autoupdate_ = !autoupdate_;
        mView[1]->Checked(autoupdate_);
        Timer1_0.Enabled(autoupdate_);
    }
}

void FListWindow::mColumns_Click(int Index) {
    if (!mColumns[Index]->Enabled()) return;
    columns_[Index] = !columns_[Index];
    mColumns[Index]->Checked(columns_[Index]);
    Rebuild(false);
}

void FListWindow::mHelp_Click(int) {
    auto about = ui::Form::New<FAbout>();
    about->Show(ui::vbModal);
}
