// The count of a hive's changes, shared by every process that uses the
// hive, so a process can tell without asking the database whether a value
// it read before may have changed since.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace platform::registry::detail {

// Two counters in a small file beside the hive ("<hive>-changes"), mapped
// into the memory of each process that opens the hive. A writer counts a
// write as under way, then moves the change count, both before its
// transaction can commit, and at its end moves the change count again and
// counts the write as done.
//
// A reader takes `stamp()` before it reads the database. A stamp is given
// only while no write is under way; a value read after it is the hive's
// value for as long as `stamp()` gives the same stamp. Any write that
// committed after the read began moved the count first (or was under way
// when the stamp was asked for, and no stamp was given). A writer that died
// half-way leaves its write under way for good: from then on no stamp is
// given and every read goes to the database.
class ChangeCount {
public:
    // Maps the file beside `hive`, creating it with the hive's permissions
    // when it is missing. Without it (it cannot be made or mapped) no stamp
    // is ever given, and a write only writes the database.
    explicit ChangeCount(const std::filesystem::path& hive);
    ~ChangeCount();
    ChangeCount(const ChangeCount&) = delete;
    ChangeCount& operator=(const ChangeCount&) = delete;

    // The change count when no write is under way.
    std::optional<uint64_t> stamp() const;

    // One write transaction, counted from its start to its end (commit or
    // rollback).
    class Write {
    public:
        explicit Write(ChangeCount* count);
        ~Write();
        Write(const Write&) = delete;
        Write& operator=(const Write&) = delete;

    private:
        ChangeCount* count_;
    };

private:
    struct Shared;
    Shared* shared_ = nullptr;
    bool writable_ = false;
};

}  // namespace platform::registry::detail
