// Header style, extended style bits and column widths of a list view,
// through the list-view messages.
#pragma once

#include <cstdint>

#include "platform/ui/icon_listview.h"

namespace MListView {

// Mode 0: the header's items are no buttons; 1: they are; others: nothing.
void SetHeaderButtons(platform::ui::IconListView& listview, int32_t mode);
// Sets (`set`) or toggles the bits; true when the list answered non-zero.
bool SetExtendedStyle(platform::ui::IconListView& listview, int32_t bits, bool set);
// Column from 1; only in report view and for an existing column.
void SetColumnWidth(platform::ui::IconListView& listview, int32_t column, int32_t width);
void SetAllColumnWidths(platform::ui::IconListView& listview, int32_t width);

}  // namespace MListView
