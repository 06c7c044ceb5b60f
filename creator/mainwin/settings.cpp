// The main window's settings area: loading every option from the settings
// store, the default recipient, and one handler per control that stores
// its setting the moment the control changes. Loading sets the controls
// from code, so the handlers write the loaded values back, normalised.
#include "creator/mainwin/mainwin_core.h"
#include "shared/common/fileapi.h"
#include "shared/common/regi.h"
#include "shared/common/text.h"

namespace creator {

using common_text::contains;
using common_text::ends_with;

namespace {

const std::string kRoot(regi::kSettingsRoot);

std::string setting(const std::string& name) { return regi::reg_read(kRoot + name); }

// A setting as a 32-bit whole number; nullopt when absent or not a number.
std::optional<int32_t> whole(const std::string& text) {
    auto v = common_text::to_whole(text, INT32_MIN, INT32_MAX);
    if (!v) return std::nullopt;
    return static_cast<int32_t>(*v);
}

const char* const kFontList[4] = {"All fonts", "Only characterset", "Only special characters", "Nothing"};

}  // namespace

void MainWindowCore::reload_all() {
    regi::write_log("reload all");

    pdfpath_Text(setting("pdfpath"));
    if (pdfpath_Text().empty()) {
        std::string folder = setting("path");
        if (!ends_with(folder, "\\")) folder += "\\";
        folder += "pdf";
        pdfpath_Text(folder);
        fileapi::create_folder_path(folder);
    }

    fill_paperlist();
    if (auto index = whole(setting("paper")); index && *index >= 0 && *index < 20) paper_ListIndex(*index);
    if (paper_ListIndex() < 0) paper_ListIndex(0);

    // A value that is not a number forces the paper.
    const auto force = common_text::to_number(setting("forceformat"));
    forceformat = !force || *force > 0;

    server_Text(setting("server"));
    subject_Text(setting("subject"));
    email_Text(setting("email"));
    load_recipient();
    port_Text(setting("port"));

    if (auto v = whole(setting("mail"))) Check1_Value(*v);
    if (auto v = whole(setting("save2folder"))) save2folder_Value(*v);

    // 0 (or empty) switches sorting and the information file on; a value
    // that is not a number does too.
    auto switched_on = [](const std::string& name) {
        std::string v = setting(name);
        if (v.empty()) v = "0";
        const auto n = common_text::to_number(v);
        return !n || *n == 0 ? 1 : 0;
    };
    sortall_Value(switched_on("nosort"));
    makeini_Value(switched_on("noini"));

    if (auto v = whole(setting("monitorall"))) monitorall_Value(*v);

    if (port_Text().empty() || port_Text() == "0") port_Text("25");

    fonts_Clear();
    for (const char* f : kFontList) fonts_AddItem(f);
    std::string fonts = setting("fonts");
    if (fonts.empty()) fonts = "0";
    if (auto v = whole(setting("compressed"))) compressed_Value(*v);
    if (auto index = whole(fonts); index && *index >= 0 && *index < 4) fonts_ListIndex(*index);
    if (engine_ && fonts_ListIndex() >= 0) engine_.put("whichfont", fonts_ListIndex());

    fill_pcombo();
    get_jobs("");

    Timer1_Interval(read_intervall());
}

void MainWindowCore::load_recipient() {
    if (!printername.empty()) {
        const std::string to = regi::reg_read(kRoot + "printer\\" + common_text::trim(printername) + "\\to");
        if (contains(to, "@")) {
            Text1_Text(to);
            return;
        }
    }
    const std::string to = setting("to");
    if (contains(to, "@")) Text1_Text(to);
}

void MainWindowCore::compressed_Click() {
    const int v = compressed_Value();
    regi::reg_write_dword(kRoot + "compressed", v);
    if (engine_) engine_.put("compressed", v == 1);
}

void MainWindowCore::paper_Click() {
    if (paper_ListIndex() < 0) paper_ListIndex(0);
    const int index = paper_ListIndex();
    regi::reg_write_dword(kRoot + "paper", index);
    regi::reg_write_dword(kRoot + "forceformat", index != 0 ? 1 : 0);
    forceformat = index != 0;
}

void MainWindowCore::fonts_Click() {
    if (fonts_Text().empty()) return;
    const int index = fonts_ListIndex();
    regi::reg_write_dword(kRoot + "fonts", index);
    if (engine_) engine_.put("whichfont", index);
}

void MainWindowCore::pcombo_Click() {
    control_Enabled("pcombo", false);
    printername = pcombo_Text();
    regi::reg_write_string(kRoot + "printmonitor", printername);
    DoEvents();
    // Points the printer at the suite's spool folder. A failure is logged;
    // the jobs of the chosen printer are listed all the same.
    platform::com::Variant name(printername);
    const platform::com::Result r = calls.call("set_nuvexa_spooldir", {platform::com::Variant::ref(name)});
    if (r.ok())
        printername = name.str();
    else
        regi::write_log("pcombo: set_nuvexa_spooldir failed (" + std::to_string(r.hr) + ") " + r.error);
    DoEvents();
    get_jobs(printername);
    DoEvents();
    load_recipient();
    DoEvents();
    control_Enabled("pcombo", true);
}

void MainWindowCore::pdfpath_Change() {
    std::string path = pdfpath_Text();
    if (path.size() >= 3 && !ends_with(path, "\\")) path += "\\";
    regi::reg_write_string(kRoot + "pdfpath", path);
}

void MainWindowCore::port_Change() {
    // Only a non-zero whole number is a port; anything else is erased.
    const auto v = whole(port_Text());
    if (!v || *v == 0) {
        port_Text("");
        return;
    }
    regi::reg_write_dword(kRoot + "port", *v);
}

void MainWindowCore::server_Change() { regi::reg_write_string(kRoot + "server", server_Text()); }

void MainWindowCore::subject_Change() { regi::reg_write_string(kRoot + "subject", subject_Text()); }

void MainWindowCore::email_Change() {
    const std::string text = email_Text();
    if (contains(text, "@")) regi::reg_write_string(kRoot + "email", text);
}

void MainWindowCore::Text1_Change() {
    const std::string text = Text1_Text();
    if (!text.empty() && contains(text, "@")) regi::reg_write_string(kRoot + "to", text);
}

void MainWindowCore::Check1_Click() { regi::reg_write_dword(kRoot + "mail", Check1_Value()); }

void MainWindowCore::save2folder_Click() { regi::reg_write_dword(kRoot + "save2folder", save2folder_Value()); }

void MainWindowCore::sortall_Click() { regi::reg_write_dword(kRoot + "nosort", sortall_Value() != 0 ? 0 : 1); }

void MainWindowCore::makeini_Click() { regi::reg_write_dword(kRoot + "noini", makeini_Value() != 0 ? 0 : 1); }

}  // namespace creator
