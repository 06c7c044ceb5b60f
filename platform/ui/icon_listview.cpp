/*
 * Implements a list control on a QTreeWidget whose top-level items are the list entries, with key,
 * tag and both icon numbers kept as item data and a map from the uppercased key to its item for
 * lookup. Icons come from a SymbolImageList: each number picks a symbol that is drawn with
 * QPainter and cached by symbol and size. At each create the control gets two new handles, one for
 * the list and one for its header, registered so that sent messages can change the extended style,
 * column widths and header buttons. The view mode picks the large or small icon list, and
 * apply_view reapplies header visibility, icon size and every item's icon.
 */
#include "platform/ui/icon_listview.h"

#include <QFrame>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QTreeWidget>

#include <algorithm>
#include <cctype>
#include <map>

#include "platform/ui/internal.h"
#include "platform/ui/window_registry.h"

namespace platform::ui {

using detail::qs;
using detail::ss;

namespace {

// Roles past Qt::UserRole keep the key, tag and the large and small icon numbers on column 0 of
// each item, apart from its displayed text.
constexpr int kKeyRole = Qt::UserRole + 1;
constexpr int kTagRole = Qt::UserRole + 2;
constexpr int kIconRole = Qt::UserRole + 3;
constexpr int kSmallIconRole = Qt::UserRole + 4;

// Keys match case-insensitively, so "Printer" and "PRINTER" are the same key; the cast to unsigned
// char keeps toupper defined for bytes above 127.
std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Draws one of the layer's symbols at a size.
QPixmap draw_symbol(const std::string& symbol, int size) {
    // Symbols are drawn on a 32-unit grid scaled to the size: at 16, s is 0.5 and the document
    // rectangle 7,3,18,26 lands at 3.5,1.5,9,13 pixels.
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = size / 32.0;
    p.scale(s, s);
    auto has = [&](const char* part) { return symbol.find(part) != std::string::npos; };
    if (symbol == "document") {
        p.setPen(QPen(QColor(90, 90, 90), 1.5));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(7, 3, 18, 26));
        for (int y = 9; y <= 23; y += 4) p.drawLine(QPointF(10, y), QPointF(22, y));
        return pm;
    }
    // A printer: paper on top, the body, the output tray.
    p.setPen(QPen(QColor(60, 60, 60), 1.2));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(9, 3, 14, 10));
    p.setBrush(QColor(200, 200, 205));
    p.drawRoundedRect(QRectF(3, 11, 26, 12), 2, 2);
    p.setBrush(QColor(150, 150, 155));
    p.drawRect(QRectF(7, 22, 18, 5));
    if (has("printer-net")) {
        p.setPen(QPen(QColor(30, 90, 170), 2));
        p.drawLine(QPointF(16, 27), QPointF(16, 31));
        p.drawLine(QPointF(8, 31), QPointF(24, 31));
    }
    if (has("printer-file")) {
        p.setPen(QPen(QColor(150, 110, 20), 1));
        p.setBrush(QColor(240, 200, 90));
        p.drawRect(QRectF(18, 16, 12, 9));
    }
    if (has("add-printer")) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(40, 150, 60));
        p.drawRect(QRectF(19, 1, 4, 12));
        p.drawRect(QRectF(15, 5, 12, 4));
    }
    if (has("+default")) {
        p.setPen(QPen(Qt::white, 1));
        p.setBrush(QColor(30, 130, 40));
        p.drawEllipse(QRectF(0, 0, 11, 11));
        p.setPen(QPen(Qt::white, 2));
        p.drawLine(QPointF(2.5, 5.5), QPointF(4.5, 8));
        p.drawLine(QPointF(4.5, 8), QPointF(8.5, 3));
    }
    if (has("+shared")) {
        p.setPen(QPen(QColor(20, 60, 140), 1));
        p.setBrush(QColor(70, 130, 220));
        QPolygonF hand;
        hand << QPointF(0, 31) << QPointF(0, 24) << QPointF(6, 21) << QPointF(12, 24) << QPointF(12, 31);
        p.drawPolygon(hand);
    }
    return pm;
}

