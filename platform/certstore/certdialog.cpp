/*
 * Shows one certificate in a fixed-size modal form. The form has a bold title and four summary
 * labels: the subject and issuer simple names, the validity days, and whether a private key
 * exists. Below them, a locked text box lists every field from Certificate::fields. design lays
 * out the controls, Form_Load fills them from the certificate, and the OK button unloads the form.
 */
#include "platform/certstore/certdialog.h"

#include <cstdio>

#include "platform/ui/ui.h"

namespace platform::certstore {

namespace {

namespace ui = platform::ui;

// Formats only the date part: a four-digit year, then a zero-padded two-digit month and day. The
// times are the certificate's UTC times, shown without conversion.
std::string day(const core::SystemTime& t) {
    char b[16];
    std::snprintf(b, sizeof b, "%04d-%02d-%02d", t.year, t.month, t.day);
    return b;
}

class CertificateDialog : public ui::Form {
public:
    explicit CertificateDialog(CertificatePtr c) : Form("CertificateDialog"), cert_(std::move(c)) {
        // OK closes the form by unloading it.
        cmdOK.on_click = [this] { Unload(); };
    }

protected:
    void design() override {
        Caption("Certificate");
        Move(200, 140, 460, 420);
        FixedSize(true);
        lblTitle.Caption("Certificate Information");
        lblTitle.FontBold(true);
        lblTitle.Move(12, 12, 436, 20);
        lblIssuedTo.Move(12, 40, 436, 18);
        lblIssuedBy.Move(12, 60, 436, 18);
        lblValid.Move(12, 80, 436, 18);
        lblKey.Move(12, 100, 436, 18);
        txtFields.Move(12, 126, 436, 246);
        txtFields.Locked(true);
        cmdOK.Caption("OK");
        cmdOK.Move(348, 380, 100, 28);
        // OK is both the default and the cancel button, so Enter and Escape both trigger it.
        cmdOK.Default(true);
        cmdOK.Cancel(true);
    }
    // Fills every caption and the field list from the certificate held since construction.
    void Form_Load() override {
        lblIssuedTo.Caption("Issued to: " + cert_->info(InfoType::SubjectSimpleName));
        lblIssuedBy.Caption("Issued by: " + cert_->info(InfoType::IssuerSimpleName));
        lblValid.Caption("Valid from " + day(cert_->valid_from()) + " to " + day(cert_->valid_to()));
        lblKey.Caption(cert_->has_private_key() ? "You have a private key that corresponds to this certificate."
                                                : "There is no private key for this certificate.");
        std::string text;
        // Each field becomes one "name: value" line ended by CRLF, in the order
        // Certificate::fields gives.
        for (const auto& [field, value] : cert_->fields()) text += field + ": " + value + "\r\n";
        txtFields.Text(text);
    }

private:
    CertificatePtr cert_;
    ui::Label lblTitle{this, "lblTitle"};
    ui::Label lblIssuedTo{this, "lblIssuedTo"};
    ui::Label lblIssuedBy{this, "lblIssuedBy"};
    ui::Label lblValid{this, "lblValid"};
    ui::Label lblKey{this, "lblKey"};
    ui::TextBox txtFields{this, "txtFields", nullptr, true};
    ui::CommandButton cmdOK{this, "cmdOK"};
};

}  // namespace

void show_certificate_dialog(const CertificatePtr& certificate) {
    // A null certificate shows nothing.
    if (!certificate) return;
    auto dialog = ui::Form::New<CertificateDialog>(certificate);
    dialog->Show(ui::vbModal);
}

}  // namespace platform::certstore
