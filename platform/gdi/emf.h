// Enhanced metafiles: the record layout constants and a reader that checks
// every size, offset and count against the data before anything uses it.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::gdi {

// ------------------------------------------------------------ basic types

struct RectL {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const RectL&) const = default;
};
struct SizeL {
    int32_t cx = 0, cy = 0;
    bool operator==(const SizeL&) const = default;
};
struct PointL {
    int32_t x = 0, y = 0;
    bool operator==(const PointL&) const = default;
};
// XFORM: x' = x * m11 + y * m21 + dx, y' = x * m12 + y * m22 + dy.
struct XForm {
    float m11 = 1, m12 = 0, m21 = 0, m22 = 1, dx = 0, dy = 0;
};

// COLORREF: 0x00bbggrr.
constexpr uint32_t RGB(uint8_t r, uint8_t g, uint8_t b) {
    return uint32_t(r) | (uint32_t(g) << 8) | (uint32_t(b) << 16);
}

// ------------------------------------------------------------ record types

enum : uint32_t {
    EMR_HEADER = 1, EMR_POLYBEZIER = 2, EMR_POLYGON = 3, EMR_POLYLINE = 4, EMR_POLYBEZIERTO = 5,
    EMR_POLYLINETO = 6, EMR_POLYPOLYLINE = 7, EMR_POLYPOLYGON = 8, EMR_SETWINDOWEXTEX = 9,
    EMR_SETWINDOWORGEX = 10, EMR_SETVIEWPORTEXTEX = 11, EMR_SETVIEWPORTORGEX = 12, EMR_SETBRUSHORGEX = 13,
    EMR_EOF = 14, EMR_SETPIXELV = 15, EMR_SETMAPPERFLAGS = 16, EMR_SETMAPMODE = 17, EMR_SETBKMODE = 18,
    EMR_SETPOLYFILLMODE = 19, EMR_SETROP2 = 20, EMR_SETSTRETCHBLTMODE = 21, EMR_SETTEXTALIGN = 22,
    EMR_SETCOLORADJUSTMENT = 23, EMR_SETTEXTCOLOR = 24, EMR_SETBKCOLOR = 25, EMR_OFFSETCLIPRGN = 26,
    EMR_MOVETOEX = 27, EMR_SETMETARGN = 28, EMR_EXCLUDECLIPRECT = 29, EMR_INTERSECTCLIPRECT = 30,
    EMR_SCALEVIEWPORTEXTEX = 31, EMR_SCALEWINDOWEXTEX = 32, EMR_SAVEDC = 33, EMR_RESTOREDC = 34,
    EMR_SETWORLDTRANSFORM = 35, EMR_MODIFYWORLDTRANSFORM = 36, EMR_SELECTOBJECT = 37, EMR_CREATEPEN = 38,
    EMR_CREATEBRUSHINDIRECT = 39, EMR_DELETEOBJECT = 40, EMR_ANGLEARC = 41, EMR_ELLIPSE = 42,
    EMR_RECTANGLE = 43, EMR_ROUNDRECT = 44, EMR_ARC = 45, EMR_CHORD = 46, EMR_PIE = 47,
    EMR_SELECTPALETTE = 48, EMR_CREATEPALETTE = 49, EMR_SETPALETTEENTRIES = 50, EMR_RESIZEPALETTE = 51,
    EMR_REALIZEPALETTE = 52, EMR_EXTFLOODFILL = 53, EMR_LINETO = 54, EMR_ARCTO = 55, EMR_POLYDRAW = 56,
    EMR_SETARCDIRECTION = 57, EMR_SETMITERLIMIT = 58, EMR_BEGINPATH = 59, EMR_ENDPATH = 60,
    EMR_CLOSEFIGURE = 61, EMR_FILLPATH = 62, EMR_STROKEANDFILLPATH = 63, EMR_STROKEPATH = 64,
    EMR_FLATTENPATH = 65, EMR_WIDENPATH = 66, EMR_SELECTCLIPPATH = 67, EMR_ABORTPATH = 68,
    EMR_GDICOMMENT = 70, EMR_FILLRGN = 71, EMR_FRAMERGN = 72, EMR_INVERTRGN = 73, EMR_PAINTRGN = 74,
    EMR_EXTSELECTCLIPRGN = 75, EMR_BITBLT = 76, EMR_STRETCHBLT = 77, EMR_MASKBLT = 78, EMR_PLGBLT = 79,
    EMR_SETDIBITSTODEVICE = 80, EMR_STRETCHDIBITS = 81, EMR_EXTCREATEFONTINDIRECTW = 82,
    EMR_EXTTEXTOUTA = 83, EMR_EXTTEXTOUTW = 84, EMR_POLYBEZIER16 = 85, EMR_POLYGON16 = 86,
    EMR_POLYLINE16 = 87, EMR_POLYBEZIERTO16 = 88, EMR_POLYLINETO16 = 89, EMR_POLYPOLYLINE16 = 90,
    EMR_POLYPOLYGON16 = 91, EMR_POLYDRAW16 = 92, EMR_CREATEMONOBRUSH = 93,
    EMR_CREATEDIBPATTERNBRUSHPT = 94, EMR_EXTCREATEPEN = 95, EMR_POLYTEXTOUTA = 96, EMR_POLYTEXTOUTW = 97,
    EMR_SETICMMODE = 98, EMR_CREATECOLORSPACE = 99, EMR_SETCOLORSPACE = 100, EMR_DELETECOLORSPACE = 101,
    EMR_GLSRECORD = 102, EMR_GLSBOUNDEDRECORD = 103, EMR_PIXELFORMAT = 104, EMR_DRAWESCAPE = 105,
    EMR_EXTESCAPE = 106, EMR_SMALLTEXTOUT = 108, EMR_FORCEUFIMAPPING = 109, EMR_NAMEDESCAPE = 110,
    EMR_COLORCORRECTPALETTE = 111, EMR_SETICMPROFILEA = 112, EMR_SETICMPROFILEW = 113,
    EMR_ALPHABLEND = 114, EMR_SETLAYOUT = 115, EMR_TRANSPARENTBLT = 116, EMR_GRADIENTFILL = 118,
    EMR_SETLINKEDUFIS = 119, EMR_SETTEXTJUSTIFICATION = 120, EMR_COLORMATCHTOTARGETW = 121,
    EMR_CREATECOLORSPACEW = 122,
};

