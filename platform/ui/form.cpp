#include "platform/ui/form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QMenu>
#include <QMenuBar>
#include <QVBoxLayout>
#include <QEventLoop>
#include <QPointer>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>
#include <QVariant>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <exception>
#include <functional>

#include "platform/ui/application.h"
#include "platform/ui/controls.h"
#include "platform/ui/menu.h"
#include "platform/ui/internal.h"

namespace platform::ui {

using detail::qs;
using detail::ss;

// The Qt window of a form: hands the window's events to its form.
class FormWindow : public QWidget {
public:
    explicit FormWindow(Form* f) : QWidget(nullptr, Qt::Window), form_(f) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        client_ = new QWidget(this);
        client_->setObjectName(QStringLiteral("nuvexa.client"));
        layout->addWidget(client_);
    }
    Form* form_;
    QWidget* client_;  // the controls' area, below the menu bar
    QMenuBar* menu_bar_ = nullptr;
    QPointer<QWidget> owner_;  // the window this one stays above

    QMenuBar* menu_bar() {
        if (!menu_bar_) {
            menu_bar_ = new QMenuBar(this);
            static_cast<QVBoxLayout*>(layout())->setMenuBar(menu_bar_);
        }
        return menu_bar_;
    }

protected:
    void closeEvent(QCloseEvent* e) override {
        e->ignore();
        if (form_) form_->close_requested();
    }
    void changeEvent(QEvent* e) override {
        QWidget::changeEvent(e);
        // A form stays the program's active form while the user is in
        // another program, or while the layer re-creates its window (a
        // topmost change): only another form taking over deactivates it.
        if (e->type() == QEvent::ActivationChange && form_ && isActiveWindow()) form_->activated();
        if (e->type() == QEvent::WindowStateChange && form_) form_->state_changed();
    }
    void showEvent(QShowEvent* e) override {
        // Before the window system maps the window: it learns the owner
        // with the window (WM_TRANSIENT_FOR is written when it is shown).
        if (QWindow* h = windowHandle()) {
            QWindow* owner = owner_ && owner_->isVisible() ? owner_->windowHandle() : nullptr;
            if (h->transientParent() != owner) h->setTransientParent(owner);
        }
        QWidget::showEvent(e);
    }
    void resizeEvent(QResizeEvent* e) override {
        QWidget::resizeEvent(e);
        if (form_) form_->resized();
    }
    bool event(QEvent* e) override {
        if (e->type() == detail::kMessageEvent) {
            auto* m = static_cast<detail::MessageEvent*>(e);
            if (form_) {
                try {
                    m->result = form_->WindowMessage(m->msg, m->wparam, m->lparam);
                } catch (...) {
                    detail::note("a window message handler failed in " + form_->Name());
                }
            }
            return true;
        }
        return QWidget::event(e);
    }
};

namespace {

template <class F>
void guarded(const std::string& what, F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        detail::note(what + " failed: " + e.what());
    } catch (...) {
        detail::note(what + " failed");
    }
}

// Brings a window to the front (offscreen there is no front to bring it to).
void to_front(QWidget* w) {
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) return;
    w->raise();
    w->activateWindow();
}

}  // namespace

