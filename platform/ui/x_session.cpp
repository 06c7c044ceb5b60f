#include "platform/ui/x_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QGuiApplication>
#include <QPixmap>
#include <QPoint>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "platform/ui/application.h"

namespace platform::ui::testing {

namespace {

bool installed(const char* program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/local/bin:/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    return false;
}

// Starts a program with its arguments; `keep_fd` stays open in the child.
pid_t start(const std::vector<std::string>& argv, const std::string& display, int keep_fd = -1) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    // A test killed (a time-out) takes its display with it.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (!display.empty()) ::setenv("DISPLAY", display.c_str(), 1);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    for (int fd = 3; fd < 1024; ++fd)
        if (fd != keep_fd) ::close(fd);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
}

void end(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
}

}  // namespace

XSession::XSession() {
    for (const char* program : {"Xvfb", "openbox", "xprop", "xdotool"}) {
        if (!installed(program)) {
            missing_ = true;
            reason_ = std::string(program) + " is not installed";
            return;
        }
    }
    // Xvfb picks a free display and writes its number to the pipe.
    int fds[2];
    if (::pipe(fds) != 0) {
        reason_ = "no pipe";
        return;
    }
    xvfb_ = start({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"},
                  "", fds[1]);
    ::close(fds[1]);
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        char c = 0;
        if (::read(fds[0], &c, 1) != 1) break;
        if (c == '\n') break;
        number.push_back(c);
    }
    ::close(fds[0]);
    if (number.empty()) {
        reason_ = "Xvfb did not start";
        return;
    }
    display_ = ":" + number;
    wm_ = start({"openbox", "--sm-disable"}, display_);
    // The window manager is there once it names its check window.
    for (int i = 0; i < 150 && !ok_; ++i) {
        ok_ = xprop("-root _NET_SUPPORTING_WM_CHECK").find("window id") != std::string::npos;
        if (!ok_) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (!ok_) reason_ = "openbox did not start on " + display_;
}

XSession::~XSession() {
    end(wm_);
    end(xvfb_);
}

void XSession::use_for_this_process() const {
    ::setenv("DISPLAY", display_.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::unsetenv("NUVEXA_UI_CLOSE_MODAL");
}

std::string XSession::xprop(const std::string& args) const {
    const std::string command = "xprop -display " + display_ + " " + args + " 2>/dev/null";
    std::string out;
    if (FILE* f = ::popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        ::pclose(f);
    }
    return out;
}

std::vector<uint64_t> XSession::stacking() const {
    // "_NET_CLIENT_LIST_STACKING(WINDOW): window id # 0x400006, 0x600006"
    const std::string out = xprop("-root _NET_CLIENT_LIST_STACKING");
    std::vector<uint64_t> ids;
    const size_t hash = out.find('#');
    if (hash == std::string::npos) return ids;
    std::stringstream list(out.substr(hash + 1));
    for (std::string item; std::getline(list, item, ',');)
        if (item.find("0x") != std::string::npos) ids.push_back(std::stoull(item, nullptr, 16));
    return ids;
}

std::string XSession::wm_state(uint64_t window) const {
    return xprop("-id " + std::to_string(window) + " _NET_WM_STATE");
}

std::string XSession::property(uint64_t window, const std::string& name) const {
    if (window == 0) return "";
    return xprop("-id " + std::to_string(window) + " " + name);
}

uint64_t XSession::transient_for(uint64_t window) const {
    // "WM_TRANSIENT_FOR(WINDOW): window id # 0x400006"
    const std::string out = property(window, "WM_TRANSIENT_FOR");
    const size_t hash = out.find("# 0x");
    return hash == std::string::npos ? 0 : std::stoull(out.substr(hash + 2), nullptr, 16);
}

bool XSession::minimised(uint64_t window) const {
    return property(window, "WM_STATE").find("Iconic") != std::string::npos;
}

bool XSession::xdotool(const std::string& args) const {
    const std::string command = "DISPLAY=" + display_ + " xdotool " + args + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

bool XSession::click_at(int x, int y) const {
    return xdotool("mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " click 1");
}

QPoint XSession::screen_point(QWidget* w, QPoint local) const {
    if (!w || !w->isVisible()) return {-1, -1};
    QWidget* top = w->window();
    const uint64_t id = x_window(top);
    if (id == 0) return {-1, -1};
    // "  Absolute upper-left X:  161" of the window itself (inside its frame).
    std::string info;
    const std::string command = "xwininfo -display " + display_ + " -id " + std::to_string(id) + " 2>/dev/null";
    if (FILE* f = ::popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) info.append(buf, n);
        ::pclose(f);
    }
    auto number_after = [&](const std::string& label) {
        const size_t at = info.find(label);
        return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + label.size());
    };
    const int x = number_after("Absolute upper-left X:"), y = number_after("Absolute upper-left Y:");
    if (x < 0 || y < 0) return {-1, -1};
    const QPoint inside = w->mapTo(top, local);
    return {x + inside.x(), y + inside.y()};
}

bool XSession::click(QWidget* w) const {
    if (!w) return false;
    const QPoint at = screen_point(w, w->rect().center());
    return at.x() >= 0 && click_at(at.x(), at.y());
}

bool XSession::hover(QWidget* w) const {
    if (!w) return false;
    const QPoint at = screen_point(w, w->rect().center());
    return at.x() >= 0 && xdotool("mousemove --sync " + std::to_string(at.x()) + " " + std::to_string(at.y()));
}

bool XSession::key(const std::string& name) const { return xdotool("key " + name); }

bool XSession::type(const std::string& text) const {
    // One argument for the shell that runs xdotool: quoted, a quote closed,
    // escaped and opened again.
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return xdotool("type --delay 20 -- " + quoted + "'");
}

bool XSession::tab_to(QWidget* target, int most) const {
    if (!target) return false;
    for (int i = 0;; ++i) {
        DoEvents();
        if (target->hasFocus()) return true;
        if (i == most) return false;
        QWidget* before = QApplication::focusWidget();
        if (!key("Tab")) return false;
        wait_for([&] { return QApplication::focusWidget() != before; }, 2);
    }
}

bool XSession::minimise(uint64_t window) const { return xdotool("windowminimize " + std::to_string(window)); }

XSession& process_session() {
    static XSession* session = [] {
        auto* s = new XSession();
        std::atexit([] { delete &process_session(); });
        return s;
    }();
    return *session;
}

int XSession::place(QWidget* w) const {
    const uint64_t id = x_window(w);
    const std::vector<uint64_t> order = stacking();
    const auto at = std::find(order.begin(), order.end(), id);
    return id == 0 || at == order.end() ? -1 : static_cast<int>(at - order.begin());
}

bool XSession::above(QWidget* a, QWidget* b) const {
    const int pa = place(a), pb = place(b);
    return pa >= 0 && pb >= 0 && pa > pb;
}

long XSession::motif_functions(uint64_t window) const {
    // "_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x3, 0x26, 0x1e, 0x0, 0x0": flags,
    // functions, decorations...; the functions count when flag 1 is set.
    const std::string hints = property(window, "_MOTIF_WM_HINTS");
    const size_t eq = hints.find('=');
    if (eq == std::string::npos) return -1;
    const long flags = std::stol(hints.substr(eq + 1), nullptr, 16);
    const size_t comma = hints.find(',', eq);
    return (flags & 1) && comma != std::string::npos ? std::stol(hints.substr(comma + 1), nullptr, 16) : -1;
}

bool MinimisedOnce::eventFilter(QObject* o, QEvent* e) {
    if (e->type() == QEvent::WindowStateChange && (static_cast<QWidget*>(o)->windowState() & Qt::WindowMinimized))
        seen = true;
    return false;
}

bool XSession::screenshot(const std::string& name) const {
    const std::string folder = screenshot_folder();
    QScreen* screen = QGuiApplication::primaryScreen();
    if (folder.empty() || !screen) return false;
    // The windows draw what they were asked to draw meanwhile (a window
    // just shown, one uncovered).
    const auto settled = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (std::chrono::steady_clock::now() < settled) {
        DoEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return screen->grabWindow(0).save(QString::fromStdString(folder + "/" + name + ".png"));
}

uint64_t x_window(QWidget* w) {
    return w && w->isVisible() && w->testAttribute(Qt::WA_WState_Created) ? static_cast<uint64_t>(w->winId()) : 0;
}

bool wait_for(const std::function<bool()>& done, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        DoEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return true;
}

}  // namespace platform::ui::testing
