// creator: the main program. Start-up reads the command line and opens the
// window it asks for; the program then lives while one of its windows is
// loaded (the main window's polling timer runs in service mode). Asked for
// a window where no display answers, it ends at once, saying so.
#include "creator/letterhead/letterh.h"
#include "creator/mainbas.h"
#include "creator/mainwin/tamsorel.h"
#include "creator/settings/settingsdialog.h"
#include "creator/start_windows.h"
#include "platform/system/process.h"
#include "platform/ui/application.h"

int main() {
    // A window for a person needs a display; the unattended roads go on
    // without one.
    if (mainbas::opens_window(platform::system::get_command_arguments()))
        platform::ui::ensure_window_application();
    else
        platform::ui::ensure_application();
    mainbas::set_windows({[]() -> creator::MainWindowCore& { return platform::ui::Form::Default<tamsorel>(); },
                          [] { platform::ui::Form::Default<settingsdialog>().Show(platform::ui::vbModeless); },
                          creator::show_letterhead_manager});
    mainbas::Main();
    platform::ui::run();
    platform::ui::Form::ReleaseDefault<tamsorel>();
    platform::ui::Form::ReleaseDefault<settingsdialog>();
    platform::ui::Form::ReleaseDefault<letterh>();
    return 0;
}
