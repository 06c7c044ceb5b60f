// CDO.Message through its library, late-bound as the suite calls it,
// against a real SMTP server on loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <random>
#include <span>

#include "platform/com/com.h"
#include "platform/core/core.h"
#include "platform/files/files.h"
#include "platform/mail/cdo.h"
#include "platform/mail/tests/smtp_server.h"
#include "platform/registry/registry.h"
#include "platform/testing/machine_test.h"

namespace com = platform::com;
namespace files = platform::files;
namespace mail = platform::mail;
namespace mt = platform::mail::testing;
using Tls = mt::SmtpServerOptions::Tls;

namespace {

// What a test sets on a message.
struct Config {
    std::optional<int> sendusing = 2;
    std::string server = "127.0.0.1";
    int port = 25;
    bool ssl = false;
    int authenticate = 0;
    std::string user, password;
    int timeout = 0;  // smtpconnectiontimeout; 0 = not set
    bool update = true;
};

struct Mail {
    std::string from = "clerk@nuvexa.test";
    std::string to = "boss@nuvexa.test";
    std::string subject = "Report 7";
    std::string body = "Attached: the report.\r\n";
    std::vector<std::string> attachments;
};

class CdoTest : public platform::testing::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        std::string error;
        ASSERT_EQ(com::register_library(platform::testing::built_binary("cdo.dll").string(), &error), com::S_OK)
            << error;
        files::CreateFolder("C:\\Out");
    }
    void TearDown() override {
        platform::registry::close_all();
        MachineTest::TearDown();
    }

    static void set_field(const com::ObjectRef& fields, const std::string& name, com::Variant v) {
        std::vector<com::Variant> args{com::Variant(mail::cdo_field(name)), std::move(v)};
        auto r = fields->invoke("Item", com::PropertyPut, args);
        ASSERT_TRUE(r.ok()) << r.error;
    }

    // A message configured as the suite does it: fields, Update, texts,
    // attachments. Empty when the class cannot be created.
    static com::ObjectRef compose(const Config& c, const Mail& m) {
        com::HRESULT hr = 0;
        com::ObjectRef msg = com::create_object("CDO.Message", &hr);
        EXPECT_TRUE(msg) << com::error_text(hr);
        if (!msg) return msg;
        com::ObjectRef fields = msg.get("Configuration").value.object().get("Fields").value.object();
        EXPECT_TRUE(fields);
        if (c.sendusing) set_field(fields, "sendusing", static_cast<int16_t>(*c.sendusing));
        set_field(fields, "smtpserverport", c.port);
        set_field(fields, "smtpserver", c.server);
        if (!c.user.empty()) {
            set_field(fields, "sendusername", c.user);
            set_field(fields, "sendpassword", c.password);
            set_field(fields, "smtpauthenticate", c.authenticate);
        }
        set_field(fields, "smtpusessl", c.ssl);
        if (c.timeout) set_field(fields, "smtpconnectiontimeout", c.timeout);
        if (c.update) { EXPECT_TRUE(fields.call("Update").ok()); }
        EXPECT_TRUE(msg.put("To", m.to).ok());
        EXPECT_TRUE(msg.put("from", m.from).ok());
        EXPECT_TRUE(msg.put("TextBody", m.body).ok());
        EXPECT_TRUE(msg.put("subject", m.subject).ok());
        for (const auto& a : m.attachments) EXPECT_TRUE(msg.call("AddAttachment", {a}).ok()) << a;
        return msg;
    }

    static com::Result send(const Config& c, const Mail& m) {
        auto msg = compose(c, m);
        return msg ? msg.call("Send") : com::Result::fail(com::E_FAIL);
    }

    static std::string stream_text(const com::ObjectRef& msg) {
        com::ObjectRef stream = msg.call("GetStream").value.object();
        EXPECT_TRUE(stream);
        EXPECT_TRUE(stream.put("Type", 2).ok());
        EXPECT_TRUE(stream.put("Charset", "US-ASCII").ok());
        return stream.call("ReadText").value.str();
    }

    static Config config_for(const mt::SmtpServer& s) {
        Config c;
        c.server = s.host();
        c.port = s.port();
        return c;
    }

    std::string pdf(const std::string& name, const std::string& bytes) {
        std::string path = "C:\\Out\\" + name;
        EXPECT_TRUE(files::write_all_atomic(path, bytes));
        return path;
    }
};

