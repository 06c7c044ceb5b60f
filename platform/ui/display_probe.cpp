#include "platform/ui/display_probe.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace platform::ui {

namespace {

// What a question to a display server came to: "" when it answered, else
// why not.
struct Asked {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::string why;
};

std::string seconds_text(std::chrono::milliseconds wait) {
    const auto ms = wait.count();
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + (ms == 1000 ? " second" : " seconds");
    return std::to_string(ms) + " ms";
}

// Asks on a thread of its own and waits for its answer at most `wait`.
// The connect and the read of a server that never answers cannot be
// interrupted, so a question not answered in time is left to its thread,
// which ends with the connection if the server ever answers; it holds
// nothing of the caller.
DisplayAnswer ask_within(std::chrono::milliseconds wait, const std::string& display,
                         std::function<std::string()> ask) {
    auto asked = std::make_shared<Asked>();
    try {
        std::thread([asked, ask = std::move(ask)] {
            std::string why = ask();
            std::lock_guard<std::mutex> l(asked->m);
            asked->why = std::move(why);
            asked->done = true;
            asked->cv.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return {false, display + ": it could not be asked (no thread)"};
    }
    std::unique_lock<std::mutex> l(asked->m);
    if (!asked->cv.wait_for(l, wait, [&] { return asked->done; }))
        return {false, display + ": no answer within " + seconds_text(wait)};
    if (asked->why.empty()) return {true, ""};
    return {false, display + ": " + asked->why};
}

std::string ask_x_server(const std::string& name) {
    int screen = 0;
    xcb_connection_t* c = xcb_connect(name.c_str(), &screen);
    const int error = xcb_connection_has_error(c);
    xcb_disconnect(c);
    switch (error) {
        case 0: return "";
        case XCB_CONN_CLOSED_PARSE_ERR: return "it is no display name";
        case XCB_CONN_CLOSED_INVALID_SCREEN: return "the X server there has no such screen";
        default: return "no X server accepts a connection there";
    }
}

// A round trip: wl_display.sync (object 1, opcode 0, a new callback 2);
// the compositor answers with the callback's done event.
std::string ask_wayland(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return "the socket's path is too long";
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return "no socket";
    std::string why;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        why = "no Wayland compositor accepts a connection there";
    } else {
        const uint32_t sync[3] = {1, (12u << 16) | 0u, 2};
        char reply[64];
        if (::send(fd, sync, sizeof sync, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof sync) ||
            ::recv(fd, reply, sizeof reply, 0) <= 0)
            why = "the compositor there closed the connection";
    }
    ::close(fd);
    return why;
}

}  // namespace

DisplayAnswer x_display_answers(std::chrono::milliseconds wait) {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return {false, "DISPLAY is not set"};
    const std::string display = name;
    return ask_within(wait, "DISPLAY=" + display, [display] { return ask_x_server(display); });
}

DisplayAnswer wayland_display_answers(std::chrono::milliseconds wait) {
    const char* set = std::getenv("WAYLAND_DISPLAY");
    const std::string name = set && *set ? set : "wayland-0";
    std::string path = name;
    if (path[0] != '/') {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (!runtime || !*runtime) return {false, "WAYLAND_DISPLAY=" + name + ": XDG_RUNTIME_DIR is not set"};
        path = std::string(runtime) + "/" + path;
    }
    return ask_within(wait, "WAYLAND_DISPLAY=" + name, [path] { return ask_wayland(path); });
}

}  // namespace platform::ui
