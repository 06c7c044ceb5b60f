// The printers that the user's Windows profile lists, one CPrinterInfo each,
// in the profile's order, keyed by printer name (compared without regard to
// case).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shared/printers/CPrinterInfo.h"

class CPrinters {
public:
    using PrinterList = std::vector<std::shared_ptr<CPrinterInfo>>;
    // The PrinterAdded event: raised once for each printer a listing adds.
    using PrinterAddedHandler = std::function<void(const std::string& name)>;

    // Lists the printers at once; `on_added` sees the printers of that
    // first listing too.
    explicit CPrinters(PrinterAddedHandler on_added = {});

    uint32_t Count() const { return static_cast<uint32_t>(printers_.size()); }
    // The printer listed under `name`; nullptr when none is.
    std::shared_ptr<CPrinterInfo> Item(std::string_view name) const;
    // True when the profile's printer list of the last listing was longer
    // than 1022 characters.
    bool PrintersCollectionBad() const { return PrintersCollectionBad_; }
    PrinterList NewEnum() const { return printers_; }
    PrinterList::const_iterator begin() const { return printers_.begin(); }
    PrinterList::const_iterator end() const { return printers_.end(); }

    // Lists the printers again (new CPrinterInfo objects).
    void Refresh();

    void on_PrinterAdded(PrinterAddedHandler handler) { PrinterAdded_ = std::move(handler); }

    // The names of a list of zero-terminated names; the list ends at the
    // first empty name or at the end of the text.
    static std::vector<std::string> SplitNullList(std::string_view text);

private:

    PrinterList printers_;
    std::vector<std::string> keys_;  // upper-cased, parallel to printers_
    bool PrintersCollectionBad_ = false;
    PrinterAddedHandler PrinterAdded_;
};
