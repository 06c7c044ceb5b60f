// The letterhead manager: shows the first page of a job and stores it as a
// paper (an overlay page), lists the stored papers by their comment, shows
// the one selected, lets the user rename it and choose where every
// conversion lays it (watermark or layer, behind or in front of the
// print), and deletes papers. The callers set the job members before the
// window loads; every box stores its choice at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/gdi/picture.h"
#include "platform/ui/ui.h"
#include "shared/common/fileapi.h"

class letterh : public platform::ui::Form {
public:
    letterh();

    // Set by the caller before the window loads.
    bool useuser = false;        // kept only: the caller switched to per-user mode
    std::string JobId;           // the job whose first page can be stored; "" for none
    std::string printername;     // the job's printer; a selected paper's after a selection
    int32_t Orientation = 0;
    int32_t PaperSize = 0;
    int32_t dpi = 0;
    bool saveenabled = false;    // whether `speicher` is enabled at load

    // Refills the paper list from the pages folder.
    void reload_paperlist();

    // State of the window (for tests).
    const std::string& papername() const { return papername_; }
    const std::string& pagefile() const { return pagefile_; }
    const std::string& paperini() const { return paperini_; }
    const std::string& paperreg() const { return paperreg_; }
    int32_t emfx() const { return emfx_; }
    int32_t emfy() const { return emfy_; }

protected:
    void design() override;
    void Form_Load() override;
    void Form_Unload(int& Cancel) override;
    void Form_Terminate() override;

public:
    // Controls, in the order they lie on each other: the white sheet under
    // the page, the page, the frames, the information text under the
    // buttons.
    platform::ui::Label Label1{this, "Label1"};
    platform::ui::PictureBox pview{this, "pview"};
    platform::ui::Frame Frame2{this, "Frame2"};
    platform::ui::ListBox papers{this, "papers", &Frame2};
    platform::ui::Frame Frame1{this, "Frame1"};
    platform::ui::Label Label2{this, "Label2", &Frame1};
    platform::ui::TextBox comment{this, "comment", &Frame1};
    platform::ui::CheckBox water{this, "water", &Frame1};
    platform::ui::CheckBox waterinfront{this, "waterinfront", &Frame1};
    platform::ui::CheckBox layerbehind{this, "layerbehind", &Frame1};
    platform::ui::CheckBox layerfront{this, "layerfront", &Frame1};
    platform::ui::Label infos{this, "infos"};
    platform::ui::CommandButton Command5{this, "Command5"};
    platform::ui::CommandButton speicher{this, "speicher"};
    platform::ui::CommandButton ende{this, "ende"};

private:
    void layout();
    void load_preview(const std::string& path);
    void show_picture(const platform::gdi::Picture& picture);
    void boxes_Enabled(bool enabled);
    void papers_Click();
    void box_Click(int box);
    void speicher_Click();
    void Command5_Click();
    void ende_Click();
    void drop_pagefile();

    std::string papername_;
    bool newpaper_ = true;  // papername_ is the load-time stamp, not a stored paper's name
    std::string pagefile_;
    std::string spoolname_;
    std::string paperini_;
    std::string paperreg_;
    int32_t emfx_ = 0, emfy_ = 0;
    std::vector<std::string> paperfiles_;
    fileapi::SpoolSplit split_;
    platform::gdi::Picture shown_;
};
