/*
 * Wraps one printer named by DeviceName_. Refresh opens the printer, copies its record into rec_,
 * moves the record's device mode into a fresh CDevMode, builds the display name and tells the
 * shared job list its name. The getters then read that snapshot until the next Refresh. The
 * default-printer code picks its path by platform id and major version: a spooler enumeration, the
 * profile's "device" entry or the default-printer call to read it, and the record's default
 * attribute, a profile write or the default-printer call to set it. Each control call opens its
 * own handle with administer access, sends one command, closes the handle and refreshes.
 */
#include "shared/printers/CPrinterInfo.h"

#include "platform/core/core.h"
#include "platform/files/files.h"
#include "shared/common/regi.h"
#include "shared/printers/printer_broadcast.h"
#include "shared/printers/spooler_calls.h"

namespace sp = platform::spooler;
using printers_detail::ascii_upper;

namespace {

constexpr uint32_t kPlatformWin9x = 1;
constexpr uint32_t kPlatformNT = 2;
constexpr uint32_t kProfileBuffer = 1024;

}  // namespace

// Both objects exist from the start, so DevMode() and Jobs() never return null. Refresh replaces
// DevMode_ but updates Jobs_ in place, so a caller holding Jobs() sees the new printer while one
// holding DevMode() keeps the old settings.
CPrinterInfo::CPrinterInfo()
    : DevMode_(std::make_shared<CDevMode>()), Jobs_(std::make_shared<CPrinterJobs>()) {}

void CPrinterInfo::DeviceName(const std::string& name) {
    DeviceName_ = name;
    Refresh();
}

void CPrinterInfo::Refresh() {
    // The record and settings are cleared before the open, so a printer that will not open shows
    // empty fields rather than the previous printer's.
    rec_ = sp::PrinterInfo2{};
    DevMode_ = std::make_shared<CDevMode>();

    if (const sp::PrinterHandle h = printers_detail::open_printer(DeviceName_)) {
        auto read = printers_detail::read_printer(h);
        GetPrinterError_ = read.first_error;
        if (read.record) {
            rec_ = std::move(*read.record);
            if (rec_.pDevMode) DevMode_->LoadFromAddress(&*rec_.pDevMode);
            rec_.pDevMode.reset();
        }
        sp::ClosePrinter(h);
    }

    DisplayName_ = DeviceName_;
    // Example: server "\\srv" and printer "\\srv\laser" give slash 5 and "laser on srv". A printer
    // name with no backslash after its first two characters keeps DeviceName_.
    if (IsNetwork() && rec_.pServerName.size() > 2 && rec_.pServerName.compare(0, 2, "\\\\") == 0) {
        // "\\server\name" shows as "name on server".
        const size_t slash = rec_.pPrinterName.find('\\', 2);
        if (slash != std::string::npos)
            DisplayName_ = rec_.pPrinterName.substr(slash + 1) + " on " + rec_.pServerName.substr(2);
    }

    // The job list is read when it is first looked at: a printer's record
    // is often read without a look at its jobs.
    Jobs_->DeviceName_ = DeviceName_;
    Jobs_->RefreshWhenRead();
}

std::string CPrinterInfo::StatusText() const {
    // A failed read takes precedence, because rec_ then holds only the cleared record.
    if (GetPrinterError_ != 0) return ApiErrorText(GetPrinterError_);
    return StatusTextOf(rec_.Status);
}

