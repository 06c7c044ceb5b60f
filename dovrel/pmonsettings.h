// The printer settings program's one window: the per-printer PDF options
// and hard copy of any printer that can serve as a suite printer, stored at
// each change under the rules the main program's settings dialog applies.
#pragma once

#include <string>

#include "platform/ui/ui.h"
#include "shared/printers/printer_options.h"

// The window implements OptionsWindow so the shared printer_options routines can read and set its
// check boxes and combo texts through Box values, without knowing the controls. The controls are
// public members so that tests can reach them directly. Each control is given the form, its name
// and, for the boxes, the frame that contains it.
class pmonsettings : public platform::ui::Form, public printer_options::OptionsWindow {
public:
    pmonsettings();

    // OptionsWindow
    int value(printer_options::Box b) override;
    void value(printer_options::Box b, int v) override;
    void enabled(printer_options::Box b, bool e) override;
    std::string printer_text() override;
    std::string hardcopy_text() override;
    void hardcopy_text(const std::string& text) override;

    // Frame1 contains pcombo, which chooses the printer whose options are shown, and the nine PDF
    // option boxes.
    platform::ui::Frame Frame1{this, "Frame1"};
    platform::ui::ComboBox pcombo{this, "pcombo", &Frame1, platform::ui::vbComboDropdown};
    platform::ui::CheckBox CanPrint{this, "CanPrint", &Frame1};
    platform::ui::CheckBox CanCopy{this, "CanCopy", &Frame1};
    platform::ui::CheckBox CanChange{this, "CanChange", &Frame1};
    platform::ui::CheckBox CanAddNotes{this, "CanAddNotes", &Frame1};
    platform::ui::CheckBox CanFillFields{this, "CanFillFields", &Frame1};
    platform::ui::CheckBox CanCopyAccess{this, "CanCopyAccess", &Frame1};
    platform::ui::CheckBox CanAssemble{this, "CanAssemble", &Frame1};
    platform::ui::CheckBox CanPrintFull{this, "CanPrintFull", &Frame1};
    platform::ui::CheckBox pdfversion{this, "pdfversion", &Frame1};
    // Frame2 contains Combo1, which chooses the hard-copy printer, and the five hard-copy boxes.
    platform::ui::Frame Frame2{this, "Frame2"};
    platform::ui::ComboBox Combo1{this, "Combo1", &Frame2, platform::ui::vbComboDropdown};
    platform::ui::CheckBox hardcopyenabled{this, "hardcopyenabled", &Frame2};
    platform::ui::CheckBox ps{this, "ps", &Frame2};
    platform::ui::CheckBox fp{this, "fp", &Frame2};
    platform::ui::CheckBox sl{this, "sl", &Frame2};
    platform::ui::CheckBox AutoRotateCenter{this, "AutoRotateCenter", &Frame2};

protected:
    // design only positions and captions the controls; the lists are filled later, in Form_Load.
    void design() override;
    void Form_Load() override;

private:
    platform::ui::CheckBox& box(printer_options::Box b);
    void fill_pcombo();
    void read_settings();
    // This is true only while fill_pcombo clears both lists. The handlers check it so they ignore
    // events raised during clearing.
    bool filling_ = false;
};
