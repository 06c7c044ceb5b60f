// The preview's mail command: Simple MAPI through nuvexa_mapi.mailer on the
// MAPI test double, and the composer with SMTP to a loopback server.
#include <chrono>
#include <random>

#include <QTabBar>
#include <QWidget>

#include <gmock/gmock.h>

#include "creator/preview/MailForm.h"
#include "creator/tests/preview_fixture.h"
#include "platform/mail/mapi.h"
#include "platform/mail/tests/smtp_server.h"
#include "shared/common/crypto.h"

namespace preview_tests {
namespace {

namespace mapi = platform::mail::mapi;
using platform::mail::testing::ReceivedMail;
using platform::mail::testing::SmtpServer;
using platform::mail::testing::SmtpServerOptions;
using ::testing::HasSubstr;
using ::testing::Not;

// Per-user registry value that turns the Simple MAPI route on with "1" and off with "0".
const std::string kUserMapi = "HKCU\\SOFTWARE\\Nuvexa\\pdf\\MAPI";
// Key the SMTP password is enciphered with; written as cipherkey_smtp so the preview can read
// smtppass back.
const std::string kSmtpKey = "qwertzuiopasdfg";

// The double, noting what the preview's buttons showed while it was called.
struct WatchingMapi : mapi::RecordingMapi {
    // Set by a test to the preview under test; while null, send_mail only passes through.
    previewit* preview = nullptr;
    bool maile_enabled = true, okbut_enabled = true;
    // Notes the two buttons' states at the moment of sending, then defers to the recording double,
    // so a test can tell that the command disabled them during the call.
    uint32_t send_mail(mapi::LHANDLE session, intptr_t ui_param, const mapi::MapiMessage& message,
                       const std::vector<mapi::MapiRecip>& recips, const std::vector<mapi::MapiFile>& files,
                       uint32_t flags, uint32_t reserved) override {
        if (preview) {
            maile_enabled = preview->maile.Enabled();
            okbut_enabled = preview->okbut.Enabled();
        }
        return RecordingMapi::send_mail(session, ui_param, message, recips, files, flags, reserved);
    }
};

class PreviewMailTest : public PreviewTest {
protected:
    void SetUp() override {
        PreviewTest::SetUp();
        // Both libraries are registered for every test; one case unregisters the mailer library so
        // its class cannot be created.
        register_libraries({"nuvexa_mapi.dll", "cdo.dll"});
        if (real_engine()) {
            use_real_engine();
        } else {
            use_recording_engine();
        }
        set("cipherkey_smtp", kSmtpKey);
        ASSERT_TRUE(files::write_all_atomic(kInstall + "mailbody.txt", "Hello"));
        set("email", "pdf@nuvexa.example");
        set("to", "desk@nuvexa.example");
        set("subject", "Your PDF");
    }
    void TearDown() override {
        ui::Form::ReleaseDefault<MailForm>();
        if (settingsdialog::Default().Loaded()) settingsdialog::Default().Unload();
        PreviewTest::TearDown();
    }

    // Overridden by the real-engine subclass so the attachment is an actual PDF.
    virtual bool real_engine() const { return false; }
    static void user_mapi(const char* value) { ASSERT_TRUE(platform::registry::shell_reg_write(kUserMapi, value, "REG_DWORD")); }
    static void win_ini_mapi(const char* value) { ASSERT_TRUE(files::WriteProfileString("MAIL", "MAPI", value)); }
    // Starts a loopback server and points the server and port settings at it; with TLS the
    // server's certificate is trusted machine-wide so the client's handshake can succeed.
    void serve(SmtpServerOptions options = {}) {
        server = std::make_unique<SmtpServer>(options);
        ASSERT_TRUE(server->ok()) << server->failure();
        set("server", "127.0.0.1");
        set("port", std::to_string(server->port()));
        if (options.tls != SmtpServerOptions::Tls::None) server->trust_in_machine();
    }
    // Runs `act` on a form once it is on the screen.
    static void when_shown(const std::string& form, std::function<void(QWidget*)> act) {
        ui::post([form, act] {
            QWidget* w = uit::find_form(form);
            if (!w || !w->isVisible()) return when_shown(form, act);
            act(w);
        });
    }
    // Answers the composer: `fill` edits it, then OK.
    static void answer_composer(std::function<void(MailForm&)> fill = {}) {
        when_shown("MailForm", [fill](QWidget* w) {
            MailForm& f = ui::Form::Default<MailForm>();
            if (fill) fill(f);
            uit::click(uit::find_control(w, "OKButton"));
        });
    }
    static void mail(previewit& p) { uit::click(uit::find_control(p.window(), "maile")); }
    // True when no message arrives within 500 milliseconds.
    bool nothing_arrives() const { return !server->wait_for(1, 500); }

