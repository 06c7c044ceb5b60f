// Where the running deliverable (program or COM library) lies.
#pragma once

#include <string>

namespace common_module {

// The Windows folder of the file this code was linked into (the program or
// the COM library), ending in '\'; "" when that file lies outside the
// machine folder or cannot be found.
std::string own_folder();

}  // namespace common_module
