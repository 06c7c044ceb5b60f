/*
 * Shows the shared letterhead manager instance as a modeless window.
 */
#include "creator/start_windows.h"

#include "creator/letterhead/letterh.h"

namespace creator {

void show_letterhead_manager() { platform::ui::Form::Default<letterh>().Show(platform::ui::vbModeless); }

}  // namespace creator
