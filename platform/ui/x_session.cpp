/*
 * Starts a private X display for on-screen tests: an Xvfb server that picks its own display
 * number, and openbox as window manager, ready only once it manages a probe window. Start-up is
 * checked through a direct xcb connection. Later queries run xprop and xwininfo on that display
 * and parse their text, and input is driven by running xdotool through the shell. process_session
 * makes one session per process and ends it at exit. use_for_this_process points Qt at the
 * display, which only a QApplication made afterwards picks up.
 */
#include "platform/ui/x_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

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
#include <cstring>
#include <sstream>
#include <thread>

#include "platform/ui/application.h"

namespace platform::ui::testing {

namespace {

bool installed(const char* program) {
    const char* path = std::getenv("PATH");
    // Empty PATH entries are skipped; an unset PATH falls back to three standard directories.
    std::stringstream dirs(path ? path : "/usr/local/bin:/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    return false;
}

// Starts a program with its arguments; `keep_fd` stays open in the child,
// its output goes to `out_fd` (or nowhere).
pid_t start(const std::vector<std::string>& argv, const std::string& display, int keep_fd = -1, int out_fd = -1) {
    // The parent returns the child's pid, or -1 when fork fails.
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    // A test killed (a time-out) takes its display with it.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (!display.empty()) ::setenv("DISPLAY", display.c_str(), 1);
    // Standard input always reads from /dev/null.
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(out_fd >= 0 ? out_fd : null, 1);
    ::dup2(out_fd >= 0 ? out_fd : null, 2);
    // Closes inherited descriptors, so the child holds no pipe ends but `keep_fd`.
    for (int fd = 3; fd < 1024; ++fd)
        if (fd != keep_fd) ::close(fd);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
}

void end(pid_t& pid) {
    // A pid of -1 or less means nothing runs, so ending twice is harmless.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // Gives the process 2 seconds to exit after SIGTERM before SIGKILL and a blocking wait.
    while (std::chrono::steady_clock::now() < deadline) {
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

// How long each step of a session's start-up (the X server, the window
// manager) may take, in real time: far more than either needs on a busy
// machine, short enough that a session that cannot start fails its test.
constexpr std::chrono::seconds kStartUp{60};

std::string read_file(const std::string& path) {
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && text.size() < 4096) text.append(buf, n);
        std::fclose(f);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// A look at the X server through a connection of its own, for the
// session's start-up.
class XLook {
public:
    explicit XLook(const std::string& display) {
        int screen_number = 0;
        // The screen number comes from the display string.
        c_ = xcb_connect(display.c_str(), &screen_number);
        if (xcb_connection_has_error(c_)) return;
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c_));
        for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
        // Any failure leaves root_ at XCB_NONE, which ok() reports.
        if (!it.rem) return;
        root_ = it.data->root;
        visual_ = it.data->root_visual;
        wm_state_ = atom("WM_STATE");
        frame_extents_ = atom("_NET_FRAME_EXTENTS");
        client_list_ = atom("_NET_CLIENT_LIST");
    }
    ~XLook() { xcb_disconnect(c_); }
    XLook(const XLook&) = delete;
    XLook& operator=(const XLook&) = delete;

    bool ok() const { return root_ != XCB_NONE && !xcb_connection_has_error(c_); }

    // A small window, mapped as a program maps its first window.
    xcb_window_t show_probe() {
        const xcb_window_t w = xcb_generate_id(c_);
        // A 16 x 16 window at the origin on the root window.
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, root_, 0, 0, 16, 16, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          visual_, 0, nullptr);
        const char name[] = "nuvexa window manager probe";
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, sizeof name - 1,
                            name);
        xcb_map_window(c_, w);
        // Flushed so the server gets the map request at once.
        xcb_flush(c_);
        return w;
    }
    void destroy(xcb_window_t w) {
        xcb_destroy_window(c_, w);
        xcb_flush(c_);
    }
    // The window manager manages the window: it put it into a frame of its
    // own (reparented it), told it its frame's extents and its WM_STATE.
    bool managed(xcb_window_t w) {
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, w), nullptr);
        // A parent other than the root means the window was reparented into a frame.
        const bool framed = tree && tree->parent != root_;
        std::free(tree);
        return framed && has_property(w, wm_state_) && has_property(w, frame_extents_);
    }
    // The window manager lists the window among the windows it manages.
    bool listed(xcb_window_t w) {
        xcb_get_property_reply_t* r = xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, root_, client_list_, XCB_ATOM_WINDOW, 0, 4096), nullptr);
        bool found = false;
        if (r && r->format == 32) {
            const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(r));
            const int n = xcb_get_property_value_length(r) / 4;
            found = std::find(ids, ids + n, w) != ids + n;
        }
        std::free(r);
        return found;
    }

