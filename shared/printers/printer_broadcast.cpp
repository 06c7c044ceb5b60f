/*
 * Keeps one process-wide State with the current sender and every message sent. SendMessageTimeout
 * records each message before passing it on, and set_sender restores send_to_windows when given an
 * empty function.
 */
#include "shared/printers/printer_broadcast.h"

#include <utility>

#include "platform/ui/window_api.h"

namespace printer_broadcast {

namespace {

// The window layer delivers the message to this process's top-level forms.
void send_to_windows(const Message& m) {
    platform::ui::SendMessageTimeout(m.hwnd, m.msg, m.wparam, m.lparam, m.flags, m.timeout_ms, nullptr);
}

struct State {
    Sender sender = send_to_windows;
    std::vector<Message> sent;
};

State& state() {
    static State s;
    return s;
}

}  // namespace

void SendMessageTimeout(const Message& m) {
    State& s = state();
    // Recorded before sending, so sent() lists it whatever the sender does.
    s.sent.push_back(m);
    if (s.sender) s.sender(m);
}

void set_sender(Sender sender) { state().sender = sender ? std::move(sender) : Sender(send_to_windows); }

std::vector<Message> sent() { return state().sent; }

void clear_sent() { state().sent.clear(); }

}  // namespace printer_broadcast
