/*
 * Tests the CPrinters listing: how null-separated name lists are split, that the printers come in
 * the profile's "PrinterPorts" order with a PrinterAdded call per name, case-insensitive Item
 * lookup, and Refresh building new objects. The fixture's add_printer and sp calls set up each
 * printer before CPrinters is built. Further cases cover lists too long for one read and a machine
 * with no printer.
 */
#include <gtest/gtest.h>

#include "platform/files/files.h"
#include "printer_fixture.h"
#include "shared/printers/CPrinters.h"

namespace printers_test {
namespace {

using PrintersTest = PrinterTest;

// The printer names in the order of the profile's "PrinterPorts" section.
std::vector<std::string> profile_printers() {
    std::string list;
    const uint32_t n =
        platform::files::GetProfileString("PrinterPorts", std::nullopt, "", list, 1u << 16);
    // Only the first n characters, the count GetProfileString returns, are split, so buffer bytes
    // past the section's text are never read as names.
    return CPrinters::SplitNullList(std::string_view(list).substr(0, n));
}

std::vector<std::string> names_of(const CPrinters& printers) {
    std::vector<std::string> names;
    for (const auto& p : printers) names.push_back(p->DeviceName());
    return names;
}

TEST(SplitNullList, EndsAtTheFirstEmptyNameOrTheEndOfTheText) {
    using V = std::vector<std::string>;
    EXPECT_EQ(CPrinters::SplitNullList(std::string_view("a\0bc\0\0", 7)), (V{"a", "bc"}));
    // The empty name after "a" ends the list, so "b" is dropped.
    EXPECT_EQ(CPrinters::SplitNullList(std::string_view("a\0\0b\0", 6)), (V{"a"}));
    EXPECT_EQ(CPrinters::SplitNullList(std::string_view("a\0b", 3)), (V{"a", "b"}));
    // A leading null is an empty first name, so nothing is listed.
    EXPECT_EQ(CPrinters::SplitNullList(std::string_view("\0a\0", 3)), V{});
    EXPECT_EQ(CPrinters::SplitNullList(""), V{});
}

TEST_F(PrintersTest, ListsTheProfilePrintersInOrderAndRaisesPrinterAdded) {
    add_printer("Zeta");
    add_printer("Alpha", "LPT2:");
    ASSERT_TRUE(sp::AddPrinterConnection("\\\\SRV\\Remote"));
    const std::vector<std::string> expected = profile_printers();
    ASSERT_EQ(expected.size(), 3u);

    std::vector<std::string> added;
    CPrinters printers([&added](const std::string& name) { added.push_back(name); });
    EXPECT_EQ(printers.Count(), 3u);
    EXPECT_EQ(names_of(printers), expected);
    // The callback runs once per name, in listing order, as each printer object is built.
    EXPECT_EQ(added, expected);
    EXPECT_FALSE(printers.PrintersCollectionBad());

    // Each printer was read as it was listed.
    ASSERT_TRUE(printers.Item("alpha"));
    EXPECT_EQ(printers.Item("alpha"), printers.Item("ALPHA"));
    EXPECT_EQ(printers.Item("alpha")->PortName(), "LPT2:");
    EXPECT_EQ(printers.Item("\\\\srv\\remote")->DisplayName(), "Remote on SRV");
    EXPECT_EQ(printers.Item("Missing"), nullptr);

    // A new listing makes new objects; a kept one stays as it was.
    const auto kept = printers.Item("Zeta");
    add_printer("Beta");
    added.clear();
    printers.Refresh();
    EXPECT_EQ(printers.Count(), 4u);
    EXPECT_EQ(added.size(), 4u);
    // Refresh replaces each object, but the old shared pointer stays valid and keeps the data it
    // was read with.
    EXPECT_NE(printers.Item("Zeta"), kept);
    EXPECT_EQ(kept->DriverName(), kDriver);
}

TEST_F(PrintersTest, LongProfileListsAreReadWhole) {
    // 24 names of 30 characters: 744 characters, more than the first buffer.
    auto name = [](int i) {
        // "Printer number 100" has 18 characters, so 12 'x' pad it to 30; with its null each name
        // takes 31, so 24 names fill 744 and 40 fill 1240.
        std::string n = "Printer number " + std::to_string(100 + i);
        return n + std::string(30 - n.size(), 'x');
    };
    for (int i = 0; i < 24; ++i) add_printer(name(i));
    CPrinters printers;
    EXPECT_EQ(printers.Count(), 24u);
    EXPECT_FALSE(printers.PrintersCollectionBad());

    // 40 names: 1240 characters, past the 1022 that the flag marks.
    for (int i = 24; i < 40; ++i) add_printer(name(i));
    printers.Refresh();
    EXPECT_EQ(printers.Count(), 40u);
    EXPECT_EQ(names_of(printers), profile_printers());
    // The flag is set, yet all 40 names are still listed.
    EXPECT_TRUE(printers.PrintersCollectionBad());
}

TEST_F(PrintersTest, NoPrinterGivesAnEmptyList) {
    CPrinters printers;
    EXPECT_EQ(printers.Count(), 0u);
    EXPECT_TRUE(printers.NewEnum().empty());
    EXPECT_FALSE(printers.PrintersCollectionBad());
}

}  // namespace
}  // namespace printers_test
