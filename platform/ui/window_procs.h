// Window procedures, window longs and window properties, and the program's
// hidden application window.
//
// Every program has one hidden application window that owns its forms (the
// owner a form's GWL_HWNDPARENT reports). It receives WM_DESTROY when it
// goes, the settings-change broadcast (WM_WININICHANGE) and the spooler's
// status message (WM_SPOOLERSTATUS), which the layer sends whenever a
// printer or job of the machine changed. A program hears them by
// subclassing it: SetWindowLong(GWL_WNDPROC) with a procedure of its own
// that hands every message on to the previous one through CallWindowProc.
//
// Properties and longs are kept for every window handle of the process:
// forms, the application window and list views with their headers.
#pragma once

#include <cstdint>
#include <string>

namespace platform::ui {

using WNDPROC = intptr_t (*)(uint32_t hWnd, uint32_t uMsg, uintptr_t wParam, intptr_t lParam);

constexpr int GWL_WNDPROC = -4;
constexpr int GWL_HWNDPARENT = -8;
constexpr int GWL_STYLE = -16;

constexpr uint32_t WM_DESTROY = 0x2;
constexpr uint32_t WM_SPOOLERSTATUS = 0x2A;

// Named properties of a window: false / 0 for a handle that is no window.
bool SetProp(uint32_t hWnd, const std::string& name, intptr_t data);
intptr_t GetProp(uint32_t hWnd, const std::string& name);
// Removes the property and returns its value (0 when there was none).
intptr_t RemoveProp(uint32_t hWnd, const std::string& name);

// GWL_WNDPROC (the window procedure, as a number), GWL_HWNDPARENT (the
// owner window: setting a form's applies it, Form::Owner) and GWL_STYLE. 0
// for an unknown handle or index.
intptr_t GetWindowLong(uint32_t hWnd, int nIndex);
// Sets a long and returns its previous value (0 when nothing was set).
intptr_t SetWindowLong(uint32_t hWnd, int nIndex, intptr_t dwNewLong);
// Calls a window procedure read with GetWindowLong(GWL_WNDPROC).
intptr_t CallWindowProc(intptr_t lpPrevWndFunc, uint32_t hWnd, uint32_t Msg, uintptr_t wParam, intptr_t lParam);
// The window's standard procedure: what a window does with a message when
// nobody subclassed it.
intptr_t DefWindowProc(uint32_t hWnd, uint32_t Msg, uintptr_t wParam, intptr_t lParam);

// The client area of a form (below its menu bar), in its own coordinates.
struct RECT;
bool GetClientRect(uint32_t hWnd, RECT* rect);

// Makes a form the active window (at once, also offscreen); the handle of
// the window that was active before (0 when none or `hWnd` is no form).
uint32_t SetActiveWindow(uint32_t hWnd);

// SM_CXSCREEN (0) and SM_CYSCREEN (1): the screen's size in pixels.
constexpr int SM_CXSCREEN = 0, SM_CYSCREEN = 1;
int GetSystemMetrics(int nIndex);

// The program's hidden application window (made on first use).
uint32_t application_window();
// Destroys the application window: it receives WM_DESTROY first. The next
// application_window() makes a new one.
void destroy_application_window();

// Looks at the spooler's change number: when a printer or job changed
// since the last look, sends WM_SPOOLERSTATUS to the application window and
// returns true. The application window looks by itself every 250 ms of
// real time while messages are let through; tests call it directly.
bool check_spooler_status();

}  // namespace platform::ui
