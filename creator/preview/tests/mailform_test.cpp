// The mail composer alone: what a load fills in and stores, the change
// events, OK and the two languages.
#include <QFontDatabase>
#include <QFontInfo>
#include <QWidget>

#include "creator/preview/MailForm.h"
#include "creator/tests/preview_fixture.h"

namespace preview_tests {
namespace {

class MailFormTest : public PreviewTest {
protected:
    // Releases the shared default MailForm before the base teardown, so a composer loaded by one
    // test is not the one the next test gets from Form::Default.
    void TearDown() override {
        ui::Form::ReleaseDefault<MailForm>();
        PreviewTest::TearDown();
    }
    // Reads the body file back as text; a missing file gives "<missing>", so a check expecting
    // written text fails visibly instead of matching an empty string.
    static std::string body_file_text() {
        auto b = files::read_all(kInstall + "mailbody.txt");
        return b ? std::string(b->begin(), b->end()) : "<missing>";
    }
};

TEST_F(MailFormTest, LoadFillsTheComposersOwnTextsElseTheMailDefaultsAndStoresThem) {
    ASSERT_TRUE(files::write_all_atomic(kInstall + "mailbody.txt", "Dear desk,\r\nsee attached."));
    struct Case {
        const char* name;
        const char *formemail, *formto, *formsubject;
        const char *email, *to, *subject;
        const char *want_from, *want_to, *want_subject;
    } cases[] = {
        {"own texts", "me@a.org", "you@b.org", "Offer", "pdf@x.org", "desk@x.org", "Your PDF", "me@a.org", "you@b.org",
         "Offer"},
        {"defaults", "", "", "", "pdf@x.org", "desk@x.org", "Your PDF", "pdf@x.org", "desk@x.org", "Your PDF"},
        {"one own text", "", "you@b.org", "", "pdf@x.org", "desk@x.org", "", "pdf@x.org", "you@b.org", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All six settings are written on every pass, so a value stored by the previous case's
        // load never carries into the next case.
        const std::pair<const char*, const char*> values[] = {{"formemail", c.formemail}, {"formto", c.formto},
                                                              {"formsubject", c.formsubject}, {"email", c.email},
                                                              {"to", c.to}, {"subject", c.subject}};
        for (const auto& [name, value] : values) set(name, value);
        // A new form each pass rather than the default one, so Load runs afresh for every case.
        auto f = ui::Form::New<MailForm>();
        f->Load();
        EXPECT_EQ(f->from.Text(), c.want_from);
        EXPECT_EQ(f->mto.Text(), c.want_to);
        EXPECT_EQ(f->subject.Text(), c.want_subject);
        EXPECT_EQ(f->body.Text(), "Dear desk,\r\nsee attached.");
        // Loading alone never marks the mail as ready to send; only the OK button sets mailit, as
        // the next test shows.
        EXPECT_FALSE(f->mailit);
        // Stored as the composer's own texts at the first load.
        EXPECT_EQ(regi::reg_read(kSettings + "formemail"), c.want_from);
        EXPECT_EQ(regi::reg_read(kSettings + "formto"), c.want_to);
        EXPECT_EQ(regi::reg_read(kSettings + "formsubject"), c.want_subject);
        f->Unload();
    }
}

// A text change stores its setting at once and clears mailit; OK sets mailit, hides the form and
// writes the body box to the body file.
TEST_F(MailFormTest, ChangesStoreAndOkRewritesTheBodyFile) {
    set("formto", "desk@x.org");
    auto f = ui::Form::New<MailForm>();
    f->Load();
    EXPECT_EQ(f->body.Text(), "");  // no body file yet
    // Posted so these steps run inside the modal loop that Show starts below; Show returns once OK
    // has hidden the form.
    ui::post([&] {
        uit::type_text(uit::find_control(f->window(), "mto"), ".uk");
        uit::type_text(uit::find_control(f->window(), "subject"), "Invoice");
        f->body.Text("Hello,\r\nthe invoice.");
        uit::click(uit::find_control(f->window(), "OKButton"));
    });
    f->Show(ui::vbModal);
    EXPECT_TRUE(f->mailit);
    EXPECT_FALSE(f->Visible());
    EXPECT_EQ(regi::reg_read(kSettings + "formto"), "desk@x.org.uk");
    EXPECT_EQ(regi::reg_read(kSettings + "formsubject"), "Invoice");
    EXPECT_EQ(body_file_text(), "Hello,\r\nthe invoice.");
    // A later change takes the OK back; the body is written only by OK.
    f->body.Text("Changed");
    // The body change cleared mailit, yet the file still holds the text from the first OK.
    EXPECT_FALSE(f->mailit);
    EXPECT_EQ(body_file_text(), "Hello,\r\nthe invoice.");
    uit::click(uit::find_control(f->window(), "OKButton"));
    EXPECT_TRUE(f->mailit);
    // Typing in the from box clears mailit again and stores formemail; the file now reads
    // "Changed" because the second OK wrote the body box as it stood then.
    uit::type_text(uit::find_control(f->window(), "from"), "x");
    EXPECT_FALSE(f->mailit);
    EXPECT_EQ(regi::reg_read(kSettings + "formemail"), "x");
    EXPECT_EQ(body_file_text(), "Changed");
    f->Unload();
}

// Language "0" gives German captions, "1" English; in both, all four text boxes carry the same
// requested family, the typewriter style hint and 8.25 points.
TEST_F(MailFormTest, TextsInBothLanguagesAndATypewriterFont) {
    set("formemail", "pdf@nuvexa.example");
    set("formto", "desk@nuvexa.example");
    set("formsubject", "Invoice 12");
    ASSERT_TRUE(files::write_all_atomic(kInstall + "mailbody.txt", "Dear desk,\r\n\r\nthe invoice is attached.\r\n"));
    struct Case {
        const char* language;
        const char *caption, *from, *to, *subject;
    } cases[] = {{"0", "Mailer", "Von:", "An:", "Betreff:"}, {"1", "PDF Mailer", "From:", "To:", "Subject:"}};
    // The boxes ask for "Lucida Console"; a machine without it gives the
    // platform's fixed-pitch font, whichever family that is here.
    const QString wanted = QFontDatabase::hasFamily("Lucida Console")
                               ? QStringLiteral("Lucida Console")
                               : QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    // The resolved family is what the font system actually delivers for that request, so each box
    // is checked against both the requested and the resolved family without assuming which fonts
    // the machine has.
    QFont platform_font(wanted);
    platform_font.setStyleHint(QFont::TypeWriter);
    platform_font.setPointSizeF(8.25);
    const QString got = QFontInfo(platform_font).family();
    for (const Case& c : cases) {
        set("language", c.language);
        auto f = ui::Form::New<MailForm>();
        f->Load();
        EXPECT_EQ(f->Caption(), c.caption);
        EXPECT_EQ(f->Label1.Caption(), c.from);
        EXPECT_EQ(f->Label2.Caption(), c.to);
        EXPECT_EQ(f->Label3.Caption(), c.subject);
        for (ui::TextBox* box : {&f->from, &f->mto, &f->subject, &f->body}) {
            const QFont font = box->widget()->font();
            EXPECT_EQ(font.family(), wanted) << box->Name();
            EXPECT_EQ(QFontInfo(font).family(), got) << box->Name();
            EXPECT_EQ(font.styleHint(), QFont::TypeWriter) << box->Name();
            EXPECT_DOUBLE_EQ(font.pointSizeF(), 8.25) << box->Name();
        }
        // Shown modeless so the screenshot can be taken without a modal loop blocking the test;
        // the file name ends in "en" or "de" by the language's first character.
        f->Show(ui::vbModeless);
        uit::screenshot(*f, std::string("MailForm-") + (c.language[0] == '1' ? "en" : "de"));
        f->Unload();
    }
}

}  // namespace
}  // namespace preview_tests
