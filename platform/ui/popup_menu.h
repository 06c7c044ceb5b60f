// A pop-up menu of a form, not shown in its menu bar: entries with a
// caption and a click handler (an entry may be hidden) and separators, in
// the order they were added. Show() opens it at the mouse position and
// returns at once; choosing an entry runs its handler.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::ui {

class Form;

class PopupMenu {
public:
    // `name` becomes the Qt object name of the menu while it is shown.
    PopupMenu(Form* form, std::string name, std::string caption);
    ~PopupMenu();
    PopupMenu(const PopupMenu&) = delete;
    PopupMenu& operator=(const PopupMenu&) = delete;

    const std::string& Name() const { return name_; }
    const std::string& Caption() const { return caption_; }

    // An entry named `name` (the Qt object name of its action).
    void AddItem(const std::string& name, const std::string& caption, std::function<void()> on_click,
                 bool visible = true);
    void AddSeparator();
    void Visible(const std::string& entry, bool visible);

    // Opens the menu over the form's window at the mouse position (the
    // form is loaded first).
    void Show();

private:
    struct Entry {
        std::string name, caption;
        std::function<void()> on_click;
        bool visible = true;
        bool separator = false;
    };
    Form* form_;
    std::string name_, caption_;
    std::vector<Entry> entries_;
};

}  // namespace platform::ui
