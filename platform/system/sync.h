// Events, threads and the single-instance check, as the service programs
// use them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system/process.h"

namespace platform::system {

// CreateEvent: a manual-reset event stays set until reset; an auto-reset
// event is reset by the wait it releases.
//
// A timed wait follows the process's clock: with a fake clock installed, a
// wait that is not released at once lets other threads run briefly, then
// advances the fake clock by the timeout and reports WAIT_TIMEOUT, as a
// sleep on that clock does.
class Event {
public:
    explicit Event(bool manual_reset = true, bool initially_set = false);
    void set();    // SetEvent
    void reset();  // ResetEvent
    bool is_set() const;
    // WaitForSingleObject: WAIT_OBJECT_0 or WAIT_TIMEOUT.
    uint32_t wait(uint32_t timeout_ms = INFINITE);

    struct State;
    std::shared_ptr<State> state() const { return state_; }

private:
    std::shared_ptr<State> state_;
};

// WaitForMultipleObjects (any one): WAIT_OBJECT_0 + the index of the first
// set event in the list (the lowest index wins when several are set), or
// WAIT_TIMEOUT. WAIT_FAILED for an empty list.
uint32_t wait_for_any(const std::vector<const Event*>& events, uint32_t timeout_ms = INFINITE);

// CreateThread: runs `fn` at once on a thread of its own. The handle's
// `finished` event is set when the function has returned, so a thread can
// be waited for together with events. Destroying the handle does not stop
// the thread.
class Thread {
public:
    Thread() = default;
    explicit Thread(std::function<uint32_t()> fn);
    ~Thread();
    Thread(Thread&&) noexcept;
    Thread& operator=(Thread&&) noexcept;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    bool valid() const { return shared_ != nullptr; }
    const Event& finished() const;
    uint32_t wait(uint32_t timeout_ms = INFINITE);
    // GetExitCodeThread: STILL_ACTIVE while it runs.
    uint32_t exit_code() const;
    void close();  // CloseHandle (the thread goes on)

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

// The single-instance check of a program: the first holder of a name on
// this machine keeps it until the object ends (or the process does).
class SingleInstance {
public:
    explicit SingleInstance(std::string_view name);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;
    // True when no other instance held the name.
    bool first() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// True when another process of the machine holds `name` (a previous
// instance is running).
bool previous_instance(std::string_view name);

}  // namespace platform::system
