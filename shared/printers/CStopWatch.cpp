#include "shared/printers/CStopWatch.h"

#include "platform/core/clock.h"

namespace mmtimer {

uint32_t timeGetTime() { return platform::core::GetTickCount(); }

TimeCaps timeGetDevCaps() {
    // The counter has a resolution of one millisecond; periods up to
    // 1,000,000 ms can be asked for.
    return TimeCaps{1, 1000000};
}

}  // namespace mmtimer

CStopWatch::CStopWatch() {
    const mmtimer::TimeCaps caps = mmtimer::timeGetDevCaps();
    min_period_ = caps.wPeriodMin;
    max_period_ = caps.wPeriodMax;
    start_ = mmtimer::timeGetTime();
}

uint32_t CStopWatch::Elapsed() const {
    // Unsigned subtraction: defined for every pair of readings, and right
    // across a wrap of the counter.
    return mmtimer::timeGetTime() - start_;
}

void CStopWatch::Reset() { start_ = mmtimer::timeGetTime(); }
