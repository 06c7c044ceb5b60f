/*
 * Lays out the one-row save-as dialog and sets its caption to English when asked. Browse opens a
 * save dialog filtered to PDF files, starting from the current path text. OK only hides the form,
 * so the chosen path stays in `pdfpath` for the caller to read.
 */
#include "creator/preview/pathDialog.h"

#include "creator/common/button_pictures.h"
#include "creator/preview/preview.h"
#include "shared/common/regi.h"

namespace ui = platform::ui;

pathDialog::pathDialog() : Form("pathDialog") {
    browse.on_click = [this] { browse_Click(); };
    OKButton.on_click = [this] { OKButton_Click(); };
}

void pathDialog::design() {
    Caption("Speicher als");
    Move(300, 300, 520, 44);
    FixedSize(true);
    pdfpath.Move(8, 10, 372, 24);
    browse.Move(386, 10, 28, 24);
    browse.Caption("...");
    OKButton.Move(420, 9, 92, 26);
    OKButton.Default(true);
    // Tab order starts at OK, which is also the default button, so Enter accepts the prefilled
    // path at once.
    OKButton.TabIndex(0);
    pdfpath.TabIndex(1);
    browse.TabIndex(2);
}

void pathDialog::Form_Load() {
    if (useuser) regi::switch_to_per_user_mode();
    if (regi::get_language() == 1) Caption("Save as");
    button_pictures::set_picture(OKButton, button_pictures::Icon::Tick, "OK", 90, 24);
}

void pathDialog::browse_Click() {
    ui::FileDialog d;
    d.filter = "Portable Document Format (*.pdf)|*.pdf|";
    d.initial_dir = pdfpath.Text();
    // The dialog follows the same language rule as the caption: 1 means English, any other value
    // German.
    d.language = regi::get_language() == 1 ? ui::Language::English : ui::Language::German;
    const std::string file = ui::ShowSave(d);
    // Only a place on the machine's drives is taken and remembered.
    if (file.empty() || !preview::is_drive_path(file)) return;
    pdfpath.Text(file);
    // Only the folder part is stored, under "lastpdfpath". `save_dialog_path` reads that key first
    // when it builds the next default path.
    regi::reg_write_string("HKLM\\SOFTWARE\\Nuvexa\\pdf\\lastpdfpath", preview::folder_of(file));
}

void pathDialog::OKButton_Click() { Hide(); }
