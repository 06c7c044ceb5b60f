/*
 * Turns a declared tree of menu items into a QMenuBar when the bar's widget is made, and keeps
 * each item's state in fields so that it can be set before the bar exists and survives reloads.
 * Each item adds itself to its parent's list when it is constructed. build() walks that tree: an
 * item with children becomes a QMenu, "-" becomes a separator, and any other item becomes a
 * QAction that is also added to the window. apply() pushes the caption, check, enabled and visible
 * state onto the action and then onto its children. drop() forgets the Qt objects once the window
 * is gone. Handlers run through guarded(), and Choose() and PopupMenu() drive the menus from code.
 */
#include "platform/ui/menus.h"

#include <QAction>
#include <QCursor>
#include <QFont>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>

#include <exception>

#include "platform/ui/internal.h"

namespace platform::ui {

using detail::qs;
using detail::ss;

namespace {

// The menu's "&" captions as Qt shows them; a tab before the shortcut text
// (as in "E&xit\tAlt-F4") is kept.
QString menu_text(const std::string& caption) { return qs(caption); }

// Runs a handler so that an exception thrown by it is written to standard error and goes no
// further, and the Qt signal that called it returns normally.
template <class F>
void guarded(const std::string& what, F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        detail::note(what + " failed: " + e.what());
    } catch (...) {
        detail::note(what + " failed");
    }
}

}  // namespace

// ------------------------------------------------------------ MenuBar

QWidget* MenuBar::create(QWidget* parent) {
    bar_ = new QMenuBar(parent);
    // The bar stays inside the window at its top-left corner. It takes the window's width, or its
    // own hinted width while the window still has width 0.
    bar_->setNativeMenuBar(false);
    for (MenuItem* m : items_) m->build(parent, bar_, nullptr);
    bar_->adjustSize();
    bar_->move(0, 0);
    bar_->resize(parent->width() > 0 ? parent->width() : bar_->sizeHint().width(), bar_->sizeHint().height());
    return bar_;
}

void MenuBar::destroyed() {
    for (MenuItem* m : items_) m->drop();
    bar_ = nullptr;
}

int MenuBar::BarHeight() {
    widget();
    return bar_ ? bar_->sizeHint().height() : 0;
}

// ------------------------------------------------------------ MenuItem

MenuItem::MenuItem(MenuBar* bar, std::string name, int index, std::string caption, std::string shortcut)
    : bar_(bar), name_(std::move(name)), index_(index), caption_(std::move(caption)), shortcut_(std::move(shortcut)) {
    // Items join their parent's list in the order they are constructed, and build() adds them to
    // the menus in that order.
    bar_->items_.push_back(this);
}

MenuItem::MenuItem(MenuItem* parent, std::string name, int index, std::string caption, std::string shortcut)
    : bar_(parent->bar_), parent_(parent), name_(std::move(name)), index_(index), caption_(std::move(caption)),
      shortcut_(std::move(shortcut)) {
    parent_->items_.push_back(this);
}

void MenuItem::build(QWidget* owner_window, QMenuBar* bar, QMenu* parent_menu) {
    if (!items_.empty()) {
        // A nested menu is parented to its parent menu; a menu in the bar is parented to the
        // window.
        menu_ = new QMenu(menu_text(caption_), parent_menu ? static_cast<QWidget*>(parent_menu) : owner_window);
        // The object name carries the index when there is one: name "mnuFile" with index 2 gives
        // "mnuFile(2)", and index -1 gives plain "mnuFile".
        menu_->setObjectName(qs(name_ + (index_ >= 0 ? "(" + std::to_string(index_) + ")" : "")));
        QObject::connect(menu_, &QMenu::aboutToShow, menu_, [this] { opened(); });
        action_ = menu_->menuAction();
        if (bar)
            bar->addMenu(menu_);
        else
            parent_menu->addMenu(menu_);
        for (MenuItem* m : items_) m->build(owner_window, nullptr, menu_);
    } else if (caption_ == "-") {
        action_ = parent_menu->addSeparator();
    } else {
        action_ = new QAction(menu_text(caption_), parent_menu);
        parent_menu->addAction(action_);
        // The shortcut works anywhere in the window, also with the menu shut.
        owner_window->addAction(action_);
        action_->setShortcutContext(Qt::WindowShortcut);
        QObject::connect(action_, &QAction::triggered, action_, [this] { chosen(); });
    }
    action_->setObjectName(qs(name_ + (index_ >= 0 ? "(" + std::to_string(index_) + ")" : "")));
    apply();
}

