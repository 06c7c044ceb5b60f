/*
 * Tests the metafile reader and the player on a well-formed page and on a table of damaged ones.
 * Pages are built with EmfWriter, sometimes patched word by word through put32 at known header or
 * record offsets, and then given to EmfFile::parse, Picture and the player. Each table row states
 * whether parsing should accept the file, reach EMR_EOF, and leave the player skipping records. A
 * picture must render only a whole file, and otherwise give a reason.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/gdi/tests/gdi_test_util.h"

namespace {

using namespace gdi_test;
using namespace std::string_literals;

// Copies the four bytes in host order with no bounds check, so callers keep off + 4 within the
// buffer.
void put32(std::vector<uint8_t>& b, size_t off, uint32_t v) { std::memcpy(b.data() + off, &v, 4); }
uint32_t get32(const std::vector<uint8_t>& b, size_t off) {
    uint32_t v;
    std::memcpy(&v, b.data() + off, 4);
    return v;
}

// The fixture page: a 40 x 40 red-filled rectangle whose inside, such as (30, 30), must come out
// red.
std::vector<uint8_t> simple_page() {
    return page([](EmfWriter& w) {
        select_fill(w, RGB(255, 0, 0));
        w.rectangle({10, 10, 50, 50});
    });
}

TEST(EmfReader, ReadsTheHeaderAndEveryRecord) {
    // The frame is in hundredths of a millimetre. 21000 is 210 mm, which at 600 dpi is about
    // 4960.6 pixels, hence device 4961 and an inclusive bounds edge of 4960.
    EmfWriter w(21000, 29700, 600, "Writer app\0Invoice 12\0\0"s);
    w.move_to(1, 2);
    w.line_to(3, 4);
    const auto bytes = w.finish();
    const EmfFile f = EmfFile::parse(bytes);
    ASSERT_TRUE(f.valid());
    EXPECT_TRUE(f.complete());
    EXPECT_TRUE(f.problems().empty());
    const EmfHeader& h = f.header();
    EXPECT_EQ(h.frame, (RectL{0, 0, 21000, 29700}));
    EXPECT_EQ(h.bounds, (RectL{0, 0, 4960, 7015}));
    EXPECT_EQ(h.device, (SizeL{4961, 7016}));
    EXPECT_EQ(h.millimeters, (SizeL{210, 297}));
    ASSERT_TRUE(h.micrometers.has_value());
    EXPECT_EQ(*h.micrometers, (SizeL{210000, 297000}));
    EXPECT_NEAR(h.pixels_per_mm_x() * 25.4, 600, 0.2);
    EXPECT_EQ(h.description, "Writer app\0Invoice 12\0\0"s);
    EXPECT_EQ(description_application(h.description), "Writer app");
    // Four records: the header, EMR_MOVETOEX, EMR_LINETO and EMR_EOF.
    EXPECT_EQ(h.records, 4u);
    ASSERT_EQ(f.records().size(), 4u);
    EXPECT_EQ(f.records()[1].type, uint32_t(EMR_MOVETOEX));
    EXPECT_EQ(f.records()[3].type, uint32_t(EMR_EOF));
    EXPECT_EQ(f.bytes().size(), bytes.size());
    EXPECT_EQ(record_name(EMR_POLYLINE16), "EMR_POLYLINE16");
    // Types with no name get a fallback name that carries the number.
    EXPECT_EQ(record_name(107), "EMR_UNKNOWN_107");
}

TEST(EmfReader, PageFollowedBySpoolerRecordsEndsAtItsEof) {
    auto bytes = simple_page();
    const size_t size = bytes.size();
    // What a spool file holds after a page: records of the spooler.
    for (uint32_t v : {0x0Du, 16u, 0x1234u, 0x5678u, 0x0Eu, 8u}) bytes.resize(bytes.size() + 4), put32(bytes, bytes.size() - 4, v);
    const EmfFile f = EmfFile::parse(bytes);
    EXPECT_TRUE(f.complete());
    EXPECT_TRUE(f.problems().empty());
    // Reading stops at the page's EMR_EOF, so the two spooler records (types 0x0D and 0x0E, 16 and
    // 8 bytes) lie outside bytes() and are never played.
    EXPECT_EQ(f.bytes().size(), size);
    PlayStats st;
    const Image img = render(bytes, &st);
    EXPECT_EQ(st.malformed + st.unsupported, 0u);
    EXPECT_EQ(rgb_at(img, 30, 30), kRed);
}

// One fixture of the malformed table: bytes and what the reader and the
// player must make of them.
struct Malformed {
    const char* name;
    std::vector<uint8_t> bytes;
    // valid is whether parse accepts the header; complete is whether the record walk reached
    // EMR_EOF.
    bool valid;
    bool complete;
    bool malformed_records;  // the player skips at least one record as malformed
};

// The words are copied in host order as the record's payload, with no check that they match the
// type's layout.
std::vector<uint8_t> with_record(uint32_t type, std::vector<int32_t> words) {
    return page([&](EmfWriter& w) {
        std::vector<uint8_t> payload(words.size() * 4);
        std::memcpy(payload.data(), words.data(), payload.size());
        w.record(type, payload);
    });
}

std::vector<Malformed> malformed_table() {
    std::vector<Malformed> t;
    const auto good = simple_page();
    const size_t first = get32(good, 4);  // offset of the first record after the header

    // 60 bytes cannot hold a header, which reaches at least offset 64 for its description offset.
    t.push_back({"truncated header", std::vector<uint8_t>(good.begin(), good.begin() + 60), false, false, false});
    auto b = good;
    // Offset 40 holds the header's signature word.
    put32(b, 40, 0x12345678);
    t.push_back({"no signature", b, false, false, false});
    b = good;
    put32(b, 4, 1 << 20);
    t.push_back({"header size past the end", b, false, false, false});
    b = good;
    // Offset first + 4 is the first record's size field, so these rows break the record walk while
    // keeping the header valid.
    put32(b, first + 4, 0);
    t.push_back({"record size 0", b, true, false, false});
    b = good;
    put32(b, first + 4, 13);
    t.push_back({"record size not a multiple of 4", b, true, false, false});
    b = good;
    put32(b, first + 4, 0x7FFFFFF0);
    t.push_back({"record size past the end", b, true, false, false});
    b = good;
    // The last 20 bytes are the EMR_EOF record, so the walk runs out of bytes without meeting it.
    b.resize(b.size() - 20);
    t.push_back({"no EMR_EOF", b, true, false, false});
    b = good;
    b.resize(b.size() - 7);
    t.push_back({"cut inside the last record", b, true, false, false});
    b = good;
    // nDescription and offDescription: 0x40000000 UTF-16 characters from offset 108 run far past
    // the file, yet the records still read.
    put32(b, 60, 0x40000000);  // description characters
    put32(b, 64, 108);
    t.push_back({"description past the header", b, true, true, false});

    // Records whose counts do not fit their size.
    t.push_back({"polyline with a huge count", with_record(EMR_POLYLINE, {0, 0, 10, 10, 0x40000000, 1, 1, 5, 5}), true, true, true});
    // A count of 1000 points, but the record holds only one 16-bit point pair.
    t.push_back({"polyline16 count past the end", with_record(EMR_POLYLINE16, {0, 0, 10, 10, 1000, 0x00010001}), true, true, true});
    t.push_back({"polypolygon with huge polygon count",
                 with_record(EMR_POLYPOLYGON, {0, 0, 10, 10, 0x3FFFFFFF, 3, 3, 0, 0, 5, 0, 5, 5}), true, true, true});
    // Two polygons of 3 points each need 6 points, but the total given is 3.
    t.push_back({"polypolygon counts above the total",
                 with_record(EMR_POLYPOLYGON, {0, 0, 10, 10, 2, 3, 3, 3, 0, 0, 5, 0, 5, 5}), true, true, true});
    t.push_back({"text with a huge character count",
                 with_record(EMR_EXTTEXTOUTW, {0, 0, 10, 10, 1, 0, 0, 5, 5, -1, 76, 0, 0, 0, 10, 10, 0, 0x410041}), true,
                 true, true});
    t.push_back({"text string offset past the end",
                 with_record(EMR_EXTTEXTOUTW, {0, 0, 10, 10, 1, 0, 0, 5, 5, 2, 0x7FFFFFF0, 0, 0, 0, 10, 10, 0}), true,
                 true, true});
    t.push_back({"bitmap bits past the record",
                 with_record(EMR_STRETCHDIBITS, {0, 0, 10, 10, 0, 0, 0, 0, 4, 4, 80, 40, 120, 0x10000, 0, int32_t(SRCCOPY),
                                                 10, 10, 40, 4, 4, 0x00180001, 0, 0, 0, 0, 0, 0, 0}),
                 true, true, true});
    t.push_back({"bitmap of 100000 x 100000 pixels",
                 with_record(EMR_STRETCHDIBITS, {0, 0, 10, 10, 0, 0, 0, 0, 4, 4, 80, 40, 120, 16, 0, int32_t(SRCCOPY), 10,
                                                 10, 40, 100000, 100000, 0x00180001, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}),
                 true, true, true});
    t.push_back({"clip region with a huge rectangle count",
                 with_record(EMR_EXTSELECTCLIPRGN, {48, RGN_COPY, 32, 1, 0x10000000, 16, 0, 0, 5, 5, 0, 0, 5, 5}), true,
                 true, true});
    t.push_back({"gradient with a huge vertex count", with_record(EMR_GRADIENTFILL, {0, 0, 10, 10, 0x10000000, 1, 0}), true,
                 true, true});
    t.push_back({"gradient index past its vertices",
                 with_record(EMR_GRADIENTFILL, {0, 0, 10, 10, 1, 1, 0, 0, 0, 0, 0, 0, 7}), true, true, true});
    t.push_back({"font record cut short", with_record(EMR_EXTCREATEFONTINDIRECTW, {1, -20, 0}), true, true, true});
    // RestoreDC with -1000 refers to a saved state that was never pushed.
    t.push_back({"restore of an unsaved state", with_record(EMR_RESTOREDC, {-1000}), true, true, true});
    // Object 77 was never created on this page.
    t.push_back({"select of a missing object", with_record(EMR_SELECTOBJECT, {77}), true, true, true});
    // An all-zero matrix cannot be inverted.
    t.push_back({"singular world transform", with_record(EMR_SETWORLDTRANSFORM, {0, 0, 0, 0, 0, 0}), true, true, true});
    t.push_back({"angle arc with a non-finite angle",
                 with_record(EMR_ANGLEARC, {5, 5, 10, 0x7FC00000, 0x43B40000}), true, true, true});
    return t;
}

TEST(EmfReader, MalformedMetafilesAreRejectedOrSkippedWithoutHarm) {
    for (const Malformed& m : malformed_table()) {
        SCOPED_TRACE(m.name);
        const EmfFile f = EmfFile::parse(m.bytes);
        EXPECT_EQ(f.valid(), m.valid);
        EXPECT_EQ(f.complete(), m.complete);
        // Any file that is rejected or cut short must say why in problems().
        if (!m.valid || !m.complete) {
            EXPECT_FALSE(f.problems().empty());
        }
        Picture p;
        EXPECT_EQ(p.load_bytes(m.bytes), m.valid);
        // Only files with an accepted header are played or rendered.
        if (!m.valid) continue;
        // The player walks what there is without harm.
        const Drawn d = draw(m.bytes);
        EXPECT_EQ(d.stats.malformed > 0, m.malformed_records);
        EXPECT_EQ(d.stats.complete, m.complete);
        // A picture shows a damaged metafile nowhere, saying why; one with
        // records that do not fit their content is shown without them.
        std::string why = "unset";
        // The reason starts as "unset" so the checks below show that render always writes it,
        // empty or not.
        const auto img = p.render(50, 50, nullptr, false, &why);
        // An image comes back exactly when the file is whole, and the reason carries the damage
        // prefix exactly when it is not.
        EXPECT_EQ(img.has_value(), f.whole()) << why;
        EXPECT_EQ(why.rfind("the metafile is damaged: ", 0) == 0, !f.whole()) << why;
        EXPECT_EQ(why.empty(), f.whole()) << why;
    }
}

}  // namespace
