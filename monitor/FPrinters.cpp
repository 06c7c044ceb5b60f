/*
 * Builds the printer list window: menus, two icon sets, and a report list with one row per
 * installed printer plus an "Add Printer" row. Load runs its set-up as separate steps, then
 * subclasses the owner window so settings changes rebuild the list and spooler status messages
 * update it. Printer details are held in cache_, keyed by the upper-cased device name. Each
 * refresh prunes cache_ and then re-reads it. Rows carry the device name as their tag, which maps
 * a selection back to its cache entry. Opening a row focuses or creates an FPrinter job window,
 * kept in jobwindows_ and unloaded with this window.
 */
#include "monitor/FPrinters.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "monitor/FPrinter.h"
#include "monitor/MListView.h"
#include "monitor/printer_setup.h"
#include "monitor/steps.h"
#include "platform/spooler/spooler.h"
#include "platform/system/command.h"
#include "shared/printers/CPrinterInfo.h"
#include "shared/printers/CPrinterJobs.h"

namespace ui = platform::ui;
namespace com = platform::com;
namespace sp = platform::spooler;
using monitor_steps::step;

namespace {

const std::string kAddPrinter = "Add Printer";

// Upper-cases byte by byte, casting to unsigned char first so negative char values never reach
// toupper. Names are compared through it, so tags and system names match regardless of case.
std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The installed printers, local ones and connections, as the system lists them.
std::vector<std::string> installed_printers() { return sp::printer_names(); }

}  // namespace

// The File menu holds mFile 0 to 7, then the four named commands at positions 8 to 11. Each lambda
// captures its index so one handler serves the whole array.
FPrinters::FPrinters() : FListWindow("FPrinters") {
    mMain[0] = menu_item(nullptr, "mMain", 0);
    for (int i = 0; i < 8; ++i) {
        mFile[i] = menu_item(mMain[0], "mFile", i);
        mFile[i]->on_click = [this, i] { mFile_Click(i); };
    }
    restartspooler = menu_item(mMain[0], "restartspooler", 8);
    monitor_this = menu_item(mMain[0], "monitor_this", 9);
    p_testpage = menu_item(mMain[0], "p_testpage", 10);
    i_printer = menu_item(mMain[0], "i_printer", 11);
    restartspooler->on_click = [this] { restartspooler_Click(); };
    monitor_this->on_click = [this] { monitor_this_Click(); };
    p_testpage->on_click = [this] { p_testpage_Click(); };
    i_printer->on_click = [this] { i_printer_Click(); };
    mMain[0]->on_click = [this] { mFile_Open(); };

    mMain[1] = menu_item(nullptr, "mMain", 1);
    add_view_menu(mMain[1], 5, 10);
    for (int i = 0; i < 4; ++i) {
        mIcons[i] = menu_item(mMain[1], "mIcons", i);
        mIcons[i]->on_click = [this, i] { mIcons_Click(i); };
    }
    mMain[2] = menu_item(nullptr, "mMain", 2);
    add_help_menu(mMain[2]);

    // Symbols are added in a fixed order: mark outer, kind inner. In insertion order they number 1
    // to 12, then "add" is 13, which the Add Printer row uses. GetListItem relies on this order:
    // kind gives 1 to 3, shared adds 3, default adds 6, both add 9. Example: "net+default+shared"
    // is 2 + 9 = 11.
    const char* kinds[] = {"printer", "printer-net", "printer-file"};
    const char* keys[] = {"local", "net", "file"};
    const char* marks[] = {"", "+shared", "+default", "+default+shared"};
    for (int m = 0; m < 4; ++m)
        for (int k = 0; k < 3; ++k) {
            ImageList32.AddSymbol(std::string(keys[k]) + marks[m], std::string(kinds[k]) + marks[m]);
            ImageList16.AddSymbol(std::string(keys[k]) + marks[m], std::string(kinds[k]) + marks[m]);
        }
    ImageList32.AddSymbol("add", "add-printer");
    ImageList16.AddSymbol("add", "add-printer");

    ListView1.on_dbl_click = [this] { ListView1_DblClick(); };
    ListView1.on_mouse_up = [this](int b, int s, float x, float y) { ListView1_MouseUp(b, s, x, y); };
}

FPrinters::~FPrinters() {
    // The hook's pointer must never outlive the window object.
    if (hooked_) MHookMe::UnhookWindow(hooked_);
}

