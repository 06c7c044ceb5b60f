// The certificate window and the certificate dialog, offscreen, driven as a
// user drives them.
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QTreeWidget>

#include "nuvexapdf/tests/sign_test.h"
#include "platform/ui/testing.h"
#include "platform/ui/ui.h"

namespace nuvexapdf_tests {
namespace {

namespace com = platform::com;
namespace ui = platform::ui;
namespace uit = platform::ui::testing;

// Returns null when ListView1 is missing or is not a QTreeWidget; the callers below use the result
// without checking it.
QTreeWidget* list_of(QWidget* form) { return qobject_cast<QTreeWidget*>(uit::find_control(form, "ListView1")); }

// The single click goes through the shared helper. The optional double click lands at the centre
// of the row's first cell, in viewport coordinates. EmptyStoreAndTheCertificateDialog uses that
// double click to open the certificate dialog.
void click_row(QWidget* form, int row, bool twice = false) {
    QTreeWidget* t = list_of(form);
    uit::click_line(t, row);
    if (twice) QTest::mouseDClick(t->viewport(), Qt::LeftButton, {}, t->visualRect(t->model()->index(row, 0)).center());
}

std::string text_of(QWidget* form, const char* box) {
    auto* e = qobject_cast<QLineEdit*>(uit::find_control(form, box));
    return e ? e->text().toStdString() : "<none>";
}

class CertWindowTest : public SignTest {
protected:
    // Shows the window through the class, as the chooser program does, and
    // runs `act` on it while it is open.
    void with_window(const std::function<void(QWidget*)>& act) {
        // Set inside the posted callback. The check after choose_certificate shows that the
        // callback ran while the window was open, before the call returned.
        bool ran = false;
        // The posted callback runs only once choose_certificate turns the event loop with the
        // window shown. That is why it is queued before the call and not after it.
        ui::post([&] {
            QWidget* f = uit::find_form("frmPrivKey");
            ASSERT_TRUE(f);
            EXPECT_TRUE(f->isVisible());
            ran = true;
            act(f);
            // Closes the window only if `act` left it open. Each `act` may close it, for example
            // by clicking a button, or leave that to this line, and choose_certificate still comes
            // back.
            if (uit::find_form("frmPrivKey")) uit::close_window(f);
        });
        // The window is shown through the object, the same way the chooser program shows it.
        auto e = com::make_object<nuvexapdf::edit>();
        e->choose_certificate();
        EXPECT_TRUE(ran);
        EXPECT_FALSE(uit::find_form("frmPrivKey"));
    }
};

TEST_F(CertWindowTest, ListsTheStoreAndShowsTheKeyOfTheClickedRow) {
    const std::string rsa = add_certificate("Trent Tester", "trent@example.org");
    add_certificate("Uma", "", true);
    // Victor's certificate goes into the "My" store from its DER bytes alone, so its row has no
    // key. It becomes row 2, the row that raises the message box.
    cs::Created alone = cs::create_certificate({"Victor", "", false, 30});
    ASSERT_TRUE(cs::add_to_store("My", *cs::load_certificate(alone.certificate->der(), "")));
    // Records the message boxes shown while it lives. The check below expects exactly one, the box
    // raised by the click on row 2.
    uit::ScriptedAnswers answers;
    with_window([&](QWidget* f) {
        EXPECT_EQ(f->windowTitle().toStdString(), "Private Key Info");
        QTreeWidget* t = list_of(f);
        ASSERT_EQ(t->topLevelItemCount(), 3);
        const QStringList titles = {"Issuer", "Subject", "Valid From", "Valid To"};
        for (int c = 0; c < 4; ++c) EXPECT_EQ(t->headerItem()->text(c), titles[c]);
        // The Issuer column shows the test CA named after the subject.
        EXPECT_EQ(t->topLevelItem(0)->text(0).toStdString(), "Trent Tester Test CA");
        EXPECT_EQ(t->topLevelItem(0)->text(1).toStdString(), "Trent Tester");

        // Row 1 is tested first, so the RSA row's fields are filled by the later click on row 0
        // and not by default selection.
        click_row(f, 1);
        EXPECT_EQ(text_of(f, "txtProviderType"), "DSS");
        click_row(f, 0);
        EXPECT_EQ(text_of(f, "txtUniqueContainer"), rsa);
        EXPECT_EQ(text_of(f, "txtProviderType"), "RSA_FULL");
        EXPECT_EQ(text_of(f, "txtIsAccessible"), "True");
        EXPECT_EQ(text_of(f, "txtIsHW"), "False");
        uit::screenshot(f, "frmPrivKey");
        // A certificate without its key: a message, the boxes empty.
        click_row(f, 2);
        EXPECT_EQ(text_of(f, "txtUniqueContainer"), "");
        EXPECT_EQ(text_of(f, "txtProviderType"), "");
    });
    const auto records = answers.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].prompt, "This certificate has no private key!");
    EXPECT_EQ(records[0].title, "No Private Key!");
    EXPECT_EQ(records[0].buttons, ui::vbCritical | ui::vbOKOnly);
}

