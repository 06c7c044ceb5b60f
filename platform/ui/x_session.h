// A display of its own for a window test that needs a real X server with a
// window manager (stacking, the topmost band, owners): Xvfb and openbox,
// started for the test process and ended with the object; xprop reads the
// windows' properties back and xdotool gives mouse and keys through the X
// server, as a person does. Link platform_ui_testing.
//
// Start one before the process makes its QApplication, then point Qt at it
// (use_for_this_process).
#pragma once

#include <sys/types.h>

#include <QObject>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QPoint;
class QWidget;

namespace platform::ui::testing {

class XSession {
public:
    XSession();
    ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    // A program it needs (Xvfb, openbox, xprop, xdotool) is not installed: the test
    // cannot run here (skip). Otherwise ok() tells whether both started.
    bool missing() const { return missing_; }
    bool ok() const { return ok_; }
    const std::string& reason() const { return reason_; }
    const std::string& display() const { return display_; }

    // DISPLAY and QT_QPA_PLATFORM=xcb for this process; windows nobody
    // drives are no longer closed at once (the test drives them).
    void use_for_this_process() const;

    // The managed top-level windows, bottom to top, as the window manager
    // stacks them (_NET_CLIENT_LIST_STACKING); empty when unreadable.
    std::vector<uint64_t> stacking() const;
    // The window's _NET_WM_STATE atom names.
    std::string wm_state(uint64_t window) const;
    // A property of a window as xprop prints it ("" when unreadable).
    std::string property(uint64_t window, const std::string& name) const;
    // The window a window is transient for (WM_TRANSIENT_FOR), 0 for none.
    uint64_t transient_for(uint64_t window) const;
    // Whether the window manager keeps the window minimised (iconic).
    bool minimised(uint64_t window) const;
    // Where a shown widget's window stands in the stacking order (bottom
    // 0), -1 while the window manager does not manage it; whether `a`
    // stands above `b`, both managed.
    int place(QWidget* w) const;
    bool above(QWidget* a, QWidget* b) const;
    // The functions a window asks the window manager for (the functions
    // field of _MOTIF_WM_HINTS), -1 when it asks for none.
    long motif_functions(uint64_t window) const;

    // Input through the X server: it reaches whatever window the person
    // would reach. A left click at a point of the screen, or in the middle
    // of a shown widget; a key by its X name ("Return", "space") to the
    // window that has the focus; the window manager asked to minimise a
    // window (as its title bar's box asks).
    bool click_at(int x, int y) const;
    bool click(QWidget* w) const;
    // The mouse moved onto the middle of a shown widget and left resting.
    bool hover(QWidget* w) const;
    // Where a point of a shown widget is on the screen, as the X server
    // has its window (Qt may not know yet where the window manager put a
    // new window); (-1, -1) when unknown.
    QPoint screen_point(QWidget* w, QPoint local) const;
    bool key(const std::string& name) const;
    // Text typed on the keyboard into the widget that has the focus.
    bool type(const std::string& text) const;
    // Tab pressed, as a person moves through a window's controls, until
    // `target` has the focus (at most `most` times); false when it never
    // gets it.
    bool tab_to(QWidget* target, int most = 40) const;
    bool minimise(uint64_t window) const;

    // Saves a picture of the whole screen, the window manager's frames
    // and stacking included, as <screenshot folder>/<name>.png when
    // NUVEXA_SCREENSHOTS names a folder; true when saved.
    bool screenshot(const std::string& name) const;

private:
    // Waits until the window manager manages a window shown now; false
    // (and why) when it does not within the start-up's time.
    bool window_manager_manages(std::string& why);
    std::string xprop(const std::string& args) const;
    bool xdotool(const std::string& args) const;

    pid_t xvfb_ = -1;
    pid_t wm_ = -1;
    bool missing_ = false;
    bool ok_ = false;
    std::string reason_;
    std::string display_;
};

// The display of this test process: started at the first call, before the
// process makes its QApplication, and ended when the process ends, so the
// tests of one process share it.
XSession& process_session();

// The X window of a shown top-level widget (0 when it has none).
uint64_t x_window(QWidget* w);

// Notes whether the widget it filters was ever minimised.
class MinimisedOnce : public QObject {
public:
    bool seen = false;
    bool eventFilter(QObject* o, QEvent* e) override;
};

// Lets window messages through until `done` holds or `seconds` passed.
bool wait_for(const std::function<bool()>& done, int seconds = 20);

}  // namespace platform::ui::testing
