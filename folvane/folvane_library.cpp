// The COM library folvane: the classes it serves, the engine folvane.mypdf
// and the printer installation class folvane.calls.
#include "folvane/calls/calls_com.h"
#include "folvane/mypdf.h"
#include "platform/com/com.h"

namespace folvane {
// The class identifier of folvane.mypdf.
inline constexpr const char* kMypdfClsid = "{8D74F6E9-C37F-4F16-B290-2D4ECFF604CD}";
}  // namespace folvane

NUVEXA_COM_LIBRARY(platform::com::class_entry<folvane::mypdf>("folvane.mypdf", folvane::kMypdfClsid),
                   folvane::calls_class_entry())