void FPrinters::design() {
    Caption("Printers");
    Move(-1, -1, 640, 300);
    mMain[0]->Caption("&File");
    // The "-" entries at 1, 4 and 6 are separators. The handlers use 2 (pause), 3 (default), 5
    // (properties) and 7 (exit).
    const char* file[] = {"&Open", "-", "P&ause Printing", "Set as De&fault", "-", "P&roperties", "-", "E&xit"};
    for (int i = 0; i < 8; ++i) mFile[i]->Caption(file[i]);
    restartspooler->Caption("Restart Spooler");
    monitor_this->Caption("PDF Prepare");
    p_testpage->Caption("Testpage");
    i_printer->Caption("Install Printer");
    mMain[1]->Caption("&View");
    design_view_menu(
        {"Name", "Documents", "Status", "Comment", "Location", "Model", "Port", "DataType", "Parameters", "Attributes"});
    mView[4]->Caption("-");
    const char* icons[] = {"Lar&ge Icons", "S&mall Icons", "&List", "&Details"};
    for (int i = 0; i < 4; ++i) {
        mIcons[i]->Caption(icons[i]);
        // Details starts checked, matching the report view that the columns are built for.
        mIcons[i]->Checked(i == 3);
    }
    design_help_menu();
    StatusBar1.PanelsAdd("");
}

void FPrinters::Form_Load() {
    // Both timers stay off while the install check and any installation run, so their ticks cannot
    // start a refresh in between.
    step([&] { Timer1_0.Enabled(false); });
    step([&] { Timer1_1.Enabled(false); });
    step([&] {
        if (!printer_installed()) install_printer();
    });
    step([&] { Timer1_0.Enabled(true); });
    step([&] { Timer1_1.Enabled(true); });
    // The shortcut text after the tab is shown in the menu's shortcut column.
    step([&] { mFile[7]->Caption(mFile[7]->Caption() + "\tAlt-F4"); });
    step([&] { prepare_list(&ImageList32, &ImageList16); });
    // An empty cache makes the first refresh create a fresh CPrinterInfo for every printer.
    step([&] { cache_.clear(); });
    step([&] { BuildColumns(false); });
    // The window is half the screen wide and a third high, for example 960 by 360 on a 1920 by
    // 1080 screen.
    step([&] {
        Move(-1, -1, ui::GetSystemMetrics(ui::SM_CXSCREEN) / 2, ui::GetSystemMetrics(ui::SM_CYSCREEN) / 3);
    });
    step([&] {
        Show();
        ui::DoEvents();
        // The window took its size while loading: lay the list out for it.
        Form_Resize();
    });
    step([&] {
        RefreshPrinters();
        // -2 is the list-view width value that fits each column to its header and contents.
        // SetColumnWidth applies it only in report view.
        MListView::SetAllColumnWidths(ListView1, -2);
    });
    step([&] { start_timers(); });
    // For a top-level window, GWL_HWNDPARENT yields its owner, and that owner is what gets hooked.
    // hooked_ is recorded so that unload, terminate and the destructor can undo the hook.
    step([&] {
        auto owner = static_cast<uint32_t>(ui::GetWindowLong(hWnd(), ui::GWL_HWNDPARENT));
        MHookMe::HookWindow(owner, this);
        hooked_ = owner;
    });
    create_engine_objects();
}

void FPrinters::release() {
    // The base class is released first, then the install object is dropped.
    FListWindow::release();
    step([&] { install_object_.reset(); });
}

void FPrinters::Form_Unload(int&) {
    release();
    step([&] {
        // The loop runs over a copy, so any change to jobwindows_ during an Unload cannot disturb
        // it.
        auto windows = jobwindows_;
        for (auto& w : windows)
            if (w->Loaded()) w->Unload();
        jobwindows_.clear();
    });
    step([&] {
        if (hooked_) MHookMe::UnhookWindow(hooked_);
        // Zeroing hooked_ keeps Form_Terminate and the destructor from unhooking a second time.
        hooked_ = 0;
    });
}

void FPrinters::Form_Terminate() {
    release();
    if (hooked_) MHookMe::UnhookWindow(hooked_);
    hooked_ = 0;
}

// ------------------------------------------------------------ notifications