// A loopback port nobody listens on.
int closed_port() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

}  // namespace

TEST_F(CdoTest, SendsOverEachTransport) {
    struct Case {
        const char* name;
        Tls tls;
        std::string mechanisms;  // offered; "" = no login
        bool ssl;
        bool want_tls;
        std::string want_mechanism;
    } cases[] = {
        {"plain", Tls::None, "", false, false, ""},
        {"plain with AUTH PLAIN", Tls::None, "PLAIN,LOGIN", false, false, "PLAIN"},
        {"STARTTLS with AUTH PLAIN", Tls::StartTls, "PLAIN", true, true, "PLAIN"},
        {"STARTTLS with AUTH LOGIN", Tls::StartTls, "LOGIN", true, true, "LOGIN"},
        {"STARTTLS asked without a login", Tls::StartTls, "", true, true, ""},
        {"STARTTLS offered, not asked", Tls::StartTls, "", false, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mt::SmtpServerOptions o;
        o.tls = c.tls;
        if (!c.mechanisms.empty()) {
            o.user = "clerk";
            o.password = "pa ss:word";
            o.mechanisms = c.mechanisms;
            o.auth_required = true;
        }
        mt::SmtpServer server(o);
        ASSERT_TRUE(server.ok()) << server.failure();
        server.trust_in_machine();

        Config cfg = config_for(server);
        cfg.ssl = c.ssl;
        if (!c.mechanisms.empty()) {
            cfg.user = "clerk";
            cfg.password = "pa ss:word";
            cfg.authenticate = 1;
        }
        Mail m;
        m.attachments = {pdf("7_20260101.pdf", "%PDF-1.4 seven")};
        auto r = send(cfg, m);
        ASSERT_TRUE(r.ok()) << r.error;

        auto got = server.messages();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].tls, c.want_tls);
        EXPECT_EQ(got[0].auth_mechanism, c.want_mechanism);
        EXPECT_EQ(got[0].auth_user, c.want_mechanism.empty() ? "" : "clerk");
        EXPECT_EQ(got[0].mail_from, "clerk@nuvexa.test");
        EXPECT_EQ(got[0].rcpt_to, std::vector<std::string>{"boss@nuvexa.test"});
        EXPECT_EQ(got[0].header("Subject"), "Report 7");
        EXPECT_EQ(got[0].body, "Attached: the report.\r\n");
        EXPECT_EQ(got[0].attachment_names, std::vector<std::string>{"7_20260101.pdf"});
        EXPECT_EQ(got[0].attachment("7_20260101.pdf"), "%PDF-1.4 seven");
    }
}

TEST_F(CdoTest, SslOnPort465SpeaksTlsAtOnce) {
    // Port 465 itself, on an address of its own in 127/8 so that parallel
    // runs do not meet.
    std::random_device rd;
    mt::SmtpServerOptions o;
    o.tls = Tls::Implicit;
    o.host = "127." + std::to_string(1 + rd() % 250) + "." + std::to_string(rd() % 250) + "." +
             std::to_string(1 + rd() % 250);
    o.port = 465;
    o.user = "clerk";
    o.password = "secret";
    o.mechanisms = "LOGIN";
    mt::SmtpServer server(o);
    if (!server.ok() && ::geteuid() != 0) GTEST_SKIP() << "port 465 needs root: " << server.failure();
    ASSERT_TRUE(server.ok()) << server.failure();
    server.trust_in_machine();

    Config cfg = config_for(server);
    cfg.ssl = true;
    cfg.user = "clerk";
    cfg.password = "secret";
    cfg.authenticate = 1;
    auto r = send(cfg, Mail{});
    ASSERT_TRUE(r.ok()) << r.error;
    auto got = server.messages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].tls);
    EXPECT_EQ(got[0].auth_mechanism, "LOGIN");

    // Without SSL the same port is spoken to in the clear, which a TLS
    // server does not answer: the time-out ends the wait.
    cfg.ssl = false;
    cfg.timeout = 1;
    EXPECT_EQ(send(cfg, Mail{}).hr, mail::cdo_error::kFailedToConnect);
}

