// The logging library's one class, `logme` (ProgID logging.logme): appends
// lines to text log files and writes entries to the event log.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/com/com.h"
#include "platform/files/files.h"

namespace tessiro {

namespace com = platform::com;
namespace files = platform::files;

// The log modes the library publishes for its callers (no member takes or
// returns them).
enum eLogTargets : int32_t {
    mLogAuto = 0,
    mLogOff = 1,
    mlogtofile = 2,
    mLogToNT = 3,
    mLogOverwrite = 16,
    mLogThreadID = 32,
};

// Log files are rotated once they grow past this many bytes.
inline constexpr int64_t kRotateAbove = 5242880;

class logme : public com::Dispatch<logme> {
public:
    logme();

    // The members, callable directly inside the library. Text arguments are
    // by reference: the caller's variables receive the changed texts.
    std::string timestamp();
    bool logtofile(std::string& filename, std::string& Value);
    bool logtoevent(std::string& Value);
    bool logge(std::string& filename, std::string& Value);
    void LogNTEvent(const std::string& sString, int16_t iLogType, int32_t iEventID);
    bool proto(std::string& wo, std::string& was);
    bool log_warning(std::string& wo, std::string& was);

    bool enabled() const { return enabled_; }

    static std::span<const com::Member<logme>> com_members();

private:
    bool append_line(const std::string& name, const std::string& line);
    bool rotate_after_append(const std::string& name);
    com::Result call_with_texts(com::Args& a, bool (logme::*member)(std::string&, std::string&));
    com::Result com_timestamp(com::Args& a);
    com::Result com_logtofile(com::Args& a);
    com::Result com_logtoevent(com::Args& a);
    com::Result com_logge(com::Args& a);
    com::Result com_LogNTEvent(com::Args& a);
    com::Result com_proto(com::Args& a);
    com::Result com_log_warning(com::Args& a);

    bool enabled_ = false;
    // The file lines go to, kept open between them.
    files::AppendFile file_;
};

// The title under which entries are reported to the event log.
inline constexpr const char* kEventSource = "tessiro";

}  // namespace tessiro
