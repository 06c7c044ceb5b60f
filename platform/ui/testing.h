// Test support for windows: scripted answers to message boxes and file
// dialogs, finding forms and controls, and acting on them as a user would.
// Link platform_ui_testing.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ui/application.h"
#include "platform/ui/form.h"

class QWidget;

namespace platform::ui::testing {

// Installs the process's answer hook for its lifetime: each message box
// takes the next scripted button (none left: its cancel answer), each file
// dialog the next scripted file (none left: "", cancelled). Every request
// is recorded.
class ScriptedAnswers {
public:
    ScriptedAnswers();
    ~ScriptedAnswers();
    ScriptedAnswers(const ScriptedAnswers&) = delete;
    ScriptedAnswers& operator=(const ScriptedAnswers&) = delete;
    void button(int answer);
    void file(const std::string& windows_path);
    // The next file dialog shows its window, for the test to drive.
    void show_file_dialog();
    std::vector<DialogRecord> records() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// The window of a loaded form of this process by its form name (nullptr if
// none), and a control in it by its control name.
QWidget* find_form(const std::string& form_name);
QWidget* find_control(QWidget* form_window, const std::string& control_name);
QWidget* find_control(const std::string& form_name, const std::string& control_name);

// User actions: a left click on a widget, typing text into it (appended at
// the cursor), pressing a key (Qt::Key), closing a window with its close box.
void click(QWidget* w);
void double_click(QWidget* w);
void type_text(QWidget* w, const std::string& text);
void press_key(QWidget* w, int qt_key);
void close_window(QWidget* form_window);
// Chooses a list entry as a user would: a left click on the line of a list
// box, the entry of a combo box.
void choose_item(QWidget* list, int index);
// A click with `button` (a Qt::MouseButton; 1 the left one) on line
// `index` (from 0) of a list: a list box, a list view, any item view. The
// line is scrolled into view and clicked in the middle of its first column.
void click_line(QWidget* list, int index, int button = 1);
// The tool tip a list shows for the cell at line `row`, column `column`
// (from 0) when the mouse rests on it; "" for none.
std::string tool_tip_at(QWidget* list, int row, int column = 0);
// Activates the form window of `first`, gives `first` the focus and presses
// Tab `presses` times: the names of the controls that held the focus,
// `first`'s included ("" for a widget that is no control).
std::vector<std::string> tab_through(QWidget* first, int presses);
// Chooses a menu entry (by its control name) of a form window.
void choose_menu(QWidget* form_window, const std::string& menu_name);

// What keeps a shown form window from being a fixed dialog centred on its
// screen (a close box, no minimise or maximise box, not resizable); "" when
// it is one.
std::string centred_dialog_fault(QWidget* form_window);

// Saves a picture of the window as <screenshot folder>/<name>.png when
// NUVEXA_SCREENSHOTS names a folder; true when saved.
bool screenshot(QWidget* window, const std::string& name);
bool screenshot(Form& form, const std::string& name);

}  // namespace platform::ui::testing
