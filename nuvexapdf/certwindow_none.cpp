// Without a window layer the certificate window cannot be shown: it counts
// as closed without a choice.
#include "nuvexapdf/byteoperation.h"
#include "shared/common/regi.h"

namespace byteoperation {

void show_certificate_window() { regi::write_log("the certificate window cannot be shown here"); }

}  // namespace byteoperation
