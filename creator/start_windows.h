// The windows a start-up switch shows alone, until they are built: each
// logs that it is not available, so the process ends with no window.
#pragma once

namespace creator {

// The settings dialog (switches "printer", "settings", "einstellungen").
void show_settings_dialog();
// The letterhead manager (switches "cover", "brief", "letter").
void show_letterhead_manager();

}  // namespace creator