    WatchingMapi mapi_;
    // Declared after mapi_, so the provider is installed with the double already built and removed
    // before the double is destroyed.
    mapi::ScopedProvider scoped_{mapi_};
    std::unique_ptr<SmtpServer> server;
};

TEST_F(PreviewMailTest, SimpleMapiGetsThePdfWithTheDocumentNameAndTheBodyFile) {
    user_mapi("1");
    win_ini_mapi("1");
    const uint32_t job = print_job(1);
    auto p = open_preview(job);
    mapi_.preview = p.get();
    mail(*p);

    auto calls = mapi_.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].kind, mapi::Call::Logon);
    // Logon asks for a user interface with the preview's window as parent, the hWnd the command
    // put on the mailer.
    EXPECT_EQ(calls[0].flags, mapi::MAPI_LOGON_UI);
    EXPECT_EQ(calls[0].ui_param, static_cast<intptr_t>(p->hWnd()));
    const mapi::Call& send = calls[1];
    EXPECT_EQ(send.kind, mapi::Call::SendMail);
    EXPECT_EQ(send.flags, mapi::MAPI_DIALOG);
    EXPECT_EQ(send.message.subject, "Invoice 12");
    // The note text is the body file framed by a leading line of five spaces and a trailing CRLF:
    // "Hello" becomes "     \r\nHello\r\n".
    EXPECT_EQ(send.message.note_text, "     \r\nHello\r\n");
    EXPECT_EQ(send.message.recip_count, 0);
    ASSERT_EQ(send.files.size(), 1u);
    EXPECT_EQ(send.files[0].position, 13);
    ASSERT_FALSE(p->temppdf().empty());
    EXPECT_EQ(send.files[0].path_name, p->temppdf());
    // The file name handed over is the part of the temporary path after its last backslash.
    EXPECT_EQ(send.files[0].file_name, p->temppdf().substr(p->temppdf().rfind('\\') + 1));
    EXPECT_TRUE(exists(p->temppdf()));
    // The command ran with its buttons off and gave them back.
    EXPECT_FALSE(mapi_.maile_enabled);
    EXPECT_FALSE(mapi_.okbut_enabled);
    EXPECT_TRUE(p->maile.Enabled());
    EXPECT_TRUE(p->okbut.Enabled());
    EXPECT_TRUE(p->Timer1.Enabled());
    // A mail handed to Simple MAPI does not mark the job handled, and the MAPI choice stays on.
    EXPECT_FALSE(p->jobdone());
    EXPECT_EQ(regi::reg_read(kUserMapi), "1");
    EXPECT_EQ(uit::find_form("MailForm"), nullptr);

    // The body is read once per window; the PDF is reused.
    ASSERT_TRUE(files::write_all_atomic(kInstall + "mailbody.txt", "Bye"));
    // The body file now reads "Bye", yet the second send still carries "Hello" because the body is
    // kept once read; and no second conversion happens because the PDF is still marked ready.
    mapi_.clear();
    mail(*p);
    calls = mapi_.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].message.note_text, "     \r\nHello\r\n");
    EXPECT_EQ(engine_record().conversions.size(), 1u);
    p->Unload();
    EXPECT_TRUE(job_in_queue(job));
}

