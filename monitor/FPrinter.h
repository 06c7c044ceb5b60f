// The job list window of one printer: its jobs as a report list, kept
// current by two timers, with the printer and job commands and "Make PDF".
#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "monitor/FListWindow.h"

class CPrinterInfo;
class CPrinterJobInfo;

class FPrinter : public FListWindow {
public:
    FPrinter();

    std::string DeviceName() const { return device_name_; }
    void DeviceName(const std::string& name);

    std::string FormatBytes(int32_t bytes);

    // The PDF name proposed by the last "Make PDF".
    const std::string& target_path() const { return targetpath_; }

    platform::ui::Menu* mMain[4] = {};
    platform::ui::Menu* mPrinter[8] = {};
    platform::ui::Menu* mDocument[9] = {};

protected:
    void design() override;
    void Form_Load() override;
    void Form_Unload(int& Cancel) override;

    void BuildColumns(bool refresh) override;
    void RefreshList() override { RefreshJobs(); }

private:
    void RefreshJobs();
    platform::ui::ListItem GetJobItem(const CPrinterJobInfo& job);
    void UpdateJobItem(platform::ui::ListItem item, const CPrinterJobInfo& job);
    void PruneJobItems();
    std::shared_ptr<CPrinterJobInfo> SelectedJob(bool reload);
    void UpdateCaption();

    void ListView1_MouseUp(int Button, int Shift, float x, float y);
    void mMain_Click(int Index);
    void mPrinter_Click(int Index);
    void mDocument_Click(int Index);

    platform::ui::SymbolImageList ImageList16{16};
    std::string device_name_;
    std::shared_ptr<CPrinterInfo> printer_;
    bool loaded_ = false;
    std::string targetpath_;
    std::unordered_map<std::string, uint32_t> positions_;  // tag -> queue position, per refresh
};
