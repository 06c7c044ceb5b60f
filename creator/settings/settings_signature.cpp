// The settings dialog's two signature tabs: the certificate, the switches
// and their couplings, the signing reason and the visible stamp.
#include <optional>

#include "creator/settings/settingsdialog.h"
#include "shared/common/regi.h"
#include "shared/common/text.h"
#include "shared/printers/printer_options.h"

namespace ui = platform::ui;
namespace com = platform::com;
namespace text = common_text;

namespace {

// Registry prefixes: kRoot for the machine-wide settings, kUser for the user's own. Every key name
// in this file is appended straight onto one of them.
const std::string kRoot(regi::kSettingsRoot);
const std::string kUser(regi::kUserRoot);

// A call's value, or nothing when the call failed.
std::optional<com::Variant> value_of(const com::Result& r) {
    if (!r.ok()) return std::nullopt;
    return r.value;
}

}  // namespace

void settingsdialog::fill_keys() {
    // The container is read only once per instance, from the user's value first and the machine's
    // when the user has none. After that the field keeps whatever keys_Click last chose.
    if (container_.empty()) {
        container_ = regi::reg_read(kUser + "UniqueContainerName");
        if (container_.empty()) container_ = regi::reg_read(kRoot + "UniqueContainerName");
    }
    if (!store_) store_ = com::create_object("CAPICOM.Store");
    const bool opened = store_ && store_.call("Open", {2, "My", 0}).ok();
    if (opened) {
        // Both lists are cleared together and appended together below, so index i of the box is
        // index i of certs_, which keys_Click relies on. When Open fails, both keep their old
        // entries.
        keys.Clear();
        certs_.clear();
        com::ObjectRef certificates;
        if (auto c = value_of(store_.get("Certificates"))) certificates = c->object();
        int32_t count = 0;
        if (certificates) count = certificates.get("Count").value.to_int32().value_or(0);
        for (int32_t i = 1; i <= count; ++i) {
            com::ObjectRef cert;
            if (auto c = value_of(certificates.call("Item", {i}))) cert = c->object();
            // A test that cannot be made counts as passed: such a
            // certificate is listed, perhaps without its container.
            const com::Result has_key = cert.call("HasPrivateKey");
            if (has_key.ok() && !has_key.value.to_bool().value_or(true)) continue;
            com::ObjectRef key;
            if (auto k = value_of(cert.get("PrivateKey"))) key = k->object();
            // Only provider types 1 and 2 pass. A type that cannot be read, or is not a number,
            // keeps the certificate, as with the key test above.
            const com::Result provider = key.get("ProviderType");
            if (provider.ok()) {
                const auto type = provider.value.to_int32();
                if (type && *type != 1 && *type != 2) continue;
            }
            CertEntry e;
            e.issuer = cert.call("GetInfo", {1}).value.str();
            e.subject = cert.call("GetInfo", {0}).value.str();
            e.valid_from = cert.get("ValidFromDate").value.str();
            e.valid_to = cert.get("ValidToDate").value.str();
            e.container = key.get("UniqueContainerName").value.str();
            certs_.push_back(e);
            const std::string entry = e.subject + ", " + e.issuer + ", " + e.valid_to;
            keys.AddItem(entry);
            // The entry whose container equals the remembered one becomes the box's text, and with
            // several matches the last wins. An empty remembered container matches an entry with
            // an empty container.
            if (e.container == container_) keys.Text(entry);
        }
    }
    if (store_) store_.call("Close");
    // No selected entry means no certificate was matched, so signing is switched off.
    if (keys.Text().empty()) sign.Value(ui::vbUnchecked);
}

void settingsdialog::keys_Click() {
    const int chosen = keys.ListIndex();
    // An index outside certs_ keeps the previous container rather than clearing it.
    if (chosen >= 0 && static_cast<size_t>(chosen) < certs_.size()) container_ = certs_[static_cast<size_t>(chosen)].container;
    if (container_.empty()) return;
    create_user_root_keys();
    regi::reg_write_string(kUser + "UniqueContainerName", container_);
    regi::reg_write_string(kRoot + "UniqueContainerName", container_);
}

