/*
 * Tracks one document's decode budget and makes it this thread's current budget while a
 * BudgetScope lives. The current budget is a thread-local pointer that each scope saves and
 * restores, so scopes nest. Timed scopes count time only while at least one of them is open. The
 * first cause of an overrun is kept, and every later check throws it again.
 */
#include "platform/pdfproc/budget.h"

#include "platform/core/clock.h"

namespace platform::pdfproc::detail {

namespace {

thread_local DecodeBudget* g_current = nullptr;

// Rounds down to whole units of 2^20 bytes, so 1.5 such units print as "1 MB".
std::string megabytes(uint64_t bytes) { return std::to_string(bytes >> 20) + " MB"; }

}  // namespace

DecodeBudget::DecodeBudget(uint64_t bytes, uint64_t milliseconds, uint64_t held_bytes)
    : room_(bytes), time_limit_ms_(milliseconds), held_room_(held_bytes) {}

uint64_t DecodeBudget::elapsed_ms() const {
    uint64_t ms = spent_ms_;
    if (active_ > 0) ms += platform::core::clock().tick_ms() - stretch_start_;
    return ms;
}

void DecodeBudget::resume() {
    // Only the outermost resume starts a stretch and only the matching last pause ends it, so time
    // under nested timed scopes is counted once.
    if (active_++ == 0) stretch_start_ = platform::core::clock().tick_ms();
}

void DecodeBudget::pause() {
    if (active_ > 0 && --active_ == 0) spent_ms_ += platform::core::clock().tick_ms() - stretch_start_;
}

void DecodeBudget::refuse(const std::string& cause) {
    // Keeps the first cause, so later refusals throw the original reason again.
    if (problem_.empty()) problem_ = cause;
    throw BeyondBudget(problem_);
}

void DecodeBudget::check() {
    if (!problem_.empty()) throw BeyondBudget(problem_);
    if (elapsed_ms() > time_limit_ms_) {
        const std::string seconds = std::to_string(time_limit_ms_ / 1000);
        refuse("decoding the document took longer than " + seconds + " seconds: a document may take at most " +
               seconds + " seconds to decode");
    }
}

void DecodeBudget::too_many_bytes() {
    refuse("the document decodes to more than " + megabytes(room_) +
           " (its structure, and its pages' content with the forms, patterns and glyphs they draw, as often as "
           "each is decoded): a document may decode at most " +
           megabytes(room_));
}

void DecodeBudget::decoded(uint64_t n) {
    used_ += n;
    // After the first overrun, the byte message is not built again; check throws the kept cause
    // instead.
    if (used_ > room_ && problem_.empty()) too_many_bytes();
    check();
}

void DecodeBudget::expect(uint64_t n) {
    check();
    if (used_ + n > room_) too_many_bytes();
}

void DecodeBudget::held(uint64_t total) {
    if (total > held_room_ && problem_.empty())
        refuse("a stream of the file's own structure (an object or cross-reference stream) decodes to more than " +
               megabytes(held_room_) + ": such a stream may hold at most " + megabytes(held_room_));
}

void DecodeBudget::take_spending(const DecodeBudget& copy, uint64_t copied_at) {
    // If the copy was made at 100 bytes and reached 160, then 60 bytes are added here. A structure
    // the copy cut short does not carry over.
    used_ += copy.used_ - copied_at;
    if (problem_.empty()) problem_ = copy.problem_;
}

BudgetScope::BudgetScope(DecodeBudget& budget, bool timed) : budget_(budget), previous_(g_current), timed_(timed) {
    g_current = &budget_;
    if (timed_) budget_.resume();
}

BudgetScope::~BudgetScope() {
    if (timed_) budget_.pause();
    // Restores the enclosing scope's budget, or nullptr when there is none.
    g_current = previous_;
}

DecodeBudget* current_budget() { return g_current; }

}  // namespace platform::pdfproc::detail
