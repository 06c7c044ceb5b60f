/*
 * Provides the two printer windows the spooler calls back into: a read-only properties form filled
 * from a PrinterInfo2, and a wizard that passes a new printer to the spooler's AddPrinter. Each
 * public function builds its form on the stack, shows it modally, unloads it and returns the
 * form's result flag, which only the OK or Add path sets to true. install_printer_windows
 * registers both functions with the spooler's hooks.
 */
#include "platform/ui/printer_windows.h"

#include <string>
#include <vector>

#include "platform/ui/ui.h"

namespace platform::ui {

namespace sp = platform::spooler;

namespace {

// Joins the set status bits in a fixed order with " - "; for example, paused and offline give
// "Paused - Offline", and a status with none of these bits, zero included, gives "Ready".
std::string printer_status_text(uint32_t status) {
    std::string out;
    auto add = [&](const char* t) { out += out.empty() ? t : std::string(" - ") + t; };
    if (status & sp::PRINTER_STATUS_PAUSED) add("Paused");
    if (status & sp::PRINTER_STATUS_ERROR) add("Error");
    if (status & sp::PRINTER_STATUS_PENDING_DELETION) add("Deleting");
    if (status & sp::PRINTER_STATUS_OFFLINE) add("Offline");
    if (status & sp::PRINTER_STATUS_PRINTING) add("Printing");
    return out.empty() ? "Ready" : out;
}

// The device mode's value 1 shows as Portrait and 2 as Landscape; any other value shows as an
// empty field.
std::string orientation_text(int16_t o) { return o == 2 ? "Landscape" : o == 1 ? "Portrait" : ""; }

// The properties of one printer, each field read only.
class PrinterPropertiesForm : public Form {
public:
    explicit PrinterPropertiesForm(sp::PrinterInfo2 printer) : Form("PrinterProperties"), printer_(std::move(printer)) {
        OKButton.on_click = [this] { close_with(true); };
        CancelButton.on_click = [this] { close_with(false); };
    }
    bool result = false;

protected:
    void design() override {
        Caption(printer_.pPrinterName + " Properties");
        // A non-positive print quality, or no device mode at all, leaves the Resolution field
        // empty; a quality of 600 becomes "600 dpi".
        const std::string quality =
            printer_.pDevMode && printer_.pDevMode->dmPrintQuality > 0
                ? std::to_string(printer_.pDevMode->dmPrintQuality) + " dpi"
                : "";
        // There are thirteen rows, matching kRows; the loop below stops at kRows, so a row added
        // here without a new label and text box is dropped.
        const std::vector<std::pair<std::string, std::string>> rows = {
            {"Name:", printer_.pPrinterName},
            {"Driver:", printer_.pDriverName},
            {"Port:", printer_.pPortName},
            {"Print processor:", printer_.pPrintProcessor},
            {"Data type:", printer_.pDatatype},
            {"Share name:", printer_.pShareName},
            {"Location:", printer_.pLocation},
            {"Comment:", printer_.pComment},
            {"Status:", printer_status_text(printer_.Status)},
            {"Documents:", std::to_string(printer_.cJobs)},
            {"Paper:", printer_.pDevMode ? printer_.pDevMode->dmFormName : ""},
            {"Orientation:", printer_.pDevMode ? orientation_text(printer_.pDevMode->dmOrientation) : ""},
            {"Resolution:", quality},
        };
        const int row_h = 26;
        // The height grows with the rows: 24 + 13 × 26 + 56 = 418 pixels.
        Move(-1, -1, 420, 24 + static_cast<int>(rows.size()) * row_h + 56);
        FixedSize(true);
        for (size_t i = 0; i < rows.size() && i < kRows; ++i) {
            // Row 0 sits at y = 16 and row 12 at 16 + 12 × 26 = 328; each label is placed 4 pixels
            // lower than its text box so that it lines up with the box's text.
            const int y = 16 + static_cast<int>(i) * row_h;
            names_[i].Move(16, y + 4, 120, 20);
            names_[i].Caption(rows[i].first);
            values_[i].Move(140, y, 264, 22);
            values_[i].Text(rows[i].second);
            values_[i].Locked(true);
        }
        // The buttons sit 8 pixels under the band of rows, at 24 + 13 × 26 + 8 = 370.
        const int by = 24 + static_cast<int>(rows.size()) * row_h + 8;
        OKButton.Move(228, by, 84, 28);
        OKButton.Caption("OK");
        OKButton.Default(true);
        CancelButton.Move(320, by, 84, 28);
        CancelButton.Caption("Cancel");
        CancelButton.Cancel(true);
    }

private:
    static constexpr size_t kRows = 13;
    // Both buttons use this; it records the answer before unloading, because the caller reads
    // result after Show returns.
    void close_with(bool ok) {
        result = ok;
        Unload();
    }
    sp::PrinterInfo2 printer_;
    Label names_[kRows] = {{this, "Label1"},  {this, "Label2"},  {this, "Label3"},  {this, "Label4"},  {this, "Label5"},
                           {this, "Label6"},  {this, "Label7"},  {this, "Label8"},  {this, "Label9"},  {this, "Label10"},
                           {this, "Label11"}, {this, "Label12"}, {this, "Label13"}};
    TextBox values_[kRows] = {{this, "Text1"},  {this, "Text2"},  {this, "Text3"},  {this, "Text4"},  {this, "Text5"},
                              {this, "Text6"},  {this, "Text7"},  {this, "Text8"},  {this, "Text9"},  {this, "Text10"},
                              {this, "Text11"}, {this, "Text12"}, {this, "Text13"}};
    CommandButton OKButton{this, "OKButton"};
    CommandButton CancelButton{this, "CancelButton"};
};

// Adds a printer: its name, one of the installed drivers, one of the ports.
class AddPrinterWizardForm : public Form {
public:
    AddPrinterWizardForm() : Form("AddPrinterWizard") {
        AddButton.on_click = [this] { AddButton_Click(); };
        CancelButton.on_click = [this] { Unload(); };
        // Picking a driver proposes its name as the printer name, but only while the name box is
        // still empty.
        Driver.on_click = [this] {
            if (PrinterName.Text().empty()) PrinterName.Text(Driver.Text());
        };
    }
    bool result = false;

protected:
    void design() override {
        Caption("Add Printer");
        Move(-1, -1, 420, 200);
        FixedSize(true);
        Intro.Move(16, 12, 388, 36);
        Intro.WordWrap(true);
        Intro.Caption("Choose a driver and a port, and name the printer.");
        Label1.Move(16, 60, 110, 20);
        Label1.Caption("Driver:");
        Driver.Move(130, 56, 274, 26);
        Label2.Move(16, 94, 110, 20);
        Label2.Caption("Port:");
        Port.Move(130, 90, 274, 26);
        Label3.Move(16, 128, 110, 20);
        Label3.Caption("Printer name:");
        PrinterName.Move(130, 124, 274, 24);
        for (const sp::DriverInfo& d : sp::installed_drivers()) Driver.AddItem(d.name);
        for (const std::string& p : sp::ports()) Port.AddItem(p);
        AddButton.Move(228, 162, 84, 28);
        AddButton.Caption("Add");
        AddButton.Default(true);
        CancelButton.Move(320, 162, 84, 28);
        CancelButton.Caption("Cancel");
        CancelButton.Cancel(true);
    }
    // Preselects the first driver and port so that Add works without the user touching either
    // list; an empty list stays unselected.
    void Form_Load() override {
        if (Driver.ListCount() > 0) Driver.ListIndex(0);
        if (Port.ListCount() > 0) Port.ListIndex(0);
    }

private:
    void AddButton_Click() {
        sp::PrinterInfo2 info;
        info.pPrinterName = PrinterName.Text();
        info.pDriverName = Driver.Text();
        info.pPortName = Port.Text();
        info.pPrintProcessor = "WinPrint";
        // The data type comes from the installed driver with the same name; with duplicates the
        // last one wins, and with no match it stays as PrinterInfo2 leaves it.
        for (const sp::DriverInfo& d : sp::installed_drivers())
            if (d.name == info.pDriverName) info.pDatatype = d.default_datatype;
        sp::PrinterHandle h = sp::AddPrinter("", 2, info);
        if (!h) {
            // The system's own text of the refusal; the wizard stays open.
            std::string text;
            sp::FormatMessage(sp::GetLastError(), text);
            MsgBox(text.empty() ? "The printer could not be added." : text, vbCritical, "Add Printer");
            return;
        }
        // Only the success of the call matters here, so the handle is closed at once.
        sp::ClosePrinter(h);
        result = true;
        Unload();
    }

    Label Intro{this, "Intro"};
    Label Label1{this, "Label1"};
    ComboBox Driver{this, "Driver", nullptr, vbComboDropdownList};
    Label Label2{this, "Label2"};
    ComboBox Port{this, "Port", nullptr, vbComboDropdownList};
    Label Label3{this, "Label3"};
    TextBox PrinterName{this, "PrinterName"};
    CommandButton AddButton{this, "AddButton"};
    CommandButton CancelButton{this, "CancelButton"};
};

}  // namespace

bool show_printer_properties(uint32_t owner_hwnd, const sp::PrinterInfo2& printer) {
    // Closing the window from its title bar leaves result false; the Unload after the modal Show
    // makes sure the form is unloaded however it was closed.
    PrinterPropertiesForm f(printer);
    f.Show(vbModal);
    f.Unload();
    return f.result;
}

bool show_add_printer_wizard() {
    AddPrinterWizardForm f;
    f.Show(vbModal);
    f.Unload();
    return f.result;
}

void install_printer_windows() {
    sp::set_printer_properties_hook(show_printer_properties);
    sp::set_add_printer_wizard_hook(show_add_printer_wizard);
}

}  // namespace platform::ui
