/*
 * Edits two values of one printer under its key in the Windows printer list: PDFFonts, the index
 * of one of four font choices, and IProp, a number. Form_Load fills the font list, shows both
 * stored values and writes them straight back through store. Each change, click or double-click in
 * the font box stores again, OK stores and hides, and Cancel hides with `cancelled` set.
 * `printername` must be set before the form loads.
 */
#include "monitor/pdfDialog.h"

#include <algorithm>

#include <cstdlib>

#include "shared/common/regi.h"

namespace ui = platform::ui;

namespace {

// The whole text as a 32-bit number; false when it is none.
bool parse_number(const std::string& text, int32_t& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    // strtoll accepts leading blanks and a sign, but the whole rest must be digits: "-3" passes,
    // "12 " and "12a" fail, and values beyond the 32-bit range fail instead of wrapping; on
    // failure `out` keeps its value.
    long long v = std::strtoll(text.c_str(), &end, 10);
    if (*end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
    out = static_cast<int32_t>(v);
    return true;
}

std::string trimmed(const std::string& s) {
    size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

}  // namespace

pdfDialog::pdfDialog() : Form("pdfDialog") {
    fonts.on_change = [this] { fonts_Change(); };
    fonts.on_click = [this] { fonts_Change(); };
    fonts.on_dbl_click = [this] { fonts_Change(); };
    OKButton.on_click = [this] { OKButton_Click(); };
    CancelButton.on_click = [this] { CancelButton_Click(); };
}

void pdfDialog::design() {
    Caption("Dialog Caption");
    showit.Caption("Display PDF after conversion");
    // The frame as wide as the check box beside the options box needs,
    // the buttons right of it.
    const int inner = std::max(250, 90 + showit.CaptionWidth());
    // With a check-box caption 200 wide, inner is max(250, 290) = 290, so the form is 440 wide and
    // the buttons start at x = 328.
    Move(-1, -1, inner + 150, 200);
    Frame1.Move(8, 8, inner + 20, 184);
    Label1.Move(10, 20, 120, 18);
    Label1.Caption("PDF Path:");
    pdfpath.Move(10, 40, inner, 22);
    Label2.Move(10, 68, 120, 18);
    Label2.Caption("Fontsettings:");
    fonts.Move(10, 88, inner, 24);
    Label3.Move(10, 118, 120, 18);
    Label3.Caption("Options:");
    IProp.Move(10, 138, 80, 22);
    showit.Move(100, 138, inner - 90, 22);
    OKButton.Move(inner + 38, 12, 100, 28);
    OKButton.Caption("OK");
    CancelButton.Move(inner + 38, 46, 100, 28);
    CancelButton.Caption("Cancel");
    FixedSize(true);
}

std::string pdfDialog::key() const {
    return "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\" + trimmed(printername) + "\\";
}

void pdfDialog::Form_Load() {
    cancelled = false;
    fonts.Clear();
    for (const char* f : {"UseTrueTypeFonts", "EmbedTrueTypeFonts", "EmbedSymbolTrueTypeFonts", "UseBase14Type1Fonts"})
        fonts.AddItem(f);
    if (trimmed(printername).empty()) return;
    std::string iprop = regi::reg_read(key() + "IProp");
    if (iprop.empty()) iprop = "0";
    IProp.Text(iprop);
    std::string pdffonts = regi::reg_read(key() + "PDFFonts");
    int32_t index = 0;
    // No stored value selects entry 0; text that is not a number, or a number outside 0 to 3 such
    // as 7, leaves the box without a selection, and store then writes no PDFFonts.
    if (!pdffonts.empty() && !parse_number(pdffonts, index)) index = -1;
    if (index >= 0 && index <= 3) fonts.ListIndex(index);
    // Merely opening the dialog writes IProp back to the registry, as "0" when nothing was stored.
    store();
}

void pdfDialog::store() {
    if (trimmed(printername).empty()) return;
    if (fonts.ListIndex() >= 0) regi::reg_write_dword(key() + "PDFFonts", fonts.ListIndex());
    int32_t n = 0;
    // An IProp text that is not a number is not written, so the registry keeps its earlier value.
    if (parse_number(IProp.Text(), n)) regi::reg_write_dword(key() + "IProp", n);
}

void pdfDialog::fonts_Change() { store(); }

void pdfDialog::OKButton_Click() {
    store();
    cancelled = false;
    Hide();
}

void pdfDialog::CancelButton_Click() {
    cancelled = true;
    Hide();
}
