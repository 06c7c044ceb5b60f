// The font option dialog: the font handling and option number of one
// printer, stored under the printer's key of the Windows printer list.
#pragma once

#include <string>

#include "platform/ui/ui.h"

class pdfDialog : public platform::ui::Form {
public:
    pdfDialog();

    // The printer whose values are edited (nothing is read or written
    // without one).
    std::string printername;
    // True when "Cancel" closed the dialog.
    bool cancelled = false;

    platform::ui::Frame Frame1{this, "Frame1"};
    platform::ui::Label Label1{this, "Label1", &Frame1};
    platform::ui::TextBox pdfpath{this, "pdfpath", &Frame1};
    platform::ui::Label Label2{this, "Label2", &Frame1};
    platform::ui::ComboBox fonts{this, "fonts", &Frame1, platform::ui::vbComboDropdownList};
    platform::ui::Label Label3{this, "Label3", &Frame1};
    platform::ui::TextBox IProp{this, "IProp", &Frame1};
    platform::ui::CheckBox showit{this, "showit", &Frame1};
    platform::ui::CommandButton OKButton{this, "OKButton"};
    platform::ui::CommandButton CancelButton{this, "CancelButton"};

protected:
    void design() override;
    void Form_Load() override;

private:
    std::string key() const;
    void store();
    void fonts_Change();
    void OKButton_Click();
    void CancelButton_Click();
};
