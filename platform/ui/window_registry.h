// The layer's table of window handles that are no form of their own (the
// application window, list views and their headers) and the longs and
// properties of every handle. Internal to the layer.
#pragma once

#include <cstdint>
#include <functional>

namespace platform::ui::detail {

struct WindowClass {
    // What the window does with a message (its standard procedure).
    std::function<intptr_t(uint32_t msg, uintptr_t wParam, intptr_t lParam)> handle;
    // Runs when GWL_STYLE is written.
    std::function<void(intptr_t style)> style_changed;
    intptr_t style = 0;
};

// Gives a handle of the process's handle series.
uint32_t new_handle();
void register_window(uint32_t hWnd, WindowClass cls);
// Forgets the handle with its longs and properties (no message is sent).
void unregister_window(uint32_t hWnd);
bool is_registered_window(uint32_t hWnd);
// Sends a message to a registered window through its current procedure;
// false when the handle is not registered.
bool send_to_registered(uint32_t hWnd, uint32_t msg, uintptr_t wParam, intptr_t lParam, intptr_t* result);
// The application window's handle, 0 when it was not made.
uint32_t existing_application_window();

}  // namespace platform::ui::detail