private:
    xcb_atom_t atom(const char* name) {
        xcb_intern_atom_reply_t* r =
            xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : XCB_NONE;
        std::free(r);
        return a;
    }
    bool has_property(xcb_window_t w, xcb_atom_t a) {
        xcb_get_property_reply_t* r =
            xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, a, XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr);
        const bool has = r && r->type != XCB_NONE;
        std::free(r);
        return has;
    }

    xcb_connection_t* c_ = nullptr;
    xcb_window_t root_ = XCB_NONE;
    xcb_visualid_t visual_ = 0;
    xcb_atom_t wm_state_ = XCB_NONE, frame_extents_ = XCB_NONE, client_list_ = XCB_NONE;
};

}  // namespace

XSession::XSession() {
    // The first missing program marks the session as missing, so the fixture skips instead of
    // failing, and nothing is started.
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
    // `fds[1]` is kept open in the child so Xvfb can write its display number into it.
    xvfb_ = start({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"},
                  "", fds[1]);
    ::close(fds[1]);
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + kStartUp;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        // Polls in 200 ms slices until the deadline, then reads one character at a time up to the
        // newline: "7\n" gives ":7".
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
    // What openbox says goes to a file of its own, for the reason when it
    // does not start.
    char log[] = "/tmp/nuvexa-openbox-XXXXXX";
    // If mkstemp fails, log_fd is -1 and openbox's output goes to /dev/null.
    const int log_fd = ::mkstemp(log);
    wm_ = start({"openbox", "--sm-disable"}, display_, -1, log_fd);
    if (log_fd >= 0) ::close(log_fd);
    std::string why;
    ok_ = window_manager_manages(why);
    if (!ok_) {
        reason_ = "openbox did not start on " + display_ + ": " + why;
        if (log_fd >= 0)
            if (const std::string said = read_file(log); !said.empty()) reason_ += "; openbox said: " + said;
    }
    // The log is removed whether start-up worked or not.
    if (log_fd >= 0) ::unlink(log);
}

bool XSession::window_manager_manages(std::string& why) {
    // The window manager names its check window early in its start-up, well
    // before it manages a window shown meanwhile: only a window it really
    // manages shows it is ready. A probe it never takes (its map request
    // came in that gap) is replaced by a new one, each given longer.
    const auto deadline = std::chrono::steady_clock::now() + kStartUp;
    XLook x(display_);
    if (!x.ok()) {
        why = "the X server takes no connection";
        return false;
    }
    auto openbox_ended = [&] {
        int status = 0;
        // Reaps openbox if it has exited and sets wm_ to -1, which the probe loop checks.
        if (::waitpid(wm_, &status, WNOHANG) != wm_) return false;
        wm_ = -1;
        why = WIFEXITED(status) ? "openbox ended with exit code " + std::to_string(WEXITSTATUS(status))
                                : "openbox was ended by signal " + std::to_string(WTERMSIG(status));
        return true;
    };
    auto wait_until = [&](std::chrono::steady_clock::time_point until, const std::function<bool()>& done) {
        for (;;) {
            // The condition is checked before the exit and the deadline, so a met condition wins.
            if (done()) return true;
            if (openbox_ended() || std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };
    // Each fresh probe gets twice the time of the one before (2, 4, 8 seconds), always capped by
    // the overall deadline.
    for (auto patience = std::chrono::seconds(2); std::chrono::steady_clock::now() < deadline; patience *= 2) {
        const xcb_window_t probe = x.show_probe();
        const bool managed =
            wait_until(std::min(deadline, std::chrono::steady_clock::now() + patience), [&] { return x.managed(probe); });
        x.destroy(probe);
        // wm_ became -1 only when openbox was reaped, and `why` already holds its exit.
        if (wm_ < 0) return false;
        if (!x.ok()) {
            why = "the X server closed the connection";
            return false;
        }
        if (!managed) continue;
        // Gone again before a test shows its windows: it stands in no
        // stacking order the test reads.
        if (wait_until(deadline, [&] { return !x.listed(probe); })) return true;
        // When openbox has ended, `why` already says so.
        if (wm_ >= 0) why = "the window manager kept a destroyed probe window for " +
                            std::to_string(kStartUp.count()) + " seconds";
        return false;
    }
    why = "no window shown was managed within " + std::to_string(kStartUp.count()) + " seconds";
    return false;
}

XSession::~XSession() {
    // The window manager is ended before the server it runs on.
    end(wm_);
    end(xvfb_);
}

// Selects Qt's xcb platform plugin and the session's display through the environment.
void XSession::use_for_this_process() const {
    ::setenv("DISPLAY", display_.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::unsetenv("NUVEXA_UI_CLOSE_MODAL");
}

std::string XSession::xprop(const std::string& args) const {
    // The arguments go into a shell command as they are; error output is dropped, and a failed run
    // gives an empty string.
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
    // The ids follow the "#". EWMH lists them bottom to top, so a higher index means higher in the
    // stack.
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
    // The substring starts at "0x", which stoull accepts in base 16; no property gives 0.
    return hash == std::string::npos ? 0 : std::stoull(out.substr(hash + 2), nullptr, 16);
}

bool XSession::minimised(uint64_t window) const {
    // xprop prints the WM_STATE state as "Iconic" for a minimised window.
    return property(window, "WM_STATE").find("Iconic") != std::string::npos;
}

bool XSession::xdotool(const std::string& args) const {
    const std::string command = "DISPLAY=" + display_ + " xdotool " + args + " >/dev/null 2>&1";
    // True only when xdotool exits with status 0.
    return std::system(command.c_str()) == 0;
}

bool XSession::click_at(int x, int y) const {
    // --sync waits until the pointer is really there before clicking.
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
        // Missing labels give -1, which the caller treats as failure.
        return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + label.size());
    };
    const int x = number_after("Absolute upper-left X:"), y = number_after("Absolute upper-left Y:");
    // -1, -1 means the window's position could not be read.
    if (x < 0 || y < 0) return {-1, -1};
    const QPoint inside = w->mapTo(top, local);
    // For a window inside its frame at 161, 52 and a point at 20, 30 of the window, the result is
    // 181, 82.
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
    // "it's" becomes 'it'\''s' once the closing quote is added, so xdotool gets one argument with
    // a 20 ms delay between keys.
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return xdotool("type --delay 20 -- " + quoted + "'");
}

bool XSession::tab_to(QWidget* target, int most) const {
    if (!target) return false;
    for (int i = 0;; ++i) {
        DoEvents();
        // Focus is checked before each press, so a target focused after the last allowed press
        // still counts.
        if (target->hasFocus()) return true;
        if (i == most) return false;
        QWidget* before = QApplication::focusWidget();
        if (!key("Tab")) return false;
        // A press that moves no focus waits out the 2 seconds and goes on.
        wait_for([&] { return QApplication::focusWidget() != before; }, 2);
    }
}

bool XSession::minimise(uint64_t window) const { return xdotool("windowminimize " + std::to_string(window)); }

XSession& process_session() {
    // Made on the first call and kept until exit, when the registered handler deletes it and so
    // ends openbox and Xvfb.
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
    // -1 for a widget with no X window or one that is not in the stacking list.
    return id == 0 || at == order.end() ? -1 : static_cast<int>(at - order.begin());
}

bool XSession::above(QWidget* a, QWidget* b) const {
    const int pa = place(a), pb = place(b);
    // False when either widget is not in the list.
    return pa >= 0 && pb >= 0 && pa > pb;
}

long XSession::motif_functions(uint64_t window) const {
    // "_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x3, 0x26, 0x1e, 0x0, 0x0": flags,
    // functions, decorations...; the functions count when flag 1 is set.
    const std::string hints = property(window, "_MOTIF_WM_HINTS");
    const size_t eq = hints.find('=');
    if (eq == std::string::npos) return -1;
    // Flags and functions are read as the first and second hexadecimal fields: "0x3, 0x26" has bit
    // 1 set and gives 0x26, while absent hints or an unset bit give -1.
    const long flags = std::stol(hints.substr(eq + 1), nullptr, 16);
    const size_t comma = hints.find(',', eq);
    return (flags & 1) && comma != std::string::npos ? std::stol(hints.substr(comma + 1), nullptr, 16) : -1;
}

bool MinimisedOnce::eventFilter(QObject* o, QEvent* e) {
    // `seen` is set on any change into the minimised state and is never cleared here; returning
    // false lets every event go on to the widget.
    if (e->type() == QEvent::WindowStateChange && (static_cast<QWidget*>(o)->windowState() & Qt::WindowMinimized))
        seen = true;
    return false;
}

bool XSession::screenshot(const std::string& name) const {
    const std::string folder = screenshot_folder();
    QScreen* screen = QGuiApplication::primaryScreen();
    // With no folder or no screen, no shot is taken.
    if (folder.empty() || !screen) return false;
    // The windows draw what they were asked to draw meanwhile (a window
    // just shown, one uncovered).
    const auto settled = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (std::chrono::steady_clock::now() < settled) {
        DoEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // grabWindow(0) grabs the whole screen, not one window.
    return screen->grabWindow(0).save(QString::fromStdString(folder + "/" + name + ".png"));
}

uint64_t x_window(QWidget* w) {
    // An unshown widget, or one whose native window does not exist yet, gives 0, so winId() never
    // creates a window here.
    return w && w->isVisible() && w->testAttribute(Qt::WA_WState_Created) ? static_cast<uint64_t>(w->winId()) : 0;
}

bool wait_for(const std::function<bool()>& done, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // A condition already met returns true at once. Otherwise events are handled every 25 ms until
    // it holds or the time runs out.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        DoEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return true;
}

}  // namespace platform::ui::testing
