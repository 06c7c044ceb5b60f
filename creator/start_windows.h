// The window a start-up switch shows alone, until it is built: it logs that
// it is not available, so the process ends with no window.
#pragma once

namespace creator {

// The letterhead manager (switches "cover", "brief", "letter").
void show_letterhead_manager();

}  // namespace creator