// "EMR_POLYLINE16" for 87; "EMR_UNKNOWN_<n>" for numbers outside the set.
std::string record_name(uint32_t type);

// ------------------------------------------------------------ GDI values

enum : int32_t {
    MM_TEXT = 1, MM_LOMETRIC = 2, MM_HIMETRIC = 3, MM_LOENGLISH = 4, MM_HIENGLISH = 5, MM_TWIPS = 6,
    MM_ISOTROPIC = 7, MM_ANISOTROPIC = 8,
};
enum : int32_t { GM_COMPATIBLE = 1, GM_ADVANCED = 2 };
enum : int32_t { TRANSPARENT = 1, OPAQUE = 2 };
enum : int32_t { ALTERNATE = 1, WINDING = 2 };
enum : int32_t { AD_COUNTERCLOCKWISE = 1, AD_CLOCKWISE = 2 };
enum : int32_t { MWT_IDENTITY = 1, MWT_LEFTMULTIPLY = 2, MWT_RIGHTMULTIPLY = 3, MWT_SET = 4 };
enum : int32_t { RGN_AND = 1, RGN_OR = 2, RGN_XOR = 3, RGN_DIFF = 4, RGN_COPY = 5 };
enum : int32_t {
    BLACKONWHITE = 1, WHITEONBLACK = 2, COLORONCOLOR = 3, HALFTONE = 4,
};
enum : int32_t {
    R2_BLACK = 1, R2_NOTMERGEPEN = 2, R2_MASKNOTPEN = 3, R2_NOTCOPYPEN = 4, R2_MASKPENNOT = 5, R2_NOT = 6,
    R2_XORPEN = 7, R2_NOTMASKPEN = 8, R2_MASKPEN = 9, R2_NOTXORPEN = 10, R2_NOP = 11, R2_MERGENOTPEN = 12,
    R2_COPYPEN = 13, R2_MERGEPENNOT = 14, R2_MERGEPEN = 15, R2_WHITE = 16,
};
// Text alignment bits.
enum : uint32_t {
    TA_NOUPDATECP = 0, TA_UPDATECP = 1, TA_LEFT = 0, TA_RIGHT = 2, TA_CENTER = 6, TA_TOP = 0,
    TA_BOTTOM = 8, TA_BASELINE = 24, TA_RTLREADING = 256,
};
// ExtTextOut options.
enum : uint32_t {
    ETO_OPAQUE = 0x2, ETO_CLIPPED = 0x4, ETO_GLYPH_INDEX = 0x10, ETO_RTLREADING = 0x80,
    ETO_NO_RECT = 0x100, ETO_SMALL_CHARS = 0x200, ETO_IGNORELANGUAGE = 0x1000, ETO_PDY = 0x2000,
};
// Pen styles.
enum : uint32_t {
    PS_SOLID = 0, PS_DASH = 1, PS_DOT = 2, PS_DASHDOT = 3, PS_DASHDOTDOT = 4, PS_NULL = 5,
    PS_INSIDEFRAME = 6, PS_USERSTYLE = 7, PS_ALTERNATE = 8, PS_STYLE_MASK = 0xF,
    PS_ENDCAP_ROUND = 0x000, PS_ENDCAP_SQUARE = 0x100, PS_ENDCAP_FLAT = 0x200, PS_ENDCAP_MASK = 0xF00,
    PS_JOIN_ROUND = 0x0000, PS_JOIN_BEVEL = 0x1000, PS_JOIN_MITER = 0x2000, PS_JOIN_MASK = 0xF000,
    PS_COSMETIC = 0x00000, PS_GEOMETRIC = 0x10000, PS_TYPE_MASK = 0xF0000,
};
// Brush styles and hatches.
enum : uint32_t {
    BS_SOLID = 0, BS_NULL = 1, BS_HATCHED = 2, BS_PATTERN = 3, BS_DIBPATTERN = 5, BS_DIBPATTERNPT = 6,
};
enum : uint32_t {
    HS_HORIZONTAL = 0, HS_VERTICAL = 1, HS_FDIAGONAL = 2, HS_BDIAGONAL = 3, HS_CROSS = 4, HS_DIAGCROSS = 5,
};
// Stock objects (handle = 0x80000000 | index).
enum : uint32_t {
    STOCK_FLAG = 0x80000000u, WHITE_BRUSH = 0, LTGRAY_BRUSH = 1, GRAY_BRUSH = 2, DKGRAY_BRUSH = 3,
    BLACK_BRUSH = 4, NULL_BRUSH = 5, WHITE_PEN = 6, BLACK_PEN = 7, NULL_PEN = 8, OEM_FIXED_FONT = 10,
    ANSI_FIXED_FONT = 11, ANSI_VAR_FONT = 12, SYSTEM_FONT = 13, DEVICE_DEFAULT_FONT = 14,
    DEFAULT_PALETTE = 15, SYSTEM_FIXED_FONT = 16, DEFAULT_GUI_FONT = 17, DC_BRUSH = 18, DC_PEN = 19,
};
// Raster operations.
enum : uint32_t {
    SRCCOPY = 0x00CC0020, SRCPAINT = 0x00EE0086, SRCAND = 0x008800C6, SRCINVERT = 0x00660046,
    SRCERASE = 0x00440328, NOTSRCCOPY = 0x00330008, NOTSRCERASE = 0x001100A6, MERGECOPY = 0x00C000CA,
    MERGEPAINT = 0x00BB0226, PATCOPY = 0x00F00021, PATPAINT = 0x00FB0A09, PATINVERT = 0x005A0049,
    DSTINVERT = 0x00550009, BLACKNESS = 0x00000042, WHITENESS = 0x00FF0062,
};
// Bitmaps.
enum : uint32_t { BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3, BI_JPEG = 4, BI_PNG = 5 };
enum : uint32_t { DIB_RGB_COLORS = 0, DIB_PAL_COLORS = 1 };
// Font weights, charsets, pitch and family.
enum : int32_t { FW_NORMAL = 400, FW_BOLD = 700 };
enum : uint8_t {
    ANSI_CHARSET = 0, DEFAULT_CHARSET = 1, SYMBOL_CHARSET = 2, SHIFTJIS_CHARSET = 128, HANGUL_CHARSET = 129,
    JOHAB_CHARSET = 130, GB2312_CHARSET = 134, CHINESEBIG5_CHARSET = 136, GREEK_CHARSET = 161,
    TURKISH_CHARSET = 162, VIETNAMESE_CHARSET = 163, HEBREW_CHARSET = 177, ARABIC_CHARSET = 178,
    BALTIC_CHARSET = 186, RUSSIAN_CHARSET = 204, THAI_CHARSET = 222, EASTEUROPE_CHARSET = 238,
    OEM_CHARSET = 255,
};
enum : uint8_t {
    DEFAULT_PITCH = 0, FIXED_PITCH = 1, VARIABLE_PITCH = 2, FF_DONTCARE = 0x00, FF_ROMAN = 0x10,
    FF_SWISS = 0x20, FF_MODERN = 0x30, FF_SCRIPT = 0x40, FF_DECORATIVE = 0x50,
};