TEST_F(PreviewMailTest, WithoutSimpleMapiTheChoiceGoesOffAndTheComposerOpensInTheSameClick) {
    struct Case {
        const char* name;
        const char* win_ini;
        bool registered;
    } cases[] = {{"win.ini MAPI=0", "0", true}, {"no mailer class", "1", false}};
    set("server", "127.0.0.1");
    set("port", "1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        user_mapi("1");
        win_ini_mapi(c.win_ini);
        // Unregistering the library makes the mailer object impossible to create, the second way
        // Simple MAPI is unusable.
        if (!c.registered) {
            ASSERT_EQ(com::unregister_library(platform::testing::built_binary("nuvexa_mapi.dll").string()), com::S_OK);
        }
        const uint32_t job = print_job(1);
        auto p = open_preview(job);
        bool composer_shown = false;
        // The composer is closed through its close box, so nothing is sent.
        when_shown("MailForm", [&](QWidget* w) {
            composer_shown = true;
            uit::close_window(w);
        });
        mail(*p);
        EXPECT_TRUE(composer_shown);
        EXPECT_TRUE(mapi_.calls().empty());
        // The choice is written back as a DWORD 0, checked by type as well as value.
        const auto value = platform::registry::shell_reg_read_value(kUserMapi);
        ASSERT_TRUE(value);
        EXPECT_EQ(value->type, platform::registry::REG_DWORD);
        EXPECT_EQ(value->dword, 0);
        EXPECT_FALSE(p->jobdone());
        p->Unload();
    }
}

// Simple MAPI is there, but no mail program takes the mail (none to log on
// to, or the program fails, as xdg-email does where it finds no mail
// program): the choice goes off and a box above the preview says why and
// offers the composer, which Yes opens in the same click. A compose window
// the user cancelled is no failure.
TEST_F(PreviewMailTest, AMailNoMailProgramTakesIsToldAndTheComposerOffered) {
    struct Case {
        const char* name;
        uint32_t logon_code, send_code;
        int answer;            // to the box
        std::string told;      // the cause in the box; "" when there is no box
        bool composer;
    } cases[] = {
        {"no mail program to log on to, Yes", mapi::MAPI_E_LOGIN_FAILURE, mapi::SUCCESS_SUCCESS, ui::vbYes,
         "Error logging into messaging software. (3)", true},
        {"the mail program fails, No", mapi::SUCCESS_SUCCESS, mapi::MAPI_E_FAILURE, ui::vbNo,
         "Error sending message. (2)", false},
        {"the compose window cancelled", mapi::SUCCESS_SUCCESS, mapi::MAPI_USER_ABORT, ui::vbYes, "", false},
    };
    set("server", "127.0.0.1");
    set("port", "1");
    win_ini_mapi("1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        user_mapi("1");
        mapi_.clear();
        // The double's return codes choose which step fails: a failed logon or a failed send both
        // lead to the box, a user abort does not.
        mapi_.logon_code = c.logon_code;
        mapi_.send_code = c.send_code;
        uit::ScriptedAnswers answers;
        answers.button(c.answer);
        auto p = open_preview(print_job(1));
        bool composer_shown = false;
        if (c.composer)
            when_shown("MailForm", [&](QWidget* w) {
                composer_shown = true;
                uit::close_window(w);
            });
        mail(*p);
        EXPECT_FALSE(mapi_.calls().empty());
        const auto records = answers.records();
        // With no box the choice stays on and no composer opens.
        if (c.told.empty()) {
            EXPECT_TRUE(records.empty());
            EXPECT_EQ(regi::reg_read(kUserMapi), "1");
        } else {
            ASSERT_EQ(records.size(), 1u);
            // The box speaks the preview's language (German here); the mail
            // program's cause, in its words, stands apart.
            EXPECT_THAT(records[0].prompt, HasSubstr("Kein E-Mail-Programm"));
            EXPECT_THAT(records[0].prompt, HasSubstr("Mailer"));
            // The cause stands only as the box's detail and never inside the prompt.
            EXPECT_THAT(records[0].prompt, Not(HasSubstr(c.told)));
            EXPECT_EQ(records[0].detail, c.told);
            EXPECT_EQ(records[0].language, ui::Language::German);
            EXPECT_EQ(records[0].buttons, ui::vbYesNo | ui::vbExclamation);
            EXPECT_EQ(records[0].title, p->Caption());
            EXPECT_EQ(regi::reg_read(kUserMapi), "0");
        }
        EXPECT_EQ(composer_shown, c.composer);
        EXPECT_EQ(uit::find_form("MailForm"), nullptr);
        EXPECT_TRUE(p->maile.Enabled());
        EXPECT_FALSE(p->jobdone());
        p->Unload();
    }
}

