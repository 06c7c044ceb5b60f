/*
 * Decodes an enhanced metafile held in memory. EmfFile::parse takes or copies the bytes, checks
 * the header record, fills EmfHeader from it, then walks the records one size field at a time. It
 * keeps each record's type, offset and size, and notes each problem as a string. RecordView gives
 * bounds-checked little-endian reads over one record: a read past its end returns 0 and sets a
 * sticky overrun flag. The header's scale helpers turn its frame from hundredths of a millimetre
 * into device pixels. The UTF-16 helpers convert text records and the description, and record_name
 * maps record types to printable names.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/core/utf8.h"
#include "platform/gdi/emf.h"

namespace platform::gdi {

namespace {

// Unchecked little-endian read: the caller must already know four bytes are there, as parse_self
// does after its size checks.
uint32_t rd32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Every walk problem reads the same way, for example "record 7 at offset 1204: bad size 6", so
// messages can be compared and sorted.
std::string problem(size_t index, size_t offset, const char* what, uint64_t value) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "record %zu at offset %zu: %s %llu", index, offset, what,
                  static_cast<unsigned long long>(value));
    return buf;
}

}  // namespace

// ------------------------------------------------------------ text helpers

std::string utf16_to_utf8(const char16_t* s, size_t n) {
    std::string out;
    // One byte per unit is only a lower guess; non-ASCII text grows the string past it.
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        uint32_t c = s[i];
        // A high surrogate followed by a low one makes one code point, for example D83D DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and both units are consumed.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // A surrogate without its partner, including a high one at the very end, becomes
            // U+FFFD, so the output is always valid UTF-8.
            c = 0xFFFD;
        }
        core::append_utf8(out, c);
    }
    return out;
}

std::string utf16le_bytes_to_utf8(std::span<const uint8_t> bytes) {
    // An odd trailing byte is dropped because the unit count is rounded down.
    std::u16string units(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return utf16_to_utf8(units.data(), units.size());
}

// Bytes that are no UTF-8 (an overlong form, an encoded surrogate, a
// stray continuation byte) are written as U+FFFD, as the core decoder
// reads them, so a text record never carries a lone surrogate.
std::u16string utf8_to_utf16(std::string_view s) { return core::to_utf16(core::code_points_or(s, 0xFFFD)); }

std::string description_application(const std::string& description) {
    // The application name is the part before the first NUL; with no NUL, find returns npos and
    // the whole string is kept.
    return description.substr(0, description.find('\0'));
}

// ------------------------------------------------------------ record view

uint8_t RecordView::u8(uint64_t off) const {
    // The flag stays set for the view's lifetime, so a caller can make many reads and check once
    // at the end; the 0 keeps later arithmetic defined.
    if (!has(off, 1)) {
        overrun_ = true;
        return 0;
    }
    return p_[off];
}

uint16_t RecordView::u16(uint64_t off) const {
    if (!has(off, 2)) {
        overrun_ = true;
        return 0;
    }
    // Both bytes are checked together, so a field cut in half reads as 0, not as its low byte.
    return static_cast<uint16_t>(p_[off] | (p_[off + 1] << 8));
}

uint32_t RecordView::u32(uint64_t off) const {
    if (!has(off, 4)) {
        overrun_ = true;
        return 0;
    }
    return rd32(p_ + off);
}

float RecordView::f32(uint64_t off) const {
    // The float is rebuilt from its bits by memcpy; an out-of-range read gives 0.0f through the
    // zero word.
    uint32_t bits = u32(off);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

XForm RecordView::xform(uint64_t off) const {
    // Six consecutive floats in the order m11, m12, m21, m22, dx, dy, matching what EmfWriter
    // writes.
    return {f32(off), f32(off + 4), f32(off + 8), f32(off + 12), f32(off + 16), f32(off + 20)};
}

std::span<const uint8_t> RecordView::bytes(uint64_t off, uint64_t count) const {
    // An empty span, not a short one, marks an overrun; the caller must tell it apart from a
    // request for zero bytes.
    if (!has(off, count)) {
        overrun_ = true;
        return {};
    }
    return std::span<const uint8_t>(p_ + off, static_cast<size_t>(count));
}

// The font structure is 28 bytes of numbers followed by a 32-unit face name, read from `off`
// within the record.
LogFont read_logfont(const RecordView& r, uint64_t off) {
    LogFont f;
    f.height = r.i32(off);
    f.width = r.i32(off + 4);
    f.escapement = r.i32(off + 8);
    f.orientation = r.i32(off + 12);
    f.weight = r.i32(off + 16);
    f.italic = r.u8(off + 20);
    f.underline = r.u8(off + 21);
    f.strike_out = r.u8(off + 22);
    f.charset = r.u8(off + 23);
    f.out_precision = r.u8(off + 24);
    f.clip_precision = r.u8(off + 25);
    f.quality = r.u8(off + 26);
    f.pitch_and_family = r.u8(off + 27);
    std::u16string face;
    // The face stops at the first NUL or after 32 units. A read past the record returns 0 and ends
    // it the same way, with the overrun noted in the view.
    for (int i = 0; i < 32; ++i) {
        char16_t c = static_cast<char16_t>(r.u16(off + 28 + 2 * i));
        if (!c) break;
        face += c;
    }
    f.face_name = utf16_to_utf8(face.data(), face.size());
    return f;
}

// ------------------------------------------------------------ header

namespace {
// Micrometres win over millimetres because they are finer. For example, 4961 pixels over 210000
// micrometres is about 23.62 pixels per millimetre.
double per_mm(int32_t pixels, int32_t millimeters, const std::optional<int32_t>& micrometers) {
    if (pixels > 0 && micrometers && *micrometers > 0) return pixels * 1000.0 / *micrometers;
    if (pixels > 0 && millimeters > 0) return static_cast<double>(pixels) / millimeters;
    // With no usable size, the scale of 96 dots per inch is assumed, about 3.78 pixels per
    // millimetre.
    return 96.0 / 25.4;
}
}  // namespace

double EmfHeader::pixels_per_mm_x() const {
    // The y axis follows the same preference as pixels_per_mm_y, with the micrometre size passed
    // only when the header carried one.
    return per_mm(device.cx, millimeters.cx,
                  micrometers ? std::optional<int32_t>(micrometers->cx) : std::nullopt);
}
double EmfHeader::pixels_per_mm_y() const {
    return per_mm(device.cy, millimeters.cy,
                  micrometers ? std::optional<int32_t>(micrometers->cy) : std::nullopt);
}

EmfHeader::DRect EmfHeader::frame_in_device() const {
    // The frame is in hundredths of a millimetre, hence the division by 100. A frame right of
    // 21000 at 23.62 px/mm gives about 4961 pixels.
    const double kx = pixels_per_mm_x() / 100.0, ky = pixels_per_mm_y() / 100.0;
    return {frame.left * kx, frame.top * ky, frame.right * kx, frame.bottom * ky};
}

// ------------------------------------------------------------ parsing

EmfFile EmfFile::parse(std::span<const uint8_t> data) {
    // The span overload copies the bytes, because the file keeps its own buffer that every record
    // offset refers to.
    return parse(std::vector<uint8_t>(data.begin(), data.end()));
}

EmfFile EmfFile::parse(std::vector<uint8_t>&& data) {
    EmfFile f;
    f.data_ = std::move(data);
    f.parse_self();
    return f;
}

// Fills the header, then the record list. It stops at the first structural problem; on an early
// return valid_ stays false.
void EmfFile::parse_self() {
    const size_t n = data_.size();
    if (n < kEmfHeaderMinSize) {
        problems_.push_back("truncated header: " + std::to_string(n) + " bytes");
        return;
    }
    // The first view covers all the data, capped at 32 bits, so the type and signature can be read
    // before the header's own size is trusted.
    RecordView h(data_.data(), static_cast<uint32_t>(std::min<size_t>(n, UINT32_MAX)));
    if (h.u32(0) != EMR_HEADER || h.u32(40) != kEmfSignature) {
        problems_.push_back("not an enhanced metafile");
        return;
    }
    const uint32_t hsize = h.u32(4);
    // The header must fit the data and keep four-byte alignment, because every later record offset
    // starts where the header ends.
    if (hsize < kEmfHeaderMinSize || hsize % 4 != 0 || hsize > n) {
        problems_.push_back("header size " + std::to_string(hsize) + " does not fit the data");
        return;
    }
    // From here, reads are limited to the header's claimed size, so a field past it reads as 0 and
    // is not taken from the first record.
    RecordView hr(data_.data(), hsize);
    header_.header_size = hsize;
    header_.bounds = hr.rect(8);
    header_.frame = hr.rect(24);
    header_.version = hr.u32(44);
    header_.bytes = hr.u32(48);
    header_.records = hr.u32(52);
    header_.handles = hr.u16(56);
    const uint32_t n_desc = hr.u32(60);
    const uint32_t off_desc = hr.u32(64);
    header_.palette_entries = hr.u32(68);
    header_.device = hr.sizel(72);
    header_.millimeters = hr.sizel(80);

    // The optional extensions end where the description or the pixel
    // format begins.
    uint64_t ext_end = hsize;
    // The description is ignored here when its offset points into the fixed 88 bytes, which could
    // not hold it.
    if (n_desc && off_desc >= kEmfHeaderMinSize) ext_end = std::min<uint64_t>(ext_end, off_desc);
    // The pixel-format fields sit at 88 and 92, so they are read only when at least 100 bytes of
    // extension are available.
    if (ext_end >= 100) {
        const uint32_t cb_pf = hr.u32(88), off_pf = hr.u32(92);
        if (cb_pf && off_pf >= kEmfHeaderMinSize) ext_end = std::min<uint64_t>(ext_end, off_pf);
    }
    // The micrometre size sits at 100 to 107; an extension cut short by the description or the
    // pixel format leaves it unset.
    if (ext_end >= 108) header_.micrometers = hr.sizel(100);

    if (n_desc) {
        // The length is widened before doubling, so a huge character count cannot wrap the byte
        // count.
        if (off_desc >= kEmfHeaderMinSize && hr.has(off_desc, uint64_t(n_desc) * 2)) {
            header_.description = utf16le_bytes_to_utf8(hr.bytes(off_desc, uint64_t(n_desc) * 2));
        } else {
            problems_.push_back("description of " + std::to_string(n_desc) + " characters at offset " +
                                std::to_string(off_desc) + " lies outside the header");
        }
    }
    // A description problem does not make the file invalid; only a bad header does.
    valid_ = true;
    // The header is record 0 of the list, so record indexes in problems count it, and the record
    // total compared later includes it.
    records_.push_back({EMR_HEADER, 0, hsize});
    used_ = hsize;

    size_t off = hsize;
    while (true) {
        const size_t index = records_.size();
        // Fewer than eight bytes left cannot hold a type and a size. off never exceeds n, so n -
        // off cannot wrap.
        if (n - off < 8) {
            problems_.push_back(problem(index, off, "data ends before EMR_EOF; bytes left", n - off));
            break;
        }
        const uint32_t type = rd32(data_.data() + off);
        const uint32_t size = rd32(data_.data() + off + 4);
        // A size below eight or off a four-byte step would stall the walk or misalign every later
        // record, so the walk stops there.
        if (size < 8 || size % 4 != 0) {
            problems_.push_back(problem(index, off, "bad size", size));
            break;
        }
        // The size is compared with the remaining bytes rather than added to off, so it cannot
        // overflow.
        if (size > n - off) {
            problems_.push_back(problem(index, off, "size past the end of the data:", size));
            break;
        }
        // A second header usually means a following metafile in the stream; stopping keeps its
        // records out of this one.
        if (type == EMR_HEADER) {
            problems_.push_back(problem(index, off, "a second header before EMR_EOF; type", type));
            break;
        }
        // The offset fits 32 bits because the header view was already limited that way.
        records_.push_back({type, static_cast<uint32_t>(off), size});
        off += size;
        used_ = off;
        // EMR_EOF is kept in the list and marks the walk complete; any bytes after it stay outside
        // used_.
        if (type == EMR_EOF) {
            complete_ = true;
            break;
        }
    }
    // The header's totals are only checked on a complete walk; a cut-off file has its own problem
    // already.
    if (complete_) {
        if (header_.bytes != used_)
            problems_.push_back("header claims " + std::to_string(header_.bytes) + " bytes, found " +
                                std::to_string(used_));
        const uint64_t claimed = header_.records, found = records_.size();
        // For example, a header claiming 40 records with 41 found is noted but leaves count_off_
        // false, while 39 or 42 sets it.
        if (claimed != found) {
            problems_.push_back("header claims " + std::to_string(claimed) + " records, found " +
                                std::to_string(found));
            // Fewer records than counted: a damaged size swallowed some.
            // One more than counted is what some writers leave.
            count_off_ = found < claimed || found > claimed + 1;
        }
    }
}

// The empty string means nothing to report. Otherwise this is one short reason: how the walk ended
// early, or the last count mismatch.
std::string EmfFile::damage() const {
    if (whole()) return "";
    if (!valid_ || !complete_) return problems_.empty() ? "it ends early" : problems_.back();
    // The count is the last problem noted.
    return problems_.back();
}

// ------------------------------------------------------------ names

std::string record_name(uint32_t type) {
    // The index is the record type; null entries are numbers with no name here.
    static const char* const names[] = {
        nullptr, "HEADER", "POLYBEZIER", "POLYGON", "POLYLINE", "POLYBEZIERTO", "POLYLINETO", "POLYPOLYLINE",
        "POLYPOLYGON", "SETWINDOWEXTEX", "SETWINDOWORGEX", "SETVIEWPORTEXTEX", "SETVIEWPORTORGEX",
        "SETBRUSHORGEX", "EOF", "SETPIXELV", "SETMAPPERFLAGS", "SETMAPMODE", "SETBKMODE", "SETPOLYFILLMODE",
        "SETROP2", "SETSTRETCHBLTMODE", "SETTEXTALIGN", "SETCOLORADJUSTMENT", "SETTEXTCOLOR", "SETBKCOLOR",
        "OFFSETCLIPRGN", "MOVETOEX", "SETMETARGN", "EXCLUDECLIPRECT", "INTERSECTCLIPRECT",
        "SCALEVIEWPORTEXTEX", "SCALEWINDOWEXTEX", "SAVEDC", "RESTOREDC", "SETWORLDTRANSFORM",
        "MODIFYWORLDTRANSFORM", "SELECTOBJECT", "CREATEPEN", "CREATEBRUSHINDIRECT", "DELETEOBJECT",
        "ANGLEARC", "ELLIPSE", "RECTANGLE", "ROUNDRECT", "ARC", "CHORD", "PIE", "SELECTPALETTE",
        "CREATEPALETTE", "SETPALETTEENTRIES", "RESIZEPALETTE", "REALIZEPALETTE", "EXTFLOODFILL", "LINETO",
        "ARCTO", "POLYDRAW", "SETARCDIRECTION", "SETMITERLIMIT", "BEGINPATH", "ENDPATH", "CLOSEFIGURE",
        "FILLPATH", "STROKEANDFILLPATH", "STROKEPATH", "FLATTENPATH", "WIDENPATH", "SELECTCLIPPATH",
        "ABORTPATH", nullptr, "GDICOMMENT", "FILLRGN", "FRAMERGN", "INVERTRGN", "PAINTRGN",
        "EXTSELECTCLIPRGN", "BITBLT", "STRETCHBLT", "MASKBLT", "PLGBLT", "SETDIBITSTODEVICE",
        "STRETCHDIBITS", "EXTCREATEFONTINDIRECTW", "EXTTEXTOUTA", "EXTTEXTOUTW", "POLYBEZIER16",
        "POLYGON16", "POLYLINE16", "POLYBEZIERTO16", "POLYLINETO16", "POLYPOLYLINE16", "POLYPOLYGON16",
        "POLYDRAW16", "CREATEMONOBRUSH", "CREATEDIBPATTERNBRUSHPT", "EXTCREATEPEN", "POLYTEXTOUTA",
        "POLYTEXTOUTW", "SETICMMODE", "CREATECOLORSPACE", "SETCOLORSPACE", "DELETECOLORSPACE", "GLSRECORD",
        "GLSBOUNDEDRECORD", "PIXELFORMAT", "DRAWESCAPE", "EXTESCAPE", nullptr, "SMALLTEXTOUT",
        "FORCEUFIMAPPING", "NAMEDESCAPE", "COLORCORRECTPALETTE", "SETICMPROFILEA", "SETICMPROFILEW",
        "ALPHABLEND", "SETLAYOUT", "TRANSPARENTBLT", nullptr, "GRADIENTFILL", "SETLINKEDUFIS",
        "SETTEXTJUSTIFICATION", "COLORMATCHTOTARGETW", "CREATECOLORSPACEW",
    };
    // The bounds check keeps types past the table from indexing it; they and the null gaps get a
    // numbered unknown name.
    if (type < sizeof names / sizeof names[0] && names[type]) return std::string("EMR_") + names[type];
    return "EMR_UNKNOWN_" + std::to_string(type);
}

}  // namespace platform::gdi
