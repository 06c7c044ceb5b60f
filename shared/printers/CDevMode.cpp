#include "shared/printers/CDevMode.h"

#include <algorithm>

#include "platform/spooler/spooler.h"

namespace {

constexpr size_t kTextField = 32;

// A 32-character text field of the record, of which the first `avail`
// characters lie inside the record (the rest reads as zeros): cut before its
// first zero character; a full field without one is taken whole, blanks
// trimmed at both ends.
std::string field_text(const std::string& text, size_t avail) {
    std::string f = text.substr(0, std::min(avail, kTextField));
    const size_t zero = f.find('\0');
    if (zero != std::string::npos) f.resize(zero);
    if (f.size() < kTextField) return f;
    const size_t first = f.find_first_not_of(' ');
    if (first == std::string::npos) return std::string();
    const size_t last = f.find_last_not_of(' ');
    return f.substr(first, last - first + 1);
}

}  // namespace

void CDevMode::LoadFromAddress(const platform::spooler::DevMode* record) {
    if (!record) return;
    const platform::spooler::DevMode& dm = *record;
    // The public fields in record order: (offset, width). A field is read
    // only when it lies wholly inside the record's own length.
    const size_t length = std::min<size_t>(dm.dmSize, kRecordSize);
    auto inside = [length](size_t offset, size_t width) { return offset + width <= length; };
    auto avail = [length](size_t offset) { return length > offset ? length - offset : 0; };
    auto s16 = [](auto v) { return static_cast<int16_t>(v); };
    auto s32 = [](auto v) { return static_cast<int32_t>(v); };

    DeviceName_ = field_text(dm.dmDeviceName, avail(0));
    SpecVersion_ = inside(32, 2) ? s16(dm.dmSpecVersion) : 0;
    DriverVersion_ = inside(34, 2) ? s16(dm.dmDriverVersion) : 0;
    Fields_ = inside(40, 4) ? s32(dm.dmFields) : 0;
    Orientation_ = inside(44, 2) ? dm.dmOrientation : 0;
    PaperSize_ = inside(46, 2) ? dm.dmPaperSize : 0;
    PaperLength_ = inside(48, 2) ? dm.dmPaperLength : 0;
    PaperWidth_ = inside(50, 2) ? dm.dmPaperWidth : 0;
    ScaleFactor_ = inside(52, 2) ? dm.dmScale : 0;
    Copies_ = inside(54, 2) ? dm.dmCopies : 0;
    DefaultSource_ = inside(56, 2) ? dm.dmDefaultSource : 0;
    PrintQuality_ = inside(58, 2) ? dm.dmPrintQuality : 0;
    Color_ = inside(60, 2) ? dm.dmColor : 0;
    Duplex_ = inside(62, 2) ? dm.dmDuplex : 0;
    YResolution_ = inside(64, 2) ? dm.dmYResolution : 0;
    TTOption_ = inside(66, 2) ? dm.dmTTOption : 0;
    Collate_ = inside(68, 2) ? dm.dmCollate : 0;
    FormName_ = field_text(dm.dmFormName, avail(70));
    LogPixels_ = inside(102, 2) ? s16(dm.dmLogPixels) : 0;
    BitsPerPel_ = inside(104, 4) ? s32(dm.dmBitsPerPel) : 0;
    PelsWidth_ = inside(108, 4) ? s32(dm.dmPelsWidth) : 0;
    PelsHeight_ = inside(112, 4) ? s32(dm.dmPelsHeight) : 0;
    NUP_ = inside(116, 4) ? s32(dm.dmNup) : 0;
    DisplayFrequency_ = inside(120, 4) ? s32(dm.dmDisplayFrequency) : 0;
}
