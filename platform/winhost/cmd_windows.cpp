// The system's printer windows (properties, add-printer wizard) for the
// printer commands winhost carries out (`winhost run "rundll32 ..."`).
#include "platform/ui/printer_windows.h"

namespace {

[[maybe_unused]] const bool installed = [] {
    platform::ui::install_printer_windows();
    return true;
}();

}  // namespace
