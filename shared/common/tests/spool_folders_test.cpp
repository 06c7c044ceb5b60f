/*
 * Tests how printer::get_spool_directory, set_spool_directory and get_default_spool_directory find
 * a printer's spool folder and record it. A lookup tries the suite's own printer key, then the
 * system printer keys, then a default folder. A folder that is found is written back to the suite
 * key and both system keys, the folder is created, and DisableServerFilePooling is set to 1 under
 * the system print key. Returned folders gain a trailing backslash, while the recorded values keep
 * the text as it was found.
 */
#include "platform/files/files.h"
#include "platform/registry/registry.h"
#include "shared/common/printer.h"
#include "shared/common/tests/common_test.h"

namespace {

namespace reg = platform::registry;
namespace files = platform::files;
using common_tests::CommonTest;

const std::string kPrinter = "Nuvexa Postscript Printer";
const std::string kSuiteKey = "SOFTWARE\\Nuvexa\\pdf\\printer\\" + kPrinter;
const std::string kKeyA = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Print\\Printers\\" + kPrinter;
const std::string kKeyB = "SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\" + kPrinter;

class SpoolFoldersTest : public CommonTest {
protected:
    static void put(const std::string& key, const std::string& name, const std::string& value) {
        reg::put(reg::Hive::LocalMachine, key, name, reg::Value::sz(value));
    }
    // Absent values read as "<missing>", so a check can tell them apart from an empty string.
    static std::string sz(const std::string& key, const std::string& name) {
        auto v = reg::get(reg::Hive::LocalMachine, key, name);
        return v ? v->text : "<missing>";
    }
};

TEST_F(SpoolFoldersTest, FolderFoundUnderSystemKeyIsRecordedEverywhere) {
    put(kKeyA, "SpoolDirectory", "C:\\Spool\\Nuvexa");
    // The stored value has no trailing backslash; the returned path has one added.
    EXPECT_EQ(printer::get_spool_directory(kPrinter), "C:\\Spool\\Nuvexa\\");
    EXPECT_EQ(sz(kSuiteKey, "SpoolDirectory"), "C:\\Spool\\Nuvexa");
    EXPECT_EQ(sz(kKeyB, "SpoolDirectory"), "C:\\Spool\\Nuvexa");
    EXPECT_EQ(sz(kKeyA, "SpoolDirectory"), "C:\\Spool\\Nuvexa");
    EXPECT_EQ(reg::get(reg::Hive::LocalMachine, "System\\CurrentControlSet\\Control\\Print", "DisableServerFilePooling"),
              reg::Value::dw(1));
    EXPECT_TRUE(files::FolderExists("C:\\Spool\\Nuvexa"));
}

TEST_F(SpoolFoldersTest, LookupOrderAndTrimmedSystemNames) {
    // Only key B and the system default are set, so the padded name must be trimmed to reach key
    // B.
    put(kKeyB, "SpoolDirectory", "C:\\B");
    put("SYSTEM\\CurrentControlSet\\Control\\Print\\Printers", "DefaultSpoolDirectory", "C:\\Default");
    // The system keys are looked up with the trimmed name.
    EXPECT_EQ(printer::get_spool_directory("  " + kPrinter + " "), "C:\\B\\");
    // Once the suite key holds a folder, it wins over key B and is copied there; its existing
    // trailing backslash is not doubled.
    put(kSuiteKey, "SpoolDirectory", "C:\\Suite\\");
    EXPECT_EQ(printer::get_spool_directory(kPrinter), "C:\\Suite\\");
    EXPECT_EQ(sz(kKeyB, "SpoolDirectory"), "C:\\Suite\\");
    // Unknown printers get the system default.
    EXPECT_EQ(printer::get_spool_directory("Other"), "C:\\Default\\");
}

// With nothing recorded anywhere, the lookup returns empty text and writes no suite value.
TEST_F(SpoolFoldersTest, NothingRecordedGivesEmptyText) {
    EXPECT_EQ(printer::get_spool_directory(kPrinter), "");
    EXPECT_EQ(sz(kSuiteKey, "SpoolDirectory"), "<missing>");
}

// An empty name still fills the folder from the default lookup, but the call returns false,
// creates no printer subkey and sets no pooling value.
TEST_F(SpoolFoldersTest, SetWithEmptyPrinterNameWritesNothing) {
    put("SOFTWARE\\Nuvexa\\pdf\\printer", "DefaultSpooldir", "C:\\Suite\\Default");
    std::string folder;
    EXPECT_FALSE(printer::set_spool_directory("", folder));
    EXPECT_EQ(folder, "C:\\Suite\\Default\\");  // looked up and created by the default lookup
    std::vector<std::string> keys;
    reg::enum_keys(reg::Hive::LocalMachine, "SOFTWARE\\Nuvexa\\pdf\\printer", keys);
    EXPECT_TRUE(keys.empty());
    EXPECT_FALSE(reg::get(reg::Hive::LocalMachine, "System\\CurrentControlSet\\Control\\Print",
                          "DisableServerFilePooling"));
}

TEST_F(SpoolFoldersTest, SetRecordsTheGivenFolderUnchanged) {
    std::string folder = "C:\\Jobs\\Pdf";
    // The given folder is recorded and created as it is, with no trailing backslash added, and
    // this call also returns false.
    EXPECT_FALSE(printer::set_spool_directory(kPrinter, folder));
    EXPECT_EQ(folder, "C:\\Jobs\\Pdf");
    EXPECT_TRUE(files::FolderExists("C:\\Jobs\\Pdf"));
    for (const auto& key : {kSuiteKey, kKeyA, kKeyB}) EXPECT_EQ(sz(key, "SpoolDirectory"), "C:\\Jobs\\Pdf");
    // A name holding '\' would address another key: nothing is written.
    std::string other = "C:\\Other";
    // This name holds a backslash, so the suite value recorded above stays in place.
    printer::set_spool_directory("x\\..\\Nuvexa Postscript Printer", other);
    EXPECT_EQ(sz(kSuiteKey, "SpoolDirectory"), "C:\\Jobs\\Pdf");
}

// Each put adds a source that outranks the ones before it: suite DefaultSpooldir, then the Windows
// NT printers key, then the SYSTEM printers key.
TEST_F(SpoolFoldersTest, DefaultSpoolFolderPrefersTheSystem) {
    EXPECT_EQ(printer::get_default_spool_directory(), "");
    put("SOFTWARE\\Nuvexa\\pdf\\printer", "DefaultSpooldir", "C:\\Suite");
    EXPECT_EQ(printer::get_default_spool_directory(), "C:\\Suite\\");
    put("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Print\\Printers", "DefaultSpoolDirectory", "C:\\A");
    EXPECT_EQ(printer::get_default_spool_directory(), "C:\\A\\");
    put("SYSTEM\\CurrentControlSet\\Control\\Print\\Printers", "DefaultSpoolDirectory", "C:\\Windows\\spool\\PRINTERS");
    EXPECT_EQ(printer::get_default_spool_directory(), "C:\\Windows\\spool\\PRINTERS\\");
    EXPECT_TRUE(files::FolderExists("C:\\Windows\\spool\\PRINTERS"));
}

TEST_F(SpoolFoldersTest, PerUserModeKeepsSuiteValueWithTheUser) {
    put(kKeyA, "SpoolDirectory", "C:\\SpoolA");
    // With the machine hive read-only, the lookup still reads key A, switches to per-user mode and
    // keeps the suite value in the user's hive, while key B stays unwritten.
    machine_read_only(true);
    EXPECT_EQ(printer::get_spool_directory(kPrinter), "C:\\SpoolA\\");
    EXPECT_TRUE(regi::per_user_mode());
    EXPECT_EQ(user_value(kSuiteKey + "\\SpoolDirectory"), "C:\\SpoolA");
    EXPECT_EQ(sz(kKeyB, "SpoolDirectory"), "<missing>");  // needs machine rights
}

}  // namespace
