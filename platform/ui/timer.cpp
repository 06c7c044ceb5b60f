// Timers on the platform clock. On the real clock a QTimer drives each one;
// on a fake clock they run when a test advances the clock past their ticks
// (the clock stops at each tick a timer is due at) or lets messages through.
#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <climits>
#include <vector>

#include "platform/core/clock.h"
#include "platform/ui/controls.h"
#include "platform/ui/internal.h"

namespace platform::ui {

namespace {

// False with no application or off its thread; the driver then neither reports nor fires, so
// handlers run only on the GUI thread.
bool gui_thread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

}  // namespace

// Keeps every timer that has a due tick, tells a fake clock the earliest one so it stops there,
// and fires the due ones when it arrives.
class TimerDriver : public core::ClockListener {
public:
    // Built and registered as a clock listener on first use and never deleted, so the pointer the
    // clock holds stays valid.
    static TimerDriver& get() {
        static auto* d = [] {
            auto* driver = new TimerDriver();  // lives as long as the process
            core::add_clock_listener(driver);
            return driver;
        }();
        return *d;
    }

    // Duplicates are ignored, so restart may run any number of times.
    void add(Timer* t) {
        if (std::find(timers_.begin(), timers_.end(), t) == timers_.end()) timers_.push_back(t);
    }
    void remove(Timer* t) { std::erase(timers_, t); }

    // 0 means none due; dues of 6000 and 3000 give 3000.
    uint64_t next_due_tick() override {
        if (!gui_thread()) return 0;
        uint64_t next = 0;
        for (Timer* t : timers_)
            if (t->due_ != 0 && (next == 0 || t->due_ < next)) next = t->due_;
        return next;
    }

    // Posted and pending events are handled after firing, so what the handlers caused is done
    // before the clock goes on.
    void clock_reached(uint64_t tick) override {
        if (!gui_thread()) return;
        fire_due(tick);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    // Due timers are gathered first and fired earliest-due first, so a handler that changes the
    // list cannot disturb the loop.
    void fire_due(uint64_t tick) {
        std::vector<Timer*> due;
        for (Timer* t : timers_)
            if (t->due_ != 0 && t->due_ <= tick) due.push_back(t);
        std::sort(due.begin(), due.end(), [](Timer* a, Timer* b) { return a->due_ < b->due_; });
        for (Timer* t : due) {
            // A handler may have stopped or destroyed the others.
            if (std::find(timers_.begin(), timers_.end(), t) == timers_.end()) continue;
            // A handler may have stopped this timer or moved its due tick past this one.
            if (t->due_ == 0 || t->due_ > tick) continue;
            // The next due counts from the reached tick, not the old due: due 6000, interval 1000,
            // reached 8500 gives 9500, so missed intervals fire once.
            t->due_ = tick + static_cast<uint64_t>(t->interval_);
            t->fire(t->on_timer);
        }
    }

private:
    std::vector<Timer*> timers_;
};

namespace detail {

// Fires what is due at the fake clock's current tick.
void fire_due_timers() {
    if (!core::clock().is_fake() || !gui_thread()) return;
    TimerDriver::get().fire_due(core::clock().tick_ms());
}

}  // namespace detail

// Leaving the driver's list keeps it from holding a dangling pointer.
Timer::~Timer() {
    TimerDriver::get().remove(this);
    if (qtimer_) qtimer_->stop();
}

QWidget* Timer::create(QWidget*) { return nullptr; }

// The QTimer was created with the form window as parent, so only the pointer is dropped; interval
// and enabled return to 0 and true.
void Timer::destroyed() {
    TimerDriver::get().remove(this);
    if (qtimer_) qtimer_->stop();  // it goes with the window
    qtimer_ = nullptr;
    interval_ = 0;
    enabled_ = true;
    due_ = 0;
}

int Timer::Interval() {
    widget();
    return interval_;
}

void Timer::Interval(int ms) {
    widget();
    // A negative interval is stored as 0, which restart treats as stopped.
    interval_ = std::max(0, ms);
    restart();
}

bool Timer::Enabled() {
    widget();
    return enabled_;
}

void Timer::Enabled(bool e) {
    widget();
    // An unchanged value returns early, so enabling a running timer does not push back its due
    // tick.
    if (e == enabled_) return;
    enabled_ = e;
    restart();
}

// Without a loaded parent, while disabled or with interval 0, the due tick is cleared; otherwise a
// fake clock leaves firing to the driver, and the real clock uses a QTimer.
void Timer::restart() {
    if (!Parent().Loaded() || !enabled_ || interval_ <= 0) {
        due_ = 0;
        TimerDriver::get().remove(this);
        if (qtimer_) qtimer_->stop();
        return;
    }
    // At tick 1000 with interval 5000 the timer is due at 6000.
    due_ = core::clock().tick_ms() + static_cast<uint64_t>(interval_);
    TimerDriver::get().add(this);
    if (core::clock().is_fake()) {
        if (qtimer_) qtimer_->stop();
        return;
    }
    if (!qtimer_) {
        qtimer_ = new QTimer(form_window());
        qtimer_->setTimerType(Qt::PreciseTimer);
        QObject::connect(qtimer_, &QTimer::timeout, guard(), [this] { tick(); });
    }
    qtimer_->start(std::min(interval_, INT_MAX));
}

// Ignored on a fake clock, and when the timer was stopped since the QTimer queued its timeout.
void Timer::tick() {
    if (core::clock().is_fake() || due_ == 0) return;
    due_ = core::clock().tick_ms() + static_cast<uint64_t>(interval_);
    fire(on_timer);
}

}  // namespace platform::ui
