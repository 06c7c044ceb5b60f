// The signature rectangle, the number and time texts of the signing library.
#include <cstdlib>
#include <ctime>

#include "nuvexapdf/tests/sign_test.h"

namespace nuvexapdf_tests {
namespace {

namespace com = platform::com;

using RectTest = SignTest;

// Each case sets all four user settings and the page size, then signature_rect writes
// bo::rect_text. An empty setting or one the code rejects falls back to its default, and A4 with
// the defaults gives 357 58 535 16. The case comments give the value each setting is corrected to.
TEST_F(RectTest, RectangleFromPageSizeAndSettings) {
    struct Case {
        int32_t width, height;
        const char *px1, *py1, *px2, *py2;
        const char* rect;
    } cases[] = {
        {595, 842, "", "", "", "", "357.000 58.000 535.000 16.000"},     // A4 and the defaults
        {0, 0, "", "", "", "", "357.000 58.000 535.000 16.000"},         // a failed page size gives A4
        {595, 842, "0", "", "", "", "357.000 58.000 535.000 16.000"},    // px1 out of range: 60
        {595, 842, "100", "", "", "", "357.000 58.000 535.000 16.000"},
        {595, 842, "abc", "", "", "", "357.000 58.000 535.000 16.000"},
        {595, 842, "60", "", "20", "", "357.000 58.000 362.000 16.000"}, // px2 20 < px1 60: 61
        {595, 842, "", "1", "", "5", "357.000 50.000 535.000 42.000"},   // py1 1 < py2 5: 6
        {595, 842, "50", "", "50", "", "297.000 58.000 297.000 16.000"}, // equal: no width
        {140, 842, "90", "", "", "", "126.000 58.000 126.000 16.000"},   // 125.99999999999999 in 15 digits
        {612, 792, "10.5", "", "", "", "61.000 55.000 550.000 15.000"},  // 10.5 rounds to even
    };
    // Every case sets all four settings, so no value from one case carries into the next.
    for (const auto& c : cases) {
        user_setting("px1", c.px1);
        user_setting("py1", c.py1);
        user_setting("px2", c.px2);
        user_setting("py2", c.py2);
        bo::page_width = c.width;
        bo::page_height = c.height;
        bo::signature_rect();
        EXPECT_EQ(bo::rect_text, c.rect) << c.width << " " << c.px1 << " " << c.px2;
    }
    // Only the last case shows in the tail of the log: first the paper size "612/792", then the
    // rectangle text.
    const auto log = log_messages();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log.back(), "61.000 55.000 550.000 15.000");
    EXPECT_EQ(log[log.size() - 2], "papersize: 612/792");
}

TEST_F(RectTest, IntegerPartAndStringBytes) {
    struct Case {
        const char *in, *out;
    } cases[] = {{"357.000", "357"}, {"357,000", "357"}, {"1.234,5", "1.234"}, {"12", "12"}, {"", ""}};
    // The cases show that the text before the last dot or comma is kept: "1.234,5" gives "1.234",
    // and text without either is kept whole.
    for (const auto& c : cases) EXPECT_EQ(regi::integer_part(c.in), c.out) << c.in;
    EXPECT_EQ(bo::string_to_bytes("AB"), (Bytes{65, 66}));
    // An empty string gives one zero byte, not an empty array.
    EXPECT_EQ(bo::string_to_bytes(""), (Bytes{0}));
    auto e = com::make_object<nuvexapdf::edit>();
    // The string2byte method of the COM object gives the same bytes as string_to_bytes.
    EXPECT_EQ(e.call("string2byte", {"AB"}).value.to_bytes(), (Bytes{65, 66}));
}

TEST_F(RectTest, TimeTextsCarryTheOffsetOfTheSystemTimeZone) {
    const char* old = std::getenv("TZ");
    // TZ is saved here and put back after the loop, so later tests see the zone they started with.
    const std::string saved = old ? old : "";
    // 2026-12-13 14:30:00 UTC.
    fake_clock.set_now(1797172200000);
    struct Case {
        const char* tz;
        const char *time, *date;
    } cases[] = {
        {"CET-1", "13.12.2026 15:30:00 +0100", "20261213153000+01'00'"},
        {"IST-5:30", "13.12.2026 20:00:00 +0530", "20261213200000+05'30'"},
        {"NST3:30", "13.12.2026 11:00:00 -0330", "20261213110000-03'30'"},
        {"UTC0", "13.12.2026 14:30:00 +0000", "20261213143000+00'00'"},
    };
    auto e = com::make_object<nuvexapdf::edit>();
    for (const auto& c : cases) {
        ::setenv("TZ", c.tz, 1);
        ::tzset();
        EXPECT_EQ(regi::time_with_offset(), c.time) << c.tz;
        EXPECT_EQ(regi::pdf_date(), c.date) << c.tz;
        // GetUniversalTime on the COM object returns the same text as time_with_offset.
        EXPECT_EQ(e.call("GetUniversalTime").value.str(), c.time);
    }
    if (old) ::setenv("TZ", saved.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
}

// Utilities that turn bytes into hex but do not answer for time.
struct HexOnlyUtilities : com::Dispatch<HexOnlyUtilities> {
    // The only member is BinaryToHex, so the class answers no time member.
    com::Result BinaryToHex(com::Args& a) { return platform::certstore::to_hex(a.bytes(0)); }
    static std::span<const com::Member<HexOnlyUtilities>> com_members() {
        static const com::Member<HexOnlyUtilities> m[] = {com::method("BinaryToHex", &HexOnlyUtilities::BinaryToHex, 1)};
        return m;
    }
};

TEST_F(RectTest, WithoutTheUtilitiesTheDateStaysOpen) {
    // Entry 3 of the certificate library is the utilities class. Without it, both time texts and
    // GetUniversalTime fail.
    const com::ClassEntry real = platform::certstore::capicom_class_entries()[3];
    ASSERT_EQ(com::unregister_class(real), com::S_OK);
    EXPECT_FALSE(regi::time_with_offset());
    EXPECT_FALSE(regi::pdf_date());
    auto e = com::make_object<nuvexapdf::edit>();
    EXPECT_FALSE(e.call("GetUniversalTime").ok());
    // The hex-only class is registered under the real progid and clsid, and the time still fails
    // because it has no time member.
    const com::ClassEntry hex_only = com::class_entry<HexOnlyUtilities>(real.progid, real.clsid);
    ASSERT_EQ(com::register_process_class(hex_only), com::S_OK);
    EXPECT_FALSE(regi::time_with_offset());
    // The stamp keeps "@@date@@" and the signature dictionary has no /M.
    choose(add_certificate("Frank"));
    user_setting("signtext", "1");
    user_setting("signaturetext", "at @@date@@ by @@signature@@");
    const std::string pdf = put_pdf("nodate.pdf", pdftest::cairo_pdf(1));
    // Signing still succeeds without a date: "@@signature@@" becomes the signer's name while
    // "@@date@@" stays as it is, and no /M entry is written.
    ASSERT_TRUE(sign_in_place(pdf)) << ::testing::PrintToString(log_messages());
    const std::string text = run_tool("pdftotext " + quoted(host_path(pdf)) + " -");
    EXPECT_NE(text.find("at @@date@@ by Frank"), std::string::npos) << text;
    const Bytes b = read(pdf);
    const std::string s(b.begin(), b.end());
    EXPECT_EQ(s.find("\n/M ("), std::string::npos);
    EXPECT_NE(s.find("\n/Name (Frank)"), std::string::npos);
    // The process class is revoked so that later tests in this process do not find the hex-only
    // utilities.
    com::revoke_process_class(hex_only.clsid);
}

}  // namespace
}  // namespace nuvexapdf_tests