intptr_t FPrinters::HookedWindowProc(uint32_t hWnd, uint32_t uMsg, uintptr_t wParam, intptr_t lParam) {
    // The previous procedure handles the message first, and only then does the list react. A
    // settings change triggers a full Rebuild. A spooler status message triggers only an Update.
    intptr_t result = ui::CallWindowProc(ui::GetProp(hWnd, "OldWindowProc"), hWnd, uMsg, wParam, lParam);
    if (uMsg == ui::WM_WININICHANGE) Rebuild(true);
    if (uMsg == ui::WM_SPOOLERSTATUS) Update(false);
    return result;
}

// ------------------------------------------------------------ the list

void FPrinters::BuildColumns(bool refresh) {
    // Clearing removes every row, so the Add Printer row is re-added first. Its tag, kAddPrinter,
    // is how the other methods recognise and skip it.
    ListView1.Clear();
    ui::ListItem add = ListView1.Add(1, kAddPrinter, kAddPrinter, 13, 13);
    add.Tag(kAddPrinter);
    set_column_headers();
    if (refresh) RefreshPrinters();
}

// Rows of vanished printers go first. Then each installed printer gets its cached info refreshed
// and its row found or added and rewritten. The status bar summary is filled only for the printer
// whose row is selected, and stays empty otherwise.
void FPrinters::RefreshPrinters() {
    MousePointer(11);
    StatusBar1.PanelText(1, "Retrieving printer information...");
    ui::DoEvents();
    PruneListItems();
    std::string summary;
    for (const std::string& name : installed_printers()) {
        step([&] {
            // On first sight of a name the entry is created and returned without a Refresh.
            std::shared_ptr<CPrinterInfo> printer = GetPrinterInfo(name, true);
            ui::ListItem item = GetListItem(*printer);
            if (item) UpdateListItem(item, *printer);
            ui::ListItem selected = ListView1.SelectedItem();
            // Example: a selected printer with 2 jobs gives "Status: <status text>, Documents: 2,
            // Location: <location>".
            if (selected && selected.Tag() == printer->DeviceName())
                summary = "Status: " + printer->StatusText() +
                          ", Documents: " + std::to_string(printer->Jobs()->Count()) +
                          ", Location: " + printer->Location();
        });
        // Letting events run between printers keeps the window responsive during a long pass.
        ui::DoEvents();
    }
    StatusBar1.PanelText(1, summary);
    MousePointer(0);
}

void FPrinters::PruneListItems() {
    std::vector<std::string> installed;
    for (const std::string& n : installed_printers()) installed.push_back(upper(n));
    // The loop walks from the last index down to 1, so removing item i never shifts an item it has
    // yet to visit.
    for (int i = ListView1.Count(); i >= 1; --i) {
        ui::ListItem item = ListView1.Item(i);
        const std::string tag = item.Tag();
        if (tag == kAddPrinter) continue;
        if (std::find(installed.begin(), installed.end(), upper(tag)) != installed.end()) continue;
        ListView1.Remove(i);
        // A removed printer also leaves the cache, so a reinstalled one starts with fresh info.
        cache_.erase(upper(tag));
    }
}

std::shared_ptr<CPrinterInfo> FPrinters::GetPrinterInfo(const std::string& name, bool refresh) {
    // Because of the upper-cased key, "Office" and "OFFICE" share one entry. A new entry keeps the
    // name as it was passed in.
    auto it = cache_.find(upper(name));
    if (it == cache_.end()) {
        auto printer = std::make_shared<CPrinterInfo>();
        printer->DeviceName(name);
        cache_[upper(name)] = printer;
        return printer;
    }
    if (refresh) it->second->Refresh();
    return it->second;
}

ui::ListItem FPrinters::GetListItem(CPrinterInfo& printer) {
    int32_t error = 0;
    ui::ListItem found = ListView1.Find(printer.DeviceName(), &error);
    // Any result other than "not found" returns what Find gave. Only a missing printer gets a new
    // row.
    if (error != ui::kErrorElementNotFound) return found;
    int icon = 1;
    if (printer.IsToFile())
        icon = 3;
    else if (printer.IsNetwork())
        icon = 2;
    // Example: a default, shared network printer gets 2 + 6 + 3 = 11, the "net+default+shared"
    // icon.
    if (printer.IsDefault()) icon += 6;
    if (printer.IsShared()) icon += 3;
    // The key and the tag are the device name, while the display name is what the row shows.
    ui::ListItem item = ListView1.Add(0, printer.DeviceName(), printer.DisplayName(), icon, icon);
    item.Tag(printer.DeviceName());
    return item;
}

