// The monitor's about box: title, version, legal notice and company.
#pragma once

#include <string>

#include "platform/ui/ui.h"

namespace monitor_version {
// The program's version information.
constexpr int kMajor = 3, kMinor = 1, kRevision = 7;
inline const char* const kLegalCopyright = "Copyright (C) Nuvexa. All rights reserved.";
inline const char* const kCompanyName = "https://www.nuvexa.example/";
}  // namespace monitor_version

// Its controls are public members owned by the form, placed by design() and filled by Form_Load.
class FAbout : public platform::ui::Form {
public:
    FAbout();

    // "Version 3.01.0007" for 3.1.7.
    static std::string VersionText(int major, int minor, int revision);

    platform::ui::PictureBox Image1{this, "Image1"};
    platform::ui::Label lblTitle{this, "lblTitle"};
    platform::ui::Label lblVersion{this, "lblVersion"};
    platform::ui::Label lblComments{this, "lblComments"};
    platform::ui::Label lblCopyright{this, "lblCopyright"};
    platform::ui::Label lblCompany{this, "lblCompany"};
    platform::ui::Frame Line1{this, "Line1"};
    platform::ui::Frame Line2{this, "Line2"};
    platform::ui::CommandButton Command1{this, "Command1"};

protected:
    void design() override;
    void Form_Load() override;

private:
    void Command1_Click();
    void Command1_GotFocus();
    void Form_KeyPress(int& KeyAscii);
    void lblCompany_Click();
    // Set by the first Command1_GotFocus, so the pointer jumps onto OK once per form.
    bool pointer_moved_ = false;
};
