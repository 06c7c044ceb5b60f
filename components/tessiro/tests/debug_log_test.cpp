// The shared debug log (regi::write_log) writing through logging.logme.
#include <cstdlib>
#include <ctime>

#include "components/tessiro/tests/tessiro_test.h"
#include "shared/common/myuser.h"

namespace {

using namespace tessiro_tests;

const std::string kLog = kInstall + "pdf.log";

class DebugLogTest : public TessiroTest {
protected:
    void SetUp() override {
        TessiroTest::SetUp();
        install();
        old_tz_ = std::getenv("TZ") ? std::getenv("TZ") : "";
        had_tz_ = std::getenv("TZ") != nullptr;
        setenv("TZ", "UTC", 1);
        tzset();
        fake_clock.set_now(1772600767000);  // 2026-03-04 05:06:07 UTC
        // The install folder as setup records it, here without its '\'.
        platform::registry::shell_reg_write("HKLM\\SOFTWARE\\Nuvexa\\pdf\\path", "C:\\Program Files\\Nuvexa");
    }
    void TearDown() override {
        if (had_tz_) setenv("TZ", old_tz_.c_str(), 1);
        else unsetenv("TZ");
        tzset();
        TessiroTest::TearDown();
    }
    static void set_debug(const std::string& text) {
        platform::registry::shell_reg_write("HKLM\\SOFTWARE\\Nuvexa\\pdf\\debug", text);
    }
    std::string old_tz_;
    bool had_tz_ = false;
};

TEST_F(DebugLogTest, FirstMessageInitialisesAndLaterOnesAreWritten) {
    set_debug("1");
    regi::write_log("first");
    EXPECT_FALSE(files::FileExists(kLog));
    regi::write_log("second");
    regi::write_log("");
    fake_clock.advance(1000);
    regi::write_log("third");
    EXPECT_EQ(content(kLog), "20260304050607: second\r\n20260304050608: third\r\n");
    // Once on, the process keeps logging whatever `debug` says later.
    set_debug("0");
    regi::write_log("fourth");
    EXPECT_NE(content(kLog).find(": fourth\r\n"), std::string::npos);
}

TEST_F(DebugLogTest, DebugSettingDecidesAtEachMessageWhileOff) {
    struct Case {
        const char* debug;
        bool on;
    };
    for (const Case& c : {Case{"", false}, Case{"0", false}, Case{"-1", false}, Case{"0.4", false},
                          Case{"yes", true}, Case{"70000", true}, Case{"1.5", true}}) {
        SCOPED_TRACE(c.debug);
        regi::reset_state_for_tests();
        files::DeleteFile(kLog);
        set_debug(c.debug);
        regi::write_log("one");
        regi::write_log("two");
        EXPECT_EQ(files::FileExists(kLog), c.on);
    }
    // Switched on between two messages: the next one initialises, unwritten.
    regi::reset_state_for_tests();
    files::DeleteFile(kLog);
    set_debug("0");
    regi::write_log("while off");
    set_debug("1");
    regi::write_log("initialises");
    regi::write_log("written");
    EXPECT_EQ(content(kLog), "20260304050607: written\r\n");
}

// Texts of others (a job's owner or title, a directory's mail address) go
// into messages: each message stays one line of pdf.log, its line breaks
// and other control characters written as visible escapes, so no text can
// add a line that looks like the log's own.
TEST_F(DebugLogTest, EachMessageIsOneLineWhateverItHolds) {
    set_debug("1");
    regi::write_log("init");
    struct Case {
        std::string message;
        std::string line;  // as written after the timestamp
    };
    static const char kControls[] = "nul\0, escape\x1b[2J, bell\x07 and delete\x7f";
    const Case cases[] = {
        {"user container for user eve\r\n20260304050607: job 1 filed as C:\\x.pdf empty",
         "user container for user eve\\r\\n20260304050607: job 1 filed as C:\\x.pdf empty"},
        {"job 7 is being filed as C:\\out\\a\nb.pdf", "job 7 is being filed as C:\\out\\a\\nb.pdf"},
        {"mail of C:\\out\\a.pdf sent to eve@x.test\r", "mail of C:\\out\\a.pdf sent to eve@x.test\\r"},
        {"\r\nleading break", "\\r\\nleading break"},
        {std::string(kControls, sizeof kControls - 1),
         "nul\\x00, escape\\x1B[2J, bell\\x07 and delete\\x7F"},
        {"a tab\tstays, and \xC3\xA9 too", "a tab\tstays, and \xC3\xA9 too"},
    };
    std::string expected;
    for (const auto& c : cases) {
        regi::write_log(c.message);
        expected += "20260304050607: " + c.line + "\r\n";
    }
    EXPECT_EQ(content(kLog), expected);
}

TEST_F(DebugLogTest, NothingIsWrittenWithoutPath) {
    platform::registry::shell_reg_write("HKLM\\SOFTWARE\\Nuvexa\\pdf\\path", "");
    set_debug("1");
    regi::write_log("a");
    regi::write_log("b");
    EXPECT_FALSE(files::FileExists(kLog));
    EXPECT_FALSE(files::FileExists(kInstall + "Nuvexa.log"));
    // The folder is read again at each message until it is known.
    platform::registry::shell_reg_write("HKLM\\SOFTWARE\\Nuvexa\\pdf\\path", kInstall);
    regi::write_log("c");
    EXPECT_EQ(content(kLog), "20260304050607: c\r\n");
}

TEST_F(DebugLogTest, VersionLinesAndRelease) {
    set_debug("1");
    regi::write_log("init");
    platform::core::set_machine_setting("version_major", "0");
    EXPECT_EQ(regi::get_os_major_version(), 99);
    std::string log = content(kLog);
    EXPECT_NE(log.find(": PlatformID: 2\r\n"), std::string::npos);
    EXPECT_NE(log.find(": dwMajorVersion: 0\r\n"), std::string::npos);
    EXPECT_NE(log.find(": dwMinorVersion: "), std::string::npos);
    EXPECT_NE(log.find(": dwBuildNumber: "), std::string::npos);
    // After the main window released the log object nothing more is logged.
    regi::release_log();
    regi::write_log("after release");
    regi::write_log("after release");
    EXPECT_EQ(content(kLog).find("after release"), std::string::npos);
}

TEST_F(DebugLogTest, UnregisteredLibraryMeansNoLog) {
    ASSERT_EQ(com::unregister_library(kInstall + "tessiro.dll"), com::S_OK);
    set_debug("1");
    regi::write_log("a");
    regi::write_log("b");
    EXPECT_FALSE(files::FileExists(kLog));
}

}  // namespace

namespace {

using namespace tessiro_tests;

TEST_F(DebugLogTest, UserListReportsAMissingDirectory) {
    set_debug("1");
    regi::write_log("init");
    std::string user = "Owner";
    myuser::register_user(user);
    EXPECT_NE(content(kLog).find(": No active directory found - please edit user.ini manual\r\n"), std::string::npos);
}

}  // namespace
