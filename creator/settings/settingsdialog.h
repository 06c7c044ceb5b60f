// The settings dialog: six tabs for the watched printer and paper, the
// output folder and the per-printer permissions, the mail server, the
// hard-copy printer, and the digital signature with its stamp.
//
// Every control stores its setting the moment it changes, by the user or
// by code, so loading the window writes most values back; the OK buttons
// store only the stamp box position, the signing reason and the stamp text,
// then close. Closing otherwise stores nothing more.
//
// Callers: the shared instance (`Form::Default<settingsdialog>()`) or one of
// their own (`Form::New<settingsdialog>()`); set `useuser` and `action`
// before the window loads, or call `choose_tab` before showing it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/com/com.h"
#include "platform/ui/controls.h"
#include "platform/ui/form.h"
#include "platform/ui/common_controls.h"
#include "shared/printers/printer_options.h"

class settingsdialog : public platform::ui::Form {
public:
    settingsdialog();

    // The shared instance (made on first use) and a new one of a caller's own.
    static settingsdialog& Default() { return Form::Default<settingsdialog>(); }
    static std::shared_ptr<settingsdialog> New() { return Form::New<settingsdialog>(); }

    // True: the load switches the process to per-user mode first.
    bool useuser = false;
    // The tab (1 to 6) the load selects; any other value selects none.
    int32_t action = 0;
    // Selects tab `tabnum` (1 to 6; others change nothing); loads the
    // window first when it is not loaded.
    void choose_tab(int32_t tabnum);
    // Fills the printer box and the hard-copy printer box and puts the
    // watched printer into the printer box.
    void fill_pcombo();
    // Opens the e-Mail tab of the shared instance and shows the mail frame
    // of this one.
    void show_mail();

    // One certificate listed in the certificate box.
    struct CertEntry {
        std::string issuer, subject, container, valid_from, valid_to;
    };

protected:
    void design() override;
    void Form_Load() override;
    void Form_QueryUnload(int& Cancel, int UnloadMode) override;
    void Form_Unload(int& Cancel) override;
    void Form_Terminate() override;

private:
    using Frame = platform::ui::Frame;
    using Label = platform::ui::Label;
    using CheckBox = platform::ui::CheckBox;
    using TextBox = platform::ui::TextBox;
    using ComboBox = platform::ui::ComboBox;
    using CommandButton = platform::ui::CommandButton;
    using Box = printer_options::Box;

    // The per-printer boxes as the shared option rules see them.
    class Options : public printer_options::OptionsWindow {
    public:
        explicit Options(settingsdialog& d) : d_(d) {}
        bool has(Box b) override { return b != Box::hardcopyenabled; }
        int value(Box b) override;
        void value(Box b, int v) override;
        void enabled(Box b, bool e) override;
        std::string printer_text() override { return d_.pcombo.Text(); }
        std::string hardcopy_text() override { return d_.Combo1.Text(); }
        void hardcopy_text(const std::string& text) override { d_.Combo1.Text(text); }

    private:
        CheckBox* box(Box b);
        settingsdialog& d_;
    };

    platform::ui::TabStrip TabStrip1{this, "TabStrip1"};

    // Tab 4: hard copy (declared first, so the tabs that show at first lie
    // above it).
    Frame Frame2{this, "Frame2"};
    Label hcprinter{this, "hcprinter", &Frame2};
    ComboBox Combo1{this, "Combo1", &Frame2};
    CheckBox ps{this, "ps", &Frame2};
    CheckBox sl{this, "sl", &Frame2};
    CheckBox fp{this, "fp", &Frame2};
    CheckBox AutoRotateCenter{this, "AutoRotateCenter", &Frame2};
    CommandButton Command1{this, "Command1", &Frame2};

    // Tab 5: digital signature.
    Frame Frame1{this, "Frame1"};
    ComboBox keys{this, "keys", &Frame1};
    ComboBox reason{this, "reason", &Frame1};
    CheckBox sign{this, "sign", &Frame1};
    CheckBox dontencrypt{this, "dontencrypt", &Frame1};
    CommandButton Command5{this, "Command5", &Frame1};

