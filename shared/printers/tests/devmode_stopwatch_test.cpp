/*
 * Checks two small helpers on a fake machine: CDevMode, which copies the public fields of a
 * spooler device-mode record given by address, and CStopWatch, which counts milliseconds on the
 * machine's tick counter. The device-mode tests build one record with every field filled, then
 * check a null address, each field, the rules for the two fixed-width text fields, and records
 * whose dmSize ends before the last fields. The stopwatch test moves the fixture's fake clock and
 * reads Elapsed where a 32-bit tick count changes sign or wraps.
 */
#include <gtest/gtest.h>

#include <limits>

#include "platform/spooler/spooler.h"
#include "platform/testing/machine_test.h"
#include "shared/printers/CDevMode.h"
#include "shared/printers/CStopWatch.h"

namespace {

namespace sp = platform::spooler;

// Every field gets a distinct non-zero value, so a field read from the wrong place or not read at
// all shows up as a mismatch.
sp::DevMode a4_devmode() {
    sp::DevMode dm;
    dm.dmDeviceName = "Office Laser";
    dm.dmSpecVersion = 0x0401;
    dm.dmDriverVersion = 0x0302;
    dm.dmFields = sp::DM_ORIENTATION | sp::DM_PAPERSIZE | sp::DM_PRINTQUALITY | sp::DM_FORMNAME;
    dm.dmOrientation = 2;
    dm.dmPaperSize = 9;
    dm.dmPaperLength = 2970;
    dm.dmPaperWidth = 2100;
    dm.dmScale = 100;
    dm.dmCopies = 3;
    dm.dmDefaultSource = 7;
    dm.dmPrintQuality = -4;
    dm.dmColor = 2;
    dm.dmDuplex = 1;
    dm.dmYResolution = 600;
    dm.dmTTOption = 2;
    dm.dmCollate = 1;
    dm.dmFormName = "A4";
    dm.dmLogPixels = 96;
    dm.dmBitsPerPel = 24;
    dm.dmPelsWidth = 4960;
    dm.dmPelsHeight = 7016;
    dm.dmNup = 1;
    dm.dmDisplayFrequency = 60;
    return dm;
}

TEST(CDevModeTest, NewObjectAndNullRecordHoldZeros) {
    CDevMode dm;
    // A null address leaves the object as it was constructed: empty strings and zero numbers.
    dm.LoadFromAddress(nullptr);
    EXPECT_EQ(dm.DeviceName(), "");
    EXPECT_EQ(dm.FormName(), "");
    EXPECT_EQ(dm.PaperSize(), 0);
    EXPECT_EQ(dm.Fields(), 0);
    EXPECT_EQ(dm.DisplayFrequency(), 0);
}

TEST(CDevModeTest, LoadsEveryPublicField) {
    const sp::DevMode src = a4_devmode();
    CDevMode dm;
    dm.LoadFromAddress(&src);
    EXPECT_EQ(dm.DeviceName(), "Office Laser");
    EXPECT_EQ(dm.SpecVersion(), 0x0401);
    EXPECT_EQ(dm.DriverVersion(), 0x0302);
    EXPECT_EQ(dm.Fields(), static_cast<int32_t>(src.dmFields));
    EXPECT_EQ(dm.Orientation(), 2);
    EXPECT_EQ(dm.PaperSize(), 9);
    EXPECT_EQ(dm.PaperLength(), 2970);
    EXPECT_EQ(dm.PaperWidth(), 2100);
    EXPECT_EQ(dm.ScaleFactor(), 100);
    EXPECT_EQ(dm.Copies(), 3);
    EXPECT_EQ(dm.DefaultSource(), 7);
    EXPECT_EQ(dm.PrintQuality(), -4);
    EXPECT_EQ(dm.Color(), 2);
    EXPECT_EQ(dm.Duplex(), 1);
    EXPECT_EQ(dm.YResolution(), 600);
    EXPECT_EQ(dm.TTOption(), 2);
    EXPECT_EQ(dm.Collate(), 1);
    EXPECT_EQ(dm.FormName(), "A4");
    EXPECT_EQ(dm.LogPixels(), 96);
    EXPECT_EQ(dm.BitsPerPel(), 24);
    EXPECT_EQ(dm.PelsWidth(), 4960);
    EXPECT_EQ(dm.PelsHeight(), 7016);
    EXPECT_EQ(dm.NUP(), 1);
    EXPECT_EQ(dm.DisplayFrequency(), 60);
}

TEST(CDevModeTest, TextFields) {
    struct Case {
        std::string field;
        std::string expected;
    };
    // Each case goes into both text fields, so device name and form name follow one rule: reading
    // stops at the first zero byte, and only a field with no zero in its 32 characters has its
    // outer blanks trimmed.
    const Case cases[] = {
        {"A4", "A4"},
        {std::string("A4\0junk", 7), "A4"},
        {std::string("\0Letter", 7), ""},
        // A field filled to all 32 characters has no zero: taken whole, trimmed.
        {"  Thirty-two characters wide!!  ", "Thirty-two characters wide!!"},
        // Blanks inside a field that ends in a zero stay.
        {" Legal ", " Legal "},
        // Longer than the field: only its 32 characters are read.
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ012345overflow", "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"},
    };
    for (const Case& c : cases) {
        sp::DevMode src;
        src.dmFormName = c.field;
        src.dmDeviceName = c.field;
        CDevMode dm;
        dm.LoadFromAddress(&src);
        EXPECT_EQ(dm.FormName(), c.expected) << c.field;
        EXPECT_EQ(dm.DeviceName(), c.expected) << c.field;
    }
}

TEST(CDevModeTest, ShortRecordIsReadForItsOwnLengthOnly) {
    sp::DevMode src = a4_devmode();
    src.dmSize = 72;  // ends inside the form name
    CDevMode dm;
    dm.LoadFromAddress(&src);
    // Fields whose bytes lie at or past dmSize read as zero, while a text field is cut where the
    // record ends, so "A4" survives exactly.
    EXPECT_EQ(dm.PaperSize(), 9);
    EXPECT_EQ(dm.Collate(), 1);     // bytes 68..69: inside
    EXPECT_EQ(dm.FormName(), "A4");  // its first two characters lie inside
    EXPECT_EQ(dm.LogPixels(), 0);
    EXPECT_EQ(dm.BitsPerPel(), 0);
    EXPECT_EQ(dm.DisplayFrequency(), 0);

    src.dmSize = 40;  // up to the fields bit set
    CDevMode shorter;
    shorter.LoadFromAddress(&src);
    EXPECT_EQ(shorter.DeviceName(), "Office Laser");
    EXPECT_EQ(shorter.DriverVersion(), 0x0302);
    // With 40 the record ends right before dmFields, so Fields and every later field read zero
    // although the source has them set.
    EXPECT_EQ(shorter.Fields(), 0);
    EXPECT_EQ(shorter.PaperSize(), 0);
    EXPECT_EQ(shorter.FormName(), "");
}

class CStopWatchTest : public platform::testing::MachineTest {};

TEST_F(CStopWatchTest, CountsOnTheTimerAndAcrossItsWrap) {
    CStopWatch watch;
    EXPECT_EQ(watch.MinimumResolution(), 1u);
    EXPECT_GE(watch.MaximumResolution(), watch.MinimumResolution());
    EXPECT_EQ(watch.Elapsed(), 0u);
    fake_clock.advance(1234);
    EXPECT_EQ(watch.Elapsed(), 1234u);
    watch.Reset();
    EXPECT_EQ(watch.Elapsed(), 0u);

    // Started just before the counter passes the largest signed and then
    // the largest unsigned 32-bit value.
    for (uint64_t start : {uint64_t{0x7FFFFFF0}, uint64_t{0xFFFFFFF0}}) {
        // Each start is 0x20 below 0x80000000 or 0x100000000, so the 0x20 advance crosses the sign
        // or wrap point and Elapsed must still give exactly 0x20.
        fake_clock.set_tick(start);
        CStopWatch w;
        fake_clock.advance(0x20);
        EXPECT_EQ(w.Elapsed(), 0x20u) << start;
    }

    // More than 24.8 days: beyond the signed range, still counted.
    fake_clock.set_tick(5);
    CStopWatch long_run;
    // Thirty days is 2,592,000,000 ms: above 2,147,483,647 but below 4,294,967,296, so only an
    // unsigned 32-bit count holds it.
    fake_clock.advance(30LL * 24 * 3600 * 1000);
    EXPECT_EQ(long_run.Elapsed(), 30u * 24 * 3600 * 1000);
}

}  // namespace
