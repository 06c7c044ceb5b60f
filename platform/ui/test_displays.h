// Displays for tests of programs where nobody sees their windows: a display
// name that no X server of this machine answers to, and a display that
// accepts connections and never answers, as a stopped X server or a
// forwarded display whose far end is gone does. Link platform_ui_testing.
#pragma once

#include <string>

namespace platform::ui::testing {

// ":N" where no X server of this machine listens (no socket, no lock).
std::string absent_display();

// A display that takes connections and never answers one: a socket that
// listens at X display :N (claimed by its lock file, as an X server claims
// it), on 127.0.0.1 at an X display's TCP port, or as a Wayland socket,
// and never accepts; the kernel completes the connections and nothing is
// ever read or written. Removed with the object.
class SilentDisplay {
public:
    enum class Over { Unix, Tcp, Wayland };
    explicit SilentDisplay(Over over = Over::Unix);
    ~SilentDisplay();
    SilentDisplay(const SilentDisplay&) = delete;
    SilentDisplay& operator=(const SilentDisplay&) = delete;

    bool ok() const { return !name_.empty(); }
    const std::string& failure() const { return failure_; }
    // The DISPLAY value, ":N" or "127.0.0.1:N"; the socket's path for
    // WAYLAND_DISPLAY.
    const std::string& name() const { return name_; }

private:
    std::string name_;
    std::string failure_;
    std::string lock_, socket_file_, folder_;
    int fds_[2] = {-1, -1};
};

}  // namespace platform::ui::testing
