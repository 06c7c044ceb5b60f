// Forms: one window class per form, built in code on the layer's controls.
//
// A form class derives from Form, declares its controls as members (each
// given the form and its control name) and connects their handlers to its
// `<control>_<event>` methods in its constructor:
//
//     class pdialog : public platform::ui::Form {
//     public:
//         pdialog() : Form("pdialog") { c2pdf.on_click = [this] { c2pdf_Click(); }; }
//     protected:
//         void design() override { Caption("Create PDF"); Move(0, 0, 400, 200); c2pdf.Move(...); }
//         void Form_Load() override;
//     private:
//         platform::ui::CommandButton c2pdf{this, "c2pdf"};
//         void c2pdf_Click();
//     };
//
// Lifecycle: a form loads once, at its first show, visibility change,
// handle read or control use (setting a plain member of the class loads
// nothing): its window and controls are made, `design()` lays them out
// (running no handler), then `Form_Load` runs. Closing (the close box, or
// Unload) runs `Form_QueryUnload`, then `Form_Unload`; unless either
// cancels, the window and its controls are destroyed, and a later use loads
// afresh with the design values. `Form_Terminate` runs when the object goes
// (make forms with Form::New or use Form::Default for that).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QWidget;
class QEventLoop;

namespace platform::ui {

constexpr int vbModeless = 0;
constexpr int vbModal = 1;

// UnloadMode of Form_QueryUnload.
constexpr int vbFormControlMenu = 0;  // the user closed the window
constexpr int vbFormCode = 1;         // Unload from code
constexpr int vbAppWindows = 2;       // the session ends
constexpr int vbAppTaskManager = 3;
constexpr int vbFormOwner = 5;

class Control;
class FormWindow;
class Menu;

class Form {
public:
    explicit Form(std::string name);
    virtual ~Form();
    Form(const Form&) = delete;
    Form& operator=(const Form&) = delete;

    // A new instance whose Form_Terminate runs when the last reference goes.
    template <class F, class... A>
    static std::shared_ptr<F> New(A&&... args) {
        return std::shared_ptr<F>(new F(std::forward<A>(args)...), [](F* f) {
            f->terminate();
            delete f;
        });
    }
    // The shared default instance of a form class (made on first use).
    template <class F>
    static F& Default() {
        std::shared_ptr<F>& p = default_slot<F>();
        if (!p) p = New<F>();
        return *p;
    }
    // Drops the default instance (Set Form1 = Nothing): it is unloaded
    // without events and terminated; the next Default() makes a new one.
    template <class F>
    static void ReleaseDefault() {
        default_slot<F>().reset();
    }

    const std::string& Name() const { return name_; }

    // ---- lifecycle
    void Load();
    // Unload: Form_QueryUnload(Cancel, mode), then Form_Unload(Cancel);
    // false when a handler cancelled (the form stays loaded).
    bool Unload(int mode = vbFormCode);
    bool Loaded() const { return window_ != nullptr; }

    // Show: modeless returns at once; modal returns when the form is hidden
    // or unloaded. A window shown while another window of the program is
    // up is owned by `owner` when given, else by the program's active
    // window (see Owner).
    void Show(int modal = vbModeless);
    void Show(int modal, Form& owner);
    void Hide();
    bool Visible();
    void Visible(bool v);
    bool ShownModal() const { return modal_loop_ != nullptr; }

