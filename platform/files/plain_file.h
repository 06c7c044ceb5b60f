// Opening a file that must be a plain file (a PDF handed over by name):
// the name is opened without following a link and without waiting (a FIFO
// without a writer would block a plain open), and what was opened is asked
// what it is. Whatever else stands under the name is refused at once, with
// words that say what it is.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/files/folder.h"

namespace platform::files {

// The file at a host path, open for reading (a descriptor the caller
// closes), when it is a plain file with content (or, `empty_too`,
// without); -1 otherwise, and `why` says what stands there instead
// ("is a symbolic link, not the PDF itself", "is a FIFO (a named pipe),
// not a PDF file", "does not exist", "is empty", ...).
int open_plain_file(const std::filesystem::path& host_path, std::string& why, bool empty_too = false);

// The same for the entry `name` of a folder open as a handle (see
// folder.h): looked at and opened through that handle, never following a
// link, and nothing but a plain file is opened at all. True with the file
// open in `file` for reading (shared: others may read, write and delete
// it); false, with `why`, otherwise ("is in use" too, when a writer of the
// suite holds it with no sharing).
bool open_plain_file_at(const Folder& folder, std::string_view name, File& file, std::string& why,
                        bool empty_too = false);

// What keeps the file at a Windows path from being taken as a plain file;
// "" when it is one. Nothing is read from it.
std::string not_a_plain_file(std::string_view path, bool empty_too = false);

}  // namespace platform::files
