// What a document may cost to decode, end to end: every stream the
// library decodes while it works on a document (the file's object and
// cross-reference streams as it is opened and read, the pages' content and
// what they draw as they are measured and made into a print job) is
// counted against one budget of bytes and time, as often as it is really
// decoded. A stream whose decoded bytes are held whole in memory (qpdf
// holds the file's object and cross-reference streams so) has a smaller
// bound of its own.
//
// The counting is done by the stream decoders this library gives qpdf in
// place of its own (see decoders.cpp): they count into the budget of the
// document being worked on in this thread, and decode unbounded when no
// document is.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include <qpdf/Pipeline.hh>

namespace platform::pdfproc::detail {

// Thrown where a decoding goes beyond the budget; qpdf may catch it and
// carry on with what it has, so the budget keeps what happened.
class BeyondBudget : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class DecodeBudget {
public:
    DecodeBudget(uint64_t bytes, uint64_t milliseconds, uint64_t held_bytes);

    // Counts `n` decoded bytes; throws BeyondBudget once the bytes or the
    // time are spent (and every time after).
    void decoded(uint64_t n);
    // Throws BeyondBudget once the time is spent (and after any overrun).
    void check();
    // A stream held whole in memory decoded to `total` bytes so far;
    // throws BeyondBudget beyond its bound.
    void held(uint64_t total);
    // Throws BeyondBudget when `n` more bytes would go beyond the budget
    // (what is still to be decoded, known before it is).
    void expect(uint64_t n);
    // Marks the budget spent with a cause of the caller's and throws.
    [[noreturn]] void refuse(const std::string& cause);

    // A decoding held in memory (a stream qpdf reads objects from) was
    // stopped: qpdf carries on without those objects, so the document as
    // qpdf holds it is no longer the file's.
    void cut_structure() { structure_cut_ = true; }
    bool structure_cut() const { return structure_cut_; }

    bool beyond() const { return !problem_.empty(); }
    // Why the work was stopped ("" while within the budget).
    const std::string& problem() const { return problem_; }
    uint64_t used() const { return used_; }

    // Time counts while work on the document is going on (see BudgetScope).
    void resume();
    void pause();

    // Takes over what `copy`, a copy of this budget made when it had used
    // `copied_at` bytes, spent since: its bytes, and its cause where it went
    // beyond, but not a structure it cut short (see SecondReadingScope).
    void take_spending(const DecodeBudget& copy, uint64_t copied_at);

private:
    uint64_t elapsed_ms() const;
    [[noreturn]] void too_many_bytes();

    uint64_t room_;
    uint64_t time_limit_ms_;
    uint64_t held_room_;
    uint64_t used_ = 0;
    uint64_t spent_ms_ = 0;      // time of the work done before the current stretch
    uint64_t stretch_start_ = 0;  // tick at which the current stretch began
    int active_ = 0;
    bool structure_cut_ = false;
    std::string problem_;
};

// While it lives, what this thread decodes counts against `budget`, and,
// when `timed`, the time it takes against its time.
class BudgetScope {
public:
    explicit BudgetScope(DecodeBudget& budget, bool timed = true);
    ~BudgetScope();
    BudgetScope(const BudgetScope&) = delete;
    BudgetScope& operator=(const BudgetScope&) = delete;

private:
    DecodeBudget& budget_;
    DecodeBudget* previous_;
    bool timed_;
};

// While it lives, what this thread decodes counts against a copy of
// `budget`, whose spending goes back to `budget` when it ends: for work on
// a second reading of a document's file, which may cut its own structure
// short where the budget runs out while the document, read whole, stays
// as it is (what reads the document itself meanwhile does so under
// `budget`'s own scope). Time counts as under `budget`'s own scope.
class SecondReadingScope {
public:
    explicit SecondReadingScope(DecodeBudget& budget)
        : budget_(budget), copied_at_(budget.used()), copy_(budget), scope_(copy_, false) {}
    ~SecondReadingScope() { budget_.take_spending(copy_, copied_at_); }
    SecondReadingScope(const SecondReadingScope&) = delete;
    SecondReadingScope& operator=(const SecondReadingScope&) = delete;

private:
    DecodeBudget& budget_;
    uint64_t copied_at_;
    DecodeBudget copy_;
    BudgetScope scope_;
};

// The budget this thread decodes against (nullptr: none).
DecodeBudget* current_budget();

// The end of a decoding that is not held in memory, but handed on piece
// by piece as it comes (to be scanned, or compressed into a print job):
// such a decoding counts against the budget but not against the bound of
// a held stream. Passes what it is given to `next` (when there is one).
class Streamed : public Pipeline {
public:
    explicit Streamed(Pipeline* next = nullptr) : Pipeline("decoded piece by piece", next) {}
    void write(unsigned char const* data, size_t len) override {
        if (auto* n = getNext(true)) n->write(data, len);
    }
    void finish() override {
        if (auto* n = getNext(true)) n->finish();
    }
};

// Gives qpdf this library's stream decoders (once per process).
void use_counting_decoders();

}  // namespace platform::pdfproc::detail
