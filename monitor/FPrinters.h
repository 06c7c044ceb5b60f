// The printer list window: the monitor program's start window. Lists every
// printer with an icon for its kind and one "Add Printer" entry, refreshes
// on its timers, on the spooler's status message and on settings changes,
// and opens one job list window per printer.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "monitor/FListWindow.h"
#include "monitor/MHookMe.h"

class CPrinterInfo;
class FPrinter;

class FPrinters : public FListWindow, public HookTarget {
public:
    FPrinters();
    ~FPrinters() override;

    void install_printer();
    void testpage(const std::string& tprintername);

    // FPrinters.printer_installed: a virtual printer of the suite is
    // recorded or present.
    static bool printer_installed();

    intptr_t HookedWindowProc(uint32_t hWnd, uint32_t uMsg, uintptr_t wParam, intptr_t lParam) override;

    // The open job list windows (tests look at them).
    std::vector<std::shared_ptr<FPrinter>> job_windows() const { return jobwindows_; }
    // The window it hooked (its owner), 0 before the hook.
    uint32_t hooked_window() const { return hooked_; }

    // Controls (reached by tests as a user would).
    platform::ui::Menu* mMain[3] = {};
    platform::ui::Menu* mFile[8] = {};
    platform::ui::Menu* restartspooler = nullptr;
    platform::ui::Menu* monitor_this = nullptr;
    platform::ui::Menu* p_testpage = nullptr;
    platform::ui::Menu* i_printer = nullptr;
    platform::ui::Menu* mIcons[4] = {};

protected:
    void design() override;
    void Form_Load() override;
    void Form_Unload(int& Cancel) override;
    void Form_Terminate() override;
    void release() override;

    void BuildColumns(bool refresh) override;
    void RefreshList() override { RefreshPrinters(); }

private:
    void RefreshPrinters();
    void PruneListItems();
    std::shared_ptr<CPrinterInfo> GetPrinterInfo(const std::string& name, bool refresh);
    platform::ui::ListItem GetListItem(CPrinterInfo& printer);
    void UpdateListItem(platform::ui::ListItem item, CPrinterInfo& printer);
    std::shared_ptr<CPrinterInfo> SelectedPrinter(bool refresh);
    void OpenItem(platform::ui::ListItem item);

    void ListView1_DblClick();
    void ListView1_MouseUp(int Button, int Shift, float x, float y);
    void mFile_Open();
    void mFile_Click(int Index);
    void mIcons_Click(int Index);
    void restartspooler_Click();
    void monitor_this_Click();
    void p_testpage_Click();
    void i_printer_Click();

    platform::ui::SymbolImageList ImageList32{32};
    platform::ui::SymbolImageList ImageList16{16};
    std::map<std::string, std::shared_ptr<CPrinterInfo>> cache_;  // upper-cased names
    std::shared_ptr<CPrinterInfo> install_object_;
    std::vector<std::shared_ptr<FPrinter>> jobwindows_;
    float last_x_ = 0, last_y_ = 0;
    uint32_t hooked_ = 0;
};
