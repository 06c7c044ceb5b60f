// The COM library nuvexa_printer: the class nuvexa_printer.calls.
#include "components/nuvexa_printer/nuvexa_printer.h"

namespace nuvexa_printer {

// Each entry comes from folvane's calls_members factory for this class; the table decides which
// members COM callers can reach.
std::span<const platform::com::Member<calls>> calls::com_members() {
    using m = folvane::calls_members<calls>;
    // Static, so it is built once and the returned span stays valid.
    static const platform::com::Member<calls> table[] = {
        m::delete_printer(),      m::install_printer(),        m::lasterror(),    m::GetPrinterQueue(),
        m::get_spooldir(),        m::set_spooldir(),           m::get_defaultspooldir(),
        m::set_default_settings(), m::restart_service(),       m::testpage(),     m::set_nuvexa_spooldir(),
        m::install_nuvexa_printer(), m::changeit(),            m::useuser(),
    };
    return table;
}

}  // namespace nuvexa_printer

// Registers the class under its ProgID and CLSID; unlike the mailer entry, no interface ID list is
// given.
NUVEXA_COM_LIBRARY(platform::com::class_entry<nuvexa_printer::calls>(nuvexa_printer::kProgId,
                                                                      nuvexa_printer::kClsid))
