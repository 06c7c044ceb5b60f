// Mail of a filed job to a loopback SMTP server: the recipient, the body
// and attachments, the account and TLS settings, and what a failed send
// leaves behind.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "creator/filing/mailjob.h"
#include "creator/filing/tests/filing_fixture.h"
#include "platform/com/com.h"
#include "platform/core/core.h"
#include "platform/files/files.h"
#include "platform/files/folder.h"
#include "platform/gdi/emf_writer.h"
#include "platform/mail/cdo.h"
#include "platform/mail/tests/smtp_server.h"
#include "platform/registry/registry.h"
#include "platform/testing/machine_test.h"
#include "shared/common/crypto.h"
#include "shared/common/regi.h"

namespace creator_test {
namespace {

using platform::mail::testing::SmtpServer;
using platform::mail::testing::SmtpServerOptions;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

TEST(SmtpSettings, AuthenticationIsBasicOrNtlmAndSslOnOrOff) {
    const std::pair<const char*, int> methods[] = {{"", 1}, {"0", 1}, {"-4", 1}, {"1", 1},
                                                   {"2", 2}, {"5", 2}, {"basic", 1}};
    for (const auto& [setting, method] : methods) EXPECT_EQ(creator::smtp_authenticate_method(setting), method) << setting;
    const std::pair<const char*, bool> ssl[] = {{"", false}, {"-3", false}, {"0", false},
                                                {"1", true}, {"7", true},   {"on", false}};
    for (const auto& [setting, on] : ssl) EXPECT_EQ(creator::smtp_use_ssl(setting), on) << setting;
}

class MailTest : public FilingTest {
protected:
    void SetUp() override {
        FilingTest::SetUp();
        set_dword("mail", 1);
        set("server", "127.0.0.1");
        set("email", "pdf@example.org");
        set("subject", "Your PDF");
        set("to", "desk@example.org");
        set("cipherkey_smtp", "qwertzuiopasdfg");
        ASSERT_TRUE(platform::files::write_all_atomic(kInstall + "user.ini",
                                                      "[user]\r\nclerk=clerk@example.org\r\n"));
    }
    void serve(SmtpServerOptions options = {}) {
        server = std::make_unique<SmtpServer>(options);
        ASSERT_TRUE(server->ok()) << server->failure();
        set_dword("port", server->port());
        if (options.tls != SmtpServerOptions::Tls::None) server->trust_in_machine();
    }
    // Files one job of `owner` and waits for its mail.
    platform::mail::testing::ReceivedMail mail_job(const std::string& owner) {
        submit_job(owner, "Letter.txt");
        load_window();
        make_first();
        EXPECT_TRUE(server->wait_for(1, 20000)) << debug_log();
        auto all = server->messages();
        return all.empty() ? platform::mail::testing::ReceivedMail{} : all.back();
    }
    std::string only_file(const std::string& suffix) {
        for (const auto& name : files_in(folder)) {
            if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                return folder + name;
        }
        return "";
    }

    // Files the first job in a run of its own process, which ends as a kill
    // does (SIGKILL): at the first debug log line holding `marker`, or
    // when the server, started with `kill_on_quit` set to `pid_file`, gets
    // its QUIT.
    void ended_run(const std::string& marker, const std::filesystem::path& pid_file = {}) {
        g_kill_marker = marker;
        killed_run([&] {
            if (!pid_file.empty()) std::ofstream(pid_file) << ::getpid();
        });
    }

