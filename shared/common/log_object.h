// The debug log's handle on the logging library (internal to the module).
#pragma once

#include <memory>
#include <string>

namespace regi::detail {

class LogObject {
public:
    virtual ~LogObject() = default;
    // Calls `logge(file, text)`; false when the call itself failed (the
    // object is gone or the member cannot be called). The member's own
    // Boolean result is not looked at.
    virtual bool logge(std::string& file, std::string& text) = 0;
};

// Creates one `logging.logme` object by its ProgID; nullptr when the class
// is not registered or cannot be created.
std::unique_ptr<LogObject> create_log_object();

}  // namespace regi::detail
