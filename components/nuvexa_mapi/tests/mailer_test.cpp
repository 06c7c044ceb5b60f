// nuvexa_mapi.mailer by its ProgID, on the Simple MAPI test double.
#include <functional>

#include "platform/com/com.h"
#include "platform/core/core.h"
#include "platform/files/files.h"
#include "platform/mail/mapi.h"
#include "platform/registry/registry.h"
#include "platform/testing/machine_test.h"

namespace com = platform::com;
namespace files = platform::files;
namespace mapi = platform::mail::mapi;

namespace {

class MailerTest : public platform::testing::MachineTest {
protected:
    // Each test starts with the built library registered and the win.ini key MAPI set to "1".
    void SetUp() override {
        MachineTest::SetUp();
        std::string error;
        ASSERT_EQ(com::register_library(platform::testing::built_binary("nuvexa_mapi.dll").string(), &error),
                  com::S_OK)
            << error;
        mapi_present("1");
    }
    void TearDown() override {
        // Registry handles opened during the test are closed before the machine state is torn
        // down.
        platform::registry::close_all();
        MachineTest::TearDown();
    }

    // Writes the MAIL/MAPI key that mapi_installed() reads; tests call it again to switch the
    // answer.
    static void mapi_present(const char* value) { ASSERT_TRUE(files::WriteProfileString("MAIL", "MAPI", value)); }

    static com::ObjectRef create() {
        com::HRESULT hr = 0;
        // The object is created by ProgID, so registration in SetUp is what makes this lookup
        // succeed.
        auto o = com::create_object("nuvexa_mapi.mailer", &hr);
        EXPECT_TRUE(o) << com::error_text(hr);
        return o;
    }

    // Sets the members in the preview's order and calls mail.
    static bool mail(const com::ObjectRef& m, const std::string& body, const std::string& file,
                     const std::string& description, const std::string& subject = "") {
        // strSubject is emptied first, so a case without a subject sends "" even on a reused
        // object.
        EXPECT_TRUE(m.put("strSubject", "").ok());
        EXPECT_TRUE(m.put("strBody", body).ok());
        EXPECT_TRUE(m.put("txtFile", file).ok());
        EXPECT_TRUE(m.put("myhwnd", 4711).ok());
        if (!subject.empty()) { EXPECT_TRUE(m.put("strSubject", subject).ok()); }
        EXPECT_TRUE(m.put("txtFileDescription", description).ok());
        auto r = m.call("mail");
        EXPECT_TRUE(r.ok()) << r.error;
        // The result must be a COM Bool, not a number.
        EXPECT_EQ(r.value.type(), com::VarType::Bool);
        return r.value.to_bool().value_or(false);
    }

    static void expect_message_members_empty(const com::ObjectRef& m) {
        for (const char* member : {"txtFile", "txtFileDescription", "strSubject", "strBody"})
            EXPECT_EQ(m.get(member).value.str(), "") << member;
        // myhwnd survives the mail, unlike the four message members.
        EXPECT_EQ(m.get("myhwnd").value.to_int32(), 4711);
    }

    // Declared before scoped_, so the recorder is built first and destroyed last, outliving the
    // provider that routes MAPI calls to it.
    mapi::RecordingMapi double_;
    mapi::ScopedProvider scoped_{double_};
};

}  // namespace

