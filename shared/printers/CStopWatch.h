// A millisecond stopwatch on the multimedia timer.
#pragma once

#include <cstdint>

class CStopWatch {
public:
    // Starts counting at once.
    CStopWatch();

    // Milliseconds since creation or the last Reset. The timer's counter
    // wraps after about 49.7 days; the difference is taken modulo 2^32, so a
    // wrap in between still gives the right count.
    uint32_t Elapsed() const;
    uint32_t MinimumResolution() const { return min_period_; }
    uint32_t MaximumResolution() const { return max_period_; }
    void Reset();

private:
    uint32_t start_ = 0;
    uint32_t min_period_ = 0;
    uint32_t max_period_ = 0;
};

// The multimedia timer as the stopwatch sees it.
namespace mmtimer {
// timeGetTime: the millisecond counter (wraps at 2^32).
uint32_t timeGetTime();
// timeGetDevCaps: the timer device's shortest and longest period in ms.
struct TimeCaps {
    uint32_t wPeriodMin = 0;
    uint32_t wPeriodMax = 0;
};
TimeCaps timeGetDevCaps();
}  // namespace mmtimer