// LOGFONTW as the font records carry it (the face name as UTF-8 here).
struct LogFont {
    int32_t height = 0, width = 0, escapement = 0, orientation = 0, weight = 0;
    uint8_t italic = 0, underline = 0, strike_out = 0, charset = 0;
    uint8_t out_precision = 0, clip_precision = 0, quality = 0, pitch_and_family = 0;
    std::string face_name;
};

// Fixed sizes of the header record.
constexpr uint32_t kEmfSignature = 0x464D4520;  // " EMF"
constexpr size_t kEmfHeaderMinSize = 88;
constexpr size_t kLogFontSize = 92;

// ------------------------------------------------------------ header

struct EmfHeader {
    RectL bounds;          // inclusive, in device units
    RectL frame;           // inclusive, in 0.01 mm
    uint32_t version = 0;
    uint32_t bytes = 0;    // size of the metafile the header claims
    uint32_t records = 0;  // records the header claims
    uint16_t handles = 0;  // size of the object table (entry 0 reserved)
    uint32_t palette_entries = 0;
    SizeL device;          // reference device, pixels
    SizeL millimeters;     // reference device, millimetres
    std::optional<SizeL> micrometers;  // present in newer headers
    uint32_t header_size = 0;
    // The description as GetEnhMetaFileDescription gives it: every
    // character of the header's description, NULs included, as UTF-8
    // (usually "application\0title\0\0"); "" when there is none.
    std::string description;

