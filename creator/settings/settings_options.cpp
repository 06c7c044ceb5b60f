// The settings dialog's mail tab and its printer, paper, folder and
// per-printer tabs. The per-printer rules are the shared ones of
// printer_options, which the printer settings program applies too.
#include <initializer_list>
#include <limits>
#include <optional>

#include "creator/settings/settingsdialog.h"
#include "platform/ui/application.h"
#include "shared/common/crypto.h"
#include "shared/common/regi.h"
#include "shared/common/text.h"
#include "shared/printers/printers.h"

namespace ui = platform::ui;
namespace text = common_text;

namespace {

const std::string kRoot(regi::kSettingsRoot);
const std::string kUser(regi::kUserRoot);

// A text read as a whole number that fits a DWORD value.
std::optional<int32_t> whole_number(const std::string& s) {
    auto n = text::to_whole(s, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
    if (!n) return std::nullopt;
    return static_cast<int32_t>(*n);
}

}  // namespace

// -------------------------------------------------------------------- mail

void settingsdialog::enable_smtp() {
    for (ui::Control* c : std::initializer_list<ui::Control*>{&server, &port, &uname, &passwd, &Label1, &Label2, &Label6, &Label7})
        c->Enabled(true);
}

void settingsdialog::disable_smtp() {
    for (ui::Control* c : std::initializer_list<ui::Control*>{&server, &port, &uname, &passwd, &Label1, &Label2, &Label6, &Label7})
        c->Enabled(false);
}

void settingsdialog::Mapi_Click() {
    if (Mapi.Value() == ui::vbChecked)
        disable_smtp();
    else
        enable_smtp();
    create_user_root_keys();
    regi::reg_write_dword(kUser + "MAPI", Mapi.Value());
}

void settingsdialog::server_Change() {
    regi::reg_write_string(kRoot + "server", server.Text());
    if (auto n = whole_number(port.Text())) regi::reg_write_dword(kRoot + "port", *n);
}

void settingsdialog::port_Change() {
    // A port is a whole number other than 0; anything else leaves the box
    // and keeps the stored port.
    const auto n = whole_number(port.Text());
    if (n && *n != 0)
        regi::reg_write_dword(kRoot + "port", *n);
    else
        port.Text("");
}

void settingsdialog::uname_Change() { regi::reg_write_string(kRoot + "smtpuser", uname.Text()); }

void settingsdialog::passwd_Change() {
    regi::reg_write_string(kRoot + "smtppass", crypto::encipher(passwd.Text(), crypto::smtp_key()));
}

// ------------------------------------------------------- printer and paper

void settingsdialog::fill_pcombo() {
    CPrinters printers;
    pcombo.Clear();
    const std::string watched = regi::reg_read(kRoot + "printmonitor");
    for (const auto& p : printers) {
        if (text::lower(p->DeviceName()) != text::lower(watched)) Combo1.AddItem(p->DeviceName());
        if (printer_options::is_pdf_printer(*p)) pcombo.AddItem(p->DeviceName());
    }
    pcombo.Text(watched);
    regi::write_log("Monitored Printer (Fill): " + pcombo.Text());
    if (pcombo.Text().empty()) pcombo.Text(regi::get_monitor_printer_name());
}

void settingsdialog::pcombo_Change() {
    // Every change, each keystroke too, names the watched printer.
    regi::reg_write_string(kRoot + "printmonitor", pcombo.Text());
    ui::DoEvents();
    if (calls_) calls_.call("set_nuvexa_spooldir", {pcombo.Text()});
    ui::DoEvents();
    load_printer_settings();
    ui::DoEvents();
}

void settingsdialog::load_printer_settings() { printer_options::load(options_); }

void settingsdialog::fill_paper() {
    paper.Clear();
    for (const char* size : {"auto", "Letter", "A4", "A3", "Legal", "B5", "C5", "8x11", "B4", "A5", "Folio", "Executive",
                             "EnvB4", "EnvB5", "EnvC6", "EnvDL", "EnvMonarch", "Env9", "Env10", "Env11"})
        paper.AddItem(size);
}

void settingsdialog::paper_Change() {
    // Typed text chooses "auto".
    if (paper.ListIndex() < 0) paper.ListIndex(0);
    const int index = paper.ListIndex();
    regi::reg_write_dword(kRoot + "paper", index);
    regi::reg_write_dword(kRoot + "forceformat", index != 0 ? 1 : 0);
}

void settingsdialog::Check1_Click() {
    regi::reg_write_dword(kRoot + "compressed", Check1.Value());
    printer_options::store_dword(options_, "compressed", Check1.Value());
}

void settingsdialog::verz_Change() { regi::reg_write_string(kRoot + "pdfpath", verz.Text()); }