TEST_F(CdoTest, WhatAParserReadsBackIsWhatWasSet) {
    mt::SmtpServer server;
    ASSERT_TRUE(server.ok()) << server.failure();
    Mail m;
    m.from = "J\xC3\xBCrgen M\xC3\xBCller <juergen@nuvexa.test>";
    m.to = "boss@nuvexa.test; \"Doe, Jane\" <jane@nuvexa.test>\r\nBcc: evil@nuvexa.test";
    m.subject = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x80\x94 Bericht\r\nBcc: evil@nuvexa.test";
    m.body = "Sehr geehrte Damen und Herren,\r\n.\r\nanbei der Bericht \xE2\x82\xAC 5.\r\n";
    std::string bytes;
    for (int i = 0; i < 3000; ++i) bytes.push_back(static_cast<char>(i * 7 % 256));
    m.attachments = {pdf("Bericht \xC3\xA4.pdf", bytes), pdf("7.ini", "[PDF]\r\nuser=clerk\r\n")};
    auto msg = compose(config_for(server), m);
    ASSERT_TRUE(msg);
    auto r = msg.call("Send");
    ASSERT_TRUE(r.ok()) << r.error;

    auto got = server.messages();
    ASSERT_EQ(got.size(), 1u);
    const auto& g = got[0];
    EXPECT_EQ(g.rcpt_to, (std::vector<std::string>{"boss@nuvexa.test", "jane@nuvexa.test"}));
    EXPECT_EQ(g.header("From"), "J\xC3\xBCrgen M\xC3\xBCller <juergen@nuvexa.test>");
    EXPECT_EQ(g.header("Subject"), "Gr\xC3\xBC\xC3\x9F" "e \xE2\x80\x94 Bericht  Bcc: evil@nuvexa.test");
    EXPECT_EQ(g.header("Bcc"), "");
    EXPECT_EQ(g.header("MIME-Version"), "1.0");
    const int64_t now = platform::core::now_unix_ms();
    EXPECT_EQ(g.header("Date"), mail::rfc5322_date(now, platform::core::utc_offset_minutes(now)));
    EXPECT_EQ(g.body, m.body);
    EXPECT_EQ(g.attachment_names, (std::vector<std::string>{"7.ini", "Bericht \xC3\xA4.pdf"}));
    EXPECT_EQ(g.attachment("Bericht \xC3\xA4.pdf"), bytes);
    EXPECT_EQ(g.attachment("7.ini"), "[PDF]\r\nuser=clerk\r\n");

    // The message's stream, as text in US-ASCII, is the message as sent.
    EXPECT_EQ(stream_text(msg), g.raw);
}

TEST_F(CdoTest, GetStreamWithoutSendGivesTheComposedMessage) {
    auto msg = compose(Config{}, Mail{});
    ASSERT_TRUE(msg);
    std::string text = stream_text(msg);
    EXPECT_EQ(text.rfind("From: clerk@nuvexa.test\r\nTo: boss@nuvexa.test\r\nSubject: Report 7\r\n", 0), 0u);
    EXPECT_NE(text.find("\r\n\r\nAttached: the report.\r\n"), std::string::npos);
    // A stream left binary has no text.
    com::ObjectRef stream = msg.call("GetStream").value.object();
    EXPECT_FALSE(stream.call("ReadText").ok());
}

TEST_F(CdoTest, FieldsByAnyNamespaceTakeEffectAtUpdate) {
    com::ObjectRef msg = com::create_object("CDO.Message");
    ASSERT_TRUE(msg);
    com::ObjectRef fields = msg.get("Configuration").value.object().get("Fields").value.object();
    set_field(fields, "smtpserver", "mail.nuvexa.test");
    EXPECT_EQ(fields.get("Item", {"urn:other:SMTPSERVER"}).value.str(), "mail.nuvexa.test");
    EXPECT_EQ(fields.get("Item", {"smtpserver"}).value.str(), "mail.nuvexa.test");
    EXPECT_TRUE(fields.get("Item", {"smtpserverport"}).value.is_empty());
}