void MenuItem::drop() {
    // The QMenus and QActions went with the window, so the pointers are cleared down the whole
    // tree.
    for (MenuItem* m : items_) m->drop();
    action_ = nullptr;
    menu_ = nullptr;
    popped_up_ = false;
}

bool MenuItem::reachable() const {
    // Walks up to the top menu; one hidden or disabled ancestor makes the item unreachable.
    for (const MenuItem* m = this; m; m = m->parent_)
        if (!m->visible_ || !m->enabled_) return false;
    return true;
}

void MenuItem::apply() {
    if (!action_) return;
    if (caption_ != "-") action_->setText(menu_text(caption_));
    const bool checkable = items_.empty() && caption_ != "-";
    // An unchecked item is not made checkable, so no check box is drawn for it; menus and
    // separators are never checkable.
    action_->setCheckable(checkable && checked_);
    if (checkable) action_->setChecked(checked_);
    action_->setEnabled(enabled_);
    action_->setVisible(visible_);
    // A hidden or disabled menu takes its items' shortcuts with it.
    if (items_.empty() && !shortcut_.empty())
        action_->setShortcut(reachable() ? QKeySequence(qs(shortcut_)) : QKeySequence());
    for (MenuItem* m : items_) m->apply();
}

void MenuItem::Caption(const std::string& caption) {
    caption_ = caption;
    apply();
}

void MenuItem::Checked(bool checked) {
    checked_ = checked;
    apply();
}

void MenuItem::Enabled(bool enabled) {
    enabled_ = enabled;
    apply();
}

void MenuItem::Visible(bool visible) {
    visible_ = visible;
    apply();
}

void MenuItem::opened() {
    if (on_open) guarded(name_ + " opening", [&] { on_open(); });
}

void MenuItem::chosen() {
    if (on_click) guarded(name_ + " click", [&] { on_click(); });
}

bool MenuItem::Choose() {
    bar_->widget();  // loads the form
    if (!reachable()) return false;
    // Only the top menu's on_open runs (the one whose parent_ is null); the menus in between are
    // not opened.
    for (MenuItem* m = parent_; m; m = m->parent_) {
        // Opening the menus on the way runs their on_open, as the bar does.
        if (!m->parent_) m->opened();
    }
    // Checked again because the top menu's on_open may hide or disable this item or one of its
    // ancestors.
    if (!reachable()) return false;
    if (items_.empty())
        chosen();
    else
        opened();
    return true;
}

void MenuItem::PopupMenu(MenuItem* default_item, int x, int y) {
    QWidget* window = bar_->widget() ? bar_->widget()->window() : nullptr;
    if (!menu_ || !window) return;
    // A point given in window coordinates is mapped to the screen; a negative x or y shows the
    // menu at the mouse pointer.
    QPoint at = x >= 0 && y >= 0 ? window->mapToGlobal(QPoint(x, y)) : QCursor::pos();
    // exec() runs an event loop, and the form may be unloaded during it; the QPointer becomes null
    // if the menu is deleted, and then nothing is reset.
    QPointer<QMenu> menu = menu_;
    if (default_item && default_item->action_) menu->setDefaultAction(default_item->action_);
    popped_up_ = true;
    menu->exec(at);
    if (menu) {
        popped_up_ = false;
        menu->setDefaultAction(nullptr);
    }
}

}  // namespace platform::ui