void FPrinters::UpdateListItem(ui::ListItem item, CPrinterInfo& printer) {
    // The columns follow the View menu order 0 to 9. k counts shown columns, Name included, and
    // each text goes to sub-item k. Example: with Name, Status and Port shown, the status lands in
    // sub-item 2 and the port in 3.
    int k = 0;
    for (int c = 0; c < 10; ++c) {
        if (!column_shown(c)) continue;
        ++k;
        std::string text;
        switch (c) {
            case 1: text = std::to_string(printer.Jobs()->Count()); break;
            case 2: text = printer.StatusText(); break;
            case 3: text = printer.comment(); break;
            case 4: text = printer.Location(); break;
            case 5: text = printer.DriverName(); break;
            case 6: text = printer.PortName(); break;
            case 7: text = printer.datatype(); break;
            case 8: text = printer.Parameters(); break;
            case 9: {
                char buf[16];
                // Attributes appear as upper-case hex, for example 0x240 as "240".
                std::snprintf(buf, sizeof buf, "%X", printer.Attributes());
                text = buf;
                break;
            }
            default: break;
        }
        // A cell is written only when its text differs, sparing writes on every timer pass.
        if (item.SubItem(k) != text) item.SubItem(k, text);
    }
}

std::shared_ptr<CPrinterInfo> FPrinters::SelectedPrinter(bool refresh) {
    ui::ListItem item = ListView1.SelectedItem();
    // The result is null when no row is selected or when the Add Printer row is. A printer row
    // that is not in the cache gets a new entry.
    if (!item || !item.Selected() || item.Tag() == kAddPrinter) return nullptr;
    auto printer = GetPrinterInfo(item.Tag(), false);
    if (refresh) printer->Refresh();
    return printer;
}

void FPrinters::OpenItem(ui::ListItem item) {
    if (!item) return;
    // The Add Printer row starts the shell's add-printer helper through rundll32 instead of
    // opening a window.
    if (item.Tag() == kAddPrinter) {
        step([&] {
            platform::system::shell_run("rundll32.exe shell32.dll,SHHelpShortcuts_RunDLL AddPrinter",
                                        platform::system::SW_SHOWMINIMIZED, false);
        });
        return;
    }
    std::shared_ptr<CPrinterInfo> printer;
    step([&] { printer = GetPrinterInfo(item.Tag(), false); });
    if (!printer) return;
    // A printer that prints to file has no job window; the user gets only an explanation.
    if (printer->IsToFile()) {
        step([&] {
            ui::MsgBox("Files are created for documents printed to this printer. To find your print jobs, click the "
                       "Find command on the Start menu.",
                       ui::vbInformation | ui::vbOKOnly, printer->DeviceName());
        });
        return;
    }
    const std::string name = printer->DeviceName();
    // This asks the engine object for the printer's spool folder with an empty second argument. It
    // is skipped when calls_ is unset.
    auto set_spooldir = [&] {
        step([&] {
            if (calls_) calls_.call("set_spooldir", {com::Variant(name), com::Variant(std::string())});
        });
    };
    for (auto& w : jobwindows_) {
        if (w->Loaded() && w->DeviceName() == name) {
            set_spooldir();
            step([&] {
                w->SetFocus();
                ui::SetActiveWindow(w->hWnd());
            });
            break;
        }
    }
    // If an existing job window for this printer took activation above, this window is no longer
    // active, so no duplicate window is made. Otherwise a new one is created.
    if (ui::GetActiveWindow() == hWnd()) {
        step([&] {
            // Windows that have been unloaded are dropped before the new one is added.
            std::erase_if(jobwindows_, [](const std::shared_ptr<FPrinter>& w) { return !w->Loaded(); });
            auto w = ui::Form::New<FPrinter>();
            w->DeviceName(name);
            set_spooldir();
            jobwindows_.push_back(w);
            w->Show();
            // This window becomes the new job window's owner.
            ui::SetWindowLong(w->hWnd(), ui::GWL_HWNDPARENT, hWnd());
        });
    }
}

// ------------------------------------------------------------ events

void FPrinters::ListView1_DblClick() { OpenItem(ListView1.HitTest(last_x_, last_y_)); }