TEST_F(CdoTest, FailuresCarryCdoNumbersAndTexts) {
    using namespace mail::cdo_error;
    const int refused = closed_port();
    struct Case {
        const char* name;
        std::optional<mt::SmtpServerOptions> server;  // none: nothing listens
        std::function<void(Config&, Mail&)> change;
        int32_t hr;
        std::string description;
        bool trust = true;
    };
    auto opts = [](std::function<void(mt::SmtpServerOptions&)> f) {
        mt::SmtpServerOptions o;
        f(o);
        return std::optional<mt::SmtpServerOptions>(o);
    };
    const std::vector<Case> cases = {
        {"refused connection", std::nullopt, [&](Config& c, Mail&) { c.port = refused; }, -2147220973,
         "The transport failed to connect to the server.\r\n"},
        {"sendusing 1", opts([](auto&) {}), [](Config& c, Mail&) { c.sendusing = 1; }, kBadSendUsing,
         "The \"SendUsing\" configuration value is invalid.\r\n"},
        {"fields never updated", opts([](auto&) {}), [](Config& c, Mail&) { c.update = false; }, kBadSendUsing,
         "The \"SendUsing\" configuration value is invalid.\r\n"},
        {"no server", std::nullopt, [](Config& c, Mail&) { c.server = ""; }, kServerRequired,
         "The SMTP server name is required, and was not found in the configuration source.\r\n"},
        {"no recipient", opts([](auto&) {}), [](Config&, Mail& m) { m.to = " ; "; }, kRecipientMissing,
         "At least one recipient is required, but none were found.\r\n"},
        {"no sender", opts([](auto&) {}), [](Config&, Mail& m) { m.from = ""; }, kFromMissing,
         "At least one of the From or Sender fields is required, and neither was found.\r\n"},
        {"recipient rejected", opts([](auto& o) { o.reject_recipients = {"nobody@nuvexa.test"}; }),
         [](Config&, Mail& m) { m.to = "boss@nuvexa.test; nobody@nuvexa.test"; }, kRecipientsRejected,
         "The server rejected one or more recipient addresses. The server response was: 550 5.1.1 "
         "<nobody@nuvexa.test>: Recipient address rejected: User unknown\r\n"},
        {"sender rejected", opts([](auto& o) { o.reject_senders = {"clerk@nuvexa.test"}; }), [](Config&, Mail&) {},
         kSenderRejected,
         "The server rejected the sender address. The server response was: 553 5.7.1 <clerk@nuvexa.test>: "
         "Sender address rejected: not permitted\r\n"},
        {"message rejected", opts([](auto& o) { o.reject_data = true; }), [](Config&, Mail&) {}, kSendFailed,
         "The message could not be sent to the SMTP server. The transport error code was 0x80040211. The server "
         "response was 554 5.6.0 Message rejected: content not accepted\r\n"},
        {"wrong password",
         opts([](auto& o) {
             o.user = "clerk";
             o.password = "right";
         }),
         [](Config& c, Mail&) {
             c.user = "clerk";
             c.password = "wrong-Pa55";
             c.authenticate = 1;
         },
         kSendFailed,
         "The message could not be sent to the SMTP server. The transport error code was 0x80040217. The server "
         "response was 535 5.7.8 Authentication credentials invalid\r\n"},
        {"STARTTLS asked, not offered", opts([](auto&) {}), [](Config& c, Mail&) { c.ssl = true; }, kFailedToConnect,
         "The transport failed to connect to the server.\r\n"},
        {"certificate of an unknown CA", opts([](auto& o) { o.tls = Tls::StartTls; }),
         [](Config& c, Mail&) { c.ssl = true; }, kFailedToConnect, "The transport failed to connect to the server.\r\n",
         false},
        {"certificate for another name",
         opts([](auto& o) {
             o.tls = Tls::StartTls;
             o.cert_names = "DNS:mail.nuvexa.test";
         }),
         [](Config& c, Mail&) { c.ssl = true; }, kFailedToConnect, "The transport failed to connect to the server.\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::core::set_machine_setting("mail_ca_file", "");
        std::unique_ptr<mt::SmtpServer> server;
        Config cfg;
        if (c.server) {
            server = std::make_unique<mt::SmtpServer>(*c.server);
            ASSERT_TRUE(server->ok()) << server->failure();
            if (c.trust) server->trust_in_machine();
            cfg = config_for(*server);
        }
        Mail m;
        c.change(cfg, m);
        auto r = send(cfg, m);
        EXPECT_EQ(r.hr, c.hr);
        EXPECT_EQ(r.error, c.description);
        EXPECT_EQ(r.error.find("Pa55"), std::string::npos);
        if (server) { EXPECT_TRUE(server->messages().empty()); }
    }
}

TEST_F(CdoTest, AttachingAMissingFileFails) {
    com::ObjectRef msg = com::create_object("CDO.Message");
    ASSERT_TRUE(msg);
    for (const char* path : {"C:\\Out\\missing.pdf", ""}) {
        auto r = msg.call("AddAttachment", {path});
        EXPECT_EQ(r.hr, mail::cdo_error::kFileNotFound);
        EXPECT_EQ(r.error, "The system cannot find the file specified.\r\n");
    }
}

// Random bytes, which no compression shrinks.
static std::string noise(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    std::mt19937 random(seed);
    for (char& b : bytes) b = static_cast<char>(random());
    return bytes;
}

// A server that answers DATA and then reads no more of the message: the
// send stops moving and ends as a lost connection once the time-out T has
// passed, set by the message's field or, without one, by the machine; the
// connection is cut then, not closed with a QUIT that waits T again. A
// message far larger than the connection's buffers stops while it is
// handed over, a small one while its reply is awaited.
TEST_F(CdoTest, ASendTheServerStopsReadingFailsAfterTheTimeOut) {
    mt::SmtpServerOptions o;
    o.stall_data = true;
    mt::SmtpServer server(o);
    ASSERT_TRUE(server.ok()) << server.failure();
    constexpr int kTimeout = 6;
    struct Case {
        const char* name;
        bool by_field;
        size_t size;
    };
    for (const Case& c : {Case{"large, smtpconnectiontimeout", true, 8u << 20},
                          Case{"small, mail_timeout_seconds", false, 2000}}) {
        SCOPED_TRACE(c.name);
        Mail m;
        m.attachments = {pdf("stalled.pdf", noise(c.size, 7))};
        Config cfg = config_for(server);
        if (c.by_field)
            cfg.timeout = kTimeout;
        else
            platform::core::set_machine_setting("mail_timeout_seconds", std::to_string(kTimeout));
        const size_t stalls = server.stalls();
        auto r = send(cfg, m);
        // Given up about T after the server stopped reading (the time it
        // noted that), far short of T twice over.
        const auto given_up = std::filesystem::file_time_type::clock::now();
        const auto stopped = std::filesystem::last_write_time(server.folder() / "stalled");
        EXPECT_GE(given_up - stopped, std::chrono::seconds(kTimeout - 1));
        EXPECT_LT(given_up - stopped, std::chrono::seconds(kTimeout + 4));
        EXPECT_EQ(r.hr, mail::cdo_error::kConnectionDropped);
        EXPECT_EQ(r.error, "The transport lost its connection to the server.\r\n");
        EXPECT_EQ(server.stalls(), stalls + 1);
        EXPECT_TRUE(server.messages().empty());
    }
}

// A slow server that keeps reading, a few hundred bytes a second, gets the
// mail, though taking it lasts about twice the time-out: the send never
// stands still for the time-out, and the message's size at the floor rate
// allows that long.
TEST_F(CdoTest, AServerReadingSlowlyButSteadilyGetsTheMail) {
    mt::SmtpServerOptions o;
    o.read_rate = 400;
    mt::SmtpServer server(o);
    ASSERT_TRUE(server.ok()) << server.failure();
    Mail m;
    m.attachments = {pdf("slow.pdf", noise(3600, 9))};  // about 5,000 bytes as sent
    Config cfg = config_for(server);
    cfg.timeout = 6;
    const auto start = std::chrono::steady_clock::now();
    auto r = send(cfg, m);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.hr, 0) << r.error;
    ASSERT_EQ(server.messages().size(), 1u);
    EXPECT_EQ(server.messages()[0].attachment("slow.pdf"), noise(3600, 9));
    EXPECT_GT(took, std::chrono::seconds(10));  // it was that slow
}

