/*
 * Keeps one pump for the whole process behind a mutex; pump_messages copies it under the lock and
 * runs the copy unlocked, so a running pump may replace itself.
 */
#include "platform/core/message_pump.h"

#include <mutex>

namespace platform::core {

namespace {
std::mutex pump_mutex;
std::function<void()> the_pump;
}  // namespace

void set_message_pump(std::function<void()> pump) {
    std::lock_guard<std::mutex> l(pump_mutex);
    the_pump = std::move(pump);
}

void pump_messages() {
    std::function<void()> p;
    {
        std::lock_guard<std::mutex> l(pump_mutex);
        p = the_pump;
    }
    if (p) p();
}

}  // namespace platform::core
