// The printer settings program: its one window; closing it ends the program.
#include "dovrel/pmonsettings.h"
#include "platform/ui/application.h"

int main() {
    platform::ui::ensure_window_application();
    {
        auto window = platform::ui::Form::New<pmonsettings>();
        window->Show();
        platform::ui::run();
    }
    return 0;
}
