#include "components/tessiro/logme.h"

#include <cstdio>

#include "components/tessiro/constant.h"
#include "components/tessiro/system_services.h"
#include "platform/files/files.h"
#include "shared/common/regi.h"
#include "shared/common/text.h"

namespace tessiro {

namespace files = platform::files;

namespace {

bool ends_with_crlf(const std::string& s) { return common_text::ends_with(s, "\r\n"); }

// Moves a file that has grown past the limit to "<name>.bak" (replacing an
// older copy). Renaming keeps every line: one written meanwhile lands in
// the moved file or in the new one.
bool rotate_if_large(const std::string& name) {
    auto size = files::FileSize(name);
    if (!size) return false;
    if (*size <= kRotateAbove) return true;
    files::FileLock lock(name);
    size = files::FileSize(name);
    if (!size) return true;  // another process rotated it meanwhile
    if (*size <= kRotateAbove) return true;
    const std::string bak = name + ".bak";
    if (files::FileExists(bak) && !files::DeleteFile(bak, true)) return false;
    return files::MoveFile(name, bak);
}

// The text of one line: a line break or another control character of the
// text would start a line of its own or hide what follows, so each is
// written as a visible escape ("\r", "\n", "\x1B"). A tab stays: it is a
// blank and separates the fields of an event line.
std::string one_line(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if ((u < 0x20 && c != '\t') || u == 0x7F) {
            out += "\\x";
            out += kHex[u >> 4];
            out += kHex[u & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

logme::logme() { enabled_ = regi::reg_read(constant::debug_key_path()) == "1"; }

// Appends one line to the file, creating it when missing: whatever the text
// holds, it becomes exactly one line. The file stays open for the next
// line; the open honours the sharing of other holders: a file someone holds
// exclusively is refused.
bool logme::append_line(const std::string& name, const std::string& line) {
    return file_.append(name, one_line(line) + "\r\n");
}

// Rotates the file once the line just written took it past the limit. The
// size is the kept file's, unless the name given is not the one written to
// (blanks around it): then that name is looked at.
bool logme::rotate_after_append(const std::string& name) {
    if (file_.size() >= 0 && file_.size() <= kRotateAbove && common_text::trim(name) == name) return true;
    const bool ok = rotate_if_large(name);
    file_.close();
    return ok;
}

std::string logme::timestamp() { return system_services::local_datetime_digits(); }

bool logme::log_warning(std::string& wo, std::string& was) {
    if (wo.find('\\') == std::string::npos) wo = constant::default_log_file();
    bool written = false;
    bool error = false;
    for (int n = 0; n < 10 && !written; ++n) {
        if (n > 0) {
            size_t dot = wo.find('.');
            if (dot != std::string::npos) wo.insert(dot, std::to_string(n));
            else wo += std::to_string(n);
        }
        if (was.empty()) return false;
        for (int k = 0; k < 6 && ends_with_crlf(was); ++k) was.resize(was.size() - 2);
        if (was.empty()) return false;
        error = false;
        if (!append_line(common_text::trim(wo), was)) {
            error = true;
            continue;
        }
        written = true;
        if (!rotate_after_append(wo)) error = true;
    }
    return written && !error;
}

bool logme::proto(std::string& wo, std::string& was) { return log_warning(wo, was); }

bool logme::logge(std::string& filename, std::string& Value) { return proto(filename, Value); }

bool logme::logtofile(std::string& filename, std::string& Value) {
    if (!enabled_) return true;
    if (Value.size() >= 3 && ends_with_crlf(Value)) Value.resize(Value.size() - 2);
    if (filename.empty()) filename = constant::default_log_file();
    // One entry of the application log: its type, then its text.
    append_line(filename, "Information\t" + timestamp() + ": " + Value);
    return true;
}

bool logme::logtoevent(std::string& Value) {
    if (!enabled_) return false;
    if (Value.size() >= 3 && ends_with_crlf(Value)) Value.resize(Value.size() - 2);
    if (Value.empty()) LogNTEvent("Trying to log something empty", 4, 1);
    else LogNTEvent(timestamp() + ": " + Value, 4, 0);
    return true;
}

void logme::LogNTEvent(const std::string& sString, int16_t iLogType, int32_t iEventID) {
    long error = 0;
    if (!system_services::report_event(kEventSource, static_cast<uint16_t>(iLogType),
                                       static_cast<uint32_t>(iEventID), sString, error)) {
        // A library shows no message box: the failure goes to its own log.
        std::string file = constant::default_log_file();
        std::string line = "LogNTEvent: the event could not be reported, error " + std::to_string(error);
        log_warning(file, line);
    }
}

// ------------------------------------------------------------- COM members

com::Result logme::com_timestamp(com::Args&) { return timestamp(); }

// A member of two texts by reference: the caller's variables receive the
// texts as the member left them.
com::Result logme::call_with_texts(com::Args& a, bool (logme::*member)(std::string&, std::string&)) {
    std::string f = a.text(0), v = a.text(1);
    bool r = (this->*member)(f, v);
    a.set(0, f);
    a.set(1, v);
    return r;
}

com::Result logme::com_logtofile(com::Args& a) { return call_with_texts(a, &logme::logtofile); }

com::Result logme::com_logtoevent(com::Args& a) {
    std::string v = a.text(0);
    bool r = logtoevent(v);
    a.set(0, v);
    return r;
}

com::Result logme::com_logge(com::Args& a) { return call_with_texts(a, &logme::logge); }

com::Result logme::com_LogNTEvent(com::Args& a) {
    LogNTEvent(a.text(0), a.int16(1), a.int32(2));
    return com::Result();
}

com::Result logme::com_proto(com::Args& a) { return call_with_texts(a, &logme::proto); }

com::Result logme::com_log_warning(com::Args& a) { return call_with_texts(a, &logme::log_warning); }

std::span<const com::Member<logme>> logme::com_members() {
    static const com::Member<logme> m[] = {
        com::method("timestamp", &logme::com_timestamp, 0),
        com::method("logtofile", &logme::com_logtofile, 2),
        com::method("logtoevent", &logme::com_logtoevent, 1),
        com::method("logge", &logme::com_logge, 2),
        com::method("LogNTEvent", &logme::com_LogNTEvent, 3),
        com::method("proto", &logme::com_proto, 2),
        com::method("log_warning", &logme::com_log_warning, 2),
    };
    return m;
}

}  // namespace tessiro
