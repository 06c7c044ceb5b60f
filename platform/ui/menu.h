// Menus of a form: top menus (in the menu bar when visible; a hidden one
// serves Form::PopupMenu) and their entries, declared like controls:
//
//     ui::Menu mnuFile{this, "mnuFile"};                 // top menu
//     ui::Menu mnuRefresh{this, "mnuRefresh", &mnuFile};  // entry of mnuFile
//
// Caption "-" makes a separator (drawn as a line, without text). A top
// menu's on_click runs before it opens; an entry's when it is chosen (or
// its shortcut pressed).
#pragma once

#include <string>

#include "platform/ui/controls.h"

class QAction;
class QMenu;

namespace platform::ui {

class Menu : public Control {
public:
    Menu(Form* form, std::string name, Menu* parent = nullptr);

    std::string Caption();
    void Caption(const std::string& text);
    bool Visible();
    void Visible(bool v);
    bool Enabled();
    void Enabled(bool e);
    bool Checked();
    void Checked(bool c);
    // A key that chooses the entry: "F1", "F5", "F12", "Ctrl+A", ...
    void Shortcut(const std::string& keys);
    std::function<void()> on_click;

    // The menu of a top menu or of an entry with entries (nullptr for a
    // plain entry); its QAction otherwise (loads the form).
    QMenu* popup_menu();
    QAction* action();

protected:
    QWidget* create(QWidget* parent) override;
    void destroyed() override;

private:
    QMenu* submenu();
    void place();
    Menu* parent_;
    std::string caption_;
    QMenu* menu_ = nullptr;      // top menus and entries holding entries
    QAction* action_ = nullptr;  // the entry in its parent (or the menu bar)
    bool visible_ = true;
};

}  // namespace platform::ui
