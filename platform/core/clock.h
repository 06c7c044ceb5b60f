// Time for the whole suite: every sleep, wait and clock reading goes through
// here so tests can run on a fake clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace platform::core {

// A broken-down local or UTC time, as SYSTEMTIME carries it.
struct SystemTime {
    int year = 1601, month = 1, day = 1;  // month 1..12
    int hour = 0, minute = 0, second = 0, milliseconds = 0;
    int day_of_week = 0;  // 0 = Sunday
};

class Clock {
public:
    virtual ~Clock() = default;
    // Wall-clock time since the Unix epoch, in milliseconds.
    virtual int64_t now_unix_ms() = 0;
    // A monotonic millisecond counter (GetTickCount / timeGetTime).
    virtual uint64_t tick_ms() = 0;
    virtual void sleep_ms(uint32_t ms) = 0;
    // True for a clock that only moves when a test advances it.
    virtual bool is_fake() const { return false; }
};

// Something that must act when a fake clock reaches a tick (the window
// layer's timers). While a fake clock advances it stops at every tick a
// listener is due at and lets the listeners act there.
class ClockListener {
public:
    virtual ~ClockListener() = default;
    // The earliest tick at which the listener wants to act (0: none).
    virtual uint64_t next_due_tick() = 0;
    // Called with the clock standing at `tick`.
    virtual void clock_reached(uint64_t tick) = 0;
};
void add_clock_listener(ClockListener* l);
void remove_clock_listener(ClockListener* l);

class FakeClock;
// Advances a fake clock by `ms`, stopping at each listener's due tick.
void advance_fake_clock(FakeClock& c, int64_t ms);

// The clock the process uses (the real one unless a test installed another).
Clock& clock();
// Installs a clock for the process; nullptr restores the real one. The
// caller keeps ownership and must outlive its use.
void set_clock(Clock* c);

// Convenience wrappers over clock().
inline void Sleep(uint32_t ms) { clock().sleep_ms(ms); }
inline uint32_t GetTickCount() { return static_cast<uint32_t>(clock().tick_ms()); }
int64_t now_unix_ms();

SystemTime local_time();                        // GetLocalTime
SystemTime utc_time();                          // GetSystemTime
SystemTime to_local(int64_t unix_ms);
SystemTime to_utc(int64_t unix_ms);
int64_t from_utc(const SystemTime& t);          // UTC SystemTime -> unix ms
int64_t from_local(const SystemTime& t);        // local SystemTime -> unix ms
// The system's date-time text: "yyyy-mm-dd hh:nn:ss" (no locale is
// modelled; milliseconds are dropped).
std::string date_time_text(const SystemTime& t);
// Reads that text back to the second (the day of the week filled in);
// nullopt when the text is not in that form or names no real date or time.
std::optional<SystemTime> parse_date_time_text(std::string_view text);

// Offset of local time from UTC at that instant, in minutes (east positive).
int utc_offset_minutes(int64_t unix_ms);

// A clock that stands still until advanced; sleeping advances it at once.
class FakeClock : public Clock {
public:
    explicit FakeClock(int64_t start_unix_ms = 1767225600000 /* 2026-01-01 00:00 UTC */)
        : now_(start_unix_ms) {}
    int64_t now_unix_ms() override {
        std::lock_guard<std::mutex> l(m_);
        return now_;
    }
    uint64_t tick_ms() override {
        std::lock_guard<std::mutex> l(m_);
        return tick_;
    }
    // Sleeping moves the clock without stopping for listeners: a sleeping
    // thread handles no window messages.
    void sleep_ms(uint32_t ms) override { step(ms); }
    bool is_fake() const override { return true; }
    // Moves the clock on; the window layer's timers that fall due on the way
    // fire at their own ticks.
    void advance(int64_t ms) { advance_fake_clock(*this, ms); }
    // Moves the clock on in one step, with no listener acting.
    void step(int64_t ms) {
        std::lock_guard<std::mutex> l(m_);
        now_ += ms;
        tick_ += static_cast<uint64_t>(ms);
        slept_ += ms;
    }
    void set_now(int64_t unix_ms) {
        std::lock_guard<std::mutex> l(m_);
        now_ = unix_ms;
    }
    void set_tick(uint64_t t) {
        std::lock_guard<std::mutex> l(m_);
        tick_ = t;
    }
    int64_t slept() const {
        std::lock_guard<std::mutex> l(m_);
        return slept_;
    }

private:
    mutable std::mutex m_;
    int64_t now_;
    uint64_t tick_ = 1000;
    int64_t slept_ = 0;
};

}  // namespace platform::core
