// The settings-change broadcast the printer classes send after changing the
// default printer through the Windows profile. The window layer's sender
// delivers it to the process's top-level forms; every broadcast is also kept
// in a list that can be read back.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace printer_broadcast {

constexpr uint32_t HWND_BROADCAST = 0xFFFF;
constexpr uint32_t WM_WININICHANGE = 0x1A;
constexpr uint32_t SMTO_NORMAL = 0x0;

struct Message {
    uint32_t hwnd = 0;
    uint32_t msg = 0;
    uintptr_t wparam = 0;
    intptr_t lparam = 0;
    uint32_t flags = 0;
    uint32_t timeout_ms = 0;
};

// SendMessageTimeout: hands the message to the installed sender (if any)
// and records it. The result of the send is not reported.
void SendMessageTimeout(const Message& m);

// Replaces the sender; an empty function puts back the window layer's, which
// delivers the message to the top-level forms of this process.
using Sender = std::function<void(const Message&)>;
void set_sender(Sender sender);

// The messages sent so far in this process, oldest first, and a way to
// forget them.
std::vector<Message> sent();
void clear_sent();

}  // namespace printer_broadcast
