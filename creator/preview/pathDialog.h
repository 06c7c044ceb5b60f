// The save-as dialog of the job preview: one row with the path of the file
// to write, a browse button and the OK button. One shared instance: OK
// hides it; the caller fills `pdfpath` before showing it and reads it after.
#pragma once

#include "platform/ui/ui.h"

class pathDialog : public platform::ui::Form {
public:
    pathDialog();

    bool useuser = false;

    platform::ui::TextBox pdfpath{this, "pdfpath"};
    platform::ui::CommandButton browse{this, "browse"};
    platform::ui::CommandButton OKButton{this, "OKButton"};

protected:
    void design() override;
    void Form_Load() override;

private:
    void browse_Click();
    void OKButton_Click();
};
