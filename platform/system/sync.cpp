// Events, threads and the single-instance lock.
#include "platform/system/sync.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

#include "platform/core/clock.h"
#include "platform/core/core.h"

namespace platform::system {

namespace {

// One lock and one condition for every event of the process keeps waits on
// several events simple; events change rarely.
std::mutex g_mutex;
// Every set wakes every waiter on this condition; each then rechecks its own list of events.
std::condition_variable g_changed;

// The clock's dynamic type chooses how a timed wait passes time in wait_for_any.
bool fake_clock_installed() { return dynamic_cast<core::FakeClock*>(&core::clock()) != nullptr; }

}  // namespace

// These fields are read and written only under g_mutex. Holding State through a shared_ptr lets a
// waiter keep it even if the Event goes away.
struct Event::State {
    bool manual_reset = true;
    bool set = false;
};

Event::Event(bool manual_reset, bool initially_set) : state_(std::make_shared<State>()) {
    state_->manual_reset = manual_reset;
    state_->set = initially_set;
}

void Event::set() {
    {
        std::lock_guard<std::mutex> l(g_mutex);
        state_->set = true;
    }
    // Waiters are notified after the lock is released, so they do not wake only to block on it.
    // reset notifies no one, since no wait waits for an event to become unset.
    g_changed.notify_all();
}

void Event::reset() {
    std::lock_guard<std::mutex> l(g_mutex);
    state_->set = false;
}

bool Event::is_set() const {
    std::lock_guard<std::mutex> l(g_mutex);
    return state_->set;
}

// A single event goes through the same path as a list of one.
uint32_t Event::wait(uint32_t timeout_ms) { return wait_for_any({this}, timeout_ms); }

uint32_t wait_for_any(const std::vector<const Event*>& events, uint32_t timeout_ms) {
    if (events.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    // A null entry fails the whole call with ERROR_INVALID_HANDLE, before any lock is taken.
    std::vector<std::shared_ptr<Event::State>> states;
    for (const Event* e : events) {
        if (!e) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        states.push_back(e->state());
    }
    auto first_set = [&]() -> int {
        for (size_t k = 0; k < states.size(); ++k)
            if (states[k]->set) return static_cast<int>(k);
        return -1;
    };
    auto take = [&](int k) {
        // An auto-reset event is cleared under the lock by the waiter that takes it. Of several
        // waiters released by one set, only the first to get the mutex returns; the others see it
        // unset and go on waiting.
        if (!states[static_cast<size_t>(k)]->manual_reset) states[static_cast<size_t>(k)]->set = false;
        return WAIT_OBJECT_0 + static_cast<uint32_t>(k);
    };

    std::unique_lock<std::mutex> l(g_mutex);
    if (int k = first_set(); k >= 0) return take(k);
    // A zero timeout only polls.
    if (timeout_ms == 0) return WAIT_TIMEOUT;
    if (timeout_ms == INFINITE) {
        int k = -1;
        g_changed.wait(l, [&] { return (k = first_set()) >= 0; });
        return take(k);
    }
    if (fake_clock_installed()) {
        // Let the other threads act for a moment, then let the fake time
        // pass.
        int k = -1;
        // With a fake clock: wait about 2 ms of real time for other threads to set an event.
        g_changed.wait_for(l, std::chrono::milliseconds(2), [&] { return (k = first_set()) >= 0; });
        if (k >= 0) return take(k);
        // The lock is dropped during the fake sleep so other threads can set events. For example,
        // wait(5000) with nothing set advances the fake clock by 5000 ms and returns WAIT_TIMEOUT
        // unless an event was set meanwhile.
        l.unlock();
        core::clock().sleep_ms(timeout_ms);
        l.lock();
        if ((k = first_set()) >= 0) return take(k);
        return WAIT_TIMEOUT;
    }
    int k = -1;
    // The predicate guards against spurious wakeups; wait_for returns true when it holds at the
    // end.
    if (g_changed.wait_for(l, std::chrono::milliseconds(timeout_ms), [&] { return (k = first_set()) >= 0; }))
        return take(k);
    return WAIT_TIMEOUT;
}

// ------------------------------------------------------------------ threads

struct Thread::Shared {
    // Manual reset keeps it set, so every waiter, including later ones, sees the thread as done.
    Event finished{true, false};
    std::atomic<uint32_t> code{STILL_ACTIVE};
};

Thread::Thread(std::function<uint32_t()> fn) : shared_(std::make_shared<Shared>()) {
    // The thread keeps its own reference, so the shared state outlives the handle's close or
    // destruction. The thread is detached and never joined.
    auto shared = shared_;
    std::thread([shared, fn = std::move(fn)] {
        uint32_t code = 0;
        try {
            code = fn ? fn() : 0;
        } catch (...) {
            code = 1;  // nothing leaves a thread function
        }
        // The code is stored before `finished` is set, so a released waiter reads the final code.
        shared->code = code;
        shared->finished.set();
    }).detach();
}

Thread::~Thread() = default;
Thread::Thread(Thread&&) noexcept = default;
Thread& Thread::operator=(Thread&&) noexcept = default;

const Event& Thread::finished() const {
    // An empty handle gets a shared event that is never set.
    static const Event never{true, false};
    return shared_ ? shared_->finished : never;
}

uint32_t Thread::wait(uint32_t timeout_ms) {
    if (!shared_) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return shared_->finished.wait(timeout_ms);
}

// An empty handle reports 0, not STILL_ACTIVE.
uint32_t Thread::exit_code() const { return shared_ ? shared_->code.load() : 0; }

void Thread::close() { shared_.reset(); }

// --------------------------------------------------------- single instance

namespace {

std::filesystem::path lock_path(std::string_view name) {
    std::string safe;
    for (char c : name) {
        unsigned char u = static_cast<unsigned char>(c);
        // Letters, digits, '.', '-' and '_' are kept and lowercased; anything else becomes '_'.
        // For example, "My App!" gives "my_app_.lock", and names that differ only in letter case
        // share one lock.
        safe.push_back(std::isalnum(u) || c == '.' || c == '-' || c == '_' ? static_cast<char>(std::tolower(u)) : '_');
    }
    if (safe.empty()) safe.push_back('_');
    auto dir = core::machine_folder() / "run";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    safe.append(".lock");
    return dir / safe;
}

}  // namespace

SingleInstance::SingleInstance(std::string_view name) {
    // The lock file is never removed. The lock ends when fd_ is closed in the destructor or the
    // process exits.
    int fd = ::open(lock_path(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    // A non-blocking exclusive lock: if another holder has it, the descriptor is closed and
    // first() stays false.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return;
    }
    fd_ = fd;
}

SingleInstance::~SingleInstance() {
    if (fd_ >= 0) ::close(fd_);
}

bool previous_instance(std::string_view name) {
    int fd = ::open(lock_path(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // A shared lock fails only while someone holds the exclusive one. Closing right away releases
    // any shared lock taken here, and a failed open reports no previous instance.
    bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

}  // namespace platform::system
