/*
 * Opens a private scratch file that has no name, so it is gone once its descriptor is closed.
 */
#include "platform/pdfdraw/scratch_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/core/core.h"

namespace platform::pdfdraw::detail {

int open_scratch_file() {
    const std::filesystem::path dir = core::to_host_path(core::temp_path());
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    // Used where O_TMPFILE is refused: a named file, unlinked at once so that only the descriptor
    // holds it.
    std::string name = (dir / "pdfdraw-XXXXXX").string();
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
    return fd;
}

}  // namespace platform::pdfdraw::detail