TEST_F(MailerTest, MailHandsTheFileToSimpleMapi) {
    auto m = create();
    ASSERT_TRUE(m);
    // A COM True reads as -1 when converted to a 32-bit integer.
    EXPECT_EQ(m.call("Mapi_Installed").value.to_int32(), -1);
    EXPECT_TRUE(mail(m, "Hello", "C:\\Temp\\20260101120000.pdf", "20260101120000.pdf", "Quarterly report"));
    EXPECT_EQ(m.get("lasterror").value.str(), "");
    expect_message_members_empty(m);

    auto calls = double_.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].kind, mapi::Call::Logon);
    EXPECT_EQ(calls[0].ui_param, 4711);
    EXPECT_EQ(calls[0].profile_name, "");
    // The logon uses an empty profile name and no password, so the mail program's own logon UI
    // decides.
    EXPECT_FALSE(calls[0].password_given);
    EXPECT_EQ(calls[0].flags, mapi::MAPI_LOGON_UI);

    const auto& send = calls[1];
    EXPECT_EQ(send.kind, mapi::Call::SendMail);
    EXPECT_EQ(send.session, double_.session_handle);
    EXPECT_EQ(send.ui_param, 4711);
    EXPECT_EQ(send.flags, mapi::MAPI_DIALOG);
    EXPECT_EQ(send.reserved, 0u);
    mapi::MapiMessage want;
    want.subject = "Quarterly report";
    want.note_text = "     \r\nHello\r\n";
    want.recip_count = 0;
    want.file_count = 1;
    EXPECT_EQ(send.message, want);
    EXPECT_EQ(send.recips, std::vector<mapi::MapiRecip>(1));
    ASSERT_EQ(send.files.size(), 1u);
    // The 14-character note "     \r\nHello\r\n" puts the attachment at 13.
    EXPECT_EQ(send.files[0].position, 13);
    EXPECT_EQ(send.files[0].path_name, "C:\\Temp\\20260101120000.pdf");
    EXPECT_EQ(send.files[0].file_name, "20260101120000.pdf");
    // The file type is never set by send(), so it stays empty.
    EXPECT_EQ(send.files[0].file_type, "");

    EXPECT_EQ(calls[2].kind, mapi::Call::Logoff);
    EXPECT_EQ(calls[2].session, double_.session_handle);
    // Logoff gets 0 as its window, not the caller's 4711.
    EXPECT_EQ(calls[2].ui_param, 0);
}

