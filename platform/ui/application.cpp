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

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <cstdlib>

#include "platform/core/core.h"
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

// Whether the X server named by DISPLAY accepts a connection.
bool x_server_answers() {
    if (!env_set("DISPLAY")) return false;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const bool answers = xcb_connection_has_error(c) == 0;
    xcb_disconnect(c);
    return answers;
}

// Whether the Wayland compositor named by WAYLAND_DISPLAY (a socket in
// XDG_RUNTIME_DIR, or a path) accepts a connection.
bool wayland_answers() {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    if (!name || !*name) name = "wayland-0";
    std::string path = name;
    if (path[0] != '/') {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (!runtime || !*runtime) return false;
        path = std::string(runtime) + "/" + path;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool answers = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return answers;
}

// The platform the application is made on. Qt aborts the process when the
// display server its platform needs does not answer, so the layer asks the
// servers first: of the platforms asked for (QT_QPA_PLATFORM, else those
// whose server the environment names) those whose server answers are
// tried in turn, and offscreen after them; when none answers the program
// runs as one without a display. Other platforms asked for (offscreen,
// minimal) are left to Qt ("").
std::string platform_to_make() {
    const char* asked_env = std::getenv("QT_QPA_PLATFORM");
    const std::string asked = asked_env ? asked_env : "";
    std::vector<std::string> wanted;
    bool named = !asked.empty();
    if (asked.empty()) {
        // Qt's own order: Wayland first in a Wayland session.
        const char* session = std::getenv("XDG_SESSION_TYPE");
        const bool wayland_session = session && std::strcmp(session, "wayland") == 0;
        if (wayland_session && env_set("WAYLAND_DISPLAY")) wanted.push_back("wayland");
        if (env_set("DISPLAY")) wanted.push_back("xcb");
        if (!wayland_session && env_set("WAYLAND_DISPLAY")) wanted.push_back("wayland");
        named = !wanted.empty();
    } else {
        for (size_t at = 0; at <= asked.size();) {
            size_t end = asked.find(';', at);
            if (end == std::string::npos) end = asked.size();
            if (end > at) wanted.push_back(asked.substr(at, end - at));
            at = end + 1;
        }
    }
    std::string tried;
    for (const std::string& platform : wanted) {
        const std::string kind = platform.substr(0, platform.find(':'));
        bool answers = false;
        if (kind == "xcb")
            answers = x_server_answers();
        else if (kind.rfind("wayland", 0) == 0)
            answers = wayland_answers();
        else
            return "";  // a platform without a display server
        if (answers) tried += platform + ";";
    }
    // No display and no platform asked for (a service) is no news.
    if (named && tried.empty()) {
        std::string which;
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
            if (env_set(name)) which += std::string(which.empty() ? "" : ", ") + name + "=" + std::getenv(name);
        detail::note("no display answers" + (which.empty() ? std::string() : " (" + which + ")") +
                     ": the program runs without a display");
    }
    return tried + "offscreen";
}

}  // namespace

void ensure_application() {
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char arg0[] = "nuvexa";
    static char arg1[] = "-platform";
    static std::string platform;
    static char* argv[] = {arg0, arg1, nullptr, nullptr};
    // The platform is passed on the command line, not the environment, so
    // that programs this one starts still see what was asked for (a
    // service's children, that nobody asked for offscreen).
    platform = platform_to_make();
    if (!platform.empty()) {
        argv[2] = platform.data();
        argc = 3;
    }
    auto* app = new QApplication(argc, argv);
    app->setQuitOnLastWindowClosed(false);
    // A program with windows shows the system's printer windows (a
    // printer's properties, the add-printer wizard) when it asks for them.
    install_printer_windows();
    // The program's own name (message box titles), as the system knows it.
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec && !exe.empty()) QCoreApplication::setApplicationName(QString::fromStdString(exe.stem().string()));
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
