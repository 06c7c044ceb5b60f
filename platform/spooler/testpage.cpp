// The one-page test job of a printer: a small EMF with the printer's facts.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/core/clock.h"
#include "platform/spooler/testpage.h"

namespace platform::spooler::detail {

namespace {

// Each record is built in the scratch buffer rec_: begin() clears it and writes the type plus a
// zero size, the field writers append little-endian bytes, and end() pads it, patches the size and
// appends it to body_. finish() has to be called last, because the header it puts in front needs
// the byte and record counts of the whole body.
class EmfBuilder {
public:
    void u32(uint32_t v) {
        // Lowest byte first, so 0x01020304 is written as 04 03 02 01.
        for (int i = 0; i < 4; ++i) rec_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
    void f32(float v) {
        uint32_t bits;
        // memcpy copies the float's bit pattern into an integer without breaking aliasing rules.
        std::memcpy(&bits, &v, 4);
        u32(bits);
    }
    void u16(uint16_t v) {
        rec_.push_back(static_cast<uint8_t>(v));
        rec_.push_back(static_cast<uint8_t>(v >> 8));
    }
    void u8(uint8_t v) { rec_.push_back(v); }

    // Starts a record; its size is filled in by end().
    void begin(uint32_t type) {
        rec_.clear();
        u32(type);
        u32(0);
    }
    void end() {
        while (rec_.size() % 4) rec_.push_back(0);
        auto n = static_cast<uint32_t>(rec_.size());
        for (int i = 0; i < 4; ++i) rec_[4 + i] = static_cast<uint8_t>(n >> (8 * i));
        body_.insert(body_.end(), rec_.begin(), rec_.end());
        ++records_;
    }
    size_t record_size() const { return rec_.size(); }

    std::vector<uint8_t> finish(int32_t width_px, int32_t height_px, int32_t width_mm, int32_t height_mm,
                                uint16_t handles) {
        // EMR_EOF
        begin(14);
        u32(0);   // nPalEntries
        u32(16);  // offPalEntries
        u32(20);  // nSizeLast
        end();

        // The header is written straight into rec_ without end(), so neither records_ nor body_
        // includes it. For that reason nRecords adds one and nBytes adds the header's own 108
        // bytes, which is the sum of the fields written below.
        rec_.clear();
        u32(1);    // EMR_HEADER
        u32(108);  // header size (with the pixel format and micrometre fields)
        i32(0), i32(0), i32(width_px - 1), i32(height_px - 1);                 // rclBounds
        // rclFrame is in hundredths of a millimetre, so a width of 210 mm gives a right edge of
        // 20999.
        i32(0), i32(0), i32(width_mm * 100 - 1), i32(height_mm * 100 - 1);     // rclFrame (0.01 mm)
        u32(0x464D4520);                                                       // " EMF"
        u32(0x00010000);                                                       // nVersion
        u32(static_cast<uint32_t>(108 + body_.size()));                        // nBytes
        u32(static_cast<uint32_t>(records_ + 1));                              // nRecords
        u16(handles);
        u16(0);                                                                // sReserved
        u32(0), u32(0), u32(0);                                                // description, palette
        i32(width_px), i32(height_px);                                         // szlDevice
        i32(width_mm), i32(height_mm);                                         // szlMillimeters
        u32(0), u32(0), u32(0);                                                // pixel format, OpenGL
        i32(width_mm * 1000), i32(height_mm * 1000);                           // szlMicrometers
        std::vector<uint8_t> out = rec_;
        out.insert(out.end(), body_.begin(), body_.end());
        return out;
    }

private:
    std::vector<uint8_t> rec_;
    std::vector<uint8_t> body_;
    uint32_t records_ = 0;
};

// ASCII bytes are copied as they are. A lead byte of 0xC0 or above becomes one '?' and its
// continuation bytes are skipped, so "é" (C3 A9) becomes "?". A stray continuation byte on its own
// also becomes '?'.
std::u16string to_utf16(std::string_view s) {
    std::u16string out;
    for (size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        // Non-ASCII bytes of the texts (printer names) keep their place.
        out += c < 0x80 ? static_cast<char16_t>(c) : u'?';
        if (c >= 0xC0) {
            while (i + 1 < s.size() && (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80) ++i;
        }
    }
    return out;
}

}  // namespace

std::vector<uint8_t> make_test_page_emf(const TestPageFacts& facts) {
    // A dpi of zero or below falls back to 600. At 600 dpi the A4 page is round(4960.6) = 4961 by
    // round(7015.7) = 7016 pixels, and font_px is 100.
    const int32_t dpi = facts.dpi > 0 ? facts.dpi : 600;
    const int32_t width_mm = 210, height_mm = 297;
    const int32_t width_px = static_cast<int32_t>(std::lround(width_mm / 25.4 * dpi));
    const int32_t height_px = static_cast<int32_t>(std::lround(height_mm / 25.4 * dpi));
    const int32_t font_px = dpi / 6;  // 12 point

    EmfBuilder b;
    // EMR_EXTCREATEFONTINDIRECTW, object 1.
    b.begin(82);
    // The font is object index 1, which is selected by the next record. The handle count of 2
    // passed to finish must stay above this index.
    b.u32(1);
    b.i32(-font_px);  // lfHeight
    b.i32(0), b.i32(0), b.i32(0);
    b.i32(400);  // lfWeight
    b.u8(0), b.u8(0), b.u8(0), b.u8(1);  // italic, underline, strike-out, charset
    b.u8(0), b.u8(0), b.u8(0), b.u8(0);  // precision, clipping, quality, pitch and family
    std::u16string face = u"Arial";
    // The face name takes exactly 32 UTF-16 units, padded with zeros.
    for (size_t i = 0; i < 32; ++i) b.u16(i < face.size() ? static_cast<uint16_t>(face[i]) : 0);
    b.end();
    // EMR_SELECTOBJECT
    b.begin(37);
    b.u32(1);
    b.end();
    // EMR_SETBKMODE transparent
    b.begin(18);
    b.u32(1);
    b.end();

    std::vector<std::string> lines = {
        "Printer test page",
        "",
        "Printer: " + facts.printer,
        "Driver: " + facts.driver,
        "Port: " + facts.port,
        "Data type: " + facts.datatype,
        "Submitted: " + facts.submitted,
        "",
        "If you can read this page, the printer works.",
    };
    const int32_t left = dpi;  // one inch margins
    int32_t y = dpi;
    // An empty line writes no record but still moves y down.
    for (const auto& line : lines) {
        auto text = to_utf16(line);
        if (!text.empty()) {
            const auto n = static_cast<uint32_t>(text.size());
            const int32_t advance = font_px / 2;
            // EMR_EXTTEXTOUTW
            b.begin(84);
            // The bounds assume each character is half the font height wide. At 600 dpi, a line of
            // 17 characters ends 17 × 50 = 850 pixels right of left.
            b.i32(left), b.i32(y), b.i32(left + advance * static_cast<int32_t>(n)), b.i32(y + font_px);  // bounds
            b.u32(1);      // GM_COMPATIBLE
            b.f32(0.0f), b.f32(0.0f);
            b.i32(left), b.i32(y);                   // reference point
            b.u32(n);                                // nChars
            // The text begins 76 bytes into the record, which is the total size of the fixed
            // fields written before it.
            const uint32_t off_string = 76;
            // The text's byte length is rounded up to four. With n = 17 that gives 34 rounded to
            // 36, so offDx is 112, and the padding loop below makes the written bytes match.
            const uint32_t string_bytes = (n * 2 + 3) / 4 * 4;
            b.u32(off_string);
            b.u32(0);                                // options
            b.i32(0), b.i32(0), b.i32(-1), b.i32(-1);  // no clipping rectangle
            b.u32(off_string + string_bytes);        // offDx
            for (char16_t c : text) b.u16(static_cast<uint16_t>(c));
            while (b.record_size() % 4) b.u8(0);
            // One advance value is written per character, and together they fill the space counted
            // in the bounds.
            for (uint32_t i = 0; i < n; ++i) b.i32(advance);
            b.end();
        }
        // Lines are 1.5 font heights apart, which is 150 pixels at 600 dpi.
        y += font_px * 3 / 2;
    }
    return b.finish(width_px, height_px, width_mm, height_mm, 2);
}

}  // namespace platform::spooler::detail
