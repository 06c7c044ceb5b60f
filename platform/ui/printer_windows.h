// The system's printer windows: a printer's properties window and the
// add-printer wizard, shown by the spooler (PrinterProperties, `rundll32
// shell32.dll,SHHelpShortcuts_RunDLL AddPrinter`) through its hooks.
#pragma once

#include <string>

#include "platform/spooler/spooler.h"

namespace platform::ui {

// Installs both windows as the spooler's hooks (done when the layer's
// QApplication is made; a program that may show them earlier calls it).
void install_printer_windows();

// Shows the properties of a printer (read only) modally: true for OK,
// false when the user cancelled or closed the window.
bool show_printer_properties(uint32_t owner_hwnd, const spooler::PrinterInfo2& printer);

// Shows the add-printer wizard modally: true when it added a printer,
// false when the user cancelled.
bool show_add_printer_wizard();

}  // namespace platform::ui
