/*
 * Wraps a flat, single-selection, read-only QTreeWidget as a report-style list. Columns are added
 * one at a time, and each row holds one text per column. Clicks and double clicks are passed on to
 * on_click and on_dbl_click. Rows are numbered from 1 for callers and converted to the widget's
 * 0-based top-level index, with 0 meaning no selection.
 */
#include "nuvexapdf/listview.h"

#include <QHeaderView>
#include <QTreeWidget>

namespace nuvexapdf {

QWidget* ReportList::create(QWidget* parent) {
    auto* t = new QTreeWidget(parent);
    t->setRootIsDecorated(false);
    t->setSelectionMode(QAbstractItemView::SingleSelection);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setUniformRowHeights(true);
    t->setColumnCount(0);
    t->header()->setStretchLastSection(false);
    // Both connections use guard() as their context object and ignore which item or column was
    // hit.
    QObject::connect(t, &QTreeWidget::itemClicked, guard(), [this](QTreeWidgetItem*, int) { fire(on_click); });
    QObject::connect(t, &QTreeWidget::itemDoubleClicked, guard(),
                     [this](QTreeWidgetItem*, int) { fire(on_dbl_click); });
    return t;
}

void ReportList::AddColumn(const std::string& title, int width) {
    auto* t = w<QTreeWidget>();
    // Each call appends one column: with 2 columns, the new title and width go to index 2.
    const int n = t->columnCount();
    t->setColumnCount(n + 1);
    t->headerItem()->setText(n, QString::fromStdString(title));
    t->setColumnWidth(n, width);
}

void ReportList::ClearColumns() { w<QTreeWidget>()->setColumnCount(0); }

int ReportList::AddRow(const std::vector<std::string>& texts) {
    auto* t = w<QTreeWidget>();
    auto* item = new QTreeWidgetItem(t);
    for (size_t i = 0; i < texts.size(); ++i) item->setText(static_cast<int>(i), QString::fromStdString(texts[i]));
    // The new item is appended last, so the count is its 1-based position: the third row returns
    // 3.
    return t->topLevelItemCount();
}

void ReportList::Clear() { w<QTreeWidget>()->clear(); }

int ReportList::Count() { return w<QTreeWidget>()->topLevelItemCount(); }

int ReportList::SelectedIndex() {
    auto* t = w<QTreeWidget>();
    const auto selected = t->selectedItems();
    // Converts the 0-based index to 1-based: the first row gives 1, and no selection gives 0.
    return selected.isEmpty() ? 0 : t->indexOfTopLevelItem(selected.front()) + 1;
}

void ReportList::SelectedIndex(int index) {
    auto* t = w<QTreeWidget>();
    // An index outside 1..Count, including 0, clears the selection instead of selecting.
    if (index < 1 || index > t->topLevelItemCount()) {
        t->clearSelection();
        return;
    }
    t->setCurrentItem(t->topLevelItem(index - 1));
}

std::string ReportList::Text(int row, int column) {
    auto* t = w<QTreeWidget>();
    // A row outside 1..Count gives an empty text.
    if (row < 1 || row > t->topLevelItemCount()) return "";
    return t->topLevelItem(row - 1)->text(column).toStdString();
}

}  // namespace nuvexapdf
