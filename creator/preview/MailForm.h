// The preview's mail composer: sender, recipient, subject and body of one
// mail. Sender, recipient and subject are stored at every change and come
// back at the next load; OK rewrites the body file and hides the window,
// which ends its modal display. The caller reads the boxes and `mailit`
// afterwards and unloads it.
#pragma once

#include <string>

#include "platform/ui/ui.h"

class MailForm : public platform::ui::Form {
public:
    MailForm();

    bool useuser = false;
    // True after OK, False after any change of a box.
    bool mailit = false;

    platform::ui::Frame Frame1{this, "Frame1"};
    platform::ui::Label Label1{this, "Label1", &Frame1};
    platform::ui::Label Label2{this, "Label2", &Frame1};
    platform::ui::Label Label3{this, "Label3", &Frame1};
    platform::ui::TextBox from{this, "from", &Frame1};
    platform::ui::TextBox mto{this, "mto", &Frame1};
    platform::ui::TextBox subject{this, "subject", &Frame1};
    platform::ui::TextBox body{this, "body", &Frame1, true};
    platform::ui::CommandButton OKButton{this, "OKButton", &Frame1};

protected:
    void design() override;
    void Form_Load() override;

private:
    void from_Change();
    void mto_Change();
    void subject_Change();
    void body_Change();
    void OKButton_Click();

    std::string bodyfile_;
};