std::string CPrinterInfo::StatusTextOf(uint32_t status) {
    // Only exact values match. A value with two bits set, such as 0x81 (Paused and Offline), falls
    // through to the hexadecimal text.
    switch (status) {
        case 0x0: return "Ready";
        case 0x1: return "Paused";
        case 0x2: return "Error";
        case 0x4: return "Deleting...";
        case 0x8: return "Paper Jam";
        case 0x10: return "Paper Out";
        case 0x20: return "Manual Feed Required";
        case 0x40: return "Paper Problem";
        case 0x80: return "Offline";
        case 0x100: return "Downloading Job";
        case 0x200: return "Busy";
        case 0x400: return "Printing";
        case 0x800: return "Output Bill Full";
        case 0x1000: return "Not Available";
        case 0x2000: return "Waiting";
        case 0x4000: return "Processing Job";
        case 0x8000: return "Initializing";
        case 0x10000: return "Warming Up";
        case 0x20000: return "Toner Low";
        case 0x40000: return "Toner Out";
        case 0x80000: return "Page too Complex";
        case 0x100000: return "User Intervention Required";
        case 0x200000: return "Out of Memory";
        case 0x400000: return "Door Open";
        case 0x800000: return "Unable to connect";
        case 0x1000000: return "Power Save Mode";
        default: return printers_detail::upper_hex(status);
    }
}

std::string CPrinterInfo::ApiErrorText(uint32_t code) {
    std::string message;
    const uint32_t length = sp::FormatMessage(code, message, 1024);
    if (length > 0) {
        // The last two characters are taken as the line end. A message of length 1 becomes empty.
        message.resize(length >= 2 ? length - 2 : 0);  // drop the line end
        return message;
    }
    return "Error (" + std::to_string(code) + ") not defined.";
}

// ------------------------------------------------------------ default printer

std::string CPrinterInfo::DefaultPrinterName() {
    // Win9x takes the first enumerated printer. NT before 5 takes the profile entry up to its
    // first comma, so "Laser,winspool,LPT1:" gives "Laser". Later NT asks the spooler. Any other
    // platform gives "".
    const platform::core::VersionInfo v = platform::core::get_version();
    if (v.platform_id == kPlatformWin9x) {
        const auto read = printers_detail::enum_default_printer();
        if (read.record && !read.record->empty()) return read.record->front().pPrinterName;
        return std::string();
    }
    if (v.platform_id != kPlatformNT) return std::string();
    if (v.major < 5) {
        std::string device;
        platform::files::GetProfileString("Windows", "device", "", device, kProfileBuffer);
        const size_t comma = device.find(',');
        if (comma == std::string::npos) {
            // Not a "name,driver,port" entry: the default printer cannot be
            // told from it.
            if (!device.empty()) regi::write_log("The Windows device entry holds no comma: " + device);
            return std::string();
        }
        return device.substr(0, comma);
    }
    std::string name;
    uint32_t size = kProfileBuffer;
    if (!sp::GetDefaultPrinter(&name, &size)) return std::string();
    // The returned buffer can carry its terminator and padding, so the name is cut at the first
    // zero character.
    const size_t zero = name.find('\0');
    if (zero != std::string::npos) name.resize(zero);
    return name;
}

// DefaultPrinterName is asked afresh on every call, so the answer follows the system, not the last
// Refresh.
bool CPrinterInfo::IsDefault() { return ascii_upper(DefaultPrinterName()) == ascii_upper(DeviceName_); }

void CPrinterInfo::IsDefault(bool value) {
    if (value) MakeDefault();
}

bool CPrinterInfo::MakeDefault() {
    const platform::core::VersionInfo v = platform::core::get_version();
    if (v.platform_id == kPlatformWin9x)
        MakeDefault9x();
    else if (v.platform_id == kPlatformNT)
        MakeDefaultNT(v.major);
    // Refreshing before IsDefault makes the result report whether the change took effect. On an
    // unknown platform nothing is written and the current state is returned.
    Refresh();
    return IsDefault();
}

void CPrinterInfo::MakeDefault9x() {
    // That platform grants every access; asking for administer access lets
    // a spooler that does check access accept the record write below.
    const sp::PrinterHandle h = printers_detail::open_printer(DeviceName_, sp::PRINTER_ACCESS_ADMINISTER);
    if (h == 0) return;
    auto read = printers_detail::read_printer(h);
    if (read.record) {
        // The record is written back whole at level 2 with only the default attribute added. Other
        // programs are told to re-read settings only when the spooler accepted the write.
        read.record->Attributes |= sp::PRINTER_ATTRIBUTE_DEFAULT;
        if (sp::SetPrinter(h, 2, &*read.record, 0)) BroadcastIniChange(500);
    }
    sp::ClosePrinter(h);
}