    // ---- window properties
    std::string Caption();
    void Caption(const std::string& text);
    bool Enabled();
    void Enabled(bool e);
    // The window's handle: non-zero, 32 bits, new at each load.
    uint32_t hWnd();
    // Position and client size in pixels (-1 keeps a value).
    void Move(int left, int top, int width = -1, int height = -1);
    int Left();
    int Top();
    int Width();
    int Height();
    // A window the user cannot resize (a dialog).
    void FixedSize(bool fixed);
    // A fixed dialog frame: not resizable, a title bar with the close box
    // only. The window manager is offered neither minimise nor maximise
    // (the dialog window type, hints without them), and a window it
    // minimises all the same comes back at once.
    void DialogFrame();
    // The owner: the window this one stays above, also under a window
    // manager (transient-for, the dialog window type); its handle, 0 for
    // none. Setting it on a shown window applies it at once; a handle that
    // is no form of the program, or a window this one owns, clears it.
    uint32_t Owner();
    void Owner(uint32_t owner_hwnd);
    // Where the window opens at its first show after a load: 0 where Move
    // put it, 2 centred on the screen.
    void StartUpPosition(int position);
    // 0 normal, 1 minimized, 2 maximized.
    void WindowState(int state);
    int WindowState();
    // Task-list visibility.
    void ShowInTaskbar(bool show);
    bool ShowInTaskbar();
    // MousePointer of the window: 0 default, 11 hourglass.
    void MousePointer(int pointer);
    int MousePointer();
    void SetFocus();
    // Stays above other windows (SetWindowPos HWND_TOPMOST / HWND_NOTOPMOST).
    void TopMost(bool topmost);
    bool TopMost();

    // The Qt window (loads the form).
    QWidget* window();

    // PopupMenu: shows the entries of a (usually hidden) top menu at the
    // mouse and returns when one was chosen or the menu closed; `bold` is
    // shown as the menu's default entry while it is open. Offscreen nobody
    // can choose: the menu opens (its on_click runs) and closes, pictured
    // as <form>-<menu>.png when screenshots are asked for.
    void PopupMenu(Menu& menu, Menu* bold = nullptr);
    // The name of the menu the last PopupMenu showed (tests).
    const std::string& last_popup() const { return last_popup_; }

    // The form owning a window handle in this process, nullptr if none.
    static Form* from_hwnd(uint32_t hwnd);
    // The loaded forms of this process (from every copy of the layer).
    static std::vector<Form*> loaded_forms();

    // Handlers run from the window (and by the layer's services).
    // Messages sent to the window (SendMessageTimeout and broadcasts);
    // the result is handed back to the sender.
    virtual intptr_t WindowMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) { return 0; }

protected:
    // Lays out the controls at each load: sizes, captions, list items.
    // Values set here run no handler.
    virtual void design() {}
    virtual void Form_Load() {}
    // At the first show and at every return to the window.
    virtual void Form_Activate() {}
    virtual void Form_Resize() {}
    virtual void Form_QueryUnload(int& Cancel, int UnloadMode) {}
    virtual void Form_Unload(int& Cancel) {}
    virtual void Form_Terminate() {}

private:
    friend class Control;
    friend class FormWindow;

    template <class F>
    static std::shared_ptr<F>& default_slot() {
        static auto* slot = new std::shared_ptr<F>();
        return *slot;
    }

    void terminate();
    void show_window(int modal, QWidget* named_owner);
    // Takes the owner a window about to be shown gets, and the window kind
    // that goes with it and with the frame.
    void take_owner(QWidget* named_owner);
    void apply_window_kind();
    void state_changed();
    void register_control(Control* c);
    void unregister_control(Control* c);
    // Chains the controls' widgets for Tab in the keyboard order.
    void apply_tab_order();
    // The keyboard order of a form whose controls were given no TabIndex:
    // the reading order of where they stand (see Control::TabIndex).
    void order_by_position();
    void destroy_window();
    void close_requested();
    void activated();
    void resized();
    void place_at_startup();
    bool designing() const { return designing_; }

    std::string name_;
    std::string last_popup_;
    std::shared_ptr<bool> alive_;  // false once the object is gone
    FormWindow* window_ = nullptr;
    std::vector<Control*> controls_;
    std::vector<Control*> tab_order_;  // the keyboard order (Control::TabIndex)
    bool tab_order_given_ = false;     // a TabIndex was set: the order is the one given
    QEventLoop* modal_loop_ = nullptr;
    uint32_t hwnd_ = 0;
    bool loading_ = false;
    bool designing_ = false;
    bool unloading_ = false;
    bool unload_after_load_ = false;  // unloaded from within Form_Load
    bool terminated_ = false;
    bool active_ = false;
    bool fixed_size_ = false;
    bool dialog_frame_ = false;
    bool minimise_asked_ = false;  // WindowState(1) from the program
    int startup_position_ = 0;
    bool placed_ = false;  // the start-up position was applied since the load
    int mouse_pointer_ = 0;
};

}  // namespace platform::ui
