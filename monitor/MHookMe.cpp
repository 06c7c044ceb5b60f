/*
 * Subclasses a window by storing two window properties, the target pointer and the previous
 * procedure, then installing SubclassWndProc. Each message goes to the target, which passes it on
 * through the stored procedure. Unhooking restores that procedure and removes both properties.
 */
#include "monitor/MHookMe.h"

#include "platform/ui/window_procs.h"

namespace ui = platform::ui;

namespace MHookMe {

namespace {
const char* const kObjectPointer = "ObjectPointer";
const char* const kOldWindowProc = "OldWindowProc";
}  // namespace

void HookWindow(uint32_t hWnd, HookTarget* target) {
    // Returning when already hooked keeps the first target. It also avoids storing SubclassWndProc
    // as its own previous procedure.
    if (ui::GetProp(hWnd, kOldWindowProc) != 0) return;
    ui::SetProp(hWnd, kObjectPointer, reinterpret_cast<intptr_t>(target));
    ui::SetProp(hWnd, kOldWindowProc, ui::GetWindowLong(hWnd, ui::GWL_WNDPROC));
    ui::SetWindowLong(hWnd, ui::GWL_WNDPROC, reinterpret_cast<intptr_t>(&SubclassWndProc));
}

void UnhookWindow(uint32_t hWnd) {
    if (intptr_t old = ui::GetProp(hWnd, kOldWindowProc)) ui::SetWindowLong(hWnd, ui::GWL_WNDPROC, old);
    ui::RemoveProp(hWnd, kObjectPointer);
    ui::RemoveProp(hWnd, kOldWindowProc);
}

intptr_t SubclassWndProc(uint32_t hWnd, uint32_t uMsg, uintptr_t wParam, intptr_t lParam) {
    auto* target = reinterpret_cast<HookTarget*>(ui::GetProp(hWnd, kObjectPointer));
    // After an unhook the property is gone, and the message returns 0 without any procedure being
    // called.
    if (!target) return 0;
    intptr_t result = 0;
    try {
        result = target->HookedWindowProc(hWnd, uMsg, wParam, lParam);
    } catch (...) {
        // A failing filter gives the window back its own procedure.
        UnhookWindow(hWnd);
    }
    // On WM_DESTROY the hook is removed after the message has passed through, so no properties
    // outlive the window.
    if (uMsg == ui::WM_DESTROY) UnhookWindow(hWnd);
    return result;
}

}  // namespace MHookMe
