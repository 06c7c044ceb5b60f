/*
 * Drives loaded forms from tests: it scripts answers for message boxes and file dialogs, finds
 * form windows and controls by Qt object name, and sends synthetic clicks, keys and Tab presses
 * through QTest. It also chooses menu items, reads tool tips, saves screenshots and checks a
 * dialog's window flags and placement. A control can be found only while its form is loaded. The
 * answer hook set by ScriptedAnswers stays in place until that object is destroyed.
 */
#include "platform/ui/testing.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QMenu>
#include <QScreen>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QToolTip>
#include <QHelpEvent>
#include <QWidget>

#include <cstdlib>

#include "platform/ui/dialogs.h"
#include "platform/ui/internal.h"

namespace platform::ui::testing {

namespace {
// Stands in the queue of file answers for "show the dialog".
const std::string kShowDialog("\x01show", 5);
}  // namespace

struct ScriptedAnswers::State {
    std::mutex m;
    std::deque<int> buttons;
    std::deque<std::string> files;
    std::vector<DialogRecord> records;
};

ScriptedAnswers::ScriptedAnswers() : state_(std::make_shared<State>()) {
    // The hook holds its own copy of the shared state, and every access, from the hook or from the
    // queueing methods, goes under the same mutex.
    std::shared_ptr<State> s = state_;
    set_answer_hook([s](const DialogRecord& r) {
        std::lock_guard<std::mutex> l(s->m);
        s->records.push_back(r);
        DialogAnswer a;
        // Every dialog is recorded; a MsgBox takes the next queued button and any other kind takes
        // the next queued file, and an empty queue leaves the answer at its defaults.
        if (r.kind == "MsgBox") {
            if (!s->buttons.empty()) {
                a.button = s->buttons.front();
                s->buttons.pop_front();
            }
        } else if (!s->files.empty()) {
            a.file = s->files.front();
            // The marker queued by show_file_dialog becomes show set to true with an empty file.
            a.show = a.file == kShowDialog;
            if (a.show) a.file.clear();
            s->files.pop_front();
        }
        return a;
    });
}

ScriptedAnswers::~ScriptedAnswers() { set_answer_hook(nullptr); }

void ScriptedAnswers::button(int answer) {
    std::lock_guard<std::mutex> l(state_->m);
    state_->buttons.push_back(answer);
}

void ScriptedAnswers::file(const std::string& windows_path) {
    std::lock_guard<std::mutex> l(state_->m);
    state_->files.push_back(windows_path);
}

void ScriptedAnswers::show_file_dialog() {
    std::lock_guard<std::mutex> l(state_->m);
    state_->files.push_back(kShowDialog);
}

std::vector<DialogRecord> ScriptedAnswers::records() const {
    std::lock_guard<std::mutex> l(state_->m);
    return state_->records;
}

QWidget* find_form(const std::string& form_name) {
    for (Form* f : Form::loaded_forms())
        if (f->Name() == form_name) return f->window();
    return nullptr;
}

QWidget* find_control(QWidget* form_window, const std::string& control_name) {
    if (!form_window) return nullptr;
    return form_window->findChild<QWidget*>(detail::qs(control_name));
}

QWidget* find_control(const std::string& form_name, const std::string& control_name) {
    return find_control(find_form(form_name), control_name);
}

void click(QWidget* w) {
    if (!w) return;
    // QAbstractButton::click toggles checkable buttons and emits clicked like a user's click;
    // other widgets get a synthetic left click at their centre.
    if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        b->click();  // as a user's click: clicked, toggles, exclusive groups
        return;
    }
    QTest::mouseClick(w, Qt::LeftButton);
}

void double_click(QWidget* w) {
    if (!w) return;
    QWidget* target = w;
    if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) target = area->viewport();
    QTest::mouseDClick(target, Qt::LeftButton);
}

void type_text(QWidget* w, const std::string& text) {
    if (!w) return;
    QWidget* target = w;
    if (auto* c = qobject_cast<QComboBox*>(w); c && c->lineEdit()) target = c->lineEdit();
    QTest::keyClicks(target, detail::qs(text));
}

void press_key(QWidget* w, int qt_key) {
    if (w) QTest::keyClick(w, static_cast<Qt::Key>(qt_key));
}

void close_window(QWidget* form_window) {
    if (form_window) form_window->close();
}

void choose_item(QWidget* list, int index) {
    if (auto* c = qobject_cast<QComboBox*>(list)) {
        c->setCurrentIndex(index);
        // setCurrentIndex alone does not emit activated, the signal for a user's choice, so it is
        // emitted by hand.
        emit c->activated(index);
    } else {
        click_line(list, index);
    }
}