namespace detail {

QWidget* client_area(QWidget* form_window) {
    auto* w = dynamic_cast<FormWindow*>(form_window);
    return w ? w->client_ : form_window;
}

QMenuBar* menu_bar(QWidget* form_window) {
    auto* w = dynamic_cast<FormWindow*>(form_window);
    return w ? w->menu_bar() : nullptr;
}

void set_stays_on_top(QWidget* w, bool on) {
    if (w->windowFlags().testFlag(Qt::WindowStaysOnTopHint) == on) return;
    Qt::WindowFlags f = w->windowFlags();
    f.setFlag(Qt::WindowStaysOnTopHint, on);
    if (QWindow* handle = w->windowHandle(); handle && w->testAttribute(Qt::WA_WState_Created)) {
        w->overrideWindowFlags(f);
        handle->setFlags(f);
    } else {
        w->setWindowFlags(f);
    }
}

namespace {

// Whether `window` owns `w`, directly or through the windows between.
bool owns(const QWidget* window, const QWidget* w) {
    const QWindow* mine = window ? window->windowHandle() : nullptr;
    if (!mine) return false;
    for (const QWindow* h = w ? w->windowHandle() : nullptr; h; h = h->transientParent())
        if (h == mine) return true;
    return false;
}

}  // namespace

QWidget* owner_for(QWidget* window, QWidget* named) {
    auto usable = [window](QWidget* o) {
        if (!o || o == window || !o->isWindow() || !o->isVisible()) return false;
        const Qt::WindowType type = o->windowType();
        if (type != Qt::Window && type != Qt::Dialog && type != Qt::Tool) return false;
        return !owns(window, o);
    };
    if (usable(named)) return named;
    if (QWidget* active = QApplication::activeWindow(); usable(active)) return active;
    if (QWidget* last = process().active_form; usable(last)) return last;
    return nullptr;
}

void own_dialog(QWidget* dialog, QWidget* owner) {
    dialog->winId();  // the native window, which carries the owner
    if (QWindow* h = dialog->windowHandle())
        h->setTransientParent(owner && owner != dialog ? owner->windowHandle() : nullptr);
}

void tell_owner(QWidget* window, QWidget* owner) {
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) return;
    xcb_connection_t* c = x11->connection();
    const auto id = static_cast<xcb_window_t>(window->winId());
    if (owner) {
        const auto owner_id = static_cast<xcb_window_t>(owner->winId());
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1, &owner_id);
    } else {
        xcb_delete_property(c, id, XCB_ATOM_WM_TRANSIENT_FOR);
    }
    xcb_flush(c);
}

}  // namespace detail

namespace {

Form* form_of(QWidget* w) {
    if (!w) return nullptr;
    QVariant v = w->property(detail::kFormProperty);
    return v.isValid() ? reinterpret_cast<Form*>(v.value<quintptr>()) : nullptr;
}

}  // namespace

Form::Form(std::string name) : name_(std::move(name)), alive_(std::make_shared<bool>(true)) {}

Form::~Form() {
    *alive_ = false;
    destroy_window();
}

void Form::terminate() {
    if (terminated_) return;
    terminated_ = true;
    guarded(name_ + ".Form_Terminate", [&] { Form_Terminate(); });
}

void Form::register_control(Control* c) {
    controls_.push_back(c);
    tab_order_.push_back(c);
}

void Form::unregister_control(Control* c) {
    std::erase(controls_, c);
    std::erase(tab_order_, c);
}

void Form::apply_tab_order() {
    QWidget* previous = nullptr;
    for (Control* c : tab_order_) {
        QWidget* w = c->widget_;
        if (!w || w->focusPolicy() == Qt::NoFocus) continue;
        if (previous) QWidget::setTabOrder(previous, w);
        previous = w;
    }
}

namespace {

struct Placed {
    Control* control;
    QRect at;
};

// Appends `items` to `out` in reading order. Where a gap runs across the
// whole set between a top part and a bottom part, the top part comes
// first; else where a gap runs down between a left and a right part, the
// left part comes first (a column beside a taller one, say); each part is
// ordered the same way. What overlaps so that neither gap is found goes
// top to bottom, then left to right, then in the order given.
void reading_order(std::vector<Placed> items, std::vector<Control*>& out) {
    if (items.size() > 1) {
        // Rows: a part whose tops all lie at or below every bottom above.
        std::stable_sort(items.begin(), items.end(), [](const Placed& a, const Placed& b) { return a.at.top() < b.at.top(); });
        int bottom = items[0].at.top() + items[0].at.height();
        for (size_t i = 1; i < items.size(); ++i) {
            if (items[i].at.top() >= bottom) {
                reading_order({items.begin(), items.begin() + static_cast<std::ptrdiff_t>(i)}, out);
                reading_order({items.begin() + static_cast<std::ptrdiff_t>(i), items.end()}, out);
                return;
            }
            bottom = std::max(bottom, items[i].at.top() + items[i].at.height());
        }
        // Columns.
        std::stable_sort(items.begin(), items.end(), [](const Placed& a, const Placed& b) { return a.at.left() < b.at.left(); });
        int right = items[0].at.left() + items[0].at.width();
        for (size_t i = 1; i < items.size(); ++i) {
            if (items[i].at.left() >= right) {
                reading_order({items.begin(), items.begin() + static_cast<std::ptrdiff_t>(i)}, out);
                reading_order({items.begin() + static_cast<std::ptrdiff_t>(i), items.end()}, out);
                return;
            }
            right = std::max(right, items[i].at.left() + items[i].at.width());
        }
        std::stable_sort(items.begin(), items.end(), [](const Placed& a, const Placed& b) {
            return a.at.top() != b.at.top() ? a.at.top() < b.at.top() : a.at.left() < b.at.left();
        });
    }
    for (const Placed& p : items) out.push_back(p.control);
}

}  // namespace

