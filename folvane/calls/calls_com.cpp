/*
 * This builds the member table of folvane.calls in its interface order, once, as a function-local
 * static array, and returns it as a span. calls_class_entry pairs the class with its ProgId and
 * CLSID.
 */
#include "folvane/calls/calls_com.h"

namespace folvane {

std::span<const platform::com::Member<calls>> calls::com_members() {
    using m = calls_members<calls>;
    static const platform::com::Member<calls> table[] = {
        m::lasterror(),       m::useuser(),      m::delete_printer(),      m::install_printer(),
        m::set_default_settings(), m::install_nuvexa_printer(), m::testpage(), m::GetPrinterQueue(),
        m::get_spooldir(),    m::set_spooldir(), m::get_defaultspooldir(), m::restart_service(),
        m::set_nuvexa_spooldir(), m::changeit(),
    };
    return table;
}

platform::com::ClassEntry calls_class_entry() {
    return platform::com::class_entry<calls>(kCallsProgId, kCallsClsid);
}

}  // namespace folvane