void FPrinters::ListView1_MouseUp(int Button, int, float x, float y) {
    // The position is kept because the double-click handler hit-tests this point.
    last_x_ = x;
    last_y_ = y;
    if (Button != ui::vbRightButton) return;
    // The separator and Exit are hidden for the context menu only, then shown again after
    // PopupMenu returns.
    mFile[6]->Visible(false);
    mFile[7]->Visible(false);
    ui::ListItem selected = ListView1.SelectedItem();
    // Properties is enabled only for rows after the first. The first row is the Add Printer row,
    // which BuildColumns adds before any printer.
    mFile[5]->Enabled(selected && selected.Index() > 1);
    PopupMenu(*mMain[0], mFile[0]);  // "&Open" shown as the default
    mFile[6]->Visible(true);
    mFile[7]->Visible(true);
}

void FPrinters::mFile_Open() {
    ui::ListItem selected = ListView1.SelectedItem();
    mFile[0]->Enabled(selected && selected.Selected());
    // A refresh happens here so that the Pause and Default check marks show the printer's current
    // state as the menu opens.
    std::shared_ptr<CPrinterInfo> printer = SelectedPrinter(true);
    mFile[5]->Enabled(printer != nullptr);
    mFile[2]->Enabled(printer != nullptr);
    mFile[3]->Enabled(printer != nullptr);
    if (printer) {
        mFile[2]->Checked(printer->IsPaused());
        mFile[3]->Checked(printer->IsDefault());
    }
    restartspooler->Enabled(true);
    monitor_this->Enabled(true);
    p_testpage->Enabled(true);
    i_printer->Enabled(true);
}

void FPrinters::mFile_Click(int Index) {
    std::shared_ptr<CPrinterInfo> printer = SelectedPrinter(false);
    switch (Index) {
        case 0: OpenItem(ListView1.SelectedItem()); break;
        case 2:
            if (printer) {
                if (printer->IsPaused())
                    printer->ControlResume();
                else
                    printer->ControlPause();
                // The info is refreshed before Update so the row shows the new paused state.
                printer->Refresh();
            }
            Update(false);
            break;
        case 3:
            if (printer) {
                printer->IsDefault(true);
                // The list is rebuilt only when the printer reports itself as default after the
                // change.
                if (printer->IsDefault()) Rebuild(true);
            }
            break;
        case 5:
            if (printer) printer->ShowPropertiesDialog(0);
            break;
        case 7: Unload(); break;
        default: break;
    }
}

void FPrinters::mIcons_Click(int Index) {
    // The index order (large icons, small icons, list, details) is passed straight to the list as
    // its view.
    for (int i = 0; i < 4; ++i) mIcons[i]->Checked(i == Index);
    ListView1.View(Index);
}

// ------------------------------------------------------------ set-up

bool FPrinters::printer_installed() {
    bool installed = false;
    step([&] { installed = printer_setup::printer_installed(); });
    return installed;
}

void FPrinters::install_printer() {
    // install_object_ lives only while the installation runs and is reset right after.
    step([&] { install_object_ = std::make_shared<CPrinterInfo>(); });
    step([&] { printer_setup::install_printer(calls_); });
    install_object_.reset();
}

void FPrinters::testpage(const std::string& tprintername) {
    step([&] { printer_setup::testpage(tprintername); });
}

void FPrinters::restartspooler_Click() {
    step([&] {
        if (calls_) calls_.call("restart_service", {com::Variant(std::string("spooler"))});
    });
}

void FPrinters::monitor_this_Click() {
    std::shared_ptr<CPrinterInfo> printer = SelectedPrinter(false);
    if (!printer) return;
    // Passing DoEvents as the callback lets the window keep handling messages while the
    // preparation works.
    step([&] { printer_setup::pdf_prepare(printer->DeviceName(), calls_, [] { ui::DoEvents(); }); });
}

void FPrinters::p_testpage_Click() {
    std::shared_ptr<CPrinterInfo> printer = SelectedPrinter(false);
    if (!printer) return;
    step([&] {
        if (calls_) calls_.call("testpage", {com::Variant(printer->DeviceName())});
    });
}

void FPrinters::i_printer_Click() {
    step([&] {
        // This asks the engine object to install the suite's printer under printer_setup's fixed
        // name.
        if (calls_) calls_.call("install_nuvexa_printer", {com::Variant(printer_setup::kNuvexa)});
    });
}