TEST_F(CertWindowTest, ChooseAndDisableStoreTheChoice) {
    const std::string rsa = add_certificate("Walter");
    with_window([&](QWidget* f) {
        click_row(f, 0);
        uit::click(uit::find_control(f, "cmdExit"));
    });
    // The choice is kept in the process through bo::kept_container. It is also written under both
    // the user and the machine root, with sign set to "1".
    EXPECT_EQ(bo::kept_container, rsa);
    for (const std::string& root : {kUser, kMachine}) {
        EXPECT_EQ(regi::reg_read(root + "UniqueContainerName"), rsa) << root;
        EXPECT_EQ(regi::reg_read(root + "sign"), "1") << root;
    }
    // The choice signs from now on in this process.
    const std::string pdf = put_pdf("chosen.pdf", pdftest::cairo_pdf(1));
    EXPECT_TRUE(sign_in_place(pdf));

    // Command1 undoes the choice. The kept container and both roots' containers go empty, and sign
    // becomes "0".
    with_window([&](QWidget* f) { uit::click(uit::find_control(f, "Command1")); });
    EXPECT_EQ(bo::kept_container, "");
    for (const std::string& root : {kUser, kMachine}) {
        EXPECT_EQ(regi::reg_read(root + "UniqueContainerName"), "") << root;
        EXPECT_EQ(regi::reg_read(root + "sign"), "0") << root;
    }
    // Choose with the box empty only closes the window.
    with_window([&](QWidget* f) { uit::click(uit::find_control(f, "cmdExit")); });
    EXPECT_EQ(regi::reg_read(kUser + "sign"), "0");
}

// The fields and Choose follow the row the keys move to, not the row
// clicked before.
TEST_F(CertWindowTest, KeysInTheListMoveTheChoice) {
    const std::string first = add_certificate("Xena");
    const std::string second = add_certificate("Yuri");
    const std::string third = add_certificate("Zoe");
    // clicked is the row clicked first, keys are the keys then pressed in the list, and stored is
    // the container expected afterwards. For example, row 1 clicked and then Up ends on row 0, so
    // Xena's container is stored.
    struct Case {
        int clicked;
        std::vector<int> keys;
        std::string stored;
    } cases[] = {
        {1, {Qt::Key_Up}, first},
        {0, {Qt::Key_Down}, second},
        {0, {Qt::Key_Down, Qt::Key_Down}, third},
        {2, {Qt::Key_Home}, first},
    };
    for (const Case& c : cases) {
        with_window([&](QWidget* f) {
            click_row(f, c.clicked);
            for (int key : c.keys) uit::press_key(list_of(f), key);
            EXPECT_EQ(text_of(f, "txtUniqueContainer"), c.stored);
            uit::click(uit::find_control(f, "cmdExit"));
        });
        EXPECT_EQ(regi::reg_read(kUser + "UniqueContainerName"), c.stored) << "row " << c.clicked;
    }
}

