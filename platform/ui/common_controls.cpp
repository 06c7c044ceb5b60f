/*
 * Wraps Qt widgets as the program's common controls: an image list, a list view, a tab strip, a
 * status bar and a scroll bar. Each control's create builds its widget and connects the widget's
 * signals, through guard(), to fire with the program's handlers. Rows, columns, tabs and panels
 * are counted from 1 on this side and from 0 in Qt. A change made by the program blocks the
 * widget's signals, then fires the handler itself only when the value really changed. The list
 * view keeps keys_ parallel to its rows.
 */
#include "platform/ui/common_controls.h"

#include <QAbstractItemDelegate>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QStyle>
#include <QTabBar>
#include <QToolTip>
#include <QTreeWidget>

#include "platform/ui/internal.h"

namespace platform::ui {

using detail::qs;
using detail::ss;

// The pixmap is loaded only to check that the file can be read; the list keeps the Windows path,
// not the picture. A file that cannot be loaded adds nothing and gives 0. Otherwise the result is
// Count() after the push, the number ListItemsAdd takes as small_icon.
int ImageList::Add(const std::string& image_file) {
    QPixmap pm(detail::host_path(image_file));
    if (pm.isNull()) return 0;
    files_.push_back(image_file);
    return Count();
}

// ----------------------------------------------------------- ListView

namespace {

// A list whose cells that do not fit show their start and "…", and the
// whole text as their tool tip.
class ListTree : public QTreeWidget {
public:
    using QTreeWidget::QTreeWidget;

protected:
    // Only tool tip events are handled here. Returning true consumes the event, so no other tool
    // tip is shown, and a cell that fits hides any tip still showing.
    bool viewportEvent(QEvent* e) override {
        if (e->type() != QEvent::ToolTip) return QTreeWidget::viewportEvent(e);
        auto* help = static_cast<QHelpEvent*>(e);
        const QModelIndex index = indexAt(help->pos());
        if (index.isValid() && cut(index))
            QToolTip::showText(help->globalPos(), index.data(Qt::DisplayRole).toString(), viewport(), visualRect(index));
        else
            QToolTip::hideText();
        return true;
    }

private:
    // A cell is cut when the delegate's preferred width is more than its visible rectangle. For
    // example, a text needing 180 px in a 120 px column is cut. Without a delegate nothing counts
    // as cut.
    bool cut(const QModelIndex& index) const {
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        option.rect = visualRect(index);
        const QAbstractItemDelegate* delegate = itemDelegateForIndex(index);
        return delegate && delegate->sizeHint(option, index).width() > option.rect.width();
    }
};

}  // namespace

// A flat list: no tree decoration, one selected row, no editing and no columns until
// ColumnHeadersAdd. The last section does not stretch, so a width that is set is the width shown.
QTreeWidget* detail::new_list_tree(QWidget* parent) {
    auto* t = new ListTree(parent);
    t->setRootIsDecorated(false);
    t->setUniformRowHeights(true);
    t->setSelectionMode(QAbstractItemView::SingleSelection);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setColumnCount(0);
    t->setHeaderLabels({});
    t->header()->setStretchLastSection(false);
    return t;
}

QWidget* ListView::create(QWidget* parent) {
    QTreeWidget* t = detail::new_list_tree(parent);
    // The clicked row's 1-based index is taken before fire, so the handler gets the row that was
    // clicked.
    QObject::connect(t, &QTreeWidget::itemClicked, guard(), [this, t](QTreeWidgetItem* item) {
        const int index = t->indexOfTopLevelItem(item) + 1;
        fire([&] {
            if (on_item_click) on_item_click(index);
        });
    });
    // A row made current by the keyboard (the arrows, Home, End, a typed
    // letter) is clicked too, so the program follows the highlighted row;
    // a row the mouse selects runs the click when the button comes up.
    QObject::connect(t, &QTreeWidget::itemSelectionChanged, guard(), [this] {
        // While pressed_ is set, the change is left to the click that follows, so one mouse
        // selection is not reported twice.
        if (pressed_) return;
        const int index = SelectedItem();
        // A selection that was cleared (index 0) reports nothing.
        if (index > 0)
            fire([&] {
                if (on_item_click) on_item_click(index);
            });
    });
    QObject::connect(t, &QTreeWidget::itemDoubleClicked, guard(), [this] { fire(on_dbl_click); });
    QObject::connect(t->header(), &QHeaderView::sectionClicked, guard(), [this](int column) {
        fire([&] {
            if (on_column_click) on_column_click(column + 1);
        });
    });
    return t;
}

// Clears the per-widget state, so a widget made again starts without old keys, a held press or an
// old error.
void ListView::destroyed() {
    pressed_ = false;
    keys_.clear();
    last_error_ = 0;
}

// Columns are only appended. A negative width leaves Qt's default width.
void ListView::ColumnHeadersAdd(const std::string& text, int width) {
    auto* t = w<QTreeWidget>();
    const int n = t->columnCount();
    t->setColumnCount(n + 1);
    QTreeWidgetItem* h = t->headerItem();
    h->setText(n, qs(text));
    if (width >= 0) t->setColumnWidth(n, width);
}

void ListView::ColumnHeadersClear() { w<QTreeWidget>()->setColumnCount(0); }
int ListView::ColumnCount() { return w<QTreeWidget>()->columnCount(); }

int ListView::ColumnWidth(int column) {
    auto* t = w<QTreeWidget>();
    // Columns are 1-based here; one out of range gives 0.
    return column >= 1 && column <= t->columnCount() ? t->columnWidth(column - 1) : 0;
}

void ListView::ColumnWidth(int column, int width) {
    auto* t = w<QTreeWidget>();
    if (column < 1 || column > t->columnCount()) return;
    if (width == -2)  // the header's text decides
        t->resizeColumnToContents(column - 1);
    else
        t->setColumnWidth(column - 1, width);
}

// The icon is set only when an image list is attached and small_icon is within 1..Count(). Signals
// are blocked, so a first row that becomes current fires no click. The key is pushed even when
// empty, which keeps keys_ in step with the rows. The result is the new row's 1-based index.
int ListView::ListItemsAdd(const std::string& key, const std::string& text, int small_icon) {
    auto* t = w<QTreeWidget>();
    auto* item = new QTreeWidgetItem();
    item->setText(0, qs(text));
    if (images_ && small_icon >= 1 && small_icon <= images_->Count())
        item->setIcon(0, QIcon(detail::host_path(images_->files()[static_cast<size_t>(small_icon - 1)])));
    {
        QSignalBlocker block(t);
        t->addTopLevelItem(item);
    }
    keys_.push_back(key);
    return t->topLevelItemCount();
}

// Rows and keys are cleared together so that they stay parallel.
void ListView::ListItemsClear() {
    auto* t = w<QTreeWidget>();
    QSignalBlocker block(t);
    t->clear();
    keys_.clear();
}

void ListView::ListItemsRemove(int index) {
    auto* t = w<QTreeWidget>();
    if (index < 1 || index > t->topLevelItemCount()) return;
    QSignalBlocker block(t);
    // The taken item is owned by the caller, so it is deleted here. The key is erased only if one
    // exists at that position.
    delete t->takeTopLevelItem(index - 1);
    if (static_cast<size_t>(index) <= keys_.size()) keys_.erase(keys_.begin() + (index - 1));
}

int ListView::ListItemsCount() { return w<QTreeWidget>()->topLevelItemCount(); }

std::string ListView::ItemText(int index) { return SubItem(index, 0); }
void ListView::ItemText(int index, const std::string& text) { SubItem(index, 0, text); }

// The row is 1-based but the column is 0-based, as ItemText passes 0. A row out of range gives "".
std::string ListView::SubItem(int index, int column) {
    auto* t = w<QTreeWidget>();
    if (index < 1 || index > t->topLevelItemCount()) return {};
    return ss(t->topLevelItem(index - 1)->text(column));
}

void ListView::SubItem(int index, int column, const std::string& text) {
    auto* t = w<QTreeWidget>();
    if (index < 1 || index > t->topLevelItemCount() || column < 0) return;
    t->topLevelItem(index - 1)->setText(column, qs(text));
}

std::string ListView::ItemKey(int index) {
    widget();
    return index >= 1 && static_cast<size_t>(index) <= keys_.size() ? keys_[static_cast<size_t>(index - 1)]
                                                                   : std::string();
}

// An empty key is never found. With duplicate keys the first wins: for keys {"a","b","a"},
// FindKey("a") gives 1. A miss sets last_error_ to kErrorElementNotFound and returns 0.
int ListView::FindKey(const std::string& key) {
    widget();
    last_error_ = 0;
    for (size_t i = 0; i < keys_.size(); ++i)
        if (!key.empty() && keys_[i] == key) return static_cast<int>(i) + 1;
    last_error_ = kErrorElementNotFound;
    return 0;
}

int ListView::SelectedItem() {
    auto* t = w<QTreeWidget>();
    QTreeWidgetItem* item = t->currentItem();
    // A current row that is not selected counts as no selection (0).
    return item && item->isSelected() ? t->indexOfTopLevelItem(item) + 1 : 0;
}

void ListView::SelectedItem(int index) {
    auto* t = w<QTreeWidget>();
    // The index must be between 0 and the row count, and 0 clears the selection. Selecting the row
    // already selected does nothing, and the click fires once, only for a real row, after the
    // blocked change.
    if (index < 0 || index > t->topLevelItemCount() || index == SelectedItem()) return;
    {
        QSignalBlocker block(t);
        t->clearSelection();
        if (index > 0) {
            t->setCurrentItem(t->topLevelItem(index - 1));
            t->topLevelItem(index - 1)->setSelected(true);
        }
    }
    if (index > 0)
        fire([&] {
            if (on_item_click) on_item_click(index);
        });
}

void ListView::FullRowSelect(bool on) {
    w<QTreeWidget>()->setSelectionBehavior(on ? QAbstractItemView::SelectRows : QAbstractItemView::SelectItems);
}

void ListView::GridLines(bool on) {
    // Grid lines are drawn through the style sheet, so turning them off removes the whole style
    // sheet.
    w<QTreeWidget>()->setStyleSheet(on ? QStringLiteral("QTreeView::item { border: 1px solid #d0d0d0; }")
                                       : QString());
}

// ----------------------------------------------------------- TabStrip

namespace {

// A tab strip whose tabs are drawn in a smaller font where that makes
// them all show whole across the strip.
class FittingTabBar : public QTabBar {
public:
    using QTabBar::QTabBar;

