// Menus: a form's menu bar of menu items, each with a caption ("-" makes a
// separator), a check mark, a shortcut ("F1", "F5", "F12", "Ctrl+A"),
// enabled and visible states. An item with items under it is a menu; it
// runs `on_open` before it opens, from the bar or as a pop-up. An item's
// `on_click` runs when it is chosen (or its shortcut pressed while it and
// every menu above it is visible and enabled).
//
// Items are declared after their form's MenuBar, each after the item it
// lies under; their states live on the object and survive a reload.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/controls.h"

class QAction;
class QMenu;
class QMenuBar;

namespace platform::ui {

class MenuItem;

class MenuBar : public Control {
public:
    MenuBar(Form* form, std::string name) : Control(form, std::move(name)) {}
    // Height of the bar in pixels (the form's client area starts below it).
    int BarHeight();

protected:
    QWidget* create(QWidget* parent) override;
    void destroyed() override;

private:
    friend class MenuItem;
    std::vector<MenuItem*> items_;
    QMenuBar* bar_ = nullptr;
};

class MenuItem {
public:
    // A top-level menu of a bar, or an item under another item. `index` is
    // the item's index in its control array (-1 for a single item).
    MenuItem(MenuBar* bar, std::string name, int index, std::string caption, std::string shortcut = "");
    MenuItem(MenuItem* parent, std::string name, int index, std::string caption, std::string shortcut = "");
    MenuItem(const MenuItem&) = delete;
    MenuItem& operator=(const MenuItem&) = delete;

    const std::string& Name() const { return name_; }
    int Index() const { return index_; }
    std::string Caption() const { return caption_; }
    void Caption(const std::string& caption);
    bool Checked() const { return checked_; }
    void Checked(bool checked);
    bool Enabled() const { return enabled_; }
    void Enabled(bool enabled);
    bool Visible() const { return visible_; }
    void Visible(bool visible);
    std::string Shortcut() const { return shortcut_; }

    // Shows this menu as a pop-up at the mouse (or at x, y of the form's
    // client area when given) and returns when it closes; `default_item`
    // shows in bold. on_open runs first.
    void PopupMenu(MenuItem* default_item = nullptr, int x = -1, int y = -1);
    // The menu is open as a pop-up now.
    bool PoppedUp() const { return popped_up_; }

    // Runs the item's on_open (a menu) and on_click, as choosing it from the
    // bar does; false when it or a menu above it is hidden or disabled.
    bool Choose();

    std::function<void()> on_click;
    std::function<void()> on_open;

    // The Qt objects while the form is loaded (tests).
    QAction* action() const { return action_; }
    QMenu* menu() const { return menu_; }

private:
    friend class MenuBar;
    void build(QWidget* owner_window, QMenuBar* bar, QMenu* parent_menu);
    void drop();
    void apply();
    bool reachable() const;
    void opened();
    void chosen();

    MenuBar* bar_;
    MenuItem* parent_ = nullptr;
    std::string name_;
    int index_;
    std::string caption_;
    std::string shortcut_;
    bool checked_ = false;
    bool enabled_ = true;
    bool visible_ = true;
    bool popped_up_ = false;
    std::vector<MenuItem*> items_;
    QAction* action_ = nullptr;
    QMenu* menu_ = nullptr;
};

}  // namespace platform::ui
