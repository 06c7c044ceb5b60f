// Simple MAPI over the desktop's mail program (a recording stand-in
// program here), and the in-process test double.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/core/core.h"
#include "platform/core/message_pump.h"
#include "platform/files/files.h"
#include "platform/mail/mapi.h"
#include "platform/testing/machine_test.h"

namespace files = platform::files;
namespace mapi = platform::mail::mapi;
namespace fs = std::filesystem;

namespace {

// Each test starts by putting an executable shell script into the machine folder and making it the
// machine's mail_client. It also writes two files under C:\Out, so a send starts a real child
// process whose arguments can be read back.
class MapiTest : public platform::testing::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        // The stand-in mail program writes its arguments (NUL-separated),
        // waits while a "hold" file exists and no "go" file, and exits with
        // the code in "code".
        program_ = machine_folder() / "mailer";
        // A NUL ends each argument, so an argument with blanks, CR/LF or shell syntax splits back
        // exactly. The script reads "code" only when it exits, so exit_with may change it before
        // each send.
        std::ofstream(program_) << "#!/bin/sh\n"
                                   "d=$(dirname \"$0\")\n"
                                   "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$d/args\"\n"
                                   "while [ -e \"$d/hold\" ] && [ ! -e \"$d/go\" ]; do sleep 0.01; done\n"
                                   "exit $(cat \"$d/code\")\n";
        // With the default replace option this sets read, write and execute for the owner only;
        // without the execute bit the mail program could not be started.
        fs::permissions(program_, fs::perms::owner_all);
        // A send in a test that never calls exit_with still finds a "code" file; 0 is the success
        // case.
        exit_with(0);
        platform::core::set_machine_setting("mail_client", program_.string());
        files::CreateFolder("C:\\Out");
        files::write_all_atomic("C:\\Out\\a.pdf", "%PDF");
        // The blank in "b c.ini" shows that a path with a space still arrives as one argument.
        files::write_all_atomic("C:\\Out\\b c.ini", "[PDF]");
    }
    void TearDown() override {
        // Clears any pump a test installed, such as the callback in
        // WaitingForTheProgramLetsMessagesThrough that captures that test's locals by reference.
        platform::core::set_message_pump(nullptr);
        MachineTest::TearDown();
    }

    void exit_with(int code) { std::ofstream(machine_folder() / "code") << code << "\n"; }

    // The arguments the program got (after its name); nullopt when it did not run.
    std::optional<std::vector<std::string>> arguments() {
        fs::path p = machine_folder() / "args";
        // No "args" file means the program did not run in this step.
        if (!fs::exists(p)) return std::nullopt;
        std::ifstream in(p, std::ios::binary);
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Removing the file means the next call sees only the next run, so each case of a loop is
        // checked on its own.
        fs::remove(p);
        std::vector<std::string> out;
        size_t i = 0;
        // Splits at each NUL, e.g. "a\0b\0" gives {"a","b"}. A run with no arguments leaves an
        // empty file and yields an empty vector, which differs from nullopt.
        while (i < all.size()) {
            size_t e = all.find('\0', i);
            out.push_back(all.substr(i, e - i));
            i = e + 1;
        }
        return out;
    }

    static mapi::MapiMessage message(std::string subject, std::string note, int files) {
        mapi::MapiMessage m;
        m.subject = std::move(subject);
        m.note_text = std::move(note);
        m.file_count = files;
        return m;
    }

    static mapi::MapiFile file(std::string path) {
        mapi::MapiFile f;
        f.path_name = std::move(path);
        // Every attachment gets the display name shown.pdf, yet the expected arguments carry only
        // host paths, so the display name does not reach the command line.
        f.file_name = "shown.pdf";
        return f;
    }

    // Expected --attach values are built through the same mapping the send should use.
    std::string host(const std::string& windows) { return platform::core::to_host_path(windows).string(); }

    fs::path program_;
};

}  // namespace