// Icon numbers are 1-based; a null list or a number of 0 or past Count gives an empty QIcon, which
// clears the item's icon.
QIcon icon_of(const SymbolImageList* list, int number) {
    if (!list || number < 1 || number > list->Count()) return {};
    // Shared by every list for the life of the process and keyed by symbol text and size, so the
    // same symbol at 16 and at 32 is drawn once each.
    static std::map<std::pair<std::string, int>, QIcon> cache;
    auto key = std::make_pair(list->Symbol(number), list->ImageSize());
    auto it = cache.find(key);
    if (it == cache.end()) it = cache.emplace(key, QIcon(draw_symbol(key.first, key.second))).first;
    return it->second;
}

}  // namespace

// ------------------------------------------------------------ SymbolImageList

void SymbolImageList::AddSymbol(const std::string& key, const std::string& symbol) {
    // Keys and symbols are parallel vectors and a key is added even if it is already there.
    keys_.push_back(key);
    symbols_.push_back(symbol);
}

// ------------------------------------------------------------ ListItem

std::string ListItem::Key() const { return item_ ? ss(item_->data(0, kKeyRole).toString()) : ""; }
std::string ListItem::Text() const { return item_ ? ss(item_->text(0)) : ""; }
void ListItem::Text(const std::string& text) {
    if (item_) item_->setText(0, qs(text));
}
std::string ListItem::Tag() const { return item_ ? ss(item_->data(0, kTagRole).toString()) : ""; }
void ListItem::Tag(const std::string& tag) {
    if (item_) item_->setData(0, kTagRole, qs(tag));
}
int ListItem::Icon() const { return item_ ? item_->data(0, kIconRole).toInt() : 0; }
int ListItem::SmallIcon() const { return item_ ? item_->data(0, kSmallIconRole).toInt() : 0; }
// SubItem k is the tree column k directly; column 0 is the item's Text, hence k starts at 1.
std::string ListItem::SubItem(int k) const { return item_ && k >= 1 ? ss(item_->text(k)) : ""; }
void ListItem::SubItem(int k, const std::string& text) {
    if (item_ && k >= 1) item_->setText(k, qs(text));
}
// 1-based position, or 0 for an item that is in no tree.
int ListItem::Index() const {
    if (!item_ || !item_->treeWidget()) return 0;
    return item_->treeWidget()->indexOfTopLevelItem(item_) + 1;
}
bool ListItem::Selected() const { return item_ && item_->isSelected(); }
void ListItem::Selected(bool selected) {
    if (!item_) return;
    // Making it the current item first lets SelectedItem, which prefers the current item, return
    // this one.
    if (selected && item_->treeWidget()) item_->treeWidget()->setCurrentItem(item_);
    item_->setSelected(selected);
}

// ------------------------------------------------------------ IconListView

QWidget* IconListView::create(QWidget* parent) {
    // At each create the handles are new, the view returns to icon mode and the extended style and
    // key map are emptied, so a reload starts from the design values.
    QTreeWidget* t = detail::new_list_tree(parent);
    t->header()->setSectionsClickable(false);
    t->header()->setSectionsMovable(false);
    hwnd_ = detail::new_handle();
    header_hwnd_ = detail::new_handle();
    detail::WindowClass list_class;
    list_class.handle = [this](uint32_t m, uintptr_t w, intptr_t l) { return message(m, w, l); };
    detail::register_window(hwnd_, std::move(list_class));
    detail::WindowClass header_class;
    header_class.style = 0;
    // The header's style starts at 0; setting a style with HDS_BUTTONS makes the column headers
    // clickable, and clearing it makes them unclickable again.
    header_class.style_changed = [t](intptr_t style) { t->header()->setSectionsClickable((style & HDS_BUTTONS) != 0); };
    detail::register_window(header_hwnd_, std::move(header_class));
    view_ = lvwIcon;
    ex_style_ = 0;
    keys_.clear();
    return t;
}

// Unregisters and zeroes both handles so that they stop routing messages to this control once its
// widget is gone.
void IconListView::destroyed() {
    if (hwnd_) detail::unregister_window(hwnd_);
    if (header_hwnd_) detail::unregister_window(header_hwnd_);
    hwnd_ = header_hwnd_ = 0;
    keys_.clear();
}

