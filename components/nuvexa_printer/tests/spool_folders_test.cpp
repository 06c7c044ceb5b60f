// nuvexa_printer.calls with its own spool-folder procedures: the default
// folder as recorded, and a printer's folder looked up in its own order.
#include <gtest/gtest.h>

#include <filesystem>

#include "folvane/calls/tests/calls_fixture.h"

namespace calls_tests {
namespace {

namespace reg = platform::registry;

// Each test starts with the calls library installed and created fresh, and with the second system
// key's default spool folder deleted, so every default lookup begins empty.
class NuvexaPrinterSpoolTest : public CallsFixture {
protected:
    void SetUp() override {
        CallsFixture::SetUp();
        if (HasFatalFailure()) return;
        install_library(kNuvexaPrinterCalls);
        calls = create(kNuvexaPrinterCalls);
        ASSERT_TRUE(calls);
        ASSERT_TRUE(reg::shell_reg_delete(kSystemPrintersB + "DefaultSpoolDirectory"));
    }
    void TearDown() override {
        calls.reset();
        CallsFixture::TearDown();
    }
    // set_spooldir(printer, "") and the folder handed back.
    std::string set_empty(const std::string& printer, com::Variant* result = nullptr) {
        com::Variant name(printer), folder("");
        com::Result r = calls.call("set_spooldir", {com::Variant::ref(name), com::Variant::ref(folder)});
        EXPECT_TRUE(r.ok()) << r.error;
        if (result) *result = r.value;
        // The folder variant was passed by reference, so its text after the call is what
        // set_spooldir wrote back, not the empty text that was sent.
        return folder.str();
    }
    com::ObjectRef calls;
};

// Each write changes the answer. The suite value alone gives C:\Spool\Suite, the first system key
// then gives C:\Spool\A, and the second gives C:\Spool\B over both. Reading the default never
// creates its folder on the host.
TEST_F(NuvexaPrinterSpoolTest, DefaultSpoolFolderIsTheFirstRecordedOneAsItStands) {
    EXPECT_EQ(calls.call("get_defaultspooldir").value, com::Variant(""));
    write(kSettings + "printer\\DefaultSpooldir", "C:\\Spool\\Suite");
    EXPECT_EQ(calls.call("get_defaultspooldir").value, com::Variant("C:\\Spool\\Suite"));
    EXPECT_FALSE(std::filesystem::exists(host("C:\\Spool\\Suite")));
    write(kSystemPrintersA + "DefaultSpoolDirectory", "C:\\Spool\\A");
    EXPECT_EQ(calls.call("get_defaultspooldir").value, com::Variant("C:\\Spool\\A"));
    write(kSystemPrintersB + "DefaultSpoolDirectory", "C:\\Spool\\B");
    EXPECT_EQ(calls.call("get_defaultspooldir").value, com::Variant("C:\\Spool\\B"));
}

// The second system key's default wins over the suite one with its trailing backslash. The empty
// folder becomes that default and is written under all three printer keys. The pooling switch is
// set to 1 and the folder is created, while the call's own result is the text False.
TEST_F(NuvexaPrinterSpoolTest, EmptyFolderOfAPrinterWithoutOneBecomesTheSystemDefault) {
    write(kSystemPrintersB + "DefaultSpoolDirectory", kSystemSpool);
    write(kSettings + "printer\\DefaultSpooldir", "C:\\Spool\\Suite\\");
    com::Variant result;
    EXPECT_EQ(set_empty("Paper", &result), kSystemSpool);
    EXPECT_EQ(result, com::Variant("False"));
    for (const std::string& key : {kSettings + "printer\\Paper\\", kSystemPrintersA + "Paper\\", kSystemPrintersB + "Paper\\"})
        EXPECT_EQ(read(key + "SpoolDirectory"), kSystemSpool) << key;
    EXPECT_EQ(read(kPoolingSwitch), "1");
    EXPECT_TRUE(std::filesystem::is_directory(host(kSystemSpool)));
}

TEST_F(NuvexaPrinterSpoolTest, APrintersOwnFolderIsFoundInItsOrder) {
    write(kSettings + "printer\\DefaultSpooldir", "C:\\Spool\\Suite");
    EXPECT_EQ(set_empty("Paper"), "C:\\Spool\\Suite");  // nothing else recorded
    EXPECT_TRUE(std::filesystem::is_directory(host("C:\\Spool\\Suite")));

    // The printer's own folder: its suite value, then the two system keys.
    struct Case {
        const char *own, *a, *b, *found;
    };
    // Unlike the default, a printer's own folder is searched with the suite value first, then the
    // first system key, then the second. Whichever folder is found is written back to all three
    // keys.
    for (const Case& c : {Case{"", "", "C:\\Spool\\B", "C:\\Spool\\B"}, Case{"", "C:\\Spool\\A", "C:\\Spool\\B", "C:\\Spool\\A"},
                          Case{"C:\\Spool\\Own", "C:\\Spool\\A", "C:\\Spool\\B", "C:\\Spool\\Own"}}) {
        SCOPED_TRACE(c.found);
        write(kSettings + "printer\\Paper\\SpoolDirectory", c.own);
        write(kSystemPrintersA + "Paper\\SpoolDirectory", c.a);
        write(kSystemPrintersB + "Paper\\SpoolDirectory", c.b);
        EXPECT_EQ(set_empty("Paper"), c.found);
        for (const std::string& key : {kSettings + "printer\\Paper\\", kSystemPrintersA + "Paper\\", kSystemPrintersB + "Paper\\"})
            EXPECT_EQ(read(key + "SpoolDirectory"), c.found) << key;
    }

    // An empty printer name only looks the default up.
    EXPECT_EQ(set_empty(""), "C:\\Spool\\Suite");
    // The empty name leaves a doubled backslash in the key path, and no value may be written
    // there.
    EXPECT_EQ(read(kSettings + "printer\\\\SpoolDirectory"), "<missing>");
}

}  // namespace
}  // namespace calls_tests
