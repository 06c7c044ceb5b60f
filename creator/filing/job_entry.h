// One job as the main window's job list shows it; filing names the job's
// files after it.
#pragma once

#include <string>

namespace creator {

// One line of the job list.
struct JobEntry {
    std::string username;
    std::string submitted;  // the system's date-time text
    std::string document;
    std::string jobid;      // decimal
    std::string machinename;
};

}  // namespace creator