QTreeWidget* IconListView::tree() { return w<QTreeWidget>(); }

// tree() runs first, as a control use loads the form; create sets hwnd_.
uint32_t IconListView::hWnd() {
    tree();
    return hwnd_;
}

uint32_t IconListView::HeaderHwnd() {
    tree();
    return header_hwnd_;
}

// A non-empty key already present in any case gives ERROR_LIST_KEY_NOT_UNIQUE and an empty
// ListItem, with nothing added. Empty keys never enter the map, so any number of items may have
// none.
ListItem IconListView::Add(int index, const std::string& key, const std::string& text, int icon, int small_icon,
                       int32_t* error) {
    QTreeWidget* t = tree();
    if (error) *error = 0;
    if (!key.empty() && keys_.count(upper(key))) {
        if (error) *error = ERROR_LIST_KEY_NOT_UNIQUE;
        return {};
    }
    auto* i = new QTreeWidgetItem();
    i->setText(0, qs(text));
    i->setData(0, kKeyRole, qs(key));
    i->setData(0, kIconRole, icon);
    i->setData(0, kSmallIconRole, small_icon);
    const int n = t->topLevelItemCount();
    // With 3 items, index 2 inserts at tree position 1 and the item gets Index 2; index 0 or 4
    // appends.
    if (index < 1 || index > n)
        t->addTopLevelItem(i);
    else
        t->insertTopLevelItem(index - 1, i);
    // The icon shown depends on the current view, so it is set only after the item data holds both
    // numbers.
    apply_icon(i);
    if (!key.empty()) keys_[upper(key)] = i;
    return ListItem(this, i);
}

int IconListView::Count() { return tree()->topLevelItemCount(); }

ListItem IconListView::Item(int index) {
    // Index 0 becomes -1, which topLevelItem treats as out of range, so 0 and indexes past the end
    // give an empty ListItem.
    QTreeWidgetItem* i = tree()->topLevelItem(index - 1);
    return i ? ListItem(this, i) : ListItem();
}

ListItem IconListView::Find(const std::string& key, int32_t* error) {
    tree();
    // The error is written only when a pointer is given, 0 on success.
    auto it = keys_.find(upper(key));
    if (it == keys_.end()) {
        if (error) *error = kErrorElementNotFound;
        return {};
    }
    if (error) *error = 0;
    return ListItem(this, it->second);
}

// Erases the key only when its entry points to this very item.
void IconListView::forget(QTreeWidgetItem* i) {
    std::string key = upper(ss(i->data(0, kKeyRole).toString()));
    auto it = keys_.find(key);
    if (it != keys_.end() && it->second == i) keys_.erase(it);
}

void IconListView::Remove(int index) {
    QTreeWidgetItem* i = tree()->takeTopLevelItem(index - 1);
    if (!i) return;
    forget(i);
    delete i;
}

void IconListView::Clear() {
    tree()->clear();
    keys_.clear();
}

// The current item wins; failing that, the first selected item; failing both, an empty ListItem.
ListItem IconListView::SelectedItem() {
    QTreeWidget* t = tree();
    QTreeWidgetItem* i = t->currentItem();
    if (!i) {
        auto sel = t->selectedItems();
        if (!sel.isEmpty()) i = sel.first();
    }
    return i ? ListItem(this, i) : ListItem();
}

ListItem IconListView::HitTest(float x, float y) {
    QTreeWidgetItem* i = tree()->itemAt(static_cast<int>(x), static_cast<int>(y));
    return i ? ListItem(this, i) : ListItem();
}

void IconListView::Refresh() { tree()->viewport()->update(); }

// The first header added becomes column 0, the item text column; later ones hold SubItem 1, 2 and
// so on and are hidden outside report view.
void IconListView::ColumnHeadersAdd(const std::string& text) {
    QTreeWidget* t = tree();
    QTreeWidgetItem* h = t->headerItem();
    int n = t->columnCount();
    t->setColumnCount(n + 1);
    h->setText(n, qs(text));
    apply_view();
}

void IconListView::ColumnHeadersClear() {
    QTreeWidget* t = tree();
    t->setColumnCount(0);
}