TEST_F(MapiTest, SendOpensTheMailProgramWithAnArgumentVector) {
    mapi::LHANDLE session = 0;
    ASSERT_EQ(mapi::MAPILogon(77, "", "", mapi::MAPI_LOGON_UI, 0, &session), mapi::SUCCESS_SUCCESS);
    EXPECT_NE(session, 0u);

    // Texts a shell would act on reach the program as they are.
    auto m = message("Report; rm -rf / $(id)", "     \r\nHello\r\n", 2);
    std::vector<mapi::MapiRecip> recips(1);
    // The second path differs in case from the file SetUp wrote, yet the expected argument is the
    // host path of "C:\Out\b c.ini". The send therefore finds the file's real name regardless of
    // case.
    std::vector<mapi::MapiFile> list{file("C:\\Out\\a.pdf"), file("c:\\out\\B C.INI")};
    EXPECT_EQ(mapi::BMAPISendMail(session, 77, m, recips, list, mapi::MAPI_DIALOG, 0), mapi::SUCCESS_SUCCESS);
    // --utf8 comes first, then subject, body and one --attach per file in list order. The
    // default-built recipient adds no argument.
    EXPECT_EQ(arguments(), (std::vector<std::string>{"--utf8", "--subject", "Report; rm -rf / $(id)", "--body",
                                                      "     \r\nHello\r\n", "--attach", host("C:\\Out\\a.pdf"),
                                                      "--attach", host("C:\\Out\\b c.ini")}));

    EXPECT_EQ(mapi::MAPILogoff(session, 0, 0, 0), mapi::SUCCESS_SUCCESS);
    // A second logoff of the same handle fails, and a send on that handle is refused instead of
    // logging on again as session 0 does.
    EXPECT_EQ(mapi::MAPILogoff(session, 0, 0, 0), mapi::MAPI_E_INVALID_SESSION);
    EXPECT_EQ(mapi::BMAPISendMail(session, 77, m, recips, list, mapi::MAPI_DIALOG, 0), mapi::MAPI_E_INVALID_SESSION);
}

TEST_F(MapiTest, OutcomesOfASend) {
    struct Case {
        const char* name;
        int exit_code;
        std::string subject, note, path;
        uint32_t flags;
        uint32_t want;
        std::optional<std::vector<std::string>> want_args;
    } cases[] = {
        {"empty texts left out", 0, "", "", "C:\\Out\\a.pdf", mapi::MAPI_DIALOG, mapi::SUCCESS_SUCCESS,
         std::vector<std::string>{"--utf8", "--attach", host("C:\\Out\\a.pdf")}},
        {"exit 2: a file was missing", 2, "s", "", "C:\\Out\\a.pdf", mapi::MAPI_DIALOG,
         mapi::MAPI_E_ATTACHMENT_NOT_FOUND, std::vector<std::string>{"--utf8", "--subject", "s", "--attach", host("C:\\Out\\a.pdf")}},
        {"exit 1", 1, "s", "", "C:\\Out\\a.pdf", mapi::MAPI_DIALOG, mapi::MAPI_E_FAILURE,
         std::vector<std::string>{"--utf8", "--subject", "s", "--attach", host("C:\\Out\\a.pdf")}},
        {"exit 4", 4, "s", "", "C:\\Out\\a.pdf", mapi::MAPI_DIALOG, mapi::MAPI_E_FAILURE,
         std::vector<std::string>{"--utf8", "--subject", "s", "--attach", host("C:\\Out\\a.pdf")}},
        {"missing attachment: nothing started", 0, "s", "b", "C:\\Out\\gone.pdf", mapi::MAPI_DIALOG,
         mapi::MAPI_E_ATTACHMENT_NOT_FOUND, std::nullopt},
        {"empty path: nothing started", 0, "s", "b", "", mapi::MAPI_DIALOG, mapi::MAPI_E_ATTACHMENT_NOT_FOUND,
         std::nullopt},
        {"no compose window asked: nothing started", 0, "s", "b", "C:\\Out\\a.pdf", 0, mapi::MAPI_E_FAILURE,
         std::nullopt},
    };
    // Each case sets the exit code first. Exit 2 maps to MAPI_E_ATTACHMENT_NOT_FOUND and any other
    // non-zero code to MAPI_E_FAILURE. A missing or empty path, or flags without MAPI_DIALOG, fail
    // with no process, which the nullopt expectation proves.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exit_with(c.exit_code);
        auto m = message(c.subject, c.note, 1);
        std::vector<mapi::MapiRecip> recips(1);
        std::vector<mapi::MapiFile> list{file(c.path)};
        // Session 0: the send logs on by itself.
        EXPECT_EQ(mapi::BMAPISendMail(0, 0, m, recips, list, c.flags, 0), c.want);
        EXPECT_EQ(arguments(), c.want_args);
    }
}

