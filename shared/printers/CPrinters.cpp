/*
 * Lists the printers named by the keys of the profile's "PrinterPorts" section. Refresh reads the
 * zero-separated name list, splits it with SplitNullList and builds one CPrinterInfo for each
 * distinct name. The name's ASCII-upper-cased form goes into keys_ at the same index as the
 * printer in printers_. Item finds printers through those keys, and the constructor's Refresh
 * raises PrinterAdded for the first listing.
 */
#include "shared/printers/CPrinters.h"

#include <utility>

#include "platform/files/files.h"
#include "shared/printers/spooler_calls.h"

using printers_detail::ascii_upper;

CPrinters::CPrinters(PrinterAddedHandler on_added) : PrinterAdded_(std::move(on_added)) { Refresh(); }

std::shared_ptr<CPrinterInfo> CPrinters::Item(std::string_view name) const {
    const std::string key = ascii_upper(name);
    for (size_t i = 0; i < keys_.size(); ++i)
        if (keys_[i] == key) return printers_[i];
    return nullptr;
}

std::vector<std::string> CPrinters::SplitNullList(std::string_view text) {
    std::vector<std::string> names;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\0', start);
        if (end == std::string_view::npos) end = text.size();
        // For "A\0B\0\0", "A" and "B" are taken; at start 4 the end is also 4, so the scan stops.
        if (end == start) break;  // two zero characters in a row
        names.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

void CPrinters::Refresh() {
    // The key names of the profile's "PrinterPorts" section; a cut list
    // (length = buffer size - 2) is asked for again with twice the buffer.
    uint32_t size = 512;
    std::string list;
    uint32_t length = platform::files::GetProfileString("PrinterPorts", std::nullopt, "", list, size);
    while (length == size - 2) {
        size *= 2;
        length = platform::files::GetProfileString("PrinterPorts", std::nullopt, "", list, size);
    }

    // Each listing rebuilds both lists, so every name raises PrinterAdded again on every Refresh.
    printers_.clear();
    keys_.clear();
    for (const std::string& name : SplitNullList(std::string_view(list).substr(0, length))) {
        std::string key = ascii_upper(name);
        bool listed = false;
        // Keys are compared upper-cased, so a name differing only in case from an earlier one is
        // skipped and raises no event.
        for (const std::string& k : keys_) listed = listed || k == key;
        if (listed) continue;  // a name the collection holds already
        auto printer = std::make_shared<CPrinterInfo>();
        printer->DeviceName(name);
        printers_.push_back(std::move(printer));
        keys_.push_back(std::move(key));
        // Raised after both lists hold the printer, so the handler's Item(name) finds it.
        if (PrinterAdded_) PrinterAdded_(name);
    }
    PrintersCollectionBad_ = length > 1022;
}