    void refit() {
        // The fit test sums each tab's text width, without '&' mnemonic marks, plus the style's
        // tab spacing, and compares the sum with the bar's width.
        detail::fit_caption(this, [this](const QFont& f) {
            const QFontMetrics fm(f);
            const int space = style()->pixelMetric(QStyle::PM_TabBarTabHSpace, nullptr, this);
            int need = 0;
            for (int i = 0; i < count(); ++i) need += fm.horizontalAdvance(QString(tabText(i)).remove('&')) + space;
            return need <= width();
        });
    }

protected:
    // The fit is checked again whenever the width, the program's font or the set of tabs changes.
    void resizeEvent(QResizeEvent* e) override {
        QTabBar::resizeEvent(e);
        refit();
    }
    void changeEvent(QEvent* e) override {
        QTabBar::changeEvent(e);
        if (detail::program_font_change(this, e)) refit();
    }
    void tabInserted(int index) override {
        QTabBar::tabInserted(index);
        refit();
    }
};

}  // namespace

QWidget* TabStrip::create(QWidget* parent) {
    auto* t = new FittingTabBar(parent);
    // Tabs keep their natural size, which is what refit measures against.
    t->setExpanding(false);
    // After the choice: the handler reads the tab the user chose (a click is
    // reported before the bar changes its current tab).
    QObject::connect(t, &QTabBar::currentChanged, guard(), [this](int) { fire(on_click); });
    return t;
}

void TabStrip::TabsAdd(const std::string& caption) {
    auto* t = w<QTabBar>();
    // Blocked so that the first tab added, which becomes current, does not fire on_click.
    QSignalBlocker block(t);
    t->addTab(qs(caption));
}

void TabStrip::TabsClear() {
    auto* t = w<QTabBar>();
    QSignalBlocker block(t);
    while (t->count() > 0) t->removeTab(0);
}

int TabStrip::TabsCount() { return w<QTabBar>()->count(); }

std::string TabStrip::TabCaption(int index) {
    auto* t = w<QTabBar>();
    return index >= 1 && index <= t->count() ? ss(t->tabText(index - 1)) : std::string();
}

void TabStrip::TabCaption(int index, const std::string& caption) {
    auto* t = w<FittingTabBar>();
    if (index >= 1 && index <= t->count()) t->setTabText(index - 1, qs(caption));
    // The bar is refitted even when the index was out of range and nothing changed.
    t->refit();
}

// With no tabs, currentIndex is -1, so this gives 0.
int TabStrip::SelectedItem() { return w<QTabBar>()->currentIndex() + 1; }

void TabStrip::SelectedItem(int index) {
    auto* t = w<QTabBar>();
    // An index out of range or already selected is ignored. Otherwise on_click fires once, after
    // the change, with its signal blocked.
    if (index < 1 || index > t->count() || index == SelectedItem()) return;
    {
        QSignalBlocker block(t);
        t->setCurrentIndex(index - 1);
    }
    fire(on_click);
}

// ---------------------------------------------------------- StatusBar

QWidget* StatusBar::create(QWidget* parent) {
    auto* s = new QStatusBar(parent);
    s->setSizeGripEnabled(false);
    return s;
}

void StatusBar::PanelsAdd(const std::string& text, int width) {
    auto* s = w<QStatusBar>();
    // Each panel is named panelN from the count before it is added. Fixed-width panels do not
    // stretch, and the others share the space left over.
    auto* l = new QLabel(qs(text), s);
    l->setObjectName(QStringLiteral("panel%1").arg(PanelsCount() + 1));
    l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    if (width > 0) l->setFixedWidth(width);
    s->addWidget(l, width > 0 ? 0 : 1);
}

int StatusBar::PanelsCount() {
    // Only labels named panel followed by digits count, so other labels in the bar are left out.
    static const QRegularExpression panel(QStringLiteral("^panel\\d+$"));
    return static_cast<int>(w<QStatusBar>()->findChildren<QLabel*>(panel).size());
}

std::string StatusBar::PanelText(int index) {
    // A panel is found by name, so an index with no panel gives "" and the setter does nothing.
    auto* l = w<QStatusBar>()->findChild<QLabel*>(QStringLiteral("panel%1").arg(index));
    return l ? ss(l->text()) : std::string();
}

void StatusBar::PanelText(int index, const std::string& text) {
    if (auto* l = w<QStatusBar>()->findChild<QLabel*>(QStringLiteral("panel%1").arg(index))) l->setText(qs(text));
}

// A message shown this way temporarily hides the panels until it is cleared.
void StatusBar::SimpleText(const std::string& text) { w<QStatusBar>()->showMessage(qs(text)); }
std::string StatusBar::SimpleText() { return ss(w<QStatusBar>()->currentMessage()); }

// ---------------------------------------------------------- ScrollBar

ScrollBar::ScrollBar(Form* form, std::string name, Control* container, bool vertical)
    : Control(form, std::move(name), container), vertical_(vertical) {}

QWidget* ScrollBar::create(QWidget* parent) {
    auto* s = new QScrollBar(vertical_ ? Qt::Vertical : Qt::Horizontal, parent);
    // Starts on a 0..32767 range.
    s->setRange(0, 32767);
    // on_change fires for every change of value, dragging included. on_scroll fires only while the
    // thumb is dragged.
    QObject::connect(s, &QScrollBar::valueChanged, guard(), [this] { fire(on_change); });
    QObject::connect(s, &QScrollBar::sliderMoved, guard(), [this] { fire(on_scroll); });
    return s;
}

int ScrollBar::Min() { return w<QScrollBar>()->minimum(); }
void ScrollBar::Min(int v) { w<QScrollBar>()->setMinimum(v); }
int ScrollBar::Max() { return w<QScrollBar>()->maximum(); }
void ScrollBar::Max(int v) { w<QScrollBar>()->setMaximum(v); }
int ScrollBar::Value() { return w<QScrollBar>()->value(); }

void ScrollBar::Value(int v) {
    auto* s = w<QScrollBar>();
    // A value out of range or unchanged is ignored rather than clamped, and nothing fires.
    if (v < s->minimum() || v > s->maximum() || v == s->value()) return;
    {
        QSignalBlocker block(s);
        s->setValue(v);
    }
    fire(on_change);
}

void ScrollBar::SmallChange(int v) { w<QScrollBar>()->setSingleStep(v); }
void ScrollBar::LargeChange(int v) { w<QScrollBar>()->setPageStep(v); }

}  // namespace platform::ui
