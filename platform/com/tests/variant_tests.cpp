/*
 * Pins down how Variant converts values, plus its dates, references and descriptions, and GUID
 * normalisation, using table-driven gtest cases. Each table pairs an input Variant with its
 * expected optional result. A std::nullopt there means the conversion must fail rather than fall
 * back to a default. Failing rows print describe() of the input so the offending case is visible.
 * Date checks go through ole_date and from_ole_date, which count days from 1899-12-30.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "platform/com/com.h"

namespace com = platform::com;
using com::Variant;
using com::VarType;

namespace {

// One row holds a value and the text it must give, or std::nullopt where to_text must fail.
struct TextCase {
    Variant v;
    std::optional<std::string> text;
};

TEST(VariantTest, ConvertsToText) {
    // Doubles show up to fifteen significant digits with trailing zeros trimmed, bytes read as
    // chars, and Null, Nothing and arrays have no text at all.
    const TextCase cases[] = {
        {Variant(), ""},
        {Variant(true), "True"},
        {Variant(false), "False"},
        {Variant(int16_t{-7}), "-7"},
        {Variant(42), "42"},
        {Variant(1.5), "1.5"},
        {Variant(0.1), "0.1"},
        {Variant(-2.0), "-2"},
        {Variant(1e20), "1E+20"},
        {Variant(1.0 / 3.0), "0.333333333333333"},
        {Variant("abc"), "abc"},
        {Variant(com::Bytes{'h', 'i'}), "hi"},
        {Variant::null(), std::nullopt},
        {Variant(com::ObjectRef()), std::nullopt},
        {Variant::array({Variant(1)}), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(c.v.to_text(), c.text) << c.v.describe();
}

// Expected int32 and double readings of one value, with std::nullopt marking a failed conversion.
struct NumberCase {
    Variant v;
    std::optional<int32_t> i32;
    std::optional<double> dbl;
};

TEST(VariantTest, ConvertsToNumbersAndFailsVisibly) {
    // Text numbers allow blanks, a sign, a fraction, an exponent or &H hex. 3e9 still reads as a
    // double but not as an int32, and "2147483648" is one past the int32 range.
    const NumberCase cases[] = {
        {Variant(), 0, 0.0},
        {Variant(true), -1, -1.0},
        {Variant(false), 0, 0.0},
        {Variant(" 12 "), 12, 12.0},
        {Variant("-3"), -3, -3.0},
        {Variant("+4"), 4, 4.0},
        {Variant("2.5"), 2, 2.5},    // half to even
        {Variant("3.5"), 4, 3.5},
        {Variant("1e3"), 1000, 1000.0},
        {Variant(".5"), 0, 0.5},
        {Variant("&HFF"), 255, 255.0},
        {Variant("&HFFFFFFFF"), -1, -1.0},
        {Variant(""), std::nullopt, std::nullopt},  // empty text is not a number
        {Variant("abc"), std::nullopt, std::nullopt},
        {Variant("12abc"), std::nullopt, std::nullopt},
        {Variant("1,5"), std::nullopt, std::nullopt},
        {Variant("e5"), std::nullopt, std::nullopt},
        {Variant("inf"), std::nullopt, std::nullopt},
        {Variant(3e9), std::nullopt, 3e9},  // overflows 32 bits
        {Variant("2147483647"), 2147483647, 2147483647.0},
        {Variant("2147483648"), std::nullopt, 2147483648.0},
        {Variant::null(), std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.v.to_int32(), c.i32) << c.v.describe();
        EXPECT_EQ(c.v.to_double(), c.dbl) << c.v.describe();
    }
    // Narrowing to Int16 fails out of range instead of wrapping, while the minimum -32768 still
    // fits.
    EXPECT_EQ(Variant(40000).to_int16(), std::nullopt);
    EXPECT_EQ(Variant("-32768").to_int16(), std::optional<int16_t>(-32768));
}

TEST(VariantTest, BooleansAreMinusOneAndReadFromText) {
    EXPECT_EQ(Variant(true).type(), VarType::Bool);
    EXPECT_EQ(Variant(true).to_int32(), -1);
    EXPECT_EQ(Variant(true).to_int16(), std::optional<int16_t>(-1));
    // Text is matched as True or False in any case and otherwise read as a number where non-zero
    // is true; text that is neither fails.
    const std::pair<Variant, std::optional<bool>> cases[] = {
        {Variant("true"), true}, {Variant(" FALSE "), false}, {Variant("0"), false}, {Variant("-1"), true},
        {Variant(2.5), true},    {Variant(), false},          {Variant("yes"), std::nullopt},
        {Variant(""), std::nullopt},
    };
    for (const auto& [v, b] : cases) EXPECT_EQ(v.to_bool(), b) << v.describe();
}

TEST(VariantTest, IntegerConstructorsPickTheKind) {
    EXPECT_EQ(Variant(int16_t{1}).type(), VarType::Int16);
    EXPECT_EQ(Variant(7).type(), VarType::Int32);
    EXPECT_EQ(Variant(7L).type(), VarType::Int32);
    // Only values past the int32 range move to Double, and they keep their exact value there.
    EXPECT_EQ(Variant(2147483650u).type(), VarType::Double);  // beyond a Long
    EXPECT_EQ(Variant(2147483650u).to_double(), 2147483650.0);
    EXPECT_EQ(Variant(std::string("x")).type(), VarType::Text);
}

TEST(VariantTest, DatesRoundTripAndConvert) {
    platform::core::SystemTime t;
    t.year = 2026, t.month = 3, t.day = 14, t.hour = 9, t.minute = 5, t.second = 7;
    Variant d = Variant::date(t);
    // A date with a time shows both parts in the platform's text form.
    EXPECT_EQ(d.str(), "2026-03-14 09:05:07");
    auto back = com::from_ole_date(*d.to_date());
    EXPECT_EQ(back.year, 2026);
    EXPECT_EQ(back.day, 14);
    EXPECT_EQ(back.second, 7);
    EXPECT_EQ(back.day_of_week, 6);  // a Saturday

    // OLE day 0 is 1899-12-30, so 1900-01-01 is two days later.
    EXPECT_EQ(com::ole_date({1899, 12, 30}), 0.0);
    EXPECT_EQ(com::ole_date({1900, 1, 1}), 2.0);
    // Before the epoch the time part counts forward: 1899-12-29 06:00 is -1.25.
    EXPECT_DOUBLE_EQ(com::ole_date({1899, 12, 29, 6}), -1.25);
    EXPECT_EQ(com::from_ole_date(-1.25).hour, 6);
    EXPECT_EQ(com::from_ole_date(-1.25).day, 29);

    // The ISO form and the m/d/yyyy form with AM/PM both read back to the same instant.
    EXPECT_EQ(Variant("2026-03-14 09:05:07").to_date(), d.to_date());
    EXPECT_EQ(Variant("3/14/2026 9:05:07 AM").to_date(), d.to_date());
    // A date at midnight shows only its date, and a time alone lands on day 0 and shows only its
    // time.
    EXPECT_EQ(Variant::date(*Variant("2026-03-14").to_date()).str(), "2026-03-14");
    EXPECT_EQ(Variant::date(*Variant("18:30").to_date()).str(), "18:30:00");
    // An early year keeps four digits, and the text reads back.
    const Variant early = Variant::date(platform::core::SystemTime{999, 1, 2, 3, 4, 5});
    EXPECT_EQ(early.str(), "0999-01-02 03:04:05");
    EXPECT_EQ(Variant(early.str()).to_date(), early.to_date());
    // Impossible calendar days and hours are refused rather than rolled over.
    EXPECT_EQ(Variant("2026-02-30").to_date(), std::nullopt);
    EXPECT_EQ(Variant("25:00").to_date(), std::nullopt);
}

// References read and write through to a target variable, which has to outlive them since only its
// address is kept.
TEST(VariantTest, ReferencesReadAndWriteTheirTarget) {
    Variant target("old");
    Variant r = Variant::ref(target);
    EXPECT_TRUE(r.is_ref());
    EXPECT_EQ(r.type(), VarType::Text);
    EXPECT_EQ(r.str(), "old");
    Variant copy = r;  // a copy still refers to the same variable
    copy.assign(Variant(5));
    EXPECT_EQ(target, Variant(5));
    // A reference to a reference refers to the variable itself.
    Variant rr = Variant::ref(r);
    rr.assign(Variant("new"));
    EXPECT_EQ(target.str(), "new");
    // Assigning a reference stores its value, not the reference.
    Variant other(1);
    other.assign(r);
    EXPECT_FALSE(other.is_ref());
    EXPECT_EQ(other.str(), "new");
}

// Unlike str(), describe quotes text and spells out empty, missing and byte values.
TEST(VariantTest, DescribesValues) {
    EXPECT_EQ(Variant().describe(), "Empty");
    EXPECT_EQ(Variant("a").describe(), "\"a\"");
    EXPECT_EQ(Variant(true).describe(), "True");
    EXPECT_EQ(Variant::array({Variant(1), Variant("b")}).describe(), "(1, \"b\")");
    EXPECT_EQ(Variant(com::Bytes(3)).describe(), "<3 bytes>");
    EXPECT_EQ(Variant(com::ObjectRef()).describe(), "Nothing");
}

// GUIDs gain braces and upper case, while a short group, a wrong separator or a progid gives
// std::nullopt.
TEST(VariantTest, GuidsNormalise) {
    EXPECT_EQ(com::normalize_guid("0bd8488d-4d9a-43bb-9f0a-3667de28afbc"),
              "{0BD8488D-4D9A-43BB-9F0A-3667DE28AFBC}");
    EXPECT_EQ(com::normalize_guid("{0BD8488D-4D9A-43BB-9F0A-3667DE28AFBC}"),
              "{0BD8488D-4D9A-43BB-9F0A-3667DE28AFBC}");
    EXPECT_EQ(com::normalize_guid("{0BD8488D-4D9A-43BB-9F0A-3667DE28AFB}"), std::nullopt);
    EXPECT_EQ(com::normalize_guid("{0BD8488D+4D9A-43BB-9F0A-3667DE28AFBC}"), std::nullopt);
    EXPECT_EQ(com::normalize_guid("logging.logme"), std::nullopt);
}

}  // namespace
