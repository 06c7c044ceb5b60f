#include "creator/start_windows.h"

#include "shared/common/regi.h"

namespace creator {

void show_settings_dialog() { regi::write_log("settingsdialog: not available in this version"); }

void show_letterhead_manager() { regi::write_log("letterh: not available in this version"); }

}  // namespace creator
