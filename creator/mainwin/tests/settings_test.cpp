// The main window's settings area: what a first start stores, the
// normalising write-back of a load, each box's handler, and the default
// recipient per printer.
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "creator/tests/creator_test.h"
#include "platform/files/files.h"
#include "platform/registry/registry.h"
#include "shared/common/regi.h"

namespace creator_test {
namespace {

using ::testing::ElementsAre;

class SettingsTest : public CreatorTest {
protected:
    // Two printers exist and printmonitor names P, so loading watches P unless a test changes
    // printername.
    void SetUp() override {
        CreatorTest::SetUp();
        add_printer("P");
        add_printer("Q");
        set("printmonitor", "P");
    }
};

TEST_F(SettingsTest, FirstStartStoresTheDefaults) {
    // Nothing is stored yet, so loading writes the defaults.
    window->ensure_loaded();
    EXPECT_EQ(window->pdfpath, kInstall + "pdf");
    // The window holds pdfpath without a trailing backslash, but the stored value has one.
    EXPECT_EQ(get("pdfpath"), kInstall + "pdf\\");
    EXPECT_TRUE(platform::files::FolderExists(kInstall + "pdf"));
    EXPECT_EQ(window->paper_index, 0);
    EXPECT_EQ(window->paper_items[0], "auto");
    EXPECT_EQ(get("paper"), "0");
    EXPECT_EQ(get("forceformat"), "0");
    EXPECT_FALSE(window->forceformat);
    EXPECT_EQ(window->port, "25");
    EXPECT_EQ(get("port"), "25");
    EXPECT_EQ(window->sortall, 1);
    // sortall 1 is stored inverted as nosort 0, and makeini 1 likewise as noini 0.
    EXPECT_EQ(get("nosort"), "0");
    EXPECT_EQ(window->makeini, 1);
    EXPECT_EQ(get("noini"), "0");
    EXPECT_THAT(window->fonts_items,
                ElementsAre("All fonts", "Only characterset", "Only special characters", "Nothing"));
    EXPECT_EQ(window->fonts_Text(), "All fonts");
    EXPECT_EQ(get("fonts"), "0");
    EXPECT_EQ(window->timer_interval, 5000);
    // Nothing else is invented.
    for (const char* name : {"server", "email", "to", "mail", "save2folder", "compressed"})
        EXPECT_EQ(get(name), "<absent>") << name;
}

TEST_F(SettingsTest, LoadingNormalisesStoredValues) {
    // Each case stores one value, loads, then checks that value and a related one after the
    // write-back. For example, paper 25 or abc becomes 0 with forceformat 0. Paper 3 stays and
    // turns forceformat on. Port 0 becomes 25, and nosort x becomes 0.
    struct Case {
        const char* name;
        const char* stored;
        const char* after;
        const char* also_name;
        const char* also;
    } cases[] = {
        {"paper", "25", "0", "forceformat", "0"},  {"paper", "abc", "0", "forceformat", "0"},
        {"paper", "3", "3", "forceformat", "1"},   {"pdfpath", "D:\\files", "D:\\files\\", "pdfpath", "D:\\files\\"},
        {"port", "0", "25", "port", "25"},         {"nosort", "x", "0", "noini", "0"},
        {"noini", "2", "2", "nosort", "0"},        {"fonts", "3", "3", "fonts", "3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.stored);
        // A new FakeMain per case makes ensure_loaded read the store again instead of reusing the
        // last case's window.
        window = std::make_unique<FakeMain>();
        set(c.name, c.stored);
        window->ensure_loaded();
        EXPECT_EQ(get(c.name), c.after);
        EXPECT_EQ(get(c.also_name), c.also);
        // Every value a case may write is removed, so the next case loads as a first start.
        for (const char* name : {"paper", "forceformat", "pdfpath", "port", "nosort", "noini", "fonts"})
            platform::registry::shell_reg_delete(kRoot + name);
    }
}

TEST_F(SettingsTest, BoxesStoreWhatTheyHold) {
    window->ensure_loaded();
    struct Case {
        const char* typed;
        const char* box_after;
        const char* stored;
    } ports[] = {{"abc", "", "25"}, {"0", "", "25"}, {"587", "587", "587"}, {"x1", "", "587"}};
    for (const auto& c : ports) {
        window->port_Text(c.typed);
        EXPECT_EQ(window->port, c.box_after) << c.typed;
        EXPECT_EQ(get("port"), c.stored) << c.typed;
    }

    // A recipient without an at-sign is not stored, so "nobody" leaves the first address in place.
    window->Text1_Text("boss@example.org");
    window->Text1_Text("nobody");
    EXPECT_EQ(get("to"), "boss@example.org");
    // The sender box follows the same at-sign rule. The server box, by contrast, stores even an
    // empty text.
    window->email_Text("sender");
    EXPECT_EQ(get("email"), "<absent>");
    window->email_Text("me@example.org");
    EXPECT_EQ(get("email"), "me@example.org");
    window->server_Text("mail.example.org");
    window->server_Text("");
    EXPECT_EQ(get("server"), "");

    // A bare drive is stored as typed. A folder gains a trailing backslash in the store, while the
    // window keeps it without one.
    window->pdfpath_Text("C:");
    EXPECT_EQ(get("pdfpath"), "C:");
    window->pdfpath_Text("C:\\pdfs");
    EXPECT_EQ(get("pdfpath"), "C:\\pdfs\\");
    EXPECT_EQ(window->pdfpath, "C:\\pdfs");

    // Any paper index other than 0, here 5, turns forceformat on.
    window->paper_ListIndex(5);
    EXPECT_EQ(get("paper"), "5");
    EXPECT_EQ(get("forceformat"), "1");
    EXPECT_TRUE(window->forceformat);

    // Clearing sortall and makeini stores nosort 1 and noini 1. The other boxes store their value
    // or index directly.
    window->sortall_Value(0);
    window->makeini_Value(0);
    window->Check1_Value(1);
    window->save2folder_Value(1);
    window->compressed_Value(1);
    window->fonts_ListIndex(2);
    EXPECT_EQ(get("nosort"), "1");
    EXPECT_EQ(get("noini"), "1");
    EXPECT_EQ(get("mail"), "1");
    EXPECT_EQ(get("save2folder"), "1");
    EXPECT_EQ(get("compressed"), "1");
    EXPECT_EQ(get("fonts"), "2");
}

TEST_F(SettingsTest, DefaultRecipientComesFromThePrinterElseTheGlobalOne) {
    set("to", "all@example.org");
    set("printer\\P\\to", "p-desk@example.org");
    window->ensure_loaded();
    // P's own recipient wins over the global one.
    EXPECT_EQ(window->Text1, "p-desk@example.org");
    // Because P's recipient is written back to the global value, the next step stores the global
    // value again.
    EXPECT_EQ(get("to"), "p-desk@example.org");  // stored through the box

    set("to", "all@example.org");
    // Q has no recipient of its own, so the global one is shown.
    window->printername = "Q";
    window->load_recipient();
    EXPECT_EQ(window->Text1, "all@example.org");

    // A printer value without an at-sign is no recipient.
    set("printer\\Q\\to", "nobody");
    // Q's value lacks an at-sign and the global one is empty, so load_recipient leaves whatever
    // the box already held.
    window->Text1_Text("kept@example.org");
    set("to", "");
    window->load_recipient();
    EXPECT_EQ(window->Text1, "kept@example.org");
}

TEST_F(SettingsTest, ChoosingAPrinterStoresItAndListsItsJobs) {
    window->ensure_loaded();
    // The job goes to Q only, so the list can hold its id only after the click switches the
    // watched printer to Q.
    const uint32_t id = submit("Q", "On Q");
    window->pcombo = "Q";
    window->pcombo_Click();
    EXPECT_EQ(get("printmonitor"), "Q");
    EXPECT_EQ(window->printername, "Q");
    ASSERT_EQ(window->job_ids().size(), 1u);
    EXPECT_EQ(window->job_ids()[0], id);
    // No folvane.calls here: the failure is logged and the box enabled again.
    EXPECT_THAT(window->control_events, ElementsAre("disable pcombo", "enable pcombo"));
}

TEST_F(SettingsTest, IntervalIsClamped) {
    struct Case {
        const char* stored;
        int interval;
    } cases[] = {{"1000", 5000}, {"70000", 60000}, {"12000", 12000}, {"soon", 12000}};
    for (const auto& c : cases) {
        set("intervall", c.stored);
        window->reload_all();
        EXPECT_EQ(window->timer_interval, c.interval) << c.stored;
    }
}

}  // namespace
}  // namespace creator_test
