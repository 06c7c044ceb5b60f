// DocuInfo: the document information of one print job. It crosses COM by
// reference as a record of seven fields in this order; as a Variant it is an
// array of seven items: username (text), submitted (date), machinename,
// document, printername, extra1, extra2 (texts). Every caller that hands a
// record to `folvane.mypdf.set_documentinformation` builds it this way.
#pragma once

#include <string>

#include "platform/com/com.h"

namespace folvane {

struct DocuInfo {
    std::string username;     // the job's owner
    double submitted = 0;     // submission time (OLE date, to the second); 0 = none
    std::string machinename;  // the sending computer
    std::string document;     // the document name
    std::string printername;
    std::string extra1;
    std::string extra2;

    bool operator==(const DocuInfo&) const = default;
};

// The record as a Variant (array of seven items in field order).
platform::com::Variant to_variant(const DocuInfo& d);
// Reads a record from a Variant array of seven items; fields that are
// missing or do not convert stay empty (texts "", date 0). False when the
// value is not an array.
bool from_variant(const platform::com::Variant& v, DocuInfo& out);

}  // namespace folvane
