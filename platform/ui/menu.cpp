/*
 * Builds a form's menus on the form's own window instead of as widgets: creating a Menu control
 * makes its Qt objects and returns no widget. A top menu gets a QMenu whose opening fires
 * on_click, and its action stands in the form's menu bar while it is visible. An entry gets a
 * QAction in its parent's menu, which the parent makes when its first entry is built. Accessors
 * call widget() or action() first, so the form is loaded before they touch the action, and
 * destroyed() resets the state for the next load.
 */
#include "platform/ui/menu.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

#include "platform/ui/internal.h"

namespace platform::ui {

using detail::qs;
using detail::ss;

Menu::Menu(Form* form, std::string name, Menu* parent) : Control(form, std::move(name)), parent_(parent) {}

// Menus have no widget of their own: their QMenu and QAction are made here
// and belong to the form's window.
QWidget* Menu::create(QWidget*) {
    QWidget* window = form_window();
    if (!parent_) {
        menu_ = new QMenu(window);
        menu_->setObjectName(qs(Name()));
        action_ = menu_->menuAction();
        QObject::connect(menu_, &QMenu::aboutToShow, guard(), [this] { fire(on_click); });
    } else {
        action_ = new QAction(window);
        QObject::connect(action_, &QAction::triggered, guard(), [this] { fire(on_click); });
        // submenu() gives the parent a QMenu the first time one of its entries is built, so a
        // plain entry becomes one that holds entries.
        parent_->submenu()->addAction(action_);
    }
    action_->setObjectName(qs(Name()));
    // Shortcuts work whether or not the menu is open.
    window->addAction(action_);
    place();
    // There is no widget: the menu and the action belong to the form window and die with it.
    return nullptr;
}

void Menu::destroyed() {
    menu_ = nullptr;
    action_ = nullptr;
    // Resets to the state of a fresh control, so after a reload the menu stands in the bar again
    // and Caption() returns "" until it is set.
    visible_ = true;
    caption_.clear();
}

QMenu* Menu::submenu() {
    widget();
    // Only an entry that already has its action and no menu gets a new one; a top menu made its
    // QMenu in create().
    if (!menu_ && action_) {
        menu_ = new QMenu(form_window());
        menu_->setObjectName(qs(Name()));
        action_->setMenu(menu_);
        QObject::connect(menu_, &QMenu::aboutToShow, guard(), [this] { fire(on_click); });
    }
    return menu_;
}

// A top menu stands in the menu bar while it is visible.
void Menu::place() {
    if (parent_ || !action_) return;
    QMenuBar* bar = detail::menu_bar(form_window());
    if (!bar) return;
    if (visible_) {
        if (!bar->actions().contains(action_)) bar->addAction(action_);
    } else {
        bar->removeAction(action_);
    }
    // With every top menu hidden the bar is hidden too, rather than shown as an empty strip.
    bar->setVisible(!bar->actions().isEmpty());
}

QMenu* Menu::popup_menu() {
    widget();
    return menu_;
}

QAction* Menu::action() {
    widget();
    return action_;
}

std::string Menu::Caption() {
    widget();
    return caption_;
}

void Menu::Caption(const std::string& text) {
    if (!action()) return;
    caption_ = text;
    // A separator's text would be drawn beside its line.
    const bool separator = text == "-";
    action_->setSeparator(separator);
    action_->setText(separator ? QString() : qs(text));
    if (menu_) menu_->setTitle(separator ? QString() : qs(text));
}

bool Menu::Visible() {
    widget();
    return visible_;
}

void Menu::Visible(bool v) {
    if (!action()) return;
    visible_ = v;
    // An entry hides its own action; a top menu is taken out of the bar or put back into it
    // instead.
    if (parent_)
        action_->setVisible(v);
    else
        place();
}

bool Menu::Enabled() { return action() && action_->isEnabled(); }

void Menu::Enabled(bool e) {
    if (action()) action_->setEnabled(e);
}

bool Menu::Checked() { return action() && action_->isChecked(); }

void Menu::Checked(bool c) {
    if (!action()) return;
    // setChecked does nothing on an action that is not checkable, so the action is made checkable
    // first.
    action_->setCheckable(true);
    action_->setChecked(c);
}

void Menu::Shortcut(const std::string& keys) {
    if (action()) action_->setShortcut(QKeySequence(qs(keys)));
}

}  // namespace platform::ui
