// Window functions over handles: placement, rectangles, the cursor, and
// messages sent to windows (the broadcast among them).
#pragma once

#include <cstdint>
#include <optional>

namespace platform::ui {

constexpr intptr_t HWND_TOP = 0, HWND_BOTTOM = 1, HWND_TOPMOST = -1, HWND_NOTOPMOST = -2;
constexpr uint32_t SWP_NOSIZE = 0x1, SWP_NOMOVE = 0x2, SWP_NOZORDER = 0x4, SWP_NOACTIVATE = 0x10,
                   SWP_SHOWWINDOW = 0x40, SWP_HIDEWINDOW = 0x80;
constexpr uint32_t HWND_BROADCAST = 0xFFFF;
constexpr uint32_t WM_WININICHANGE = 0x1A;
constexpr uint32_t SMTO_NORMAL = 0x0, SMTO_BLOCK = 0x1, SMTO_ABORTIFHUNG = 0x2;
constexpr uint32_t ERROR_INVALID_WINDOW_HANDLE = 1400;

struct RECT {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// SetWindowPos on a form's handle; false (ERROR_INVALID_WINDOW_HANDLE) for
// a handle no form of this process has.
bool SetWindowPos(uint32_t hWnd, intptr_t hWndInsertAfter, int X, int Y, int cx, int cy, uint32_t uFlags);

// The last SetWindowPos a window received (tests read it).
struct WindowPlacement {
    intptr_t insert_after = 0;
    int x = 0, y = 0, cx = 0, cy = 0;
    uint32_t flags = 0;
};
std::optional<WindowPlacement> last_window_pos(uint32_t hWnd);

// The window's outer rectangle in screen pixels.
bool GetWindowRect(uint32_t hWnd, RECT* rect);
bool SetCursorPos(int x, int y);
bool IsWindow(uint32_t hWnd);
// The handle of the active form of this process (0 when none).
uint32_t GetActiveWindow();

// SendMessageTimeout: to one form, or to HWND_BROADCAST: every top-level
// form of this process, each handed the message through its
// WindowMessage. Returns non-zero when delivered (*result gets the last
// answer), 0 for an unknown handle.
intptr_t SendMessageTimeout(uint32_t hWnd, uint32_t Msg, uintptr_t wParam, intptr_t lParam, uint32_t fuFlags,
                            uint32_t uTimeout, uintptr_t* lpdwResult);
intptr_t SendMessage(uint32_t hWnd, uint32_t Msg, uintptr_t wParam, intptr_t lParam);

}  // namespace platform::ui
