// Device modes: the default one of a printer and the two byte forms (ANSI
// for callers that want the record, wide for the spool file).
#include <algorithm>
#include <cstring>

#include "platform/spooler/spooler.h"
#include "platform/spooler/store.h"

namespace platform::spooler {

namespace {

// The ANSI public part ends at this offset: it is written as dmSize, and the driver's bytes are
// copied in right after it.
constexpr size_t kAnsiPublic = 156;  // dmSize of an ANSI DEVMODE
// Each name field takes 64 bytes here instead of 32, so with two names the wide public part is 64
// bytes longer than the ANSI one.
constexpr size_t kWidePublic = 220;  // dmSize of a wide DEVMODE

// Writes little-endian, low byte first; b must already reach at+2, which both encoders ensure by
// sizing the whole record up front.
void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
// Writes little-endian over four bytes, so 0x12345678 is stored as 78 56 34 12.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// Reads back what put16 and put32 write; the span must reach at+2 (at+4 for get32), which
// from_ansi_bytes ensures by its 124-byte check.
uint16_t get16(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
uint32_t get32(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
           (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// A 32-character field: at most 31 bytes of text, the rest zero.
void put_ansi_name(std::vector<uint8_t>& b, size_t at, const std::string& s) {
    // Only up to 31 bytes are copied; the 32nd byte and any padding stay zero because the encoders
    // zero-fill the buffer, which keeps the field terminated.
    size_t n = std::min<size_t>(s.size(), 31);
    std::memcpy(b.data() + at, s.data(), n);
}
std::string get_ansi_name(std::span<const uint8_t> b, size_t at) {
    // Stops at the first zero or after all 32 bytes, so a field with no terminator still gives at
    // most 32 characters.
    size_t n = 0;
    while (n < 32 && b[at + n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(b.data() + at), n);
}

void put_wide_name(std::vector<uint8_t>& b, size_t at, const std::string& s) {
    // The cut to 31 units leaves the last unit of the 64-byte field zero, since the buffer starts
    // zeroed.
    auto w = detail::utf16(s);
    if (w.size() > 31) w.resize(31);
    // Runs after the cut, so the units checked are exactly the ones written.
    detail::clear_emf_letters(w);
    size_t n = w.size();
    for (size_t i = 0; i < n; ++i) put16(b, at + 2 * i, static_cast<uint16_t>(w[i]));
}

}  // namespace

std::vector<uint8_t> DevMode::to_ansi_bytes() const {
    // Zero-filled, so name padding and the unwritten bytes 124 to 155 after dmDisplayFrequency
    // stay zero.
    std::vector<uint8_t> b(kAnsiPublic + driver_extra.size(), 0);
    put_ansi_name(b, 0, dmDeviceName);
    put16(b, 32, dmSpecVersion);
    put16(b, 34, dmDriverVersion);
    // Always the fixed public size, whatever dmSize the object holds, so a reader finds
    // driver_extra at offset 156.
    put16(b, 36, static_cast<uint16_t>(kAnsiPublic));
    put16(b, 38, static_cast<uint16_t>(driver_extra.size()));
    put32(b, 40, dmFields);
    put16(b, 44, static_cast<uint16_t>(dmOrientation));
    put16(b, 46, static_cast<uint16_t>(dmPaperSize));
    put16(b, 48, static_cast<uint16_t>(dmPaperLength));
    put16(b, 50, static_cast<uint16_t>(dmPaperWidth));
    put16(b, 52, static_cast<uint16_t>(dmScale));
    put16(b, 54, static_cast<uint16_t>(dmCopies));
    put16(b, 56, static_cast<uint16_t>(dmDefaultSource));
    put16(b, 58, static_cast<uint16_t>(dmPrintQuality));
    put16(b, 60, static_cast<uint16_t>(dmColor));
    put16(b, 62, static_cast<uint16_t>(dmDuplex));
    put16(b, 64, static_cast<uint16_t>(dmYResolution));
    put16(b, 66, static_cast<uint16_t>(dmTTOption));
    put16(b, 68, static_cast<uint16_t>(dmCollate));
    put_ansi_name(b, 70, dmFormName);
    put16(b, 102, dmLogPixels);
    put32(b, 104, dmBitsPerPel);
    put32(b, 108, dmPelsWidth);
    put32(b, 112, dmPelsHeight);
    put32(b, 116, dmNup);
    put32(b, 120, dmDisplayFrequency);
    std::copy(driver_extra.begin(), driver_extra.end(), b.begin() + kAnsiPublic);
    return b;
}

// Same fields in the same order as the ANSI form: each field after dmDeviceName sits 32 bytes
// later (dmSpecVersion 32 becomes 64), and each after dmFormName 64 bytes later (dmLogPixels 102
// becomes 166).
std::vector<uint8_t> DevMode::to_wide_bytes() const {
    std::vector<uint8_t> b(kWidePublic + driver_extra.size(), 0);
    put_wide_name(b, 0, dmDeviceName);
    put16(b, 64, dmSpecVersion);
    put16(b, 66, dmDriverVersion);
    put16(b, 68, static_cast<uint16_t>(kWidePublic));
    put16(b, 70, static_cast<uint16_t>(driver_extra.size()));
    put32(b, 72, dmFields);
    put16(b, 76, static_cast<uint16_t>(dmOrientation));
    put16(b, 78, static_cast<uint16_t>(dmPaperSize));
    put16(b, 80, static_cast<uint16_t>(dmPaperLength));
    put16(b, 82, static_cast<uint16_t>(dmPaperWidth));
    put16(b, 84, static_cast<uint16_t>(dmScale));
    put16(b, 86, static_cast<uint16_t>(dmCopies));
    put16(b, 88, static_cast<uint16_t>(dmDefaultSource));
    put16(b, 90, static_cast<uint16_t>(dmPrintQuality));
    put16(b, 92, static_cast<uint16_t>(dmColor));
    put16(b, 94, static_cast<uint16_t>(dmDuplex));
    put16(b, 96, static_cast<uint16_t>(dmYResolution));
    put16(b, 98, static_cast<uint16_t>(dmTTOption));
    put16(b, 100, static_cast<uint16_t>(dmCollate));
    put_wide_name(b, 102, dmFormName);
    put16(b, 166, dmLogPixels);
    put32(b, 168, dmBitsPerPel);
    put32(b, 172, dmPelsWidth);
    put32(b, 176, dmPelsHeight);
    put32(b, 180, dmNup);
    put32(b, 184, dmDisplayFrequency);
    std::copy(driver_extra.begin(), driver_extra.end(), b.begin() + kWidePublic);
    return b;
}

std::optional<DevMode> DevMode::from_ansi_bytes(std::span<const uint8_t> b) {
    // 124 bytes reach through dmDisplayFrequency at 120 to 123; a shorter record cannot hold the
    // fields read below.
    if (b.size() < 124) return std::nullopt;
    DevMode d;
    d.dmDeviceName = get_ansi_name(b, 0);
    d.dmSpecVersion = get16(b, 32);
    d.dmDriverVersion = get16(b, 34);
    // The record's own dmSize and dmDriverExtra only locate the driver's bytes; neither is kept as
    // given.
    uint16_t size = get16(b, 36);
    uint16_t extra = get16(b, 38);
    d.dmFields = get32(b, 40);
    d.dmOrientation = static_cast<int16_t>(get16(b, 44));
    d.dmPaperSize = static_cast<int16_t>(get16(b, 46));
    d.dmPaperLength = static_cast<int16_t>(get16(b, 48));
    d.dmPaperWidth = static_cast<int16_t>(get16(b, 50));
    d.dmScale = static_cast<int16_t>(get16(b, 52));
    d.dmCopies = static_cast<int16_t>(get16(b, 54));
    d.dmDefaultSource = static_cast<int16_t>(get16(b, 56));
    d.dmPrintQuality = static_cast<int16_t>(get16(b, 58));
    d.dmColor = static_cast<int16_t>(get16(b, 60));
    d.dmDuplex = static_cast<int16_t>(get16(b, 62));
    d.dmYResolution = static_cast<int16_t>(get16(b, 64));
    d.dmTTOption = static_cast<int16_t>(get16(b, 66));
    d.dmCollate = static_cast<int16_t>(get16(b, 68));
    d.dmFormName = get_ansi_name(b, 70);
    d.dmLogPixels = get16(b, 102);
    d.dmBitsPerPel = get32(b, 104);
    d.dmPelsWidth = get32(b, 108);
    d.dmPelsHeight = get32(b, 112);
    d.dmNup = get32(b, 116);
    d.dmDisplayFrequency = get32(b, 120);
    // Set to the fixed ANSI size rather than the record's, so to_ansi_bytes of the result uses the
    // standard layout.
    d.dmSize = static_cast<uint16_t>(kAnsiPublic);
    // The driver's bytes follow the public part when the record holds them.
    if (size >= 124 && static_cast<size_t>(size) + extra <= b.size()) {
        // For example, dmSize 156 and dmDriverExtra 20 in a 176-byte record copy bytes 156 to 175;
        // in a 170-byte record the driver's bytes are dropped.
        d.driver_extra.assign(b.begin() + size, b.begin() + size + extra);
    }
    // Counts the bytes actually kept, so it is 0 whenever the record's driver bytes did not fit.
    d.dmDriverExtra = static_cast<uint16_t>(d.driver_extra.size());
    return d;
}

DevMode default_devmode(std::string_view printer_name) {
    DevMode d;
    // Cut to 31 bytes, the room put_ansi_name leaves before the terminator.
    d.dmDeviceName = std::string(printer_name.substr(0, 31));
    d.dmFields = DM_ORIENTATION | DM_PAPERSIZE | DM_PAPERLENGTH | DM_PAPERWIDTH | DM_SCALE | DM_COPIES |
                 DM_PRINTQUALITY | DM_YRESOLUTION | DM_COLLATE | DM_FORMNAME;
    d.dmOrientation = 1;
    d.dmPaperSize = 9;  // A4
    // DEVMODE paper lengths and widths are in tenths of a millimetre, so 2970 and 2100 give A4's
    // 297 by 210 mm.
    d.dmPaperLength = 2970;
    d.dmPaperWidth = 2100;
    d.dmScale = 100;
    d.dmCopies = 1;
    d.dmDefaultSource = 7;  // automatic
    d.dmPrintQuality = 600;
    d.dmColor = 1;
    d.dmDuplex = 1;
    d.dmYResolution = 600;
    d.dmCollate = 0;
    d.dmFormName = "A4";
    return d;
}

namespace detail {

// UTF-8 to UTF-16 code units (invalid bytes become U+FFFD).
std::u16string utf16(std::string_view s) {
    std::u16string out;
    // The lead byte's top bits choose a sequence of 1 to 4 bytes; a lead byte with too few bytes
    // after it, or any other byte, decodes as U+FFFD and consumes only itself.
    for (size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        uint32_t cp = 0xFFFD;
        size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else if ((c >> 5) == 6 && i + 1 < s.size()) {
            // For example, C3 A9: (0xC3 & 0x1F) << 6 is 0xC0 and 0xA9 & 0x3F is 0x29, giving
            // U+00E9.
            cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
            len = 2;
        } else if ((c >> 4) == 14 && i + 2 < s.size()) {
            cp = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
                 (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
            len = 3;
        } else if ((c >> 3) == 30 && i + 3 < s.size()) {
            cp = ((c & 0x07u) << 18) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 12) |
                 ((static_cast<unsigned char>(s[i + 2]) & 0x3Fu) << 6) |
                 (static_cast<unsigned char>(s[i + 3]) & 0x3Fu);
            len = 4;
        }
        i += len;
        // Code points above U+FFFF become a surrogate pair: U+1F600 minus 0x10000 is 0xF600,
        // giving 0xD800 + 0x3D = D83D and 0xDC00 + 0x200 = DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

// Each pair of neighbouring units is checked for both alignments in which their little-endian
// bytes would read E, M, F in a row; the unit holding the M becomes U+FFFD, whose bytes FD FF
// break the run.
void clear_emf_letters(std::u16string& units) {
    for (size_t i = 0; i + 1 < units.size(); ++i) {
        const char16_t a = units[i], b = units[i + 1];
        if (a == 0x4D45 && (b & 0xFF) == 0x46) {
            units[i] = 0xFFFD;  // bytes 45 4D | 46 ..
        } else if ((a >> 8) == 0x45 && b == 0x464D) {
            units[i + 1] = 0xFFFD;  // bytes .. 45 | 4D 46
        }
    }
}

bool holds_emf_letters(const std::vector<uint8_t>& bytes) {
    // Looks for the bytes E, M, F in a row anywhere; fewer than three bytes never match.
    for (size_t i = 0; i + 2 < bytes.size(); ++i) {
        if (bytes[i] == 'E' && bytes[i + 1] == 'M' && bytes[i + 2] == 'F') return true;
    }
    return false;
}

}  // namespace detail

}  // namespace platform::spooler