// On the real engine, so that the attachment is a PDF to check.
class PreviewMailRealEngineTest : public PreviewMailTest {
protected:
    bool real_engine() const override { return true; }
};

TEST_F(PreviewMailRealEngineTest, TheComposedMailArrivesWithThePdfAndTheJobIsHandled) {
    serve();
    set("formsubject", "Invoice 12 of March");
    const uint32_t job = print_job(2);
    auto p = open_preview(job);
    std::string seen_from, seen_to, seen_subject, seen_body;
    answer_composer([&](MailForm& f) {
        seen_from = f.from.Text();
        seen_to = f.mto.Text();
        seen_subject = f.subject.Text();
        seen_body = f.body.Text();
        f.body.Text("Dear desk,\r\nthe invoice.");
    });
    mail(*p);
    EXPECT_EQ(seen_from, "pdf@nuvexa.example");
    EXPECT_EQ(seen_to, "desk@nuvexa.example");
    EXPECT_EQ(seen_subject, "Invoice 12 of March");
    // The composer opened with the body file as the fixture wrote it.
    EXPECT_EQ(seen_body, "Hello");
    // The composer stored its texts on load, so formemail and formto hold the defaults it showed.
    EXPECT_EQ(regi::reg_read(kSettings + "formemail"), "pdf@nuvexa.example");
    EXPECT_EQ(regi::reg_read(kSettings + "formto"), "desk@nuvexa.example");
    auto body = files::read_all(kInstall + "mailbody.txt");
    ASSERT_TRUE(body);
    EXPECT_EQ(std::string(body->begin(), body->end()), "Dear desk,\r\nthe invoice.");

    // Up to 20 seconds for the one mail to arrive, since the send goes through a real engine and a
    // real socket.
    ASSERT_TRUE(server->wait_for(1, 20000));
    const ReceivedMail m = server->messages()[0];
    EXPECT_EQ(m.mail_from, "pdf@nuvexa.example");
    EXPECT_EQ(m.rcpt_to, std::vector<std::string>{"desk@nuvexa.example"});
    EXPECT_EQ(m.header("Subject"), "Invoice 12 of March");
    EXPECT_EQ(m.body, "Dear desk,\r\nthe invoice.");
    // No login is configured, so the server saw no authentication.
    EXPECT_EQ(m.auth_user, "");
    const std::string name = p->temppdf().substr(p->temppdf().rfind('\\') + 1);
    ASSERT_EQ(m.attachment_names, std::vector<std::string>{name});
    // The received attachment is checked as a PDF file; exit code 0 means the check found it
    // well-formed.
    const auto check = platform::testing::run_program("/usr/bin/qpdf", {"--check", m.attachment_path(name).string()});
    EXPECT_EQ(check.exit_code, 0) << check.out;
    // A sent mail marks the job handled, so unloading the preview removes it from the queue.
    EXPECT_TRUE(p->jobdone());
    EXPECT_EQ(uit::find_form("MailForm"), nullptr);  // unloaded
    p->Unload();
    EXPECT_FALSE(job_in_queue(job));
}

