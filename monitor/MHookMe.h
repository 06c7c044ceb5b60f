// Subclassing one window: its messages go to a target object first, which
// hands them on to the window's previous procedure.
#pragma once

#include <cstdint>

// What a hooked window's messages are handed to.
class HookTarget {
public:
    virtual ~HookTarget() = default;
    virtual intptr_t HookedWindowProc(uint32_t hWnd, uint32_t uMsg, uintptr_t wParam, intptr_t lParam) = 0;
};

namespace MHookMe {

// Hooks `hWnd` for `target` (a plain pointer: the target unhooks before it
// goes). A window already hooked stays as it is.
void HookWindow(uint32_t hWnd, HookTarget* target);
// Puts the previous procedure back and removes the hook's properties.
void UnhookWindow(uint32_t hWnd);
// The procedure a hooked window runs.
intptr_t SubclassWndProc(uint32_t hWnd, uint32_t uMsg, uintptr_t wParam, intptr_t lParam);

}  // namespace MHookMe
