/*
 * Thin wrappers that send list-view messages to the control's window handle, or to its header via
 * LVM_GETHEADER, to change header style, extended style bits and column widths.
 */
#include "monitor/MListView.h"

#include "platform/ui/window_api.h"
#include "platform/ui/window_procs.h"

namespace ui = platform::ui;

namespace MListView {

void SetHeaderButtons(ui::IconListView& listview, int32_t mode) {
    auto header = static_cast<uint32_t>(ui::SendMessage(listview.hWnd(), ui::LVM_GETHEADER, 0, 0));
    intptr_t style = ui::GetWindowLong(header, ui::GWL_STYLE);
    if (mode == 0)
        ui::SetWindowLong(header, ui::GWL_STYLE, style & ~ui::HDS_BUTTONS);
    else if (mode == 1)
        ui::SetWindowLong(header, ui::GWL_STYLE, style | ui::HDS_BUTTONS);
}

bool SetExtendedStyle(ui::IconListView& listview, int32_t bits, bool set) {
    intptr_t style = ui::SendMessage(listview.hWnd(), ui::LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0);
    // Clearing uses XOR, so each given bit flips. Example: style 0101 with bits 0011 becomes 0110.
    style = set ? (style | bits) : (style ^ bits);
    return ui::SendMessage(listview.hWnd(), ui::LVM_SETEXTENDEDLISTVIEWSTYLE, 0, style) != 0;
}

void SetColumnWidth(ui::IconListView& listview, int32_t column, int32_t width) {
    if (listview.View() != ui::lvwReport) return;
    if (column < 1 || column > listview.ColumnHeadersCount()) return;
    // Columns count from 1 here, while the message counts from 0.
    ui::SendMessage(listview.hWnd(), ui::LVM_SETCOLUMNWIDTH, static_cast<uintptr_t>(column - 1), width);
}

void SetAllColumnWidths(ui::IconListView& listview, int32_t width) {
    const int n = listview.ColumnHeadersCount();
    for (int k = 1; k <= n; ++k) SetColumnWidth(listview, k, width);
}

}  // namespace MListView
