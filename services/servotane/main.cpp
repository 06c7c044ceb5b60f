// servotane.exe: the control window of the print service. It reads no
// command line; the program ends when its window is closed.
#include "platform/ui/application.h"
#include "platform/ui/form.h"
#include "services/servotane/frmServiceControl.h"

int main() {
    platform::ui::ensure_window_application();
    platform::ui::Form::Default<frmServiceControl>().Show();
    platform::ui::run();
    return 0;
}
