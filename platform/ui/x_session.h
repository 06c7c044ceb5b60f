// A display of its own for a window test that needs a real X server with a
// window manager (stacking, the topmost band): Xvfb and openbox, started
// for the test process and ended with the object. Link platform_ui_testing.
//
// Start one before the process makes its QApplication, then point Qt at it
// (use_for_this_process).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace platform::ui::testing {

class XSession {
public:
    XSession();
    ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    // A program it needs (Xvfb, openbox, xprop) is not installed: the test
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

private:
    std::string xprop(const std::string& args) const;

    pid_t xvfb_ = -1;
    pid_t wm_ = -1;
    bool missing_ = false;
    bool ok_ = false;
    std::string reason_;
    std::string display_;
};

// The X window of a shown top-level widget (0 when it has none).
uint64_t x_window(QWidget* w);

// Lets window messages through until `done` holds or `seconds` passed.
bool wait_for(const std::function<bool()>& done, int seconds = 20);

}  // namespace platform::ui::testing
