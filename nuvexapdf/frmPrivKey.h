// The certificate window "Private Key Info": the certificates of the
// user's personal store, the private-key properties of the one clicked,
// and the choice of the signing certificate ("Choose", "Disable").
#pragma once

#include <vector>

#include "nuvexapdf/certchoice.h"
#include "platform/com/com.h"
#include "platform/ui/ui.h"

namespace nuvexapdf {

class frmPrivKey : public platform::ui::Form {
public:
    frmPrivKey();

    // Opens the store; false (and the window stays closed) when the
    // certificate library or the store is missing.
    bool open_store();

protected:
    void design() override;
    void Form_Load() override;
    void Form_Unload(int& Cancel) override;

private:
    void ListView1_Click();
    void ListView1_DblClick();
    void cmdExit_Click();
    void Command1_Click();
    void clear_key_fields();
    void release();

    platform::ui::Label Label1{this, "Label1"};
    platform::ui::ListView ListView1{this, "ListView1"};
    platform::ui::Frame Frame1{this, "Frame1"};
    platform::ui::Label lblContainerName{this, "lblContainerName", &Frame1};
    platform::ui::TextBox txtContainerName{this, "txtContainerName", &Frame1};
    platform::ui::Label lblUniqueContainer{this, "lblUniqueContainer", &Frame1};
    platform::ui::TextBox txtUniqueContainer{this, "txtUniqueContainer", &Frame1};
    platform::ui::Label lblIsAccessible{this, "lblIsAccessible", &Frame1};
    platform::ui::TextBox txtIsAccessible{this, "txtIsAccessible", &Frame1};
    platform::ui::Label lblIsExportable{this, "lblIsExportable", &Frame1};
    platform::ui::TextBox txtIsExportable{this, "txtIsExportable", &Frame1};
    platform::ui::Label lblIsHW{this, "lblIsHW", &Frame1};
    platform::ui::TextBox txtIsHW{this, "txtIsHW", &Frame1};
    platform::ui::Label lblIsMachineKeySet{this, "lblIsMachineKeySet", &Frame1};
    platform::ui::TextBox txtIsMachineKeySet{this, "txtIsMachineKeySet", &Frame1};
    platform::ui::Label lblIsProtected{this, "lblIsProtected", &Frame1};
    platform::ui::TextBox txtIsProtected{this, "txtIsProtected", &Frame1};
    platform::ui::Label lblIsRemovable{this, "lblIsRemovable", &Frame1};
    platform::ui::TextBox txtIsRemovable{this, "txtIsRemovable", &Frame1};
    platform::ui::Label lblProviderName{this, "lblProviderName", &Frame1};
    platform::ui::TextBox txtProviderName{this, "txtProviderName", &Frame1};
    platform::ui::Label lblProviderType{this, "lblProviderType", &Frame1};
    platform::ui::TextBox txtProviderType{this, "txtProviderType", &Frame1};
    platform::ui::CommandButton cmdExit{this, "cmdExit"};
    platform::ui::CommandButton Command1{this, "Command1"};

    platform::com::ObjectRef store_;
    platform::com::ObjectRef current_;  // the certificate of the last clicked row
    std::vector<certchoice::Row> rows_;
};

}  // namespace nuvexapdf