int IconListView::ColumnHeadersCount() { return tree()->columnCount(); }

// 1-based column; anything out of range gives "".
std::string IconListView::ColumnHeader(int k) {
    QTreeWidget* t = tree();
    return k >= 1 && k <= t->columnCount() ? ss(t->headerItem()->text(k - 1)) : "";
}

// k is 1-based here, while LVM_SETCOLUMNWIDTH takes a 0-based column.
int IconListView::ColumnWidth(int k) { return tree()->columnWidth(k - 1); }

int IconListView::View() {
    tree();
    return view_;
}

void IconListView::View(int mode) {
    tree();
    // Modes outside lvwIcon..lvwReport are ignored and the view stays as it was.
    if (mode < lvwIcon || mode > lvwReport) return;
    view_ = mode;
    apply_view();
}

void IconListView::apply_view() {
    QTreeWidget* t = tree();
    const bool report = view_ == lvwReport;
    // Column 0 always shows; the header and the other columns show only in report view.
    t->setHeaderHidden(!report);
    for (int c = 1; c < t->columnCount(); ++c) t->setColumnHidden(c, !report);
    // Icon view with a large list uses its size; other views use the small list's size, or 16
    // without one.
    const int size = view_ == lvwIcon && large_ ? large_->ImageSize() : (small_ ? small_->ImageSize() : 16);
    t->setIconSize(QSize(size, size));
    for (int k = 0; k < t->topLevelItemCount(); ++k) apply_icon(t->topLevelItem(k));
}

void IconListView::apply_icon(QTreeWidgetItem* i) {
    // Icon view shows the Icon number from large_; every other view shows SmallIcon from small_.
    const bool large = view_ == lvwIcon;
    const SymbolImageList* list = large ? large_ : small_;
    i->setIcon(0, icon_of(list, i->data(0, large ? kIconRole : kSmallIconRole).toInt()));
}

bool IconListView::FullRowSelect() {
    tree();
    return (ex_style_ & LVS_EX_FULLROWSELECT) != 0;
}

bool IconListView::HeaderButtons() { return tree()->header()->sectionsClickable(); }

intptr_t IconListView::message(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    QTreeWidget* t = tree();
    switch (msg) {
        case LVM_GETHEADER: return header_hwnd_;
        case LVM_GETEXTENDEDLISTVIEWSTYLE: return ex_style_;
        case LVM_SETEXTENDEDLISTVIEWSTYLE: {
            intptr_t old = ex_style_;
            // A wParam of 0 makes the mask all bits, so lParam replaces the style whole; otherwise
            // only the masked bits change. The previous style is returned.
            const intptr_t mask = wParam ? static_cast<intptr_t>(wParam) : ~intptr_t{0};
            ex_style_ = (ex_style_ & ~mask) | (lParam & mask);
            // Full-row select shows focus across every column and selects whole rows instead of
            // single cells.
            t->setAllColumnsShowFocus((ex_style_ & LVS_EX_FULLROWSELECT) != 0);
            t->setSelectionBehavior((ex_style_ & LVS_EX_FULLROWSELECT) ? QAbstractItemView::SelectRows
                                                                       : QAbstractItemView::SelectItems);
            return old;
        }
        case LVM_SETCOLUMNWIDTH: {
            const int col = static_cast<int>(wParam);
            // wParam is a 0-based column; an out-of-range column changes nothing and returns 0.
            if (col < 0 || col >= t->columnCount()) return 0;
            const int width = static_cast<int>(lParam);
            if (width >= 0) {
                t->setColumnWidth(col, width);
            } else {
                // Any negative width autosizes to the content plus 8. With content 40 and header
                // 70, USEHEADER picks max(48, 78) = 78; any other negative value gives 48.
                int w = static_cast<QAbstractItemView*>(t)->sizeHintForColumn(col) + 8;
                if (width == LVSCW_AUTOSIZE_USEHEADER) w = std::max(w, t->header()->sectionSizeHint(col) + 8);
                t->setColumnWidth(col, w);
            }
            return 1;
        }
        // Messages this list does not handle answer 0.
        default: return 0;
    }
}

}  // namespace platform::ui