    // Reference-device pixels per millimetre (micrometres preferred; a
    // 96 dpi screen when the header gives nothing usable).
    double pixels_per_mm_x() const;
    double pixels_per_mm_y() const;
    // The frame in reference-device pixels (fractional).
    struct DRect {
        double left, top, right, bottom;
    };
    DRect frame_in_device() const;
};

// ------------------------------------------------------------ records

// One record: where it starts in the data and its size (both checked).
struct EmfRecordRef {
    uint32_t type = 0;
    uint32_t offset = 0;
    uint32_t size = 0;
};

// A checked view of one record's bytes. Reads outside the record give 0
// and mark the view as overrun, so a handler can test ok() once at the end
// or guard with has() first.
class RecordView {
public:
    RecordView(const uint8_t* data, uint32_t size) : p_(data), n_(size) {}
    uint32_t size() const { return n_; }
    uint32_t type() const { return u32(0); }
    const uint8_t* data() const { return p_; }
    bool has(uint64_t offset, uint64_t count) const { return offset <= n_ && count <= n_ - offset; }
    bool ok() const { return !overrun_; }

    uint8_t u8(uint64_t off) const;
    uint16_t u16(uint64_t off) const;
    int16_t i16(uint64_t off) const { return static_cast<int16_t>(u16(off)); }
    uint32_t u32(uint64_t off) const;
    int32_t i32(uint64_t off) const { return static_cast<int32_t>(u32(off)); }
    float f32(uint64_t off) const;
    RectL rect(uint64_t off) const { return {i32(off), i32(off + 4), i32(off + 8), i32(off + 12)}; }
    PointL point(uint64_t off) const { return {i32(off), i32(off + 4)}; }
    SizeL sizel(uint64_t off) const { return {i32(off), i32(off + 4)}; }
    XForm xform(uint64_t off) const;
    // A span of `count` bytes at `off`; empty (and overrun) when it does not fit.
    std::span<const uint8_t> bytes(uint64_t off, uint64_t count) const;

private:
    const uint8_t* p_;
    uint32_t n_;
    mutable bool overrun_ = false;
};

