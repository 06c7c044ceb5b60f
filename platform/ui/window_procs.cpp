/*
 * Keeps per-handle window data: a class with its standard handler and style, a replaced procedure,
 * an owner and named properties, all in one function-local static registry. Non-form windows get
 * their entry from register_window, while data_of makes a form's entry on first use. Messages
 * reach the current procedure through send_to_registered. That procedure is either the class
 * handler through DefWindowProc or one set with SetWindowLong and chained through CallWindowProc.
 * The application window is made lazily, with a 250 ms timer that compares the spooler's change
 * number against the last one seen.
 */
#include "platform/ui/window_procs.h"

#include <QApplication>
#include <QCoreApplication>
#include <QWidget>
#include <QGuiApplication>
#include <QMenuBar>
#include <QObject>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <map>
#include <unordered_map>

#include "platform/spooler/changes.h"
#include "platform/ui/form.h"
#include "platform/ui/internal.h"
#include "platform/ui/window_api.h"
#include "platform/ui/window_registry.h"

namespace platform::ui {

namespace {

struct WindowData {
    detail::WindowClass cls;
    // False for a form's entry, which data_of makes with a default class.
    bool registered = false;  // a window of the table (not a form)
    intptr_t proc = 0;        // 0: the standard procedure
    uint32_t owner = 0;
    // Tells an owner explicitly set to 0 from one never set.
    bool owner_set = false;
    std::map<std::string, intptr_t> props;
};

struct Registry {
    std::unordered_map<uint32_t, WindowData> windows;
    uint32_t app_window = 0;
    QTimer* watch = nullptr;
    // -1 until the application window records a first change number.
    int64_t last_change = -1;
};

Registry& registry() {
    static Registry r;
    return r;
}

// The entry of a live window, made on first use for a form.
WindowData* data_of(uint32_t h) {
    auto& w = registry().windows;
    auto it = w.find(h);
    if (it != w.end()) return &it->second;
    // A handle that is neither in the table nor a form gets no entry.
    if (!Form::from_hwnd(h)) return nullptr;
    return &w[h];
}

}  // namespace

namespace detail {

uint32_t new_handle() {
    ProcessState& ps = process();
    uint32_t h = ps.next_hwnd;
    // Handles step by 4: if the next is 100, this call returns 100 and the next returns 104.
    ps.next_hwnd += 4;
    return h;
}

void register_window(uint32_t hWnd, WindowClass cls) {
    WindowData& d = registry().windows[hWnd];
    // Re-registering a handle drops its earlier procedure, owner and properties.
    d = WindowData{};
    d.cls = std::move(cls);
    d.registered = true;
}

void unregister_window(uint32_t hWnd) { registry().windows.erase(hWnd); }

bool is_registered_window(uint32_t hWnd) {
    auto& w = registry().windows;
    auto it = w.find(hWnd);
    return it != w.end() && it->second.registered;
}

bool send_to_registered(uint32_t hWnd, uint32_t msg, uintptr_t wParam, intptr_t lParam, intptr_t* result) {
    if (!is_registered_window(hWnd)) return false;
    // A null `result` means the caller does not want the return value.
    intptr_t proc = registry().windows[hWnd].proc;
    intptr_t r = proc ? CallWindowProc(proc, hWnd, msg, wParam, lParam) : DefWindowProc(hWnd, msg, wParam, lParam);
    if (result) *result = r;
    return true;
}

uint32_t existing_application_window() { return registry().app_window; }

}  // namespace detail

bool SetProp(uint32_t hWnd, const std::string& name, intptr_t data) {
    WindowData* d = data_of(hWnd);
    if (!d) return false;
    d->props[name] = data;
    return true;
}

intptr_t GetProp(uint32_t hWnd, const std::string& name) {
    WindowData* d = data_of(hWnd);
    if (!d) return 0;
    auto it = d->props.find(name);
    return it == d->props.end() ? 0 : it->second;
}

intptr_t RemoveProp(uint32_t hWnd, const std::string& name) {
    WindowData* d = data_of(hWnd);
    if (!d) return 0;
    auto it = d->props.find(name);
    if (it == d->props.end()) return 0;
    intptr_t v = it->second;
    d->props.erase(it);
    return v;
}

intptr_t GetWindowLong(uint32_t hWnd, int nIndex) {
    WindowData* d = data_of(hWnd);
    if (!d) return 0;
    switch (nIndex) {
        // An unset procedure reads as DefWindowProc's address, so a subclass can always hand
        // messages on through CallWindowProc.
        case GWL_WNDPROC: return d->proc ? d->proc : reinterpret_cast<intptr_t>(&DefWindowProc);
        case GWL_HWNDPARENT:
            // A form owned by another reports it; else the owner set last,
            // else the program's application window.
            if (Form* f = Form::from_hwnd(hWnd))
                if (uint32_t owner = f->Owner()) return owner;
            if (d->owner_set) return d->owner;
            // A form with no owner reports the application window, which is made on first need.
            // Any other window reports 0.
            return Form::from_hwnd(hWnd) ? application_window() : 0;
        case GWL_STYLE: return d->cls.style;
        default: return 0;
    }
}

intptr_t SetWindowLong(uint32_t hWnd, int nIndex, intptr_t dwNewLong) {
    WindowData* d = data_of(hWnd);
    if (!d) return 0;
    // Read before the write, so the value returned is the effective one, a form's own owner
    // included.
    intptr_t old = GetWindowLong(hWnd, nIndex);
    switch (nIndex) {
        case GWL_WNDPROC:
            // Storing DefWindowProc's address is kept as 0, so restoring the standard procedure
            // leaves one "unset" state.
            d->proc = dwNewLong == reinterpret_cast<intptr_t>(&DefWindowProc) ? 0 : dwNewLong;
            break;
        case GWL_HWNDPARENT:
            d->owner = static_cast<uint32_t>(dwNewLong);
            d->owner_set = true;
            // A form takes its new owner at once: it stays above it.
            if (Form* f = Form::from_hwnd(hWnd)) f->Owner(d->owner);
            break;
        case GWL_STYLE:
            d->cls.style = dwNewLong;
            // Runs after the style is stored, so the callback sees the new value in the class too.
            if (d->cls.style_changed) d->cls.style_changed(dwNewLong);
            break;
        // An unknown index changes nothing and returns 0.
        default: return 0;
    }
    return old;
}

intptr_t CallWindowProc(intptr_t lpPrevWndFunc, uint32_t hWnd, uint32_t Msg, uintptr_t wParam, intptr_t lParam) {
    if (!lpPrevWndFunc) return 0;
    return reinterpret_cast<WNDPROC>(lpPrevWndFunc)(hWnd, Msg, wParam, lParam);
}

intptr_t DefWindowProc(uint32_t hWnd, uint32_t Msg, uintptr_t wParam, intptr_t lParam) {
    auto& w = registry().windows;
    auto it = w.find(hWnd);
    if (it != w.end() && it->second.registered) {
        auto handle = it->second.cls.handle;  // a handler may unregister the window
        return handle ? handle(Msg, wParam, lParam) : 0;
    }
    // Forms answer through their own message handler; a handle of neither kind gets 0.
    if (Form* f = Form::from_hwnd(hWnd)) return f->WindowMessage(Msg, wParam, lParam);
    return 0;
}

bool GetClientRect(uint32_t hWnd, RECT* rect) {
    Form* f = Form::from_hwnd(hWnd);
    if (!f || !rect) return false;
    // The window's size less its menu bar: the client widget itself takes
    // its new size only after the window's resize has been handled.
    QWidget* w = f->window();
    const auto* bar = w->findChild<QMenuBar*>(QString(), Qt::FindDirectChildrenOnly);
    // A hidden menu bar takes no height.
    const int bar_height = bar && !bar->isHidden() ? bar->sizeHint().height() : 0;
    rect->left = rect->top = 0;
    rect->right = w->width();
    // A 400 x 300 window with a 22-pixel bar gives 400 x 278. The max keeps a window shorter than
    // its bar at height 0.
    rect->bottom = std::max(0, w->height() - bar_height);
    return true;
}

uint32_t SetActiveWindow(uint32_t hWnd) {
    Form* f = Form::from_hwnd(hWnd);
    if (!f) return 0;
    // Read before activation so it names the window active before this call.
    const uint32_t previous = GetActiveWindow();
    QWidget* w = f->window();
    // A hidden form is not activated, and 0 is returned.
    if (!w->isVisible()) return 0;
    w->activateWindow();
    // Sets Qt's active window directly instead of waiting for the platform to confirm
    // activateWindow.
    QApplication::setActiveWindow(w);
    return previous;
}

int GetSystemMetrics(int nIndex) {
    // Makes sure the application, and so a screen, exists before the screen is asked.
    ensure_application();
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return 0;
    if (nIndex == SM_CXSCREEN) return screen->geometry().width();
    if (nIndex == SM_CYSCREEN) return screen->geometry().height();
    return 0;
}

uint32_t application_window() {
    Registry& r = registry();
    if (r.app_window) return r.app_window;
    ensure_application();
    r.app_window = detail::new_handle();
    // An empty class has no handler, so unless subclassed the window answers every message with 0.
    detail::register_window(r.app_window, {});
    // Changes made before the window existed are not reported.
    r.last_change = spooler::change_number();
    if (!r.watch) {
        // Parented to the application object; only one timer is started however often the window
        // is remade.
        r.watch = new QTimer(QCoreApplication::instance());
        QObject::connect(r.watch, &QTimer::timeout, [] { check_spooler_status(); });
        r.watch->start(250);
    }
    return r.app_window;
}

void destroy_application_window() {
    Registry& r = registry();
    uint32_t h = r.app_window;
    if (!h) return;
    // The message goes first, so a subclass procedure still sees WM_DESTROY before the entry is
    // forgotten.
    detail::send_to_registered(h, WM_DESTROY, 0, 0, nullptr);
    detail::unregister_window(h);
    r.app_window = 0;
    if (r.watch) {
        r.watch->stop();
        // deleteLater, because this may run from within the timer's own signal.
        r.watch->deleteLater();
        r.watch = nullptr;
    }
}

bool check_spooler_status() {
    Registry& r = registry();
    if (!r.app_window) return false;
    int64_t now = spooler::change_number();
    // A negative number means no number is available. An unchanged number sends nothing.
    if (now < 0 || now == r.last_change) return false;
    r.last_change = now;
    detail::send_to_registered(r.app_window, WM_SPOOLERSTATUS, 0, 0, nullptr);
    return true;
}

}  // namespace platform::ui
