/*
 * Reads the change number from the meta table under the store lock; -1 without a store or row.
 */
#include "platform/spooler/changes.h"

#include "platform/spooler/store.h"

namespace platform::spooler {

int64_t change_number() {
    detail::Lock lock;
    if (!lock.db()) return -1;
    detail::Stmt s(lock.db(), "SELECT value FROM meta WHERE key = 'change_number'");
    return s.step() == SQLITE_ROW ? s.i64(0) : -1;
}

}  // namespace platform::spooler