void CPrinterInfo::MakeDefaultNT(int32_t major_version) {
    if (major_version >= 5) {
        sp::SetDefaultPrinter(DeviceName_);
        return;
    }
    // The printer's entry "driver,port,..." of the profile's printer list.
    std::string entry;
    platform::files::GetProfileString("PrinterPorts", DeviceName_, "", entry, kProfileBuffer);
    const size_t first = entry.find(',');
    if (entry.empty() || first == std::string::npos) return;
    // A PrinterPorts entry needs two commas. For "winspool,Ne00:,15,45", second is 14, and
    // "device" becomes "<name>,winspool,Ne00:". An entry with only one comma changes nothing.
    const size_t second = entry.find(',', first + 1);
    if (second == std::string::npos) return;
    platform::files::WriteProfileString("Windows", "device", DeviceName_ + "," + entry.substr(0, second));
    BroadcastIniChange(500);
}

void CPrinterInfo::BroadcastIniChange(uint32_t timeout_ms) {
    printer_broadcast::Message m;
    m.hwnd = printer_broadcast::HWND_BROADCAST;
    m.msg = printer_broadcast::WM_WININICHANGE;
    m.flags = printer_broadcast::SMTO_NORMAL;
    m.timeout_ms = timeout_ms;
    // Sends WM_WININICHANGE to all top-level windows, bounded by timeout_ms.
    printer_broadcast::SendMessageTimeout(m);
}

// ---------------------------------------------------------------- control

bool CPrinterInfo::ControlPrinter(uint32_t command) {
    const sp::PrinterHandle h = printers_detail::open_printer(DeviceName_, sp::PRINTER_ACCESS_ADMINISTER);
    if (h == 0) return false;
    // Level 0 with no record sends only the command.
    const bool accepted = sp::SetPrinter(h, 0, nullptr, command);
    sp::ClosePrinter(h);
    Refresh();
    return accepted;
}

bool CPrinterInfo::SetPrinterStatus(uint32_t status) {
    const sp::PrinterHandle h = printers_detail::open_printer(DeviceName_, sp::PRINTER_ACCESS_ADMINISTER);
    if (h == 0) return false;
    // The status value goes with the set-status command, which is how ControlOffline takes the
    // printer offline.
    const bool accepted = sp::SetPrinter(h, 0, nullptr, sp::PRINTER_CONTROL_SET_STATUS, status);
    sp::ClosePrinter(h);
    Refresh();
    return accepted;
}

bool CPrinterInfo::ControlPause() { return ControlPrinter(sp::PRINTER_CONTROL_PAUSE); }

bool CPrinterInfo::ControlResume() { return ControlPrinter(sp::PRINTER_CONTROL_RESUME); }

bool CPrinterInfo::ControlPurge() { return ControlPrinter(sp::PRINTER_CONTROL_PURGE); }

bool CPrinterInfo::ControlOffline() { return SetPrinterStatus(sp::PRINTER_STATUS_OFFLINE); }

void CPrinterInfo::ShowPropertiesDialog(uint32_t parent) {
    sp::PrinterHandle h = printers_detail::open_printer(DeviceName_, sp::PRINTER_ALL_ACCESS);
    // When full access is refused, standard access is tried so that the dialog can still open.
    if (h == 0) h = printers_detail::open_printer(DeviceName_, sp::PRINTER_USE_WITH_STANDARD);
    if (h == 0) return;
    sp::PrinterProperties(parent, h);
    sp::ClosePrinter(h);
}

bool CPrinterInfo::CanAdminister() const {
    // The handle is opened only as an access test and is closed at once.
    const sp::PrinterHandle h = printers_detail::open_printer(DeviceName_, sp::PRINTER_ACCESS_ADMINISTER);
    if (h == 0) return false;
    sp::ClosePrinter(h);
    return true;
}
