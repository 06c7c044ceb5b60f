/*
 * Window functions on form handles: a handle is looked up through Form::from_hwnd, or through the
 * window registry for windows that are not forms, and the call acts on the form's top-level Qt
 * widget. SetWindowPos stores its arguments as a widget property that last_window_pos reads back,
 * then moves, resizes, changes the topmost band and shows or hides. SendMessageTimeout delivers a
 * message as a MessageEvent sent at once to each target form's window and takes back the result
 * the event carries; a broadcast reaches every loaded form and then the application window.
 */
#include "platform/ui/window_api.h"

#include <QApplication>
#include <QCursor>
#include <QVariant>
#include <QWidget>

#include "platform/ui/form.h"
#include "platform/ui/internal.h"
#include "platform/ui/window_registry.h"

namespace platform::ui {

namespace {

// Null when no form has this handle.
QWidget* window_of(uint32_t hWnd) {
    Form* f = Form::from_hwnd(hWnd);
    return f ? f->window() : nullptr;
}

}  // namespace

bool SetWindowPos(uint32_t hWnd, intptr_t hWndInsertAfter, int X, int Y, int cx, int cy, uint32_t uFlags) {
    QWidget* w = window_of(hWnd);
    if (!w) return false;
    // All six arguments are stored even when the flags change nothing, so last_window_pos returns
    // exactly what was asked.
    QVariantList placement{QVariant::fromValue(static_cast<qlonglong>(hWndInsertAfter)), X, Y, cx, cy,
                           QVariant::fromValue(uFlags)};
    w->setProperty(detail::kPlacementProperty, placement);
    if (!(uFlags & SWP_NOMOVE)) w->move(X, Y);
    if (!(uFlags & SWP_NOSIZE)) w->resize(cx, cy);
    if (!(uFlags & SWP_NOZORDER)) {
        // The topmost band as the system keeps it: HWND_TOPMOST puts the
        // window into it, HWND_NOTOPMOST and HWND_BOTTOM take it out (the
        // bottom is below every other window, topmost ones included).
        const bool shown_on_screen = QGuiApplication::platformName() != QLatin1String("offscreen");
        // Read before set_stays_on_top changes it, because HWND_NOTOPMOST raises only a window
        // that was topmost.
        const bool was_topmost = w->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
        if (hWndInsertAfter == HWND_TOPMOST) {
            detail::set_stays_on_top(w, true);
            if (shown_on_screen) w->raise();
        } else if (hWndInsertAfter == HWND_NOTOPMOST) {
            // Above every window that is not topmost; nothing moves for a
            // window that was not topmost.
            detail::set_stays_on_top(w, false);
            if (shown_on_screen && was_topmost) w->raise();
        } else if (hWndInsertAfter == HWND_BOTTOM) {
            detail::set_stays_on_top(w, false);
            if (shown_on_screen) w->lower();
        } else if (hWndInsertAfter == HWND_TOP) {
            if (shown_on_screen) w->raise();
        }
    }
    // A form is shown through Visible; any other window directly.
    if (uFlags & SWP_SHOWWINDOW) {
        if (Form* f = Form::from_hwnd(hWnd))
            f->Visible(true);
        else
            w->show();
    }
    // Hiding comes after showing, so with both flags the window ends hidden.
    if (uFlags & SWP_HIDEWINDOW) w->hide();
    return true;
}

std::optional<WindowPlacement> last_window_pos(uint32_t hWnd) {
    QWidget* w = window_of(hWnd);
    if (!w) return std::nullopt;
    QVariantList v = w->property(detail::kPlacementProperty).toList();
    // Six entries exist only after a SetWindowPos, so a window never placed gives nullopt.
    if (v.size() != 6) return std::nullopt;
    WindowPlacement p;
    p.insert_after = static_cast<intptr_t>(v[0].toLongLong());
    p.x = v[1].toInt();
    p.y = v[2].toInt();
    p.cx = v[3].toInt();
    p.cy = v[4].toInt();
    p.flags = v[5].toUInt();
    return p;
}

// The outer frame's rectangle, with right and bottom one past the last pixel: left 100 and width
// 360 give right 460.
bool GetWindowRect(uint32_t hWnd, RECT* rect) {
    QWidget* w = window_of(hWnd);
    if (!w || !rect) return false;
    QRect r = w->frameGeometry();
    rect->left = r.left();
    rect->top = r.top();
    rect->right = r.left() + r.width();
    rect->bottom = r.top() + r.height();
    return true;
}

bool SetCursorPos(int x, int y) {
    // The application is made first, because QCursor needs one.
    ensure_application();
    QCursor::setPos(x, y);
    return true;
}

bool IsWindow(uint32_t hWnd) { return Form::from_hwnd(hWnd) != nullptr || detail::is_registered_window(hWnd); }

// A handle comes only from the form's handle property, so an active window without it gives 0.
uint32_t GetActiveWindow() {
    if (!QCoreApplication::instance()) return 0;
    QWidget* w = QApplication::activeWindow();
    if (!w) return 0;
    QVariant v = w->property(detail::kHwndProperty);
    return v.isValid() ? v.value<uint32_t>() : 0;
}

intptr_t SendMessageTimeout(uint32_t hWnd, uint32_t Msg, uintptr_t wParam, intptr_t lParam, uint32_t fuFlags,
                            uint32_t uTimeout, uintptr_t* lpdwResult) {
    std::vector<Form*> targets;
    if (hWnd == HWND_BROADCAST) {
        // Only a process that has windows has anyone to tell.
        if (!QCoreApplication::instance()) return 1;
        targets = Form::loaded_forms();
    } else if (Form* f = Form::from_hwnd(hWnd)) {
        targets.push_back(f);
    } else {
        intptr_t r = 0;
        // A handle no form has goes to the registered windows; 0 when none takes it.
        if (!detail::send_to_registered(hWnd, Msg, wParam, lParam, &r)) return 0;
        if (lpdwResult) *lpdwResult = static_cast<uintptr_t>(r);
        return 1;
    }
    intptr_t last = 0;
    // Handles are copied first and looked up again for each send, so a form closed by an earlier
    // handler is skipped.
    std::vector<uint32_t> handles;
    for (Form* f : targets) handles.push_back(f->hWnd());
    for (uint32_t h : handles) {
        // A handler may have closed another target meanwhile.
        Form* f = Form::from_hwnd(h);
        if (!f) continue;
        detail::MessageEvent e(Msg, wParam, lParam);
        QCoreApplication::sendEvent(f->window(), &e);
        // Only the answer of the last form reached is kept.
        last = e.result;
    }
    // The program's application window hears the broadcast too.
    if (hWnd == HWND_BROADCAST) {
        // The application window's answer is not collected, so the result stays the last form's.
        if (uint32_t app = detail::existing_application_window())
            detail::send_to_registered(app, Msg, wParam, lParam, nullptr);
    }
    if (lpdwResult) *lpdwResult = static_cast<uintptr_t>(last);
    return 1;
}

intptr_t SendMessage(uint32_t hWnd, uint32_t Msg, uintptr_t wParam, intptr_t lParam) {
    uintptr_t result = 0;
    // An unknown handle leaves result at 0, so SendMessage answers 0.
    SendMessageTimeout(hWnd, Msg, wParam, lParam, SMTO_NORMAL, 0, &result);
    return static_cast<intptr_t>(result);
}

}  // namespace platform::ui
