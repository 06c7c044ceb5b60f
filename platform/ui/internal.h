// State of the window layer that one process shares among every copy of the
// layer (the program's and those of the COM libraries it loaded): it hangs
// on the QApplication, which exists once per process.
#pragma once

#include <QEvent>
#include <QFont>
#include <QEventLoop>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>

#include "platform/ui/application.h"

class QMenuBar;
class QTreeWidget;

namespace platform::ui {
struct FileDialog;
}

namespace platform::ui::detail {

// The Save (or Open) window over the machine's drives: the chosen Windows
// path, "" when cancelled.
std::string run_machine_file_dialog(const FileDialog& d, bool save);

// The area of a form window that holds its controls, and its menu bar (made
// on first use).
QWidget* client_area(QWidget* form_window);
QMenuBar* menu_bar(QWidget* form_window);
// Puts a top-level window into the topmost band or out of it; a shown
// window stays shown (the window system is told, the window is not made
// anew).
void set_stays_on_top(QWidget* w, bool on);

// Owners. A window the program opens while another of its windows is up
// is owned by that one: the window manager keeps it above its owner, a
// topmost owner too (transient-for, the dialog window type).
//
// The owner of `window`, about to be shown: `named` when it is up, else
// the program's active window, else the form that was active last (the
// user may be in another program); nullptr when none of the program's
// other windows is up. Never the window itself nor one it owns.
QWidget* owner_for(QWidget* window, QWidget* named = nullptr);
// Gives a dialog window of the layer (a message box, the file dialog) its
// owner before it is shown.
void own_dialog(QWidget* dialog, QWidget* owner);
// Tells the X window manager the owner of a shown window (WM_TRANSIENT_FOR;
// Qt writes it only when a window is shown). Nothing without an X server.
void tell_owner(QWidget* window, QWidget* owner);

struct ProcessState {
    uint32_t next_hwnd = 0x00010010;
    int loaded_forms = 0;
    QEventLoop* run_loop = nullptr;
    AnswerHook answer_hook;
    int screen_pointer = 0;
    std::string decimal_separator;
    std::string group_separator;
    int screenshot_counter = 0;
    int pending_posts = 0;  // actions queued by post() and not run yet
    int unattended = 0;     // Unattended guards alive
    QPointer<QWidget> active_form;  // the window of the form that was active last
};

// The process's state (makes the QApplication when needed).
ProcessState& process();

// Window properties that tie a Qt window to its form.
inline const char* const kHwndProperty = "nuvexa.hwnd";
inline const char* const kFormProperty = "nuvexa.form";
inline const char* const kPlacementProperty = "nuvexa.placement";

// A message sent to a form window (SendMessageTimeout).
constexpr QEvent::Type kMessageEvent = static_cast<QEvent::Type>(QEvent::User + 0x4E56);
struct MessageEvent : QEvent {
    MessageEvent(uint32_t m, uintptr_t w, intptr_t l) : QEvent(kMessageEvent), msg(m), wparam(w), lparam(l) {}
    uint32_t msg;
    uintptr_t wparam;
    intptr_t lparam;
    intptr_t result = 0;
};

// Windows paths of the suite to and from Qt's host paths.
QString host_path(const std::string& windows_path);
std::string windows_path(const QString& host);
QString qs(const std::string& s);
std::string ss(const QString& s);

// NUVEXA_UI_CLOSE_MODAL is set: nobody will answer this process's windows
// (a program a test starts, or a screenshot run). A modal window shown while
// no posted action is waiting to drive it is closed at once, and a message
// box or file dialog without an answer hook gives its cancel answer; each
// is pictured first when screenshots are asked for and noted on standard
// error.
bool close_modal_windows();
// Whether posted actions are waiting (a test drives the next window).
bool actions_pending();

// The tree both list views draw on: flat rows of even height, one selected
// at a time, not editable, no columns yet; each column keeps the width it
// is given (the last one does not stretch to the edge); a cell cut to its
// column shows its whole text as a tool tip.
QTreeWidget* new_list_tree(QWidget* parent);

// Shows the whole text as the tool tip of a widget whose text is cut, and
// none once it fits again (a tool tip the program set stays).
void tip_when_cut(QWidget* w, bool cut, const QString& whole);

// Captions that have no room at the program's font (a machine whose font
// runs wider than the layout assumed) are drawn smaller. The font the
// program gave a control is its design font (kept in kDesignFont once a
// fitted font replaces it); fitted_font is the largest font from it down to
// 60% of its size (not below 5 points) at which `fits` holds, the design
// font itself when it fits or nothing does. fit_caption gives the control
// that font; program_font_change, for a control's FontChange, records a
// font the program set as the design font (true: fit again).
inline const char* const kDesignFont = "nuvexa.design_font";
inline const char* const kFitting = "nuvexa.fitting";
// The font a control draws its caption in where that is not its own font
// (a frame's caption: its controls keep the frame's font).
inline const char* const kCaptionFont = "nuvexa.caption_font";
QFont design_font(const QWidget* w);
void set_design_font(QWidget* w, const QFont& f);
QFont fitted_font(const QFont& design, const std::function<bool(const QFont&)>& fits);
void fit_caption(QWidget* w, const std::function<bool(const QFont&)>& fits);
bool program_font_change(QWidget* w, QEvent* e);

// Writes a note to standard error (what the layer did for want of a display).
void note(const std::string& text);

// Fires the timers due on a fake clock (in this copy of the layer).
void fire_due_timers();

}  // namespace platform::ui::detail