TEST_F(MapiTest, LogonFailsWithoutTheMailProgram) {
    // Covers an absolute path that does not exist and a bare name that is not found. The handle
    // starts at 99 to show that a failed logon writes 0 into it.
    for (std::string program : {"/nonexistent/xdg-email", "nuvexa-no-such-mail-program"}) {
        SCOPED_TRACE(program);
        platform::core::set_machine_setting("mail_client", program);
        mapi::LHANDLE session = 99;
        EXPECT_EQ(mapi::MAPILogon(0, "", "", mapi::MAPI_LOGON_UI, 0, &session), mapi::MAPI_E_LOGIN_FAILURE);
        EXPECT_EQ(session, 0u);
    }
}

TEST_F(MapiTest, WaitingForTheProgramLetsMessagesThrough) {
    // While "hold" exists the script loops until "go" appears, and only the pump creates "go", on
    // its third call. The send therefore succeeds only if it keeps calling the pump while it
    // waits.
    std::ofstream(machine_folder() / "hold") << "";
    int pumped = 0;
    platform::core::set_message_pump([&] {
        // The window layer would handle messages here; this one lets the
        // program end.
        if (++pumped == 3) std::ofstream(machine_folder() / "go") << "";
    });
    auto m = message("s", "", 1);
    std::vector<mapi::MapiRecip> recips;
    std::vector<mapi::MapiFile> list{file("C:\\Out\\a.pdf")};
    EXPECT_EQ(mapi::BMAPISendMail(0, 0, m, recips, list, mapi::MAPI_DIALOG, 0), mapi::SUCCESS_SUCCESS);
    // At least three, since the pump may run again before the script notices "go".
    EXPECT_GE(pumped, 3);
}

TEST_F(MapiTest, TheDoubleRecordsCallsAndAnswersChosenCodes) {
    mapi::RecordingMapi rec;
    // While `scoped` lives, the calls go to `rec`; logon_code and send_code choose what it
    // answers.
    mapi::ScopedProvider scoped(rec);
    rec.logon_code = mapi::MAPI_E_LOGIN_FAILURE;
    mapi::LHANDLE session = 5;
    // The handle starts at 5 so the test shows that a failed logon still sets it to 0.
    EXPECT_EQ(mapi::MAPILogon(12, "profile", "secret", 1, 0, &session), mapi::MAPI_E_LOGIN_FAILURE);
    EXPECT_EQ(session, 0u);
    rec.logon_code = 0;
    rec.send_code = mapi::MAPI_USER_ABORT;
    EXPECT_EQ(mapi::MAPILogon(12, "", "", 1, 0, &session), 0u);
    EXPECT_EQ(session, rec.session_handle);
    auto m = message("s", "n", 1);
    std::vector<mapi::MapiRecip> recips(1);
    std::vector<mapi::MapiFile> list{file("C:\\nowhere.pdf")};
    // C:\nowhere.pdf does not exist, yet the result is send_code, so the double does not check
    // files.
    EXPECT_EQ(mapi::BMAPISendMail(session, 12, m, recips, list, 8, 0), mapi::MAPI_USER_ABORT);
    EXPECT_EQ(mapi::MAPILogoff(session, 0, 0, 0), 0u);

    // The four calls are the failed logon, the second logon, the send and the logoff; the failed
    // logon is recorded as well.
    auto calls = rec.calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].kind, mapi::Call::Logon);
    EXPECT_EQ(calls[0].profile_name, "profile");
    EXPECT_TRUE(calls[0].password_given);
    EXPECT_EQ(calls[2].kind, mapi::Call::SendMail);
    EXPECT_EQ(calls[2].message, m);
    EXPECT_EQ(calls[2].files, list);
    EXPECT_EQ(calls[2].recips, recips);
    EXPECT_EQ(calls[2].flags, 8u);
    EXPECT_EQ(calls[3].kind, mapi::Call::Logoff);
    EXPECT_EQ(calls[3].session, rec.session_handle);
    // nullopt: no process started while the double was in place.
    EXPECT_FALSE(arguments());  // the real program never ran
}