void click_line(QWidget* list, int index, int button) {
    auto* v = qobject_cast<QAbstractItemView*>(list);
    if (!v || !v->model() || index < 0 || index >= v->model()->rowCount()) return;
    const QModelIndex line = v->model()->index(index, 0);
    // Scrolling first puts the line inside the viewport, so the centre of its visual rect is a
    // point that can be clicked.
    v->scrollTo(line);
    const QPoint at = v->visualRect(line).center();
    QTest::mouseClick(v->viewport(), static_cast<Qt::MouseButton>(button), Qt::NoModifier, at);
}

std::string tool_tip_at(QWidget* list, int row, int column) {
    auto* v = qobject_cast<QAbstractItemView*>(list);
    if (!v || !v->model() || row < 0 || row >= v->model()->rowCount()) return "";
    // A tip still shown fades out first.
    QToolTip::hideText();
    // Waits at most 200 × 10 ms, about two seconds, for an earlier tip to go.
    for (int i = 0; i < 200 && QToolTip::isVisible(); ++i) {
        QApplication::processEvents();
        QTest::qWait(10);
    }
    const QModelIndex cell = v->model()->index(row, column);
    v->scrollTo(cell);
    const QPoint at = v->visualRect(cell).center();
    // The help event is sent synchronously, so any tip the view shows is already up when its text
    // is read.
    QHelpEvent e(QEvent::ToolTip, at, v->viewport()->mapToGlobal(at));
    QApplication::sendEvent(v->viewport(), &e);
    return QToolTip::isVisible() ? detail::ss(QToolTip::text()) : "";
}

namespace {

// The control a focused widget belongs to (an editable combo box's line,
// say, belongs to the box).
std::string control_of(QWidget* w, QWidget* form_window) {
    for (; w && w != form_window; w = w->parentWidget()) {
        const QString name = w->objectName();
        // Skips Qt's internal widgets and names with the layer's own prefix, so the result is the
        // nearest named control; the result is "" when none is found below the window.
        if (!name.isEmpty() && !name.startsWith(QLatin1String("qt_")) && !name.startsWith(QLatin1String("nuvexa.")))
            return detail::ss(name);
    }
    return "";
}

}  // namespace

std::vector<std::string> tab_through(QWidget* first, int presses) {
    std::vector<std::string> names;
    if (!first) return names;
    QWidget* window = first->window();
    // The window is activated first so that setFocus and the Tab presses take effect; the result
    // holds presses + 1 names, the first one for the starting focus.
    window->activateWindow();
    QApplication::setActiveWindow(window);
    first->setFocus(Qt::TabFocusReason);
    names.push_back(control_of(QApplication::focusWidget(), window));
    for (int i = 0; i < presses; ++i) {
        QWidget* focused = QApplication::focusWidget();
        QTest::keyClick(focused ? focused : window, Qt::Key_Tab);
        names.push_back(control_of(QApplication::focusWidget(), window));
    }
    return names;
}

void choose_menu(QWidget* form_window, const std::string& menu_name) {
    if (!form_window) return;
    // Actions that open a submenu are skipped, so the first leaf item with that name is triggered;
    // nothing happens when none matches.
    for (QAction* a : form_window->findChildren<QAction*>(detail::qs(menu_name)))
        if (!a->menu()) {
            a->trigger();
            return;
        }
}

bool screenshot(QWidget* window, const std::string& name) {
    std::string folder = screenshot_folder();
    if (folder.empty() || !window) return false;
    return save_screenshot(window, folder + "/" + name + ".png");
}

bool screenshot(Form& form, const std::string& name) { return screenshot(form.window(), name); }

std::string centred_dialog_fault(QWidget* w) {
    if (!w || !w->isVisible()) return "not shown";
    const Qt::WindowFlags f = w->windowFlags();
    if (f & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)) return "a minimise or maximise box";
    if (!(f & Qt::WindowCloseButtonHint)) return "no close box";
    if (w->minimumSize() != w->maximumSize()) return "resizable";
    const QScreen* screen = w->screen();
    if (!screen) return "no screen";
    const QRect area = screen->availableGeometry();
    const QPoint centre = w->geometry().center();
    // Allows 2 pixels either way: on a work area centred at (960, 520), a window centred at (963,
    // 520) is reported as not centred.
    if (std::abs(centre.x() - area.center().x()) > 2 || std::abs(centre.y() - area.center().y()) > 2)
        return "not centred: at " + std::to_string(w->x()) + "," + std::to_string(w->y());
    return {};
}

}  // namespace platform::ui::testing
