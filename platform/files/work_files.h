// The work files the layer's writers make beside what they write (the
// atomic writer's temporary file, the drawing library's output, a folder
// made for the process alone), and the seam through which a test sees each
// one the moment it is made.
#pragma once

#include <functional>
#include <string>

namespace platform::files {

// Tests only: `hook` is called with the host path of each work file or
// folder a writer of the suite makes, in the thread that makes it, right
// after it is made and before anything is written to it or it is opened
// again, so that a test acts at that very step of the run (ends the
// process there as a kill does, or does what another account could do at
// that moment). An empty function removes it. The product never sets it.
void set_work_file_hook_for_tests(std::function<void(const std::string& host_path)> hook);

// Called by the writers once they made the entry `name` in the folder open
// as `folder` (AT_FDCWD: `name` is a host path). Nothing when no hook is
// set.
void work_file_made(int folder, const std::string& name);

}  // namespace platform::files
