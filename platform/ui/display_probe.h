// Whether the display servers the environment names answer, asked with a
// bounded wait: a server that accepts the connection and never answers (a
// stopped X server, a forwarded display whose far end is gone) holds the
// program no longer than the wait, and name look-ups and network connects
// are within it too.
#pragma once

#include <chrono>
#include <string>

namespace platform::ui {

// How long a display server is given to answer.
inline constexpr std::chrono::milliseconds kDisplayWait{3000};

struct DisplayAnswer {
    bool answers = false;
    // When it does not, why, naming the display:
    // "DISPLAY=:987: no X server accepts a connection there",
    // "DISPLAY=:988: no answer within 3 seconds".
    std::string why;
};

// The X server named by DISPLAY, connected to as the window system
// connects (authorisation included).
DisplayAnswer x_display_answers(std::chrono::milliseconds wait = kDisplayWait);
// The Wayland compositor named by WAYLAND_DISPLAY (a socket in
// XDG_RUNTIME_DIR, or a path; wayland-0 when unset): it has to answer a
// round trip.
DisplayAnswer wayland_display_answers(std::chrono::milliseconds wait = kDisplayWait);

}  // namespace platform::ui