TEST_F(PreviewMailTest, NothingIsSentWithoutAUsableAddressAnOkOrAPort) {
    serve();
    const uint32_t job = print_job(1);
    auto p = open_preview(job);
    // Each row blocks the send another way: no PDF, a recipient or sender of "Text1" or empty, the
    // close box, a port of "abc" or "0".
    struct Case {
        const char* name;
        const char* port;  // nullptr: the server's
        std::function<void(MailForm&)> fill;
        bool close_box;
    } cases[] = {
        {"no PDF", nullptr, {}, false},  // first: later rows reuse the PDF
        {"recipient Text1", nullptr, [](MailForm& f) { f.mto.Text("Text1"); }, false},
        {"recipient empty", nullptr, [](MailForm& f) { f.mto.Text(""); }, false},
        {"sender Text1", nullptr, [](MailForm& f) { f.from.Text("Text1"); }, false},
        {"sender empty", nullptr, [](MailForm& f) { f.from.Text(""); }, false},
        {"close box", nullptr, {}, true},
        {"port abc", "abc", {}, false},
        {"port 0", "0", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the "no PDF" row has a failing engine, so its send is skipped for want of a PDF.
        engine_record().succeed = std::string(c.name) != "no PDF";
        set("formemail", "pdf@nuvexa.example");
        set("formto", "desk@nuvexa.example");
        set("port", c.port ? c.port : std::to_string(server->port()));
        uit::ScriptedAnswers answers;
        if (c.close_box) {
            when_shown("MailForm", [](QWidget* w) {
                ui::Form::Default<MailForm>().body.Text("typed, then closed");
                uit::close_window(w);
            });
        } else {
            answer_composer(c.fill);
        }
        mail(*p);
        // No row shows a message box: a blocked send is silent, unlike a failed one.
        EXPECT_TRUE(answers.records().empty());
        EXPECT_EQ(uit::find_form("MailForm"), nullptr);
        // The rejected ports are not empty, so the settings dialog is not opened; the port check
        // turns them away instead.
        EXPECT_FALSE(settingsdialog::Default().Loaded());
        EXPECT_FALSE(p->jobdone());
    }
    EXPECT_TRUE(nothing_arrives());
    auto body = files::read_all(kInstall + "mailbody.txt");
    ASSERT_TRUE(body);
    // The close box discards the typed body, since the body file is written only by OK.
    EXPECT_NE(std::string(body->begin(), body->end()), "typed, then closed");

    // A per-user preview hands per-user mode on to the composer.
    p->useuser = true;
    bool composer_useuser = false, per_user = false;
    when_shown("MailForm", [&](QWidget* w) {
        composer_useuser = ui::Form::Default<MailForm>().useuser;
        per_user = regi::per_user_mode();
        uit::close_window(w);
    });
    mail(*p);
    EXPECT_TRUE(composer_useuser);
    EXPECT_TRUE(per_user);
    p->Unload();
}

TEST_F(PreviewMailTest, AMissingPortOpensTheSharedSettingsDialogOnItsMailTabFirst) {
    serve();
    const std::string port = std::to_string(server->port());
    set("port", "");
    const uint32_t job = print_job(1);
    auto p = open_preview(job);
    const settingsdialog* seen = nullptr;
    int32_t action = 0;
    int tab = -1;
    when_shown("settingsdialog", [&](QWidget* w) {
        for (ui::Form* f : ui::Form::loaded_forms())
            if (auto* d = dynamic_cast<settingsdialog*>(f); d && d->window() == w) seen = d, action = d->action;
        tab = qobject_cast<QTabBar*>(uit::find_control(w, "TabStrip1"))->currentIndex();
        uit::type_text(uit::find_control(w, "port"), port);  // the user fills the port in
        // Posted from inside the settings dialog, so it waits for the composer that opens after
        // this dialog closes.
        answer_composer();
        uit::close_window(w);
    });
    mail(*p);
    EXPECT_EQ(seen, &settingsdialog::Default());
    EXPECT_EQ(action, 3);
    EXPECT_EQ(tab, 2);  // the third tab: mail
    // The dialog found the request and took it back.
    const auto request = platform::registry::shell_reg_read_value(kSettings + "showemailsettings");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->type, platform::registry::REG_DWORD);
    EXPECT_EQ(request->dword, 0);
    ASSERT_TRUE(server->wait_for(1, 20000));
    EXPECT_TRUE(p->jobdone());
    p->Unload();
}

TEST_F(PreviewMailTest, TheLoginAndSslOfTheSettingsAreUsed) {
    serve(SmtpServerOptions::starttls_login("mailer", "s3cret!"));
    set("smtpuser", "mailer");
    set("smtppass", crypto::encipher("s3cret!", kSmtpKey));
    set("SMTPAuthenticate", "0");
    set("usessl", "7");
    const uint32_t job = print_job(1);
    auto p = open_preview(job);
    answer_composer();
    mail(*p);
    ASSERT_TRUE(server->wait_for(1, 20000));
    const ReceivedMail m = server->messages()[0];
    EXPECT_TRUE(m.tls);
    EXPECT_EQ(m.auth_user, "mailer");
    EXPECT_TRUE(p->jobdone());
    p->Unload();
}