// Reads a LOGFONTW at `off` of a record (92 bytes).
LogFont read_logfont(const RecordView& r, uint64_t off);

// ------------------------------------------------------------ the reader

// A parsed enhanced metafile. The header is checked, then the records are
// walked from the end of the header: every record must hold at least its
// type and size, have a size that is a multiple of 4 and lie inside the
// data. The walk ends at EMR_EOF; data after it (a spool file's records
// after a page) is not part of the metafile. A record that breaks the
// rules ends the walk; the records before it stay usable.
class EmfFile {
public:
    EmfFile() = default;
    // Parses a copy of `data` / takes `data`.
    static EmfFile parse(std::span<const uint8_t> data);
    static EmfFile parse(std::vector<uint8_t>&& data);

    // The header is present and valid (records may still be cut short).
    bool valid() const { return valid_; }
    // The walk reached EMR_EOF.
    bool complete() const { return complete_; }
    // Every record is accounted for: the walk reached EMR_EOF and found the
    // number of records the header claims, or one more (some writers leave
    // one record out of the count). A damaged record size can make the walk
    // land on a later record boundary and still reach EMR_EOF; the records
    // it jumped over, even a single one, show as fewer than counted.
    bool whole() const { return complete_ && !count_off_; }
    // Why the metafile is not whole ("" when it is): the problem that ended
    // the walk, or the record count.
    std::string damage() const;
    const EmfHeader& header() const { return header_; }
    // The records in order, the header record first, EMR_EOF last when
    // complete().
    const std::vector<EmfRecordRef>& records() const { return records_; }
    RecordView record(const EmfRecordRef& r) const { return RecordView(data_.data() + r.offset, r.size); }
    RecordView record(size_t index) const { return record(records_[index]); }
    // What did not agree with the rules, one text each ("record 12 at offset
    // 4410: size 0"); empty for a clean metafile.
    const std::vector<std::string>& problems() const { return problems_; }
    // The bytes of the metafile up to the end of the last record read.
    std::span<const uint8_t> bytes() const {
        return std::span<const uint8_t>(data_.data(), std::min(used_, data_.size()));
    }
    // All the bytes it was parsed from, any data after EMR_EOF included.
    std::span<const uint8_t> data() const { return data_; }

private:
    void parse_self();

    std::vector<uint8_t> data_;
    EmfHeader header_;
    std::vector<EmfRecordRef> records_;
    std::vector<std::string> problems_;
    size_t used_ = 0;
    bool valid_ = false;
    bool complete_ = false;
    bool count_off_ = false;  // fewer records found than the header counts, or more than one more
};

// The application part of a description (text before the first NUL), as
// the engine's metafile description call returns it.
std::string description_application(const std::string& description);

// UTF-16LE code units to UTF-8; unpaired surrogates become U+FFFD, NULs are kept.
std::string utf16_to_utf8(const char16_t* s, size_t n);
std::string utf16le_bytes_to_utf8(std::span<const uint8_t> bytes);
std::u16string utf8_to_utf16(std::string_view s);

}  // namespace platform::gdi
