#include "platform/ui/application.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QPixmap>
#include <QTimer>
#include <QVariant>
#include <QWidget>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <cstdlib>

#include "platform/core/core.h"
#include "platform/ui/display_probe.h"
#include "platform/ui/internal.h"
#include "platform/ui/printer_windows.h"
#include "platform/ui/unattended.h"

namespace platform::ui {

namespace {

constexpr const char* kStateProperty = "nuvexa.ui.process";

bool env_set(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

// The platform the application is made on. Qt aborts the process when the
// display server its platform needs does not answer, and waits for ever on
// one that accepts the connection and never answers, so the layer asks the
// servers first, each within a bounded wait: of the platforms asked for
// (QT_QPA_PLATFORM, else those whose server the environment names) those
// whose server answers are tried in turn, and offscreen after them. Other
// platforms asked for (offscreen, minimal) are left to Qt ("").
struct Choice {
    std::string platform;  // the -platform argument; "" = Qt's own choice
    bool no_display = false;  // offscreen for want of a display
    std::string why;          // why none answers, each display named ("" when none is named)
};

Choice platform_to_make() {
    const char* asked_env = std::getenv("QT_QPA_PLATFORM");
    const std::string asked = asked_env ? asked_env : "";
    std::vector<std::string> wanted;
    if (asked.empty()) {
        // Qt's own order: Wayland first in a Wayland session.
        const char* session = std::getenv("XDG_SESSION_TYPE");
        const bool wayland_session = session && std::strcmp(session, "wayland") == 0;
        if (wayland_session && env_set("WAYLAND_DISPLAY")) wanted.push_back("wayland");
        if (env_set("DISPLAY")) wanted.push_back("xcb");
        if (!wayland_session && env_set("WAYLAND_DISPLAY")) wanted.push_back("wayland");
    } else {
        for (size_t at = 0; at <= asked.size();) {
            size_t end = asked.find(';', at);
            if (end == std::string::npos) end = asked.size();
            if (end > at) wanted.push_back(asked.substr(at, end - at));
            at = end + 1;
        }
    }
    Choice choice;
    std::string tried;
    for (const std::string& platform : wanted) {
        const std::string kind = platform.substr(0, platform.find(':'));
        DisplayAnswer answer;
        if (kind == "xcb")
            answer = x_display_answers();
        else if (kind.rfind("wayland", 0) == 0)
            answer = wayland_display_answers();
        else
            return {};  // a platform without a display server
        if (answer.answers)
            tried += platform + ";";
        else
            choice.why += (choice.why.empty() ? "" : "; ") + answer.why;
    }
    choice.platform = tried + "offscreen";
    choice.no_display = tried.empty();
    return choice;
}

// The program's own name, as the system knows it.
std::string program_name() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.stem().string();
}

void make_application(const std::string& platform) {
    static int argc = 1;
    static char arg0[] = "nuvexa";
    static char arg1[] = "-platform";
    static std::string chosen;
    static char* argv[] = {arg0, arg1, nullptr, nullptr};
    // The platform is passed on the command line, not the environment, so
    // that programs this one starts still see what was asked for (a
    // service's children, that nobody asked for offscreen).
    chosen = platform;
    if (!chosen.empty()) {
        argv[2] = chosen.data();
        argc = 3;
    }
    auto* app = new QApplication(argc, argv);
    app->setQuitOnLastWindowClosed(false);
    // A program with windows shows the system's printer windows (a
    // printer's properties, the add-printer wizard) when it asks for them.
    install_printer_windows();
    // The program's own name (message box titles).
    const std::string name = program_name();
    if (!name.empty()) QCoreApplication::setApplicationName(QString::fromStdString(name));
}

}  // namespace

void ensure_application() {
    if (QCoreApplication::instance()) return;
    const Choice choice = platform_to_make();
    // No display and none named (a service) is no news.
    if (choice.no_display && !choice.why.empty())
        detail::note("no display answers (" + choice.why + "): the program runs without a display");
    make_application(choice.platform);
}

void ensure_window_application() {
    std::string why;
    if (QCoreApplication::instance()) {
        if (!no_display()) return;
        why = "the program runs without a display";
    } else {
        const Choice choice = platform_to_make();
        if (!choice.no_display) return make_application(choice.platform);
        why = choice.why.empty() ? "no display is named (DISPLAY and WAYLAND_DISPLAY are not set)"
                                 : "no display answers (" + choice.why + ")";
    }
    std::fprintf(stderr, "%s: the window cannot be shown: %s\n", program_name().c_str(), why.c_str());
    std::fflush(stderr);
    std::exit(1);
}

bool no_display() {
    ensure_application();
    const char* asked = std::getenv("QT_QPA_PLATFORM");
    return QGuiApplication::platformName() == QLatin1String("offscreen") &&
           !(asked && QString::fromUtf8(asked).startsWith(QLatin1String("offscreen")));
}

Unattended::Unattended() { ++detail::process().unattended; }
Unattended::~Unattended() { --detail::process().unattended; }

bool nobody_answers() {
    if (detail::process().unattended > 0) return true;
    // The platform the application runs on, however it was chosen (the
    // environment, the command line, or the layer for want of a display):
    // these two draw into memory only, where nobody sees a window.
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal") ||
           QGuiApplication::primaryScreen() == nullptr;
}

namespace detail {

ProcessState& process() {
    ensure_application();
    QVariant v = qApp->property(kStateProperty);
    if (v.isValid()) return *reinterpret_cast<ProcessState*>(v.value<quintptr>());
    auto* s = new ProcessState();  // lives as long as the process
    qApp->setProperty(kStateProperty, QVariant::fromValue(reinterpret_cast<quintptr>(s)));
    return *s;
}

QString qs(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
std::string ss(const QString& s) { return s.toUtf8().toStdString(); }

QString host_path(const std::string& windows_path) {
    if (windows_path.empty()) return {};
    if (windows_path[0] == '/') return qs(windows_path);  // already a host path
    return QString::fromStdString(core::to_host_path(windows_path).string());
}

std::string windows_path(const QString& host) {
    if (host.isEmpty()) return {};
    std::string w = core::to_windows_path(std::filesystem::path(host.toStdString()));
    return w.empty() ? ss(host) : w;
}

bool close_modal_windows() { return env_set("NUVEXA_UI_CLOSE_MODAL"); }

bool actions_pending() { return process().pending_posts > 0; }

void note(const std::string& text) { std::fprintf(stderr, "nuvexa ui: %s\n", text.c_str()); }

}  // namespace detail

void DoEvents() {
    ensure_application();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    detail::fire_due_timers();
}

void run() {
    detail::ProcessState& s = detail::process();
    if (s.loaded_forms <= 0) return;
    QEventLoop loop;
    QEventLoop* outer = s.run_loop;
    s.run_loop = &loop;
    loop.exec();
    s.run_loop = outer;
}

void post(std::function<void()> action) {
    ++detail::process().pending_posts;
    QMetaObject::invokeMethod(
        qApp,
        [a = std::move(action)] {
            --detail::process().pending_posts;
            try {
                a();
            } catch (const std::exception& e) {
                detail::note(std::string("a posted action failed: ") + e.what());
            } catch (...) {
                detail::note("a posted action failed");
            }
        },
        Qt::QueuedConnection);
}

void set_screen_mouse_pointer(int pointer) {
    detail::ProcessState& s = detail::process();
    int want = pointer == 11 ? 11 : 0;
    if (want == s.screen_pointer) return;
    if (want == 11)
        QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    else
        QApplication::restoreOverrideCursor();
    s.screen_pointer = want;
}

int screen_mouse_pointer() { return detail::process().screen_pointer; }

std::string decimal_separator() {
    detail::ProcessState& s = detail::process();
    if (!s.decimal_separator.empty()) return s.decimal_separator;
    return detail::ss(QLocale::system().decimalPoint());
}

void set_decimal_separator(const std::string& separator) { detail::process().decimal_separator = separator; }

std::string group_separator() {
    detail::ProcessState& s = detail::process();
    if (!s.group_separator.empty()) return s.group_separator;
    return detail::ss(QLocale::system().groupSeparator());
}

void set_group_separator(const std::string& separator) { detail::process().group_separator = separator; }

void set_answer_hook(AnswerHook hook) { detail::process().answer_hook = std::move(hook); }

bool has_answer_hook() { return static_cast<bool>(detail::process().answer_hook); }

bool save_screenshot(QWidget* window, const std::string& png_path) {
    if (!window) return false;
    ensure_application();
    window->ensurePolished();
    QPixmap pm = window->grab();
    if (pm.isNull()) return false;
    QString path = detail::qs(png_path);
    QDir().mkpath(QFileInfo(path).absolutePath());
    return pm.save(path, "PNG");
}

std::string screenshot_folder() {
    const char* f = std::getenv("NUVEXA_SCREENSHOTS");
    return f ? f : "";
}

}  // namespace platform::ui
