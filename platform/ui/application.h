// The window layer's process: the QApplication, letting messages through,
// the run loop, screen-wide services and the per-process test hooks.
//
// Everything here may be called before any window exists: the QApplication
// is made on first use. Without a display (no DISPLAY, no WAYLAND_DISPLAY
// and no QT_QPA_PLATFORM: a service; or no display named answers within a
// few seconds) the layer runs offscreen, and since nobody could answer,
// message boxes give their cancel answer and modal forms return as if
// closed, each noted on standard error. That is for what runs unattended; a
// program whose purpose is its window makes its application with
// ensure_window_application and ends instead. Under an explicit
// QT_QPA_PLATFORM=offscreen (tests) the test answers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/dialogs.h"

class QWidget;

namespace platform::ui {

// Makes the QApplication when the process has none yet.
void ensure_application();
// The same for a program whose purpose is its window (the first call of its
// main): when no display answers, or none is named, it writes why on
// standard error, naming the display, and ends the process with exit code
// 1, for nobody could see or end such a program running offscreen. A
// platform asked for without a display server (offscreen, minimal) is
// made as asked.
void ensure_window_application();
// True when the layer runs offscreen because there is no display.
bool no_display();

// DoEvents: handles the pending window messages (and, on a fake clock, the
// timers that are due) and returns.
void DoEvents();

// Runs the message loop until no form is loaded any more (hidden forms
// count as loaded). Returns at once when none is loaded.
void run();

// Queues an action for the message loop: it runs the next time messages
// are let through (a modal show, DoEvents, run). Tests drive modal windows
// this way.
void post(std::function<void()> action);

// Screen.MousePointer: 0 default, 11 hourglass (any other value: default).
void set_screen_mouse_pointer(int pointer);
int screen_mouse_pointer();

// The user's regional number format: the decimal sign and the digit
// grouping symbol (from the user's locale). A test may pin each ("" = from
// the locale again).
std::string decimal_separator();
void set_decimal_separator(const std::string& separator);
std::string group_separator();
void set_group_separator(const std::string& separator);

// ------------------------------------------------------ dialog answers

// What a message box or file dialog asked.
struct DialogRecord {
    std::string kind;          // "MsgBox", "Save" or "Open"
    std::string prompt;        // message box text
    std::string title;         // caption of the box or dialog
    int buttons = 0;           // message box buttons + icon
    std::string filter;        // file dialog filter ("Text|*.ext|")
    std::string initial_dir;   // file dialog initial folder (Windows path)
    std::string file_name;     // file dialog initial file name
    std::string detail;        // message box text apart from the prompt
    Language language = Language::English;  // of the box's buttons, the dialog's texts
};

// The answer a test gives: `button` for a message box (1..7; 0 = the box's
// cancel answer), `file` for a file dialog (Windows path, "" = cancelled).
struct DialogAnswer {
    int button = 0;
    std::string file;
    bool show = false;  // a file dialog: show the window itself (a test drives it)
};

// One hook per process answers every message box and file dialog, from the
// program and from every COM library it loaded alike. nullptr removes it.
using AnswerHook = std::function<DialogAnswer(const DialogRecord&)>;
void set_answer_hook(AnswerHook hook);
bool has_answer_hook();

// ------------------------------------------------------- screenshots

// Saves a picture of a window as PNG; false when it cannot be written.
bool save_screenshot(QWidget* window, const std::string& png_path);
// The folder named by NUVEXA_SCREENSHOTS ("" when unset): window tests save
// a picture of each window there.
std::string screenshot_folder();

}  // namespace platform::ui
