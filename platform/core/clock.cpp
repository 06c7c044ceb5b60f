/*
 * Supplies the process-wide clock and the wall-time conversions built on it. clock() returns the
 * Clock installed with set_clock, or when none is set a real one reading CLOCK_REALTIME and
 * CLOCK_MONOTONIC, so tests can swap in a fake. Listeners registered under a mutex are woken by
 * advance_fake_clock, which steps a FakeClock from one due tick to the next instead of jumping
 * straight to the end. The remaining functions convert between Unix milliseconds and SystemTime in
 * local time or UTC, and between SystemTime and fixed "yyyy-mm-dd hh:nn:ss" text.
 */
#include "platform/core/clock.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <thread>
#include <vector>

namespace platform::core {

namespace {

class RealClock : public Clock {
public:
    // Gives wall time in milliseconds since 1970-01-01, which jumps when the system time is
    // changed.
    int64_t now_unix_ms() override {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    }
    // Monotonic milliseconds never go back, so they suit measuring intervals.
    uint64_t tick_ms() override {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
    }
    void sleep_ms(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

RealClock g_real;
// Null means no override is set, and clock() then falls back to g_real.
std::atomic<Clock*> g_clock{nullptr};

SystemTime from_tm(const std::tm& t, int ms) {
    SystemTime s;
    s.year = t.tm_year + 1900;
    s.month = t.tm_mon + 1;
    s.day = t.tm_mday;
    s.hour = t.tm_hour;
    s.minute = t.tm_min;
    s.second = t.tm_sec;
    s.milliseconds = ms;
    s.day_of_week = t.tm_wday;
    return s;
}

std::tm to_tm(const SystemTime& s) {
    std::tm t{};
    t.tm_year = s.year - 1900;
    t.tm_mon = s.month - 1;
    t.tm_mday = s.day;
    t.tm_hour = s.hour;
    t.tm_min = s.minute;
    t.tm_sec = s.second;
    // A value of -1 lets mktime decide whether daylight saving applies.
    t.tm_isdst = -1;
    return t;
}

// Floor division so instants before the epoch split correctly.
void split_ms(int64_t unix_ms, time_t& secs, int& ms) {
    int64_t s = unix_ms / 1000;
    // Plain division truncates toward zero, so -1500 ms gives -1 s and -500 ms; the adjustment
    // below turns this into -2 s plus 500 ms.
    int64_t r = unix_ms % 1000;
    if (r < 0) {
        r += 1000;
        --s;
    }
    secs = static_cast<time_t>(s);
    ms = static_cast<int>(r);
}

}  // namespace

Clock& clock() {
    Clock* c = g_clock.load();
    return c ? *c : g_real;
}

// Passing nullptr returns to the real clock. The installed clock is not owned here and must stay
// alive while it is installed.
void set_clock(Clock* c) { g_clock.store(c); }

namespace {

std::mutex g_listeners_mutex;
std::vector<ClockListener*>& listeners() {
    static std::vector<ClockListener*> v;
    return v;
}

// Callers iterate over a copy taken under the lock, so a listener may add or remove listeners from
// inside its callback.
std::vector<ClockListener*> listeners_copy() {
    std::lock_guard<std::mutex> l(g_listeners_mutex);
    return listeners();
}

}  // namespace

void add_clock_listener(ClockListener* l) {
    std::lock_guard<std::mutex> g(g_listeners_mutex);
    // Adding the same listener twice keeps only one entry.
    if (std::find(listeners().begin(), listeners().end(), l) == listeners().end()) listeners().push_back(l);
}

void remove_clock_listener(ClockListener* l) {
    std::lock_guard<std::mutex> g(g_listeners_mutex);
    std::erase(listeners(), l);
}

void advance_fake_clock(FakeClock& c, int64_t ms) {
    // A step of zero or less moves the clock at once without waking any listener.
    if (ms <= 0) {
        c.step(ms);
        return;
    }
    const uint64_t end = c.tick_ms() + static_cast<uint64_t>(ms);
    bool first = true;
    for (;;) {
        const uint64_t now = c.tick_ms();
        // Listeners already served at this tick (or not acting on it) wait
        // for the next one, so the clock always moves on.
        const uint64_t earliest = first ? now : now + 1;
        first = false;
        uint64_t next = end;
        for (ClockListener* l : listeners_copy()) {
            // A due tick of 0 means the listener has nothing pending.
            uint64_t due = l->next_due_tick();
            // Example: now 100 and ms 50 give end 150. A listener due at 120 makes next 120, one
            // overdue at 90 is served at 100 on the first pass, and later deadlines are capped at
            // 150.
            if (due != 0) next = std::min(next, std::max(due, earliest));
        }
        if (next > now) c.step(static_cast<int64_t>(next - now));
        for (ClockListener* l : listeners_copy()) {
            uint64_t due = l->next_due_tick();
            // Every listener due at or before the new tick is woken with that tick.
            if (due != 0 && due <= next) l->clock_reached(next);
        }
        if (next >= end) break;
    }
}

int64_t now_unix_ms() { return clock().now_unix_ms(); }

SystemTime to_local(int64_t unix_ms) {
    time_t secs;
    int ms;
    split_ms(unix_ms, secs, ms);
    std::tm t{};
    localtime_r(&secs, &t);
    return from_tm(t, ms);
}

SystemTime to_utc(int64_t unix_ms) {
    time_t secs;
    int ms;
    split_ms(unix_ms, secs, ms);
    std::tm t{};
    gmtime_r(&secs, &t);
    return from_tm(t, ms);
}

SystemTime local_time() { return to_local(now_unix_ms()); }
SystemTime utc_time() { return to_utc(now_unix_ms()); }

int64_t from_utc(const SystemTime& s) {
    std::tm t = to_tm(s);
    t.tm_isdst = 0;
    // timegm treats the fields as UTC. Milliseconds are added back because tm holds whole seconds
    // only.
    return static_cast<int64_t>(timegm(&t)) * 1000 + s.milliseconds;
}

int64_t from_local(const SystemTime& s) {
    std::tm t = to_tm(s);
    return static_cast<int64_t>(mktime(&t)) * 1000 + s.milliseconds;
}

int utc_offset_minutes(int64_t unix_ms) {
    time_t secs;
    int ms;
    split_ms(unix_ms, secs, ms);
    std::tm t{};
    localtime_r(&secs, &t);
    // tm_gmtoff is in seconds east of UTC, so the result is positive east of Greenwich.
    return static_cast<int>(t.tm_gmtoff / 60);
}

}  // namespace platform::core

namespace platform::core {

std::string date_time_text(const SystemTime& t) {
    char buf[64];
    // %04d keeps four digits for early years, so year 999 prints as 0999.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return buf;
}

std::optional<SystemTime> parse_date_time_text(std::string_view text) {
    // Exactly "dddd-dd-dd dd:dd:dd".
    static constexpr std::string_view kForm = "dddd-dd-dd dd:dd:dd";
    if (text.size() != kForm.size()) return std::nullopt;
    for (size_t i = 0; i < kForm.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        // Each position must hold a digit exactly where the pattern has 'd', and the literal
        // separator everywhere else.
        if ((kForm[i] == 'd') != digit || (!digit && text[i] != kForm[i])) return std::nullopt;
    }
    auto num = [&](size_t pos, size_t len) {
        int v = 0;
        for (size_t i = pos; i < pos + len; ++i) v = v * 10 + (text[i] - '0');
        return v;
    };
    SystemTime t;
    t.year = num(0, 4);
    t.month = num(5, 2);
    t.day = num(8, 2);
    t.hour = num(11, 2);
    t.minute = num(14, 2);
    t.second = num(17, 2);
    static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (t.year % 4 == 0 && t.year % 100 != 0) || t.year % 400 == 0;
    // kDays allows February 29, so the leap check refuses it in other years; years below 100 are
    // refused too.
    if (t.year < 100 || t.month < 1 || t.month > 12 || t.day < 1 || t.day > kDays[t.month - 1] ||
        (t.month == 2 && t.day == 29 && !leap) || t.hour > 23 || t.minute > 59 || t.second > 59)
        return std::nullopt;
    // The day of the week (Sakamoto's method).
    static constexpr int kOffsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    int y = t.year - (t.month < 3 ? 1 : 0);
    // The result is 0 for Sunday, the same numbering as tm_wday.
    t.day_of_week = (y + y / 4 - y / 100 + y / 400 + kOffsets[t.month - 1] + t.day) % 7;
    return t;
}

}  // namespace platform::core
