// The list controls: what a list box and a combo box share (their items
// and item data), the list box, and the combo box.
#include <QAbstractItemView>
#include <QComboBox>
#include <QFontMetrics>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalBlocker>

#include <algorithm>

#include "platform/ui/controls.h"
#include "platform/ui/internal.h"

namespace platform::ui {

using detail::qs;
using detail::ss;
using detail::tip_when_cut;

// -------------------------------------------------------- ListControl

void ListControl::AddItem(const std::string& item, int index) {
    // widget() makes the control's widget first (loading the form), so item_count() and
    // insert_item() have a widget to work on.
    widget();
    int n = item_count();
    // An index outside 0..n adds the item at the end: with 3 items, an index of -1 or 7 becomes 3.
    if (index < 0 || index > n) index = n;
    insert_item(index, item);
    // data_ runs parallel to the items, and each new item gets data 0. The min() keeps the insert
    // inside data_ even when data_ is shorter than the list.
    data_.insert(data_.begin() + std::min<size_t>(static_cast<size_t>(index), data_.size()), 0);
}

void ListControl::RemoveItem(int index) {
    widget();
    // An index outside the list is ignored.
    if (index < 0 || index >= item_count()) return;
    remove_item(index);
    if (static_cast<size_t>(index) < data_.size()) data_.erase(data_.begin() + index);
}

void ListControl::Clear() {
    widget();
    clear_items();
    data_.clear();
}

int ListControl::ListCount() {
    widget();
    return item_count();
}

std::string ListControl::List(int index) {
    widget();
    // Out of range gives "" instead of failing.
    return index >= 0 && index < item_count() ? item_text(index) : std::string();
}

void ListControl::List(int index, const std::string& text) {
    widget();
    if (index >= 0 && index < item_count()) set_item_text(index, text);
}

int32_t ListControl::ItemData(int index) {
    widget();
    // Item data is read from data_, not from the widget; an index outside data_ gives 0.
    return index >= 0 && static_cast<size_t>(index) < data_.size() ? data_[static_cast<size_t>(index)] : 0;
}

void ListControl::ItemData(int index, int32_t data) {
    widget();
    if (index >= 0 && static_cast<size_t>(index) < data_.size()) data_[static_cast<size_t>(index)] = data;
}

// ------------------------------------------------------------ ListBox

QWidget* ListBox::create(QWidget* parent) {
    auto* l = new QListWidget(parent);
    l->setSelectionMode(QAbstractItemView::SingleSelection);
    // Click follows a new selected entry (the keys, a right click); a left
    // click runs it once the button is released over the list, whether or
    // not the line was selected before. Focus coming to the list makes its
    // first entry current without selecting it: no Click.
    QObject::connect(l, &QListWidget::itemSelectionChanged, guard(), [this] {
        // pressed_ is set from a mouse press until the button is released, so a click's selection
        // change does not fire here; mouse_clicked fires it once instead. ListIndex() >= 0 skips a
        // change that leaves no row selected.
        if (!pressed_ && ListIndex() >= 0) fire(on_click);
    });
    QObject::connect(l, &QListWidget::itemDoubleClicked, guard(), [this] { fire(on_dbl_click); });
    return l;
}

void ListBox::destroyed() {
    // A press whose release never arrived would otherwise keep pressed_ set and suppress the next
    // key-driven Click.
    pressed_ = false;
    ListControl::destroyed();
}

void ListBox::mouse_pressed() { pressed_ = true; }

void ListBox::mouse_clicked() {
    // Only a release that follows a press in this list fires. pressed_ is cleared so that later
    // selections made with the keys fire again.
    if (!pressed_) return;
    pressed_ = false;
    if (ListIndex() >= 0) fire(on_click);
}

int ListBox::ListIndex() {
    auto* l = w<QListWidget>();
    // A current row that is not selected, which is what focus alone gives, counts as nothing: -1.
    return l->currentItem() && l->currentItem()->isSelected() ? l->currentRow() : -1;
}

void ListBox::ListIndex(int index) {
    auto* l = w<QListWidget>();
    // -1 is allowed and clears the choice. Setting the index the list already has does nothing and
    // fires no Click.
    if (index < -1 || index >= l->count() || index == ListIndex()) return;
    {
        // Signals are blocked so that itemSelectionChanged does not fire Click as well; Click
        // fires once, below.
        QSignalBlocker block(l);
        if (index < 0) {
            l->clearSelection();
            // The current row is cleared too, so ListIndex() finds no current item and returns -1.
            l->setCurrentRow(-1);
        } else {
            l->setCurrentRow(index);
            l->item(index)->setSelected(true);
        }
    }
    fire(on_click);
}

std::string ListBox::Text() {
    int i = ListIndex();
    return i >= 0 ? item_text(i) : std::string();
}

void ListBox::insert_item(int index, const std::string& text) {
    auto* l = w<QListWidget>();
    // Blocking keeps a selection change caused by inserting, removing or clearing from firing
    // Click.
    QSignalBlocker block(l);
    l->insertItem(index, qs(text));
}

void ListBox::remove_item(int index) {
    auto* l = w<QListWidget>();
    QSignalBlocker block(l);
    // takeItem() gives the item to the caller, so it is deleted here.
    delete l->takeItem(index);
}

void ListBox::set_item_text(int index, const std::string& text) { w<QListWidget>()->item(index)->setText(qs(text)); }
int ListBox::item_count() { return w<QListWidget>()->count(); }
std::string ListBox::item_text(int index) { return ss(w<QListWidget>()->item(index)->text()); }

void ListBox::clear_items() {
    auto* l = w<QListWidget>();
    QSignalBlocker block(l);
    l->clear();
}

// ----------------------------------------------------------- ComboBox

ComboBox::ComboBox(Form* form, std::string name, Control* container, int style)
    : Control(form, std::move(name), container), style_(style == vbComboDropdownList ? style : vbComboDropdown) {}

namespace {

// Whether a text fits the edit field of a combo box (the box less its
// arrow button and margins).
bool fits_combo(QComboBox* c, const QString& text) {
    // 28 pixels are kept for the arrow and the margins: in a box 120 pixels wide, a text fits up
    // to 92 pixels.
    return QFontMetrics(c->font()).horizontalAdvance(text) <= c->width() - 28;
}

// A text put in by code or chosen from the list that is wider than the box
// shows its start (it would show its end); the whole text is then the tool
// tip. A text that fits keeps the caret at its end.
void show_start(QComboBox* c) {
    QLineEdit* e = c->lineEdit();
    if (e && !fits_combo(c, e->text())) e->setCursorPosition(0);
}

}  // namespace

QWidget* ComboBox::create(QWidget* parent) {
    auto* c = new QComboBox(parent);
    // Only vbComboDropdown is editable; the constructor turns every style other than
    // vbComboDropdownList into vbComboDropdown.
    c->setEditable(style_ == vbComboDropdown);
    // Pressing Enter on typed text does not add it to the list.
    c->setInsertPolicy(QComboBox::NoInsert);
    c->setCurrentIndex(-1);
    // activated comes only from the user choosing a row, not from setCurrentIndex in code; index_
    // follows the chosen row.
    QObject::connect(c, &QComboBox::activated, guard(), [this, c](int i) {
        show_start(c);
        index_ = i;
        fire(on_click);
    });
    if (QLineEdit* e = c->lineEdit()) {
        // Typing detaches the text from any row, even one it matches, so ListIndex becomes -1 and
        // Change fires.
        QObject::connect(e, &QLineEdit::textEdited, guard(), [this] {
            index_ = -1;
            fire(on_change);
        });
        // textChanged also fires for text set by code, so the tool tip follows every change of the
        // text.
        QObject::connect(e, &QLineEdit::textChanged, e,
                         [c](const QString& text) { tip_when_cut(c, !fits_combo(c, text), text); });
    }
    return c;
}

void ComboBox::destroyed() {
    // The items go with the widget, so the tracked index and the item data are reset to match an
    // empty box.
    index_ = -1;
    data_.clear();
}

// Shows `index` in the widget without any signal (-1: nothing selected;
// an editable box keeps its text).
void ComboBox::select(int index) {
    auto* c = w<QComboBox>();
    QSignalBlocker block(c);
    // setCurrentIndex(-1) would also empty an editable box's text, so the text is saved and put
    // back.
    QString text = c->currentText();
    c->setCurrentIndex(index);
    if (index < 0 && c->isEditable()) c->setEditText(text);
    show_start(c);
}

void ComboBox::AddItem(const std::string& item, int index) {
    auto* c = w<QComboBox>();
    int n = c->count();
    if (index < 0 || index > n) index = n;
    {
        QSignalBlocker block(c);
        // Inserting can change the current row and the edit text; the typed text is put back, and
        // select(index_) below restores the tracked row.
        QString text = c->currentText();
        c->insertItem(index, qs(item));
        if (c->isEditable()) c->setEditText(text);
    }
    data_.insert(data_.begin() + std::min<size_t>(static_cast<size_t>(index), data_.size()), 0);
    // Moves the tracked row with its item: with index_ 2, inserting at 1 makes it 3, while
    // inserting at 3 leaves it 2.
    if (index_ >= index) ++index_;
    select(index_);
}

void ComboBox::RemoveItem(int index) {
    auto* c = w<QComboBox>();
    if (index < 0 || index >= c->count()) return;
    {
        QSignalBlocker block(c);
        c->removeItem(index);
    }
    if (static_cast<size_t>(index) < data_.size()) data_.erase(data_.begin() + index);
    // Removing the chosen row leaves nothing chosen; removing an earlier row moves index_ down by
    // one.
    if (index_ == index)
        index_ = -1;
    else if (index_ > index)
        --index_;
    select(index_);
}

void ComboBox::Clear() {
    auto* c = w<QComboBox>();
    {
        QSignalBlocker block(c);
        c->clear();
        // The typed text of an editable box is cleared as well.
        if (c->isEditable()) c->setEditText(QString());
    }
    data_.clear();
    index_ = -1;
}

int ComboBox::ListCount() { return w<QComboBox>()->count(); }

std::string ComboBox::List(int index) {
    auto* c = w<QComboBox>();
    return index >= 0 && index < c->count() ? ss(c->itemText(index)) : std::string();
}

int32_t ComboBox::ItemData(int index) {
    widget();
    return index >= 0 && static_cast<size_t>(index) < data_.size() ? data_[static_cast<size_t>(index)] : 0;
}

void ComboBox::ItemData(int index, int32_t data) {
    widget();
    if (index >= 0 && static_cast<size_t>(index) < data_.size()) data_[static_cast<size_t>(index)] = data;
}

int ComboBox::ListIndex() {
    widget();
    // Returns the tracked row, not Qt's current index: text typed by the user makes it -1 even
    // when the text matches a row.
    return index_;
}

void ComboBox::ListIndex(int index) {
    auto* c = w<QComboBox>();
    // The same rules as ListBox: -1 allowed, out-of-range and unchanged indexes ignored.
    if (index < -1 || index >= c->count() || index == index_) return;
    index_ = index;
    select(index);
    // select(-1) keeps the text; setting ListIndex to -1 clears it explicitly.
    if (index < 0 && c->isEditable()) {
        QSignalBlocker block(c);
        c->setEditText(QString());
    }
    fire(on_click);
}

std::string ComboBox::Text() {
    auto* c = w<QComboBox>();
    // An editable box returns whatever is typed, even text that is in no row; a drop-down list
    // returns the chosen row's text, or "".
    if (c->isEditable()) return ss(c->currentText());
    return index_ >= 0 ? ss(c->itemText(index_)) : std::string();
}

void ComboBox::Text(const std::string& text) {
    auto* c = w<QComboBox>();
    QString v = qs(text);
    int match = c->findText(v, Qt::MatchExactly);
    if (!c->isEditable()) {
        // In a drop-down list a text that matches no row is ignored; a match goes through
        // ListIndex and so fires Click.
        if (match >= 0) ListIndex(match);
        return;
    }
    // Setting the text the box already shows fires no Change.
    if (v == c->currentText()) return;
    // The tracked row follows the match: Text("abc") with "abc" in row 2 sets index_ to 2, and a
    // text in no row sets it to -1.
    index_ = match;
    {
        QSignalBlocker block(c);
        c->setCurrentIndex(match);
        c->setEditText(v);
        show_start(c);
    }
    // Setting the text of an editable box fires Change, not Click, even when the text matches a
    // row.
    fire(on_change);
}

}  // namespace platform::ui