void settingsdialog::sign_Click() {
    create_user_root_keys();
    // The switch is stored only once a container is known, but unchecking still clears and stores
    // the dependent switches below.
    if (!container_.empty()) regi::reg_write_dword(kUser + "sign", sign.Value());
    if (sign.Value() == ui::vbChecked) {
        sigsettings.Enabled(true);
        dontencrypt.Enabled(true);
        if (dontencrypt.Value() == ui::vbChecked) {
            reason.Enabled(true);
            reason.Visible(true);
        }
    } else {
        // Unchecked signing turns off the stamp and unencrypted switches in the window and stores
        // both as 0, so neither stays stored without signing.
        sigsettings.Enabled(false);
        signtext.Value(ui::vbUnchecked);
        regi::reg_write_dword(kUser + "signtext", 0);
        dontencrypt.Value(ui::vbUnchecked);
        reason.Enabled(false);
        reason.Visible(false);
        dontencrypt.Enabled(false);
        regi::reg_write_dword(kUser + "dontencrypt", 0);
    }
}

void settingsdialog::signtext_Click() {
    regi::reg_write_dword(kUser + "signtext", signtext.Value());
    // A stamp needs signing, so checking the stamp turns signing on and stores 1, here without the
    // container check that sign_Click makes.
    if (signtext.Value() == ui::vbChecked) {
        sign.Value(ui::vbChecked);
        regi::reg_write_dword(kUser + "sign", 1);
    }
}

void settingsdialog::dontencrypt_Click() {
    create_user_root_keys();
    regi::reg_write_dword(kUser + "dontencrypt", dontencrypt.Value());
    if (dontencrypt.Value() == ui::vbChecked) {
        // An unencrypted signed PDF is also left uncompressed.
        Check1.Value(ui::vbUnchecked);
        reason.Enabled(true);
        reason.Visible(true);
        // Compression is stored as off in the machine root and also under the watched printer's
        // key, when printer_options gives one for the name in pcombo.
        regi::reg_write_dword(kRoot + "compressed", 0);
        const std::string key = printer_options::printer_key(pcombo.Text());
        if (!key.empty()) regi::reg_write_dword(key + "compressed", 0);
    } else {
        reason.Enabled(false);
        reason.Visible(false);
    }
}

void settingsdialog::position_Change(TextBox& box) {
    // Percent of the page: a whole number 1 to 99, as typing gives it. A
    // pasted or loaded text keeps only the digits that typing would have
    // let through (setting them runs this handler again).
    const std::string typed = box.Text();
    std::string digits;
    for (char ch : typed)
        if (ch >= '0' && ch <= '9') digits += ch;
    // Example: pasting "5a0" sets "50"; the rerun then finds only digits and goes on to the range
    // check.
    if (digits != typed) {
        box.Text(digits);
        return;
    }
    // Digits that do not make a whole number from 1 to 99, such as "0" or "150", become "1".
    const auto n = text::to_whole(digits, 1, 99);
    if (!n) box.Text("1");
}

void settingsdialog::position_KeyPress(int& KeyAscii) {
    if ((KeyAscii < '0' || KeyAscii > '9') && KeyAscii != 8) KeyAscii = 0;
}

void settingsdialog::addname_Click() { textsig.Text(textsig.Text() + "@@signature@@"); }

void settingsdialog::adddate_Click() { textsig.Text(textsig.Text() + "@@date@@"); }

void settingsdialog::Command6_Click() {
    textsig.Text(text::replace_all(kDefaultStampText, "@@lf@@", "\r\n"));
    px1.Text("60");
    px2.Text("90");
    py1.Text("7");
    py2.Text("2");
}

void settingsdialog::save_signature_settings() {
    auto number = [](TextBox& b) { return text::to_number(b.Text()); };
    if (!px2.Text().empty() && !px1.Text().empty() && !py1.Text().empty() && !py2.Text().empty()) {
        // The lower right corner lies right of and below the upper left one.
        const auto x1 = number(px1), x2 = number(px2);
        // When the right edge lies left of the left one, it becomes one past it: px1 60 and px2 50
        // give px2 "61".
        if (x1 && x2 && *x2 < *x1) px2.Text(std::to_string(static_cast<int64_t>(*x1) + 1));
        const auto y1 = number(py1), y2 = number(py2);
        // For y the upper left value must not be below the lower right one, as the defaults 7 and
        // 2 are; py1 2 and py2 7 give py1 "8".
        if (y1 && y2 && *y1 < *y2) py1.Text(std::to_string(static_cast<int64_t>(*y2) + 1));
    }
    if (reason.Text().empty()) reason.Text(reason.List(0));
    regi::reg_write_string(kUser + "reason", reason.Text());
    // Each position is stored under the box's own name, the name Form_Load reads. A box whose text
    // is not a number is skipped and keeps its stored value.
    for (TextBox* b : {&px1, &py1, &px2, &py2})
        if (auto n = number(*b)) regi::reg_write_dword(kUser + b->Name(), static_cast<int32_t>(*n));
    regi::reg_write_string(kUser + "signaturetext", text::replace_all(textsig.Text(), "\r\n", "@@lf@@"));
}