void Form::order_by_position() {
    // Whether a control takes the focus by Tab, or holds one that does.
    std::function<bool(Control*)> reached = [&](Control* c) {
        if (!c->widget_) return false;
        if (c->widget_->focusPolicy() & Qt::TabFocus) return true;
        for (Control* inner : tab_order_)
            if (inner->container_ == c && reached(inner)) return true;
        return false;
    };
    std::vector<Control*> order;
    std::function<void(Control*)> place = [&](Control* container) {
        std::vector<Placed> items;
        std::vector<Control*> rest;
        for (Control* c : tab_order_) {
            if (c->container_ != container) continue;
            if (reached(c))
                items.push_back({c, c->widget_->geometry()});
            else
                rest.push_back(c);
        }
        std::vector<Control*> here;
        reading_order(std::move(items), here);
        here.insert(here.end(), rest.begin(), rest.end());
        for (Control* c : here) {
            order.push_back(c);
            place(c);
        }
    };
    place(nullptr);
    // A control whose container is none of the form's stays where it was.
    for (Control* c : tab_order_)
        if (std::find(order.begin(), order.end(), c) == order.end()) order.push_back(c);
    tab_order_ = std::move(order);
}

void Form::Load() {
    if (window_ || loading_) return;
    detail::ProcessState& ps = detail::process();
    loading_ = true;
    window_ = new FormWindow(this);
    window_->setObjectName(qs(name_));
    hwnd_ = ps.next_hwnd;
    ps.next_hwnd += 4;
    window_->setProperty(detail::kHwndProperty, QVariant::fromValue(hwnd_));
    window_->setProperty(detail::kFormProperty, QVariant::fromValue(reinterpret_cast<quintptr>(this)));
    ++ps.loaded_forms;
    active_ = false;
    placed_ = false;
    startup_position_ = 0;
    dialog_frame_ = false;
    minimise_asked_ = false;
    for (Control* c : controls_) c->make(window_);
    // Qt (6.4) puts no widget after the last one of a window's focus chain:
    // a hidden widget that never takes the focus stays last, so that the
    // keyboard order can put any control after any other.
    auto* chain_end = new QWidget(detail::client_area(window_));
    chain_end->setObjectName(QStringLiteral("nuvexa.chain_end"));
    chain_end->setFocusPolicy(Qt::TabFocus);
    chain_end->hide();
    designing_ = true;
    guarded(name_ + ".design", [&] { design(); });
    designing_ = false;
    // The keyboard order, as the design left it, chained once.
    if (!tab_order_given_) order_by_position();
    apply_tab_order();
    std::shared_ptr<bool> alive = alive_;
    guarded(name_ + ".Form_Load", [&] { Form_Load(); });
    if (!*alive) return;
    loading_ = false;
    if (unload_after_load_) {
        unload_after_load_ = false;
        destroy_window();
    }
}

bool Form::Unload(int mode) {
    if (!window_) return true;
    if (unloading_) return true;
    unloading_ = true;
    std::shared_ptr<bool> alive = alive_;
    int cancel = 0;
    guarded(name_ + ".Form_QueryUnload", [&] { Form_QueryUnload(cancel, mode); });
    if (!*alive) return true;
    if (cancel == 0 && window_) guarded(name_ + ".Form_Unload", [&] { Form_Unload(cancel); });
    if (!*alive) return true;
    unloading_ = false;
    if (cancel != 0) return false;
    // Form_Load goes on using the controls: the window goes once it returns.
    if (loading_) {
        unload_after_load_ = true;
        return true;
    }
    destroy_window();
    return true;
}

