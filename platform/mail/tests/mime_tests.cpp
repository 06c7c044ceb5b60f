// The MIME writer: the exact form of what it writes, and that no value can
// reach a header as a line of its own. (The server tests check that a real
// parser reads back every text and file.)
#include <gtest/gtest.h>

#include <sstream>

#include "platform/mail/mime.h"

namespace mail = platform::mail;

namespace {

// Gives compose a set time, a 60-minute zone, a Message-ID and a boundary, so whole output can be
// compared byte for byte; the offset is why the Date reads 01:00:00 +0100.
mail::ComposeOptions fixed() {
    mail::ComposeOptions o;
    o.unix_ms = 1767225600000;  // 2026-01-01 00:00:00 UTC, a Thursday
    o.utc_offset_minutes = 60;
    o.message_id = "id.1@PC";
    o.boundary = "BOUNDARY";
    return o;
}

// Splits only at CRLF, so a bare LF stays inside a line. A final CRLF adds no empty line ("a\r\n"
// gives {"a"}), while the blank line after the headers survives ("a\r\n\r\nb" gives "a", "", "b").
std::vector<std::string> lines(const std::string& s) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        size_t e = s.find("\r\n", i);
        if (e == std::string::npos) e = s.size();
        out.push_back(s.substr(i, e - i));
        i = e + 2;
    }
    return out;
}

// The header block (up to the first empty line), folded lines joined.
std::vector<std::string> header_fields(const std::string& message) {
    std::vector<std::string> out;
    for (const auto& l : lines(message)) {
        if (l.empty()) break;
        if ((l[0] == ' ' || l[0] == '\t') && !out.empty())
            out.back() += l;
        else
            out.push_back(l);
    }
    return out;
}

}  // namespace

TEST(MimeWriter, TextMessageHasItsHeadersAndQuotedPrintableBody) {
    mail::MailMessage m;
    m.from = "Clerk <clerk@nuvexa.test>";
    // Semicolons become commas in the output, while the comma inside the quoted name stays.
    m.to = "boss@nuvexa.test; \"Doe, Jane\" <jane@nuvexa.test>";
    m.subject = "Report";
    // Both LF and CRLF come out as CRLF, and "=" becomes =3D.
    m.text_body = "Line one\nLine=two\r\n";
    EXPECT_EQ(mail::compose(m, fixed()),
              "From: Clerk <clerk@nuvexa.test>\r\n"
              "To: boss@nuvexa.test, \"Doe, Jane\" <jane@nuvexa.test>\r\n"
              "Subject: Report\r\n"
              "Date: Thu, 1 Jan 2026 01:00:00 +0100\r\n"
              "Message-ID: <id.1@PC>\r\n"
              "MIME-Version: 1.0\r\n"
              "Content-Type: text/plain; charset=\"utf-8\"\r\n"
              "Content-Transfer-Encoding: quoted-printable\r\n"
              "\r\n"
              "Line one\r\nLine=3Dtwo\r\n");
}

TEST(MimeWriter, AttachmentsMakeAMultipartMessage) {
    mail::MailMessage m;
    m.from = "a@x";
    m.to = "b@y";
    m.text_body = "Hi";
    // The four bytes "%PDF" become JVBERg== in base64.
    m.attachments.push_back({"7_20260101.pdf", {'%', 'P', 'D', 'F'}});
    m.attachments.push_back({"Bericht \xC3\xA4.ini", {'a'}});
    std::string s = mail::compose(m, fixed());
    EXPECT_NE(s.find("Content-Type: multipart/mixed;\r\n\tboundary=\"BOUNDARY\"\r\n"), std::string::npos);
    EXPECT_NE(s.find("\r\n--BOUNDARY\r\nContent-Type: text/plain; charset=\"utf-8\"\r\n"
                     "Content-Transfer-Encoding: quoted-printable\r\n\r\nHi\r\n--BOUNDARY\r\n"),
              std::string::npos);
    EXPECT_NE(s.find("Content-Type: application/pdf;\r\n\tname=\"7_20260101.pdf\"\r\n"
                     "Content-Transfer-Encoding: base64\r\n"
                     "Content-Disposition: attachment;\r\n\tfilename=\"7_20260101.pdf\"\r\n\r\nJVBERg==\r\n"),
              std::string::npos);
    // A name that is not ASCII: RFC 2231 in the disposition.
    EXPECT_NE(s.find("filename*=utf-8''Bericht%20%C3%A4.ini\r\n"), std::string::npos);
    // 16 is the length of "\r\n--BOUNDARY--\r\n": 2 + 2 + 8 + 2 + 2.
    EXPECT_EQ(s.substr(s.size() - 16), "\r\n--BOUNDARY--\r\n");
    // Every byte is ASCII, so the non-ASCII file name and subject must all be encoded.
    for (unsigned char c : s) EXPECT_LT(c, 0x80);
}