TEST_F(PreviewMailTest, AnUnreachableServerIsReportedOnceAndTheJobStays) {
    set("server", "127.0.0.1");
    set("port", "1");  // nothing listens there
    const struct {
        const char* language;
        ui::Language box;
        const char* prompt;
        const char* title;
    } languages[] = {
        {"", ui::Language::German, "Keine Verbindung zum SMTP-Server. Bitte prüfen Sie die Einstellungen!", "SMTP-Probleme"},
        {"1", ui::Language::English, "Could not connect to SMTP Server. Please verify your settings!", "SMTP Problems"},
    };
    for (const auto& l : languages) {
        SCOPED_TRACE(l.title);
        set("language", l.language);
        const uint32_t job = print_job(1);
        auto p = open_preview(job);
        // Created after the preview opens, so only boxes from the mail command are recorded.
        uit::ScriptedAnswers answers;
        answer_composer();
        mail(*p);
        const auto records = answers.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].kind, "MsgBox");
        EXPECT_EQ(records[0].prompt, l.prompt);
        EXPECT_EQ(records[0].title, l.title);
        EXPECT_EQ(records[0].language, l.box);
        EXPECT_EQ(records[0].buttons, ui::vbOKOnly | ui::vbCritical);
        // A failed send leaves the job unhandled and the mail button enabled again, so the job is
        // still queued after unloading.
        EXPECT_FALSE(p->jobdone());
        EXPECT_TRUE(p->maile.Enabled());
        p->Unload();
        EXPECT_TRUE(job_in_queue(job));
    }
}

// A server that answers DATA and then reads no more of a PDF far larger
// than the connection's buffers: the composer's send gives up after the
// time-out (shortened through the machine's mail time-out) and is reported
// like any failed send.
TEST_F(PreviewMailTest, AServerThatStopsReadingIsReportedOnceAfterTheTimeOut) {
    SmtpServerOptions options;
    options.stall_data = true;
    serve(options);
    // A 2-second mail time-out keeps the stalled send short; the 120-second bound below catches
    // only a hang.
    platform::core::set_machine_setting("mail_timeout_seconds", "2");
    // 8 << 20 is 8,388,608 pseudo-random bytes from a fixed seed, the same every run and far
    // larger than the connection's buffers.
    std::string pdf(8 << 20, '\0');
    std::mt19937 random(11);
    for (char& b : pdf) b = static_cast<char>(random());
    engine_record().pdf = pdf;
    const uint32_t job = print_job(1);
    auto p = open_preview(job);
    uit::ScriptedAnswers answers;
    answer_composer();
    const auto start = std::chrono::steady_clock::now();
    mail(*p);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(120));  // guards against a hang only
    const auto records = answers.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].prompt, "Keine Verbindung zum SMTP-Server. Bitte prüfen Sie die Einstellungen!");
    // The server saw one stalled DATA and kept no message.
    EXPECT_EQ(server->stalls(), 1u);
    EXPECT_TRUE(server->messages().empty());
    EXPECT_FALSE(p->jobdone());
    EXPECT_TRUE(p->maile.Enabled());
    p->Unload();
    EXPECT_TRUE(job_in_queue(job));
}

// The PDF gone while the composer was open: nothing reaches the server,
// and the send is reported as failed.
TEST_F(PreviewMailTest, AnAttachmentMissingAtSendSendsNothing) {
    serve();
    const uint32_t job = print_job(1);
    auto p = open_preview(job);
    uit::ScriptedAnswers answers;
    // The PDF is deleted from inside the composer, after it was made but before the send.
    answer_composer([&](MailForm&) { ASSERT_TRUE(files::DeleteFile(p->temppdf())); });
    mail(*p);
    const auto records = answers.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].title, "SMTP-Probleme");
    // The send fails without connecting, yet is reported under the same German SMTP title as any
    // failed send.
    EXPECT_EQ(server->connections(), 0u);
    EXPECT_FALSE(p->jobdone());
    p->Unload();
    EXPECT_TRUE(job_in_queue(job));
}

}  // namespace
}  // namespace preview_tests