void Form::destroy_window() {
    if (!window_) return;
    if (modal_loop_) modal_loop_->quit();
    FormWindow* w = window_;
    window_ = nullptr;
    hwnd_ = 0;
    w->form_ = nullptr;
    w->setProperty(detail::kFormProperty, QVariant());
    w->setProperty(detail::kHwndProperty, QVariant());
    w->hide();
    for (Control* c : controls_) c->drop();
    // The window may be inside one of its own event handlers: it goes once
    // control is back in the message loop.
    w->deleteLater();
    if (QCoreApplication::instance()) {
        detail::ProcessState& ps = detail::process();
        if (--ps.loaded_forms <= 0) {
            ps.loaded_forms = 0;
            if (ps.run_loop) ps.run_loop->quit();
        }
    }
}

void Form::close_requested() { Unload(vbFormControlMenu); }

void Form::activated() {
    if (active_) return;
    for (Form* f : loaded_forms())
        if (f != this) f->active_ = false;
    active_ = true;
    detail::process().active_form = window_;
    guarded(name_ + ".Form_Activate", [&] { Form_Activate(); });
}

void Form::resized() {
    if (loading_ || designing_) return;
    guarded(name_ + ".Form_Resize", [&] { Form_Resize(); });
}

void Form::Show(int modal) { show_window(modal, nullptr); }

void Form::Show(int modal, Form& owner) { show_window(modal, owner.Loaded() ? owner.window_ : nullptr); }

void Form::show_window(int modal, QWidget* named_owner) {
    Load();
    if (!window_) return;
    place_at_startup();
    // Form_Load or the program may have moved controls since the load.
    if (!tab_order_given_) {
        order_by_position();
        apply_tab_order();
    }
    if (modal == vbModeless) {
        // A shown window keeps the owner it has.
        if (!window_->isVisible()) take_owner(named_owner);
        window_->show();
        to_front(window_);
        activated();
        return;
    }
    if (modal_loop_) return;  // already shown modally
    std::shared_ptr<bool> alive = alive_;
    if (no_display()) {
        detail::note("no display: the window \"" + Caption() + "\" (" + name_ + ") returns as if closed");
        Unload(vbFormControlMenu);
        return;
    }
    if (detail::close_modal_windows() && !detail::actions_pending()) {
        // A test's child process: the window is pictured when asked and
        // closed as a user would close it.
        if (!screenshot_folder().empty()) save_screenshot(window_, screenshot_folder() + "/" + name_ + ".png");
        detail::note("shown and closed: the window \"" + Caption() + "\" (" + name_ + ")");
        Unload(vbFormControlMenu);
        return;
    }
    // When the modal window goes, the window that was active before it
    // becomes active again (and runs its Form_Activate).
    QPointer<QWidget> previous = QApplication::activeWindow();
    for (Form* f : loaded_forms())
        if (f != this && f->active_) previous = f->window_;
    auto back_to_previous = [previous] {
        if (!previous || !previous->isVisible()) return;
        previous->activateWindow();
        if (Form* f = form_of(previous)) f->activated();
    };
    if (window_->isVisible()) window_->hide();
    take_owner(named_owner);
    window_->setWindowModality(Qt::ApplicationModal);
    window_->show();
    to_front(window_);
    activated();
    if (!*alive || !window_ || !window_->isVisible()) return back_to_previous();
    QEventLoop loop;
    modal_loop_ = &loop;
    loop.exec();
    if (!*alive) return back_to_previous();
    modal_loop_ = nullptr;
    if (window_ && !window_->isVisible()) window_->setWindowModality(Qt::NonModal);
    back_to_previous();
}

void Form::Hide() {
    Load();
    if (!window_) return;
    window_->hide();
    active_ = false;
    if (modal_loop_) modal_loop_->quit();
}

bool Form::Visible() {
    Load();
    return window_ && window_->isVisible();
}

void Form::Visible(bool v) {
    if (v)
        Show(vbModeless);
    else
        Hide();
}

std::string Form::Caption() {
    Load();
    return window_ ? ss(window_->windowTitle()) : std::string();
}

void Form::Caption(const std::string& text) {
    Load();
    if (window_) window_->setWindowTitle(qs(text));
}