TEST(MimeWriter, NoValueAddsAHeaderLine) {
    mail::MailMessage m;
    // Each value carries CR, LF or CRLF followed by text shaped like a header field.
    m.from = "a@x\r\nBcc: evil@z";
    m.to = "b@y\nX-Injected: 1";
    m.subject = "Hello\r\nBcc: evil@z";
    m.text_body = "x";
    m.attachments.push_back({"a\r\nX-Evil: 1.pdf", {'x'}});
    std::string s = mail::compose(m, fixed());
    for (const auto& l : lines(s)) {
        EXPECT_NE(l.rfind("Bcc:", 0), 0u) << l;
        EXPECT_NE(l.rfind("X-Injected:", 0), 0u) << l;
        EXPECT_NE(l.rfind("X-Evil:", 0), 0u) << l;
    }
    // Every LF must follow a CR and every CR must precede an LF.
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\n') { EXPECT_TRUE(i > 0 && s[i - 1] == '\r') << "bare LF at " << i; }
        if (s[i] == '\r') { EXPECT_TRUE(i + 1 < s.size() && s[i + 1] == '\n') << "bare CR at " << i; }
    }
    // CR and LF each became one blank, hence two blanks between "Hello" and "Bcc".
    EXPECT_NE(s.find("Subject: Hello  Bcc: evil@z\r\n"), std::string::npos);
}

TEST(MimeWriter, HeadersThatAreNotAsciiAreEncodedWords) {
    mail::MailMessage m;
    m.from = "J\xC3\xBCrgen M\xC3\xBCller <juergen@nuvexa.test>";
    m.to = "b@y";
    // 40 times "ä": 80 bytes, more than one encoded word holds.
    std::string umlauts;
    for (int i = 0; i < 40; ++i) umlauts += "\xC3\xA4";
    m.subject = umlauts;
    auto fields = header_fields(mail::compose(m, fixed()));
    // Fields 0, 1 and 2 are From, To and Subject.
    ASSERT_GE(fields.size(), 3u);
    EXPECT_EQ(fields[0], "From: =?utf-8?B?SsO8cmdlbiBNw7xsbGVy?= <juergen@nuvexa.test>");
    EXPECT_EQ(fields[2].rfind("Subject: =?utf-8?B?", 0), 0u);
    for (const auto& l : lines(mail::compose(m, fixed()))) EXPECT_LE(l.size(), 78u) << l;
    // Every encoded word holds whole characters: 19 letters, 19, then 2.
    EXPECT_EQ(mail::encode_header_value(umlauts).find("\r\n "), 10u + 52u + 2u);
    EXPECT_EQ(mail::encode_header_value("plain text"), "plain text");
    // Text that merely looks like an encoded word is itself encoded, so a reader does not decode
    // it.
    EXPECT_EQ(mail::encode_header_value("looks =?like?= a word").rfind("=?utf-8?B?", 0), 0u);
}

TEST(MimeWriter, AddressLists) {
    // Both ";" and "," separate entries, a parenthesised comment is dropped, empty entries vanish,
    // and text without "@" is still kept as an address.
    struct Case {
        std::string text;
        std::vector<std::pair<std::string, std::string>> want;  // name, address
    } cases[] = {
        {"a@x", {{"", "a@x"}}},
        {"a@x; b@y , c@z", {{"", "a@x"}, {"", "b@y"}, {"", "c@z"}}},
        {"Jane Doe <jane@x>", {{"Jane Doe", "jane@x"}}},
        {"\"Doe; Jane\" <jane@x>, b@y", {{"Doe; Jane", "jane@x"}, {"", "b@y"}}},
        {"jane@x (Jane, at home)", {{"", "jane@x"}}},
        {" ; ,", {}},
        {"", {}},
        {"Text1", {{"", "Text1"}}},
        // A line break is a blank: what stands before the brackets is a name.
        {"a@x\r\nRCPT TO:<evil@z>", {{"a@x  RCPT TO:", "evil@z"}}},
        {"<a@x\r\n>", {{"", "a@x"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto got = mail::parse_address_list(c.text);
        ASSERT_EQ(got.size(), c.want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].name, c.want[i].first);
            EXPECT_EQ(got[i].address, c.want[i].second);
        }
    }
}

TEST(MimeWriter, QuotedPrintable) {
    std::string long_line(100, 'x');
    // Trailing blanks and tabs before a break or at the end become =20 and =09. A line is
    // soft-broken at 75 characters plus "=". With 74 "x" plus "=", the =3D would make 77, so the
    // break comes first.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"a=b", "a=3Db"},
        {"end \nnext\t", "end=20\r\nnext=09"},
        {"a\rb\nc\r\n\r\nd", "a\r\nb\r\nc\r\n\r\nd"},
        {"\xC3\xA4", "=C3=A4"},
        {long_line, std::string(75, 'x') + "=\r\n" + std::string(25, 'x')},
        {std::string(74, 'x') + "=", std::string(74, 'x') + "=\r\n=3D"},
    };
    for (const auto& c : cases) EXPECT_EQ(mail::quoted_printable(c.in), c.out) << c.in;
}

TEST(MimeWriter, DateInTheGivenZone) {
    EXPECT_EQ(mail::rfc5322_date(1767225600000, 0), "Thu, 1 Jan 2026 00:00:00 +0000");
    // An offset of -330 minutes prints -0530 and moves the time back into the previous day.
    EXPECT_EQ(mail::rfc5322_date(1767225600000, -330), "Wed, 31 Dec 2025 18:30:00 -0530");
}

TEST(MimeWriter, Base64LinesOf76) {
    // 100 bytes make 34 groups, i.e. 136 characters: one line of 76 and one of 60. Each 0xFF
    // triple gives "////", and the last lone byte gives "/w==".
    std::vector<uint8_t> data(100, 0xFF);
    std::string s = mail::base64_lines(data);
    auto ls = lines(s);
    ASSERT_EQ(ls.size(), 2u);
    EXPECT_EQ(ls[0].size(), 76u);
    EXPECT_EQ(ls[1], std::string(56, '/') + "/w==");
    // Empty data gives an empty string with no line break.
    EXPECT_EQ(mail::base64_lines({}), "");
}