    // Tab 6: the signature stamp.
    Frame sigsettings{this, "sigsettings"};
    TextBox textsig{this, "textsig", &sigsettings, true};
    CheckBox signtext{this, "signtext", &sigsettings};
    CommandButton adddate{this, "adddate", &sigsettings};
    CommandButton addname{this, "addname", &sigsettings};
    CommandButton Command6{this, "Command6", &sigsettings};
    Frame Frame3{this, "Frame3", &sigsettings};
    Label ol{this, "ol", &Frame3};
    TextBox px1{this, "px1", &Frame3};
    TextBox py1{this, "py1", &Frame3};
    Label ur{this, "ur", &Frame3};
    TextBox px2{this, "px2", &Frame3};
    TextBox py2{this, "py2", &Frame3};
    CommandButton Command7{this, "Command7", &sigsettings};

    // Tab 3: mail server.
    Frame mailframe{this, "mailframe"};
    Label Label1{this, "Label1", &mailframe};
    TextBox server{this, "server", &mailframe};
    Label Label2{this, "Label2", &mailframe};
    TextBox port{this, "port", &mailframe};
    Label Label6{this, "Label6", &mailframe};
    TextBox uname{this, "uname", &mailframe};
    Label Label7{this, "Label7", &mailframe};
    TextBox passwd{this, "passwd", &mailframe};
    CheckBox Mapi{this, "Mapi", &mailframe};
    CommandButton Command4{this, "Command4", &mailframe};

    // Tab 2: output folder and permissions.
    Frame sframe{this, "sframe"};
    Label Label5{this, "Label5", &sframe};
    TextBox verz{this, "verz", &sframe};
    CheckBox CanPrint{this, "CanPrint", &sframe};
    CheckBox CanPrintFull{this, "CanPrintFull", &sframe};
    CheckBox CanChange{this, "CanChange", &sframe};
    CheckBox CanAddNotes{this, "CanAddNotes", &sframe};
    CheckBox CanCopy{this, "CanCopy", &sframe};
    CheckBox CanCopyAccess{this, "CanCopyAccess", &sframe};
    CheckBox CanAssemble{this, "CanAssemble", &sframe};
    CheckBox CanFillFields{this, "CanFillFields", &sframe};
    CommandButton Command3{this, "Command3", &sframe};

    // Tab 1: printer, paper, compression, encryption (on top at first).
    Frame pdfframe{this, "pdfframe"};
    Label Label3{this, "Label3", &pdfframe};
    ComboBox pcombo{this, "pcombo", &pdfframe};
    Label Label4{this, "Label4", &pdfframe};
    ComboBox paper{this, "paper", &pdfframe};
    CheckBox Check1{this, "Check1", &pdfframe};
    CheckBox pdfversion{this, "pdfversion", &pdfframe};
    CommandButton Command2{this, "Command2", &pdfframe};

    // The stamp text the signing component draws, with "@@lf@@" for a line break.
    static constexpr const char* kDefaultStampText =
        "Signed at@@lf@@@@date@@@@lf@@with @@signature@@'s digital certificate.@@lf@@No further signature necessary.";

    Options options_{*this};
    platform::com::ObjectRef calls_;  // folvane.calls, while loaded
    std::string sign_text_;           // `sign` as read by the load
    std::string mapi_text_;           // `MAPI` as read by the load
    platform::com::ObjectRef store_;  // CAPICOM.Store, for the instance's life
    std::vector<CertEntry> certs_;    // parallel to the entries of `keys`
    std::string container_;           // the chosen key container

    // Creates the keys of the user settings root.
    static void create_user_root_keys();

    // Frame and tabs.
    void lay_out();
    void english_texts();
    void TabStrip1_Click();
    void ok_Click();

    // Signature.
    void fill_keys();
    void save_signature_settings();
    void sign_Click();
    void keys_Click();
    void dontencrypt_Click();
    void signtext_Click();
    void position_Change(TextBox& box);
    void position_KeyPress(int& KeyAscii);
    void addname_Click();
    void adddate_Click();
    void Command6_Click();

    // Mail.
    void enable_smtp();
    void disable_smtp();
    void Mapi_Click();
    void server_Change();
    void port_Change();
    void uname_Change();
    void passwd_Change();

    // Printer, paper, folder, compression.
    void load_printer_settings();
    void fill_paper();
    void pcombo_Change();
    void paper_Change();
    void Check1_Click();
    void verz_Change();
};
