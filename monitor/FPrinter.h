// The job list window of one printer: its jobs as a report list, kept
// current by two timers, with the printer and job commands and "Make PDF".
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/com/com.h"
#include "platform/ui/ui.h"
#include "shared/printers/IUpdateNotification.h"

class CPrinterInfo;
class CPrinterJobInfo;

class FPrinter : public platform::ui::Form, public IUpdateNotification {
public:
    FPrinter();

    std::string DeviceName() const { return device_name_; }
    void DeviceName(const std::string& name);

    void Rebuild(bool propogate);
    void Update(bool propogate);
    std::string FormatBytes(int32_t bytes);

    // IUpdateNotification
    void Update() override;
    void Rebuild() override;

    // The PDF name proposed by the last "Make PDF".
    const std::string& target_path() const { return targetpath_; }

    platform::ui::IconListView ListView1{this, "ListView1"};
    platform::ui::StatusBar StatusBar1{this, "StatusBar1"};
    platform::ui::Timer Timer1_0{this, "Timer1(0)"};
    platform::ui::Timer Timer1_1{this, "Timer1(1)"};
    platform::ui::Menu* mMain[4] = {};
    platform::ui::Menu* mPrinter[8] = {};
    platform::ui::Menu* mDocument[9] = {};
    platform::ui::Menu* mView[4] = {};
    platform::ui::Menu* mColumns[11] = {};
    platform::ui::Menu* mHelp[1] = {};

protected:
    void design() override;
    void Form_Load() override;
    void Form_Resize() override;
    void Form_QueryUnload(int& Cancel, int UnloadMode) override;
    void Form_Unload(int& Cancel) override;
    void Form_Terminate() override;

private:
    void BuildColumns(bool refresh);
    void RefreshJobs();
    platform::ui::ListItem GetJobItem(const CPrinterJobInfo& job);
    void UpdateJobItem(platform::ui::ListItem item, const CPrinterJobInfo& job);
    void PruneJobItems();
    std::shared_ptr<CPrinterJobInfo> SelectedJob(bool reload);
    void UpdateCaption();
    void release();

    void Timer1_Timer(int Index);
    void ListView1_MouseUp(int Button, int Shift, float x, float y);
    void mMain_Click(int Index);
    void mPrinter_Click(int Index);
    void mDocument_Click(int Index);
    void mView_Click(int Index);
    void mColumns_Click(int Index);
    void mHelp_Click(int Index);

    std::vector<std::unique_ptr<platform::ui::Menu>> items_;
    // The ticks of "&AutoUpdate" and of the Columns items, kept here: a
    // checkable menu entry may turn its own mark as it is chosen.
    bool autoupdate_ = true;
    bool columns_[11] = {};
    platform::ui::SymbolImageList ImageList16{16};
    std::string device_name_;
    std::shared_ptr<CPrinterInfo> printer_;
    bool loaded_ = false;
    platform::com::ObjectRef mypdf_;
    platform::com::ObjectRef calls_;
    std::string targetpath_;
    std::unordered_map<std::string, uint32_t> positions_;  // tag -> queue position, per refresh
};