bool Form::Enabled() {
    Load();
    return window_ && window_->isEnabled();
}

void Form::Enabled(bool e) {
    Load();
    if (window_) window_->setEnabled(e);
}

uint32_t Form::hWnd() {
    Load();
    return hwnd_;
}

void Form::Move(int left, int top, int width, int height) {
    Load();
    if (!window_) return;
    QPoint p = window_->pos();
    window_->move(left >= 0 ? left : p.x(), top >= 0 ? top : p.y());
    if (width >= 0 || height >= 0) {
        QSize s(width >= 0 ? width : window_->width(), height >= 0 ? height : window_->height());
        if (fixed_size_)
            window_->setFixedSize(s);
        else
            window_->resize(s);
    }
}

int Form::Left() {
    Load();
    return window_ ? window_->x() : 0;
}
int Form::Top() {
    Load();
    return window_ ? window_->y() : 0;
}
int Form::Width() {
    Load();
    return window_ ? window_->width() : 0;
}
int Form::Height() {
    Load();
    return window_ ? window_->height() : 0;
}

void Form::FixedSize(bool fixed) {
    Load();
    if (!window_) return;
    fixed_size_ = fixed;
    if (fixed)
        window_->setFixedSize(window_->size());
    else {
        window_->setMinimumSize(0, 0);
        window_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
}

void Form::DialogFrame() {
    Load();
    if (!window_) return;
    FixedSize(true);
    dialog_frame_ = true;
    apply_window_kind();
}

void Form::take_owner(QWidget* named_owner) {
    window_->owner_ = detail::owner_for(window_, named_owner);
    apply_window_kind();
}

// What the window manager is told of the window: an owned window and one
// with a dialog frame are dialogs (an owned one keeps the minimise and
// maximise boxes a normal window has); a tool window (no task-bar entry)
// stays one. A shown window stays shown.
void Form::apply_window_kind() {
    const Qt::WindowFlags f = window_->windowFlags();
    const Qt::WindowType type = window_->windowType();
    if (type != Qt::Window && type != Qt::Dialog) return;
    const bool dialog = window_->owner_ || dialog_frame_;
    Qt::WindowFlags want = (f & ~Qt::WindowType_Mask) | (dialog ? Qt::Dialog : Qt::Window);
    const Qt::WindowFlags boxes = Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint;
    if (dialog_frame_) {
        want &= ~boxes;
        want |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    } else if (dialog && !(f & Qt::CustomizeWindowHint)) {
        want |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | boxes |
                Qt::WindowCloseButtonHint;
    }
    if (want == f) return;
    if (QWindow* handle = window_->windowHandle(); handle && window_->isVisible()) {
        // The window system is told, the shown window is not made anew.
        window_->overrideWindowFlags(want);
        handle->setFlags(want);
    } else {
        window_->setWindowFlags(want);
    }
}

uint32_t Form::Owner() {
    Load();
    if (!window_ || !window_->owner_) return 0;
    return window_->owner_->property(detail::kHwndProperty).value<uint32_t>();
}

void Form::Owner(uint32_t owner_hwnd) {
    Load();
    if (!window_) return;
    Form* o = from_hwnd(owner_hwnd);
    QWidget* owner = o && o != this ? o->window() : nullptr;
    if (owner && detail::owner_for(window_, owner) != owner) owner = nullptr;  // hidden, or owned by this one
    if (window_->owner_ == owner) return;
    window_->owner_ = owner;
    apply_window_kind();
    // A shown window: the window system learns the owner now (else when
    // the window is shown).
    if (QWindow* handle = window_->windowHandle(); handle && window_->isVisible()) {
        handle->setTransientParent(owner ? owner->windowHandle() : nullptr);
        detail::tell_owner(window_, owner);
    }
}

// A window without a minimise box that the window manager minimised all
// the same (it may offer that for every window) comes back at once.
void Form::state_changed() {
    if (!window_ || !(window_->windowState() & Qt::WindowMinimized)) return;
    if (minimise_asked_) return;
    const Qt::WindowFlags f = window_->windowFlags();
    if (!(f & Qt::CustomizeWindowHint) || (f & Qt::WindowMinimizeButtonHint)) return;
    QPointer<QWidget> w = window_;
    QTimer::singleShot(0, w, [w] {
        if (!w || !(w->windowState() & Qt::WindowMinimized)) return;
        w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
        w->show();
        to_front(w);
    });
}

void Form::StartUpPosition(int position) {
    Load();
    startup_position_ = position;
}

void Form::place_at_startup() {
    if (placed_ || !window_) return;
    placed_ = true;
    if (startup_position_ != 2) return;
    QScreen* screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    // The frame is known once the window manager framed the window: centre
    // the client area, which is what the user sees of a new window first.
    window_->move(area.x() + std::max(0, (area.width() - window_->width()) / 2),
                  area.y() + std::max(0, (area.height() - window_->height()) / 2));
}

void Form::WindowState(int state) {
    Load();
    if (!window_) return;
    minimise_asked_ = state == 1;
    window_->setWindowState(state == 1 ? Qt::WindowMinimized : state == 2 ? Qt::WindowMaximized : Qt::WindowNoState);
}

int Form::WindowState() {
    Load();
    if (!window_) return 0;
    Qt::WindowStates s = window_->windowState();
    return (s & Qt::WindowMinimized) ? 1 : (s & Qt::WindowMaximized) ? 2 : 0;
}

namespace {

void set_window_flag(QWidget* w, Qt::WindowType flag, bool on) {
    if (w->testAttribute(Qt::WA_WState_Created) && w->windowFlags().testFlag(flag) == on) return;
    bool visible = w->isVisible();
    w->setWindowFlag(flag, on);  // hides the window
    if (visible) w->show();
}

}  // namespace

void Form::ShowInTaskbar(bool show) {
    Load();
    if (window_) set_window_flag(window_, Qt::Tool, !show);
}

bool Form::ShowInTaskbar() {
    Load();
    return window_ && !window_->windowFlags().testFlag(Qt::Tool);
}

void Form::MousePointer(int pointer) {
    Load();
    if (!window_) return;
    mouse_pointer_ = pointer == 11 ? 11 : 0;
    if (mouse_pointer_ == 11)
        window_->setCursor(Qt::WaitCursor);
    else
        window_->unsetCursor();
}

int Form::MousePointer() {
    Load();
    return mouse_pointer_;
}

void Form::SetFocus() {
    Load();
    if (!window_) return;
    window_->activateWindow();
    window_->setFocus();
}

void Form::TopMost(bool topmost) {
    Load();
    if (window_) detail::set_stays_on_top(window_, topmost);
}

bool Form::TopMost() {
    Load();
    return window_ && window_->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
}

QWidget* Form::window() {
    Load();
    return window_;
}

void Form::PopupMenu(Menu& menu, Menu* bold) {
    Load();
    QMenu* m = menu.popup_menu();
    if (!window_ || !m) return;
    last_popup_ = menu.Name();
    QPointer<QMenu> open = m;
    m->setDefaultAction(bold ? bold->action() : nullptr);
    if (QGuiApplication::platformName() == QLatin1String("offscreen") || detail::close_modal_windows()) {
        // Nobody could choose an entry: the menu opens (its Click runs) and closes.
        if (screenshot_folder().empty()) {
            emit m->aboutToShow();
        } else {
            m->popup(QCursor::pos());
            save_screenshot(m, screenshot_folder() + "/" + name_ + "-" + menu.Name() + ".png");
            m->hide();
        }
    } else {
        m->exec(QCursor::pos());
    }
    if (open) open->setDefaultAction(nullptr);
}

Form* Form::from_hwnd(uint32_t hwnd) {
    if (hwnd == 0 || !QCoreApplication::instance()) return nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        Form* f = form_of(w);
        if (f && w->property(detail::kHwndProperty).value<uint32_t>() == hwnd) return f;
    }
    return nullptr;
}

std::vector<Form*> Form::loaded_forms() {
    std::vector<Form*> out;
    if (!QCoreApplication::instance()) return out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (Form* f = form_of(w)) out.push_back(f);
    std::sort(out.begin(), out.end(), [](Form* a, Form* b) { return a->hwnd_ < b->hwnd_; });
    return out;
}

}  // namespace platform::ui
