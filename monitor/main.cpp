// The printer monitor program: starting it shows the printer list window;
// the program ends when that window is unloaded.
#include "monitor/FPrinters.h"
#include "platform/ui/application.h"

int main() {
    platform::ui::ensure_window_application();
    {
        auto printers = platform::ui::Form::New<FPrinters>();
        printers->Show();
        platform::ui::run();
    }
    platform::ui::destroy_application_window();
    return 0;
}