// The send moves as long as the server answers: a server slow to answer,
// each line of each reply coming well within the time-out after the one
// before, gets the mail though the dialogue (its five lines to EHLO alone)
// lasts longer than the time-out; a server that takes the connection and
// never greets is given up once the time-out has passed, long before the
// bound a large message allows.
TEST_F(CdoTest, TheSendMovesAsLongAsTheServerAnswersAndNoLonger) {
    constexpr int kTimeout = 3;
    struct Case {
        const char* name;
        mt::SmtpServerOptions options;
        size_t size;
        bool delivered;
    } cases[] = {
        {"each line within the time-out", [] {
             mt::SmtpServerOptions o;
             o.reply_delay_ms = 900;
             return o;
         }(), 3000, true},
        {"never greeting (a TLS server spoken to in the clear)", [] {
             mt::SmtpServerOptions o;
             o.tls = Tls::Implicit;
             return o;
         }(), 1u << 20, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mt::SmtpServer server(c.options);
        ASSERT_TRUE(server.ok()) << server.failure();
        Mail m;
        m.attachments = {pdf("answered.pdf", noise(c.size, 4))};
        Config cfg = config_for(server);
        cfg.timeout = kTimeout;
        const auto start = std::chrono::steady_clock::now();
        auto r = send(cfg, m);
        const auto took = std::chrono::steady_clock::now() - start;
        if (c.delivered) {
            EXPECT_EQ(r.hr, 0) << r.error;
            ASSERT_EQ(server.messages().size(), 1u);
            EXPECT_EQ(server.messages()[0].attachment("answered.pdf"), noise(c.size, 4));
            EXPECT_GT(took, std::chrono::seconds(2 * kTimeout));  // it was that slow
        } else {
            EXPECT_EQ(r.hr, mail::cdo_error::kFailedToConnect) << r.error;
            EXPECT_GE(took, std::chrono::seconds(kTimeout - 1));
            EXPECT_LT(took, std::chrono::seconds(kTimeout + 10));
        }
    }
}

namespace {

// What Send tells when the server accepted the message: each call, with
// what the server had then (messages filed, QUITs sent to it).
class AcceptedProbe : public com::Dispatch<AcceptedProbe> {
public:
    explicit AcceptedProbe(const mt::SmtpServer& server) : server_(server) {}
    com::Result Accepted(com::Args&) {
        calls.push_back({server_.messages().size(), server_.quits()});
        return {};
    }
    static std::span<const com::Member<AcceptedProbe>> com_members() {
        static const com::Member<AcceptedProbe> m[] = {com::method("Accepted", &AcceptedProbe::Accepted)};
        return m;
    }
    std::vector<std::pair<size_t, size_t>> calls;

private:
    const mt::SmtpServer& server_;
};

}  // namespace

// Send tells the object it is given the moment the server accepted the
// message, once, before QUIT goes out; from then on the send has
// succeeded, however QUIT is answered: at once, late, later than the
// time-out, or never (the send then ends about the time-out later). A
// message the server refuses is never told accepted.
TEST_F(CdoTest, TheSenderIsToldTheMessageWasAcceptedBeforeQuitWhichDecidesNothing) {
    constexpr int kTimeout = 3;
    struct Case {
        const char* name;
        int quit_delay_ms;
        bool quit_never;
        bool reject;
    } cases[] = {
        {"QUIT answered at once", 0, false, false},
        {"QUIT answered late", 2000, false, false},
        {"QUIT answered after the time-out", 6000, false, false},
        {"QUIT never answered", 0, true, false},
        {"message refused", 0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mt::SmtpServerOptions o;
        o.quit_delay_ms = c.quit_delay_ms;
        o.quit_never = c.quit_never;
        o.reject_data = c.reject;
        mt::SmtpServer server(o);
        ASSERT_TRUE(server.ok()) << server.failure();
        Config cfg = config_for(server);
        cfg.timeout = kTimeout;
        com::ObjectRef msg = compose(cfg, Mail{});
        ASSERT_TRUE(msg);
        auto probe = com::make_object<AcceptedProbe>(server);
        const auto start = std::chrono::steady_clock::now();
        const com::Result r = msg.call("Send", {com::Variant(com::ObjectRef(probe))});
        const auto took = std::chrono::steady_clock::now() - start;
        if (c.reject) {
            EXPECT_EQ(r.hr, mail::cdo_error::kSendFailed) << r.error;
            EXPECT_TRUE(probe->calls.empty());
            continue;
        }
        EXPECT_EQ(r.hr, 0) << r.error;
        ASSERT_EQ(probe->calls.size(), 1u);
        EXPECT_EQ(probe->calls[0], (std::pair<size_t, size_t>{1, 0}));  // filed, QUIT not sent yet
        EXPECT_EQ(server.quits(), 1u);
        EXPECT_LT(took, std::chrono::seconds(kTimeout + 10));  // given up on QUIT in the end
    }

    // Anything but an object to tell is refused, and nothing is sent.
    mt::SmtpServer server;
    ASSERT_TRUE(server.ok()) << server.failure();
    com::ObjectRef msg = compose(config_for(server), Mail{});
    ASSERT_TRUE(msg);
    EXPECT_EQ(msg.call("Send", {com::Variant("tell me")}).hr, com::DISP_E_TYPEMISMATCH);
    EXPECT_EQ(server.connections(), 0u);
}
