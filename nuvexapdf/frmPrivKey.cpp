/*
 * Builds and runs the certificate window. design lays out a list and ten read-only boxes.
 * Form_Load opens the store once through open_store and fills the list from certchoice::read_rows.
 * A click shows the clicked row's key properties from certchoice::key_fields. The store, the
 * clicked certificate and the rows are held until release, which runs on "Choose", on "Disable"
 * and on unload, and the list's selected item counts from one against rows_.
 */
#include "nuvexapdf/frmPrivKey.h"

#include "nuvexapdf/byteoperation.h"
#include "shared/common/regi.h"

namespace nuvexapdf {

namespace ui = platform::ui;

// Each control's event is routed to its member here, so the handlers work as soon as the window
// exists.
frmPrivKey::frmPrivKey() : Form("frmPrivKey") {
    ListView1.on_item_click = [this](int) { ListView1_Click(); };
    ListView1.on_dbl_click = [this] { ListView1_DblClick(); };
    cmdExit.on_click = [this] { cmdExit_Click(); };
    Command1.on_click = [this] { Command1_Click(); };
}

void frmPrivKey::design() {
    Caption("Private Key Info");
    Move(160, 120, 640, 428);
    FixedSize(true);
    Label1.Caption("Choose Certificate from Personal Store:");
    Label1.Move(12, 10, 400, 18);
    ListView1.Move(12, 32, 616, 170);
    ListView1.FullRowSelect(true);
    Frame1.Move(12, 210, 616, 168);
    // Ten boxes in two columns of five.
    struct Box {
        ui::Label* label;
        ui::TextBox* box;
        const char* caption;
    } boxes[] = {
        {&lblContainerName, &txtContainerName, "Container:"},
        {&lblUniqueContainer, &txtUniqueContainer, "Unique Container:"},
        {&lblProviderName, &txtProviderName, "Provider Name:"},
        {&lblProviderType, &txtProviderType, "Provider Type:"},
        {&lblIsAccessible, &txtIsAccessible, "Accessible:"},
        {&lblIsExportable, &txtIsExportable, "Exportable:"},
        {&lblIsHW, &txtIsHW, "H/W Device:"},
        {&lblIsMachineKeySet, &txtIsMachineKeySet, "Machine Key Set:"},
        {&lblIsProtected, &txtIsProtected, "Protected:"},
        {&lblIsRemovable, &txtIsRemovable, "Removable:"},
    };
    // The first four boxes take a row each at the left; the rest pair up: i = 5 gives column 1
    // (left 314), row 4 (top 98), and i = 9 gives column 1, row 6 (top 142).
    for (int i = 0; i < 10; ++i) {
        const bool wide = i < 4;  // the names take the full width
        const int col = wide ? 0 : (i - 4) % 2;
        const int row = wide ? i : 4 + (i - 4) / 2;
        const int left = 10 + col * 304;
        const int top = 10 + row * 22;
        boxes[i].label->Caption(boxes[i].caption);
        boxes[i].label->Move(left, top + 3, 120, 18);
        boxes[i].box->Move(left + 124, top, wide ? 470 : 170, 20);
        boxes[i].box->Locked(true);
    }
    cmdExit.Caption("Choose");
    cmdExit.Move(420, 390, 100, 28);
    cmdExit.Default(true);
    Command1.Caption("Disable");
    Command1.Move(528, 390, 100, 28);
}

bool frmPrivKey::open_store() {
    // The store is opened at most once; release resets store_ so that a later call opens it anew.
    if (!store_) store_ = certchoice::open_store();
    return static_cast<bool>(store_);
}

void frmPrivKey::Form_Load() {
    if (!open_store()) return;
    // Four equal columns; a list 616 wide gives each column 153.
    const int quarter = (ListView1.Width() - 4) / 4;
    ListView1.ColumnHeadersClear();
    for (const char* title : {"Issuer", "Subject", "Valid From", "Valid To"})
        ListView1.ColumnHeadersAdd(title, quarter);
    ListView1.ListItemsClear();
    // rows_ keeps the list's order, so list item k (counted from one) is rows_[k - 1].
    rows_ = certchoice::read_rows(store_);
    for (const auto& r : rows_) {
        const int i = ListView1.ListItemsAdd("", r.issuer);
        ListView1.SubItem(i, 1, r.subject);
        ListView1.SubItem(i, 2, r.valid_from);
        ListView1.SubItem(i, 3, r.valid_to);
    }
}

void frmPrivKey::clear_key_fields() {
    for (ui::TextBox* b : {&txtContainerName, &txtUniqueContainer, &txtIsAccessible, &txtIsExportable, &txtIsHW,
                           &txtIsMachineKeySet, &txtIsProtected, &txtIsRemovable, &txtProviderName, &txtProviderType})
        b->Text("");
}

void frmPrivKey::ListView1_Click() {
    // The boxes are emptied first, so a row without a private key or an unusable selection never
    // shows the last certificate's values.
    clear_key_fields();
    const int row = ListView1.SelectedItem();
    // Zero or less, or past the end of rows_, means no row to read.
    if (row < 1 || static_cast<size_t>(row) > rows_.size()) return;
    current_ = rows_[static_cast<size_t>(row) - 1].certificate;
    const auto fields = certchoice::key_fields(current_);
    if (!fields) {
        ui::MsgBox("This certificate has no private key!", ui::vbCritical | ui::vbOKOnly, "No Private Key!");
        return;
    }
    txtContainerName.Text(fields->container);
    txtUniqueContainer.Text(fields->unique_container);
    txtIsAccessible.Text(fields->accessible);
    txtIsExportable.Text(fields->exportable);
    txtIsHW.Text(fields->hardware_device);
    txtIsMachineKeySet.Text(fields->machine_keyset);
    txtIsProtected.Text(fields->is_protected);
    txtIsRemovable.Text(fields->removable);
    txtProviderName.Text(fields->provider_name);
    txtProviderType.Text(fields->provider_type);
}

void frmPrivKey::ListView1_DblClick() {
    const int row = ListView1.SelectedItem();
    if (row < 1 || static_cast<size_t>(row) > rows_.size()) return;
    // Shows the certificate's own window through its "Display" member.
    rows_[static_cast<size_t>(row) - 1].certificate.call("Display");
}

void frmPrivKey::cmdExit_Click() {
    // The choice is the unique container box as it stands, which is empty when no row was clicked
    // or the clicked certificate had no private key.
    certchoice::choose(txtUniqueContainer.Text());
    release();
    Unload();
}

void frmPrivKey::Command1_Click() {
    // The box is emptied before disable, so the choose path that follows passes empty text.
    txtUniqueContainer.Text("");
    certchoice::disable();
    cmdExit_Click();
}

void frmPrivKey::release() {
    // Close is called only on a store that was opened; the references and rows are dropped in any
    // case.
    if (store_) store_.call("Close");
    store_.reset();
    current_.reset();
    rows_.clear();
}

// Closing the window in any way also releases the store and the rows.
void frmPrivKey::Form_Unload(int&) { release(); }

}  // namespace nuvexapdf