// Each case pairs the MAPI return codes with the expected result, error text, call sequence and
// note; the number in each error text is the code that was returned.
TEST_F(MailerTest, OutcomesOfMail) {
    struct Case {
        const char* name;
        uint32_t logon, send;
        std::string body, description;
        bool want;
        std::string want_error;
        std::vector<mapi::Call::Kind> want_calls;
        std::string want_note, want_file_name;
    } cases[] = {
        {"blank description: the path", 0, 0, "", "   ", true, "",
         {mapi::Call::Logon, mapi::Call::SendMail, mapi::Call::Logoff}, "     \r\n\r\n", "C:\\Temp\\a.pdf"},
        {"user cancelled the compose window", 0, mapi::MAPI_USER_ABORT, "  Hi  ", " a.pdf ", true, "",
         {mapi::Call::Logon, mapi::Call::SendMail, mapi::Call::Logoff}, "     \r\nHi\r\n", "a.pdf"},
        {"logon failed", mapi::MAPI_E_LOGIN_FAILURE, 0, "x", "a.pdf", false,
         "Error logging into messaging software. (3)", {mapi::Call::Logon}, "", ""},
        {"send failed: logged off all the same", 0, mapi::MAPI_E_FAILURE, "x", "a.pdf", false,
         "Error sending message. (2)", {mapi::Call::Logon, mapi::Call::SendMail, mapi::Call::Logoff},
         "     \r\nx\r\n", "a.pdf"},
        {"attachment not found", 0, mapi::MAPI_E_ATTACHMENT_NOT_FOUND, "x", "a.pdf", false,
         "Error sending message. (11)", {mapi::Call::Logon, mapi::Call::SendMail, mapi::Call::Logoff},
         "     \r\nx\r\n", "a.pdf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The recorder is reset and a fresh object created per case, so neither calls nor cached
        // state carry over.
        double_.clear();
        double_.logon_code = c.logon;
        double_.send_code = c.send;
        auto m = create();
        ASSERT_TRUE(m);
        // A stale error shows that the installed path clears lasterror before logging on.
        ASSERT_TRUE(m.put("lasterror", "from before").ok());
        EXPECT_EQ(mail(m, c.body, "C:\\Temp\\a.pdf", c.description), c.want);
        EXPECT_EQ(m.get("lasterror").value.str(), c.want_error);
        expect_message_members_empty(m);
        auto calls = double_.calls();
        std::vector<mapi::Call::Kind> kinds;
        for (const auto& call : calls) kinds.push_back(call.kind);
        EXPECT_EQ(kinds, c.want_calls);
        // With only a logon recorded there is no send to inspect.
        if (calls.size() > 1) {
            EXPECT_EQ(calls[1].message.note_text, c.want_note);
            EXPECT_EQ(calls[1].files.at(0).file_name, c.want_file_name);
            // For the blank-body case the note is 9 characters long, giving position 8.
            EXPECT_EQ(calls[1].files.at(0).position, static_cast<int32_t>(c.want_note.size()) - 1);
        }
    }
}

TEST_F(MailerTest, WithoutSimpleMapiNothingIsSent) {
    // None of these values is exactly "1", so MAPI counts as absent.
    for (const char* value : {"0", "", "yes"}) {
        SCOPED_TRACE(value);
        mapi_present(value);
        double_.clear();
        auto m = create();
        ASSERT_TRUE(m);
        EXPECT_EQ(m.call("Mapi_Installed").value.to_int32(), 0);
        ASSERT_TRUE(m.put("lasterror", "from before").ok());
        EXPECT_FALSE(mail(m, "x", "C:\\Temp\\a.pdf", "a.pdf", "s"));
        // With MAPI absent, lasterror keeps the earlier text and no MAPI call is made, yet the
        // message members are still emptied.
        EXPECT_EQ(m.get("lasterror").value.str(), "from before");
        expect_message_members_empty(m);
        EXPECT_TRUE(double_.calls().empty());
    }
}

TEST_F(MailerTest, MapiInstalledStaysTrueOnceSeen) {
    mapi_present("0");
    auto m = create();
    ASSERT_TRUE(m);
    EXPECT_EQ(m.call("Mapi_Installed").value.to_int32(), 0);
    // While False, every call reads win.ini again.
    mapi_present("1");
    EXPECT_EQ(m.call("Mapi_Installed").value.to_int32(), -1);
    mapi_present("0");
    // The lower-case spelling is expected to reach the same answer, and the cached True holds
    // although the key now reads "0".
    EXPECT_EQ(m.call("mapi_installed").value.to_int32(), -1);
    // The key is written with no value; the cached True is still returned.
    ASSERT_TRUE(files::WriteProfileString("MAIL", "MAPI", std::nullopt));
    EXPECT_EQ(m.call("Mapi_Installed").value.to_int32(), -1);
    // A new object reads it afresh.
    auto fresh = create();
    ASSERT_TRUE(fresh);
    // A new object has no cache, so it reads the key again and reports False.
    EXPECT_EQ(fresh.call("Mapi_Installed").value.to_int32(), 0);
}

TEST_F(MailerTest, WinhostSetupRegistersTheMailClasses) {
    // The setup run must register both ProgIDs on the machine.
    auto r = platform::testing::run_program(platform::testing::built_binary("winhost"), {"setup"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    for (const char* progid : {"nuvexa_mapi.mailer", "CDO.Message"}) {
        SCOPED_TRACE(progid);
        // Each ProgID's lookup starts with no registry handles left open from the previous one.
        platform::registry::close_all();
        std::string clsid = com::clsid_from_progid(progid);
        ASSERT_FALSE(clsid.empty());
        platform::registry::Value v;
        ASSERT_EQ(platform::registry::query_value(platform::registry::Hive::ClassesRoot,
                                                  "CLSID\\" + clsid + "\\InprocServer32", "", v),
                  platform::registry::ERROR_SUCCESS);
        // rfind from position 0 tests that the server path begins with the install directory.
        EXPECT_EQ(v.text.rfind(platform::core::install_directory(), 0), 0u) << v.text;
        EXPECT_TRUE(com::create_object(progid));
    }
}
