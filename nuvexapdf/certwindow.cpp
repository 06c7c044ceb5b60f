// The certificate window shown modally from the signing routine and from
// `choose_certificate`. Without a display (service mode) the window layer
// returns a modal window at once, as if it had been closed.
#include "nuvexapdf/byteoperation.h"
#include "nuvexapdf/frmPrivKey.h"
#include "shared/common/regi.h"

namespace byteoperation {

void show_certificate_window() {
    auto& window = platform::ui::Form::Default<nuvexapdf::frmPrivKey>();
    if (!window.open_store()) {
        regi::write_log("the certificate window cannot open the personal store");
        return;
    }
    window.Show(platform::ui::vbModal);
}

}  // namespace byteoperation
