// Nameless scratch files of the drawing library, for what a document holds
// until it is written.
#pragma once

namespace platform::pdfdraw::detail {

// A nameless file in the machine's temporary folder, open for reading and
// writing and private to the account (a named one removed at once where the
// file system has no nameless files); -1 when none can be made.
int open_scratch_file();

}  // namespace platform::pdfdraw::detail
