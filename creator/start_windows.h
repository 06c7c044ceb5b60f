// The windows a start-up switch shows alone.
#pragma once

namespace creator {

// The letterhead manager (switches "cover", "brief", "letter"): its shared
// instance, modeless, with no member set; the program lives while it is
// loaded.
void show_letterhead_manager();

}  // namespace creator
