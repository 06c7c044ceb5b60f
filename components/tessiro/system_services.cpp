// The logging library's system services: WMI's local date and time and the
// event log of the system layer.
#include "components/tessiro/system_services.h"

#include <cctype>

#include "platform/system/eventlog.h"
#include "platform/system/process.h"
#include "platform/system/wmi.h"

namespace tessiro::system_services {

namespace sys = platform::system;

std::string local_datetime_digits() {
    auto c = sys::wmi::connect("winmgmts:");
    if (!c) return "";
    std::string result;
    for (const auto& os : c->operating_systems()) {
        std::string t = os.LocalDateTime;
        for (char& ch : t) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (auto plus = t.find('+'); plus != std::string::npos) t.resize(plus);
        if (auto dot = t.find('.'); dot != std::string::npos) t.resize(dot);
        result = t;
    }
    return result;
}

bool report_event(const char* source, uint16_t type, uint32_t id, const std::string& text, long& error) {
    sys::EVENTLOG_HANDLE h = sys::RegisterEventSource("", source);
    if (!h) {
        error = sys::GetLastError();
        return false;
    }
    // The text is the entry's one string and, with its terminating zero,
    // its raw data.
    std::vector<uint8_t> data(text.begin(), text.end());
    data.push_back(0);
    bool ok = sys::ReportEvent(h, type, 0, id, {text}, data.data(), static_cast<uint32_t>(data.size()));
    if (!ok) error = sys::GetLastError();
    sys::DeregisterEventSource(h);
    return ok;
}

}  // namespace tessiro::system_services
