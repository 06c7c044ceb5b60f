/*
 * Converts a DocuInfo record to and from a seven-item Variant array in field order, with submitted
 * carried as a date item and the other six fields as texts.
 */
#include "folvane/docuinfo.h"

namespace folvane {

namespace com = platform::com;

com::Variant to_variant(const DocuInfo& d) {
    return com::Variant::array({com::Variant(d.username), com::Variant::date(d.submitted),
                                com::Variant(d.machinename), com::Variant(d.document),
                                com::Variant(d.printername), com::Variant(d.extra1), com::Variant(d.extra2)});
}

bool from_variant(const com::Variant& v, DocuInfo& out) {
    const auto* items = v.deref().items();
    if (!items) return false;
    // An index past the end of a shorter array gives "", so a three-item array leaves document,
    // printername and both extras empty.
    auto text = [&](size_t i) { return i < items->size() ? (*items)[i].str() : std::string(); };
    DocuInfo d;
    d.username = text(0);
    if (items->size() > 1) d.submitted = (*items)[1].to_date().value_or(0);
    d.machinename = text(2);
    d.document = text(3);
    d.printername = text(4);
    d.extra1 = text(5);
    d.extra2 = text(6);
    // out is assigned only here, so it stays unchanged when the value is not an array.
    out = std::move(d);
    return true;
}

}  // namespace folvane