    std::unique_ptr<SmtpServer> server;
    const std::string folder = kOut + "clerk\\P\\";
};

TEST_F(MailTest, GoesToTheOwnerWithTheInformationFileAsBodyAndBothAttached) {
    serve();
    const auto mail = mail_job("clerk");
    EXPECT_THAT(mail.rcpt_to, ElementsAre("clerk@example.org"));
    EXPECT_EQ(mail.mail_from, "pdf@example.org");
    EXPECT_EQ(mail.header("Subject"), "Your PDF");
    const std::string ini = only_file(".ini");
    EXPECT_THAT(read(ini), HasSubstr("recipient=clerk@example.org"));
    EXPECT_THAT(mail.body, HasSubstr("name=clerk"));
    ASSERT_EQ(mail.attachment_names.size(), 2u);
    EXPECT_THAT(mail.attachment_names[0], ::testing::EndsWith(".ini"));
    EXPECT_THAT(mail.attachment_names[1], ::testing::EndsWith(".pdf"));
    const auto check =
        platform::testing::run_program("/usr/bin/qpdf", {"--check", mail.attachment_path(mail.attachment_names[1])});
    EXPECT_EQ(check.exit_code, 0) << check.out;
    EXPECT_FALSE(only_file(".pdf").empty());  // saving to the folder keeps it
    EXPECT_EQ(mail.auth_user, "");
}

TEST_F(MailTest, RecipientIsTheToBoxForAnOwnerWithoutAddressAndTheSenderWithAnEmptyBox) {
    serve();
    const auto to_box = mail_job("temp");
    EXPECT_THAT(to_box.rcpt_to, ElementsAre("desk@example.org"));
    EXPECT_THAT(read(kOut + "temp\\P\\" + files_in(kOut + "temp\\P\\")[0]), HasSubstr("recipient=desk@example.org"));

    // An empty To box sends to the sender, who becomes the default recipient.
    window->Text1_Text("");
    submit_job("clerk", "Second");
    window->get_jobs("P");
    make_first();
    ASSERT_TRUE(server->wait_for(2, 20000));
    EXPECT_THAT(server->messages()[1].rcpt_to, ElementsAre("pdf@example.org"));
    EXPECT_EQ(window->Text1, "pdf@example.org");
    EXPECT_EQ(get("to"), "pdf@example.org");
}

TEST_F(MailTest, WithoutInformationFileThePdfGoesAloneUnderFillerLines) {
    serve();
    set_dword("noini", 1);
    const auto mail = mail_job("clerk");
    EXPECT_EQ(mail.body, "  \r\n   \r\n");
    ASSERT_EQ(mail.attachment_names.size(), 1u);
    EXPECT_THAT(mail.attachment_names[0], ::testing::EndsWith(".pdf"));
}

TEST_F(MailTest, StartTlsWithALogin) {
    serve(SmtpServerOptions::starttls_login("mailer", "s3cret!"));
    set("smtpuser", "mailer");
    set("smtppass", crypto::encipher("s3cret!", "qwertzuiopasdfg"));
    set("usessl", "7");
    const auto mail = mail_job("clerk");
    EXPECT_TRUE(mail.tls);
    EXPECT_EQ(mail.auth_user, "mailer");
    EXPECT_THAT(debug_log(), ::testing::Not(HasSubstr("s3cret")));
}

TEST_F(MailTest, AccountWithoutPasswordSendsWithoutLogin) {
    SmtpServerOptions options;
    options.user = "mailer";
    options.password = "s3cret!";
    serve(options);
    set("smtpuser", "mailer");
    const auto mail = mail_job("clerk");
    EXPECT_EQ(mail.auth_user, "");
    EXPECT_THAT(mail.rcpt_to, ElementsAre("clerk@example.org"));
}

TEST_F(MailTest, SentWithoutSavingLeavesNothing) {
    serve();
    set_dword("save2folder", 0);
    mail_job("clerk");
    EXPECT_THAT(files_in(folder), IsEmpty());
    EXPECT_THAT(queued("P"), IsEmpty());
}

TEST_F(MailTest, WithoutAMessageObjectThePdfIsKept) {
    ASSERT_EQ(platform::com::unregister_library(platform::testing::built_binary("cdo.dll").string()),
              platform::com::S_OK);
    serve();
    set_dword("save2folder", 0);
    submit_job("clerk", "Unsent");
    load_window();
    make_first();
    const auto names = files_in(folder);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_THAT(names[0], ::testing::EndsWith(".pdf"));
    EXPECT_THAT(server->messages(), IsEmpty());
}

TEST_F(MailTest, FailedSendKeepsThePdfWithTheComposedMessage) {
    set_dword("nosort", 1);
    std::filesystem::create_directories(host(kOut));
    set_dword("port", 1);  // nothing listens there
    for (int save : {1, 0}) {
        SCOPED_TRACE(save);
        set_dword("save2folder", save);
        submit_job("clerk", "Offer.doc");
        load_window();
        make_first();
        EXPECT_THAT(debug_log(),
                    HasSubstr("Mailer Error: The transport failed to connect to the server.(-2147220973)"));
        const std::string eml = read(kOut + "Offer.eml");
        EXPECT_THAT(eml, HasSubstr("Subject: Your PDF"));
        EXPECT_THAT(eml, HasSubstr("Offer.pdf"));
        if (save) {
            EXPECT_THAT(files_in(kOut), ElementsAre("Offer.eml", "Offer.ini", "Offer.pdf"));
            EXPECT_THAT(read(kOut + "Offer.ini"),
                        HasSubstr("mailerror=The transport failed to connect to the server."));
            std::filesystem::remove_all(host(kOut));
            std::filesystem::create_directories(host(kOut));
        } else {
            EXPECT_THAT(files_in(kOut), ElementsAre("Offer.eml", "Offer.pdf"));
        }
        EXPECT_THAT(queued("P"), IsEmpty());
    }
}

// A page covered by a bitmap of noise: a PDF of megabytes, which no
// connection's buffers take whole.
std::vector<uint8_t> noise_page() {
    platform::gdi::EmfWriter page(21000, 29700, 600);
    std::vector<uint32_t> pixels(1500 * 1500);
    std::mt19937 random(5);
    for (uint32_t& p : pixels) p = random() & 0xFFFFFF;
    page.stretch_dibits(0, 0, 4000, 4000, platform::gdi::make_dib(1500, 1500, 24, pixels));
    return page.finish();
}

// A server that answers DATA and then reads no more: the send gives up
// after the time-out T (shortened here through the machine's mail
// time-out), so each job is done within about T of the server's stop, and
// counts as failed: the PDF is kept with the composed message, and the next
// job is filed and mailed the same way.
TEST_F(MailTest, AServerThatStopsReadingFailsTheSendAndTheNextJobGoesOn) {
    SmtpServerOptions options;
    options.stall_data = true;
    serve(options);
    constexpr int kTimeout = 3;
    platform::core::set_machine_setting("mail_timeout_seconds", std::to_string(kTimeout));
    set_dword("nosort", 1);
    set_dword("save2folder", 0);  // so the PDF stays only because the mail failed
    std::filesystem::create_directories(host(kOut));
    submit_job("clerk", "First.doc", {noise_page()});
    submit_job("clerk", "Second.doc");
    load_window();
    size_t stalled = 0;
    for (const std::string title : {"First", "Second"}) {
        SCOPED_TRACE(title);
        make_first();
        const auto done = std::chrono::system_clock::now();
        // From the server's stop (the conversion before it is not timed):
        // T and a loaded machine's slack, far below the 30 s a send waits
        // by default.
        ASSERT_EQ(server->stalls(), ++stalled);
        EXPECT_LT(done - *server->last_stall(), std::chrono::seconds(kTimeout + 10));
        EXPECT_THAT(read(kOut + title + ".eml"), HasSubstr("Subject: Your PDF"));
        EXPECT_TRUE(platform::files::FileExists(kOut + title + ".pdf"));
    }
    EXPECT_THAT(server->messages(), IsEmpty());
    EXPECT_THAT(files_in(kOut), ElementsAre("First.eml", "First.pdf", "Second.eml", "Second.pdf"));
    EXPECT_THAT(debug_log(), HasSubstr("Mailer Error: The transport lost its connection to the server.(-2147220974)"));
    EXPECT_THAT(queued("P"), IsEmpty());
}

// A filed job whose PDF cannot be read when its mail is made: nothing
// reaches the server, and the mail has failed like any other.
TEST_F(MailTest, AMailWhosePdfCannotBeReadIsNotSent) {
    serve();
    std::filesystem::create_directories(host(folder));
    const auto opened = platform::files::Folder::open(folder);
    ASSERT_TRUE(opened);
    platform::files::File unread;  // no file behind it
    creator::JobInformation ini(*opened, folder + "7_x.ini");
    creator::MailRequest request{true,          true,          "127.0.0.1", std::to_string(server->port()),
                                 "pdf@example.org", "Your PDF", "desk@example.org", "clerk",
                                 folder + "7_x.pdf", folder + "7_x.ini", &unread, &ini, &*opened};
    ASSERT_TRUE(ini.write({{"jobid", "7"}}));
    const auto outcome = creator::mail_filed_job(request);
    EXPECT_TRUE(outcome.attempted);
    EXPECT_TRUE(outcome.failed);
    EXPECT_EQ(outcome.error, "The system cannot find the file specified.");
    EXPECT_EQ(server->connections(), 0u);
    EXPECT_THAT(read(folder + "7_x.ini"), HasSubstr("mailerror=The system cannot find the file specified."));
    EXPECT_THAT(read(folder + "7_x.eml"), HasSubstr("Subject: Your PDF"));
    EXPECT_EQ(outcome.error_number, platform::mail::cdo_error::kFileNotFound);
}

// The server fields every mail of creator sets (the filed job's and the
// preview's): the login only with user name and password, SSL as asked.
TEST_F(MailTest, ServerFieldsFollowTheSettings) {
    namespace com = platform::com;
    struct Case {
        const char* user;
        const char* password;
        const char* authenticate;
        const char* usessl;
        int32_t method;  // 0: no login fields
        bool ssl;
    } cases[] = {
        {"mailer", "pw", "5", "7", 2, true},   {"mailer", "pw", "", "-3", 1, false},
        {"mailer", "pw", "0", "", 1, false},   {"mailer", "", "2", "1", 0, true},
        {"", "pw", "2", "0", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.user) + "/" + c.password + " " + c.authenticate + " " + c.usessl);
        set("smtpuser", c.user);
        set("smtppass", crypto::encipher(c.password, "qwertzuiopasdfg"));
        set("SMTPAuthenticate", c.authenticate);
        set("usessl", c.usessl);
        com::ObjectRef message = com::create_object(platform::mail::kCdoMessageProgId);
        ASSERT_TRUE(message);
        creator::PendingError err;
        creator::configure_smtp(message, creator::smtp_login("mail.example.org", 587), err);
        EXPECT_FALSE(err.set) << err.result.error;
        com::ObjectRef fields = message.get("Configuration").value.object().get("Fields").value.object();
        auto field = [&](const char* name) {
            return fields.get("Item", {com::Variant(platform::mail::cdo_field(name))}).value;
        };
        EXPECT_EQ(field("sendusing").type(), com::VarType::Int16);
        EXPECT_EQ(field("sendusing").to_int32(), 2);
        EXPECT_EQ(field("smtpserverport").type(), com::VarType::Int32);
        EXPECT_EQ(field("smtpserverport").to_int32(), 587);
        EXPECT_EQ(field("smtpserver").str(), "mail.example.org");
        EXPECT_EQ(field("smtpusessl").type(), com::VarType::Bool);
        EXPECT_EQ(field("smtpusessl").to_bool(), c.ssl);
        if (c.method == 0) {
            for (const char* name : {"sendusername", "sendpassword", "smtpauthenticate"})
                EXPECT_EQ(field(name).type(), com::VarType::Empty) << name;
        } else {
            EXPECT_EQ(field("sendusername").str(), c.user);
            EXPECT_EQ(field("sendpassword").str(), c.password);
            EXPECT_EQ(field("smtpauthenticate").type(), com::VarType::Int32);
            EXPECT_EQ(field("smtpauthenticate").to_int32(), c.method);
        }
    }
}

// A run ended (killed) after the server accepted the job's mail and before
// the job left the queue, then the next pass: the job is filed once and
// mailed once, and nothing tells of a failed mail. With QUIT answered at
// once the run ends right after its send; answered late or never, while it
// waits for that answer. A filing whose files were removed meanwhile is
// filed anew, still without a second mail, also when the run filing it
// anew ends too, before its information file.
TEST_F(MailTest, AMailTheServerAcceptedIsSentOnceThoughTheRunEndsBeforeTheJobLeavesTheQueue) {
    struct Case {
        const char* name;
        int quit_delay_ms;
        bool quit_never;
        bool save;
        bool files_gone;
        bool refiled_run_ends;  // the run that files the job anew is killed once the PDF is filed
    } cases[] = {
        {"QUIT answered at once", 0, false, true, false, false},
        {"QUIT answered late", 20000, false, true, false, false},
        {"QUIT never answered", 0, true, true, false, false},
        {"QUIT never answered, saving off", 0, true, false, false, false},
        {"QUIT never answered, the filed files removed", 0, true, true, true, false},
        {"the filed files removed, the run filing anew ended", 0, true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmtpServerOptions options;
        options.quit_delay_ms = c.quit_delay_ms;
        options.quit_never = c.quit_never;
        const bool waits = c.quit_delay_ms > 0 || c.quit_never;
        // While it waits for QUIT's answer: ended by the server as QUIT comes.
        const std::filesystem::path pid_file = machine_folder() / "sender.pid";
        std::filesystem::remove(pid_file);
        if (waits) options.kill_on_quit = pid_file;
        serve(options);
        set_dword("save2folder", c.save ? 1 : 0);
        std::filesystem::remove_all(host(kOut));
        const uint32_t id = submit_job("clerk", "Once");
        if (waits)
            ended_run("<never logged>", pid_file);
        else
            ended_run("mail of ");
        if (HasFatalFailure()) return;
        ASSERT_EQ(server->messages().size(), 1u);
        if (waits) {
            EXPECT_EQ(server->quits(), 1u);
        }
        if (c.files_gone) std::filesystem::remove_all(host(folder));
        if (c.refiled_run_ends) {
            ended_run("job " + std::to_string(id) + " filed as ");
            if (HasFatalFailure()) return;
            ASSERT_EQ(files_in(folder).size(), 1u);
        }

        const size_t before = debug_log().size();
        window->ensure_loaded();
        window->reload_all();
        pass();
        EXPECT_THAT(queued("P"), IsEmpty());
        EXPECT_EQ(server->messages().size(), 1u);
        EXPECT_THAT(debug_log().substr(before),
                    HasSubstr("job " + std::to_string(id) + " was mailed by an earlier run: not mailed again"));
        EXPECT_THAT(debug_log(), ::testing::Not(HasSubstr("Mailer Error")));
        if (!c.save) {
            EXPECT_THAT(files_in(folder), IsEmpty());
            continue;
        }
        const std::string stem = folder + std::to_string(id) + "_" + stamp();
        EXPECT_THAT(files_in(folder), ElementsAre(stem.substr(folder.size()) + ".ini", stem.substr(folder.size()) + ".pdf"));
        EXPECT_EQ(ini_key(stem + ".ini", "mailerror"), "");
        // The information file as it was mailed; one written anew for a
        // job filed anew.
        EXPECT_EQ(ini_key(stem + ".ini", "recipient"), c.files_gone ? "" : "clerk@example.org");
    }
}

}  // namespace
}  // namespace creator_test