TEST_F(CertWindowTest, AnotherCertificateChosenSignsWithItsOwnLength) {
    // A and B differ in key size, so their signatures differ in length.
    add_certificate("Anna Short");
    add_certificate("Bert Long", "", false, 3072);
    // Picks a row and confirms it with cmdExit, which stores it as the certificate to sign with.
    auto choose_row = [&](int row) {
        with_window([&](QWidget* f) {
            click_row(f, row);
            uit::click(uit::find_control(f, "cmdExit"));
        });
    };
    auto signers = [&](const std::string& pdf) {
        const std::string out = run_tool("pdfsig " + quoted(host_path(pdf)));
        std::string names;
        // The offset +13 skips "Common Name: ", which is 13 characters. The name runs up to the
        // end of its line, and the names are joined with ";" in the order pdfsig lists them.
        for (size_t at = out.find("Common Name: "); at != std::string::npos; at = out.find("Common Name: ", at + 1))
            names += out.substr(at + 13, out.find('\n', at) - at - 13) + ";";
        size_t valid = 0;
        for (size_t at = out.find("Signature is Valid."); at != std::string::npos;
             at = out.find("Signature is Valid.", at + 1))
            ++valid;
        return names + " valid " + std::to_string(valid);
    };
    const std::string twice = put_pdf("twice.pdf", pdftest::cairo_pdf(1));
    const std::string fresh = put_pdf("fresh.pdf", pdftest::cairo_pdf(1));

    choose_row(0);
    ASSERT_TRUE(sign_in_place(twice));
    // The hex length of A's signature, used as the reference for B's longer one and for A's again
    // at the end.
    const int32_t a_length = bo::sig_hex_length;
    choose_row(1);
    ASSERT_TRUE(sign_in_place(twice));
    EXPECT_GT(bo::sig_hex_length, a_length);
    // fresh is signed with B only, so its signer list starts with Bert. A's signature at 353 is
    // then appended after it.
    ASSERT_TRUE(sign_in_place(fresh));
    EXPECT_EQ(signers(twice), "Anna Short;Bert Long; valid 2");
    EXPECT_EQ(signers(fresh), "Bert Long; valid 1");
    // The second signature's dictionary names B, not the earlier signer.
    const Bytes b = read(twice);
    const std::string text(b.begin(), b.end());
    // rfind finds the last occurrence of each name. Anna's dictionary has to come before Bert's,
    // so B's signature followed A's bytes without rewriting them.
    EXPECT_NE(text.rfind("\n/Name (Bert Long)\n"), std::string::npos);
    EXPECT_LT(text.rfind("\n/Name (Anna Short)\n"), text.rfind("\n/Name (Bert Long)\n"));
    // Back to A, whose signature is the shorter one.
    choose_row(0);
    ASSERT_TRUE(sign_in_place(fresh));
    EXPECT_EQ(bo::sig_hex_length, a_length);
    EXPECT_EQ(signers(fresh), "Bert Long;Anna Short; valid 2");
}

TEST_F(CertWindowTest, EmptyStoreAndTheCertificateDialog) {
    with_window([&](QWidget* f) {
        QTreeWidget* t = list_of(f);
        EXPECT_EQ(t->columnCount(), 4);
        EXPECT_EQ(t->topLevelItemCount(), 0);
        uit::click(uit::find_control(f, "cmdExit"));
    });
    add_certificate("Xena", "xena@example.org");
    // Filled inside the nested callback and checked only after both windows have closed.
    std::string dialog_title, fields;
    with_window([&](QWidget* f) {
        // Queued before the double click opens the dialog. It runs inside the dialog's own event
        // loop, reads the dialog and clicks OK. The check at 378 then finds the dialog gone once
        // click_row returns.
        ui::post([&] {
            QWidget* d = uit::find_form("CertificateDialog");
            ASSERT_TRUE(d);
            dialog_title = d->windowTitle().toStdString();
            auto* box = qobject_cast<QPlainTextEdit*>(uit::find_control(d, "txtFields"));
            if (box) fields = box->toPlainText().toStdString();
            uit::screenshot(d, "certificate-dialog");
            uit::click(uit::find_control(d, "cmdOK"));
        });
        click_row(f, 0, true);
        EXPECT_FALSE(uit::find_form("CertificateDialog"));
    });
    EXPECT_EQ(dialog_title, "Certificate");
    EXPECT_NE(fields.find("Subject: CN=Xena"), std::string::npos) << fields;
    EXPECT_NE(fields.find("E-mail: xena@example.org"), std::string::npos) << fields;
}

}  // namespace
}  // namespace nuvexapdf_tests
