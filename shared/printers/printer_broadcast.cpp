#include "shared/printers/printer_broadcast.h"

#include <utility>

namespace printer_broadcast {

namespace {

struct State {
    Sender sender;
    std::vector<Message> sent;
};

State& state() {
    static State s;
    return s;
}

}  // namespace

void SendMessageTimeout(const Message& m) {
    State& s = state();
    s.sent.push_back(m);
    if (s.sender) s.sender(m);
}

void set_sender(Sender sender) { state().sender = std::move(sender); }

std::vector<Message> sent() { return state().sent; }

void clear_sent() { state().sent.clear(); }

}  // namespace printer_broadcast
