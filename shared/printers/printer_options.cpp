/*
 * Applies the per-printer option rules to a window through OptionsWindow. load fills the boxes
 * from stored values, box_click applies the permission and hard-copy rules and stores the clicked
 * box, and the hard-copy handlers enable the hard-copy boxes. Every read and write goes through
 * printer_key, so a blank printer box reads "" and writes nothing. Setting a box's value runs its
 * Click handler, so a forced change re-enters box_click for the changed box.
 */
#include "shared/printers/printer_options.h"

#include <initializer_list>

#include "shared/common/regi.h"
#include "shared/common/text.h"
#include "shared/printers/CPrinterInfo.h"

namespace printer_options {

namespace {

namespace text = common_text;

// Only the value 1 counts as ticked; any other value counts as unticked.
bool ticked(OptionsWindow& w, Box b) { return w.value(b) == 1; }

// The boxes that act only while a hard-copy printer is named, in the order
// they are enabled and disabled.
void enable_hardcopy_boxes(OptionsWindow& w, bool e) {
    for (Box b : {Box::hardcopyenabled, Box::AutoRotateCenter, Box::sl, Box::fp, Box::ps})
        if (w.has(b)) w.enabled(b, e);
}

// A stored 0/1 value shown in a box: empty counts as 0; a text that is not
// a number leaves the box as it is.
void show_stored(OptionsWindow& w, Box b, std::string_view name) {
    std::string v = read(w, name);
    if (v.empty()) v = "0";
    // For example, "5" ticks the box and "0" unticks it.
    if (auto n = text::to_number(v)) w.value(b, *n != 0 ? 1 : 0);
}

// When the clicked box is ticked, it unticks the other two and stores its PageScaling number. When
// the click leaves none ticked, fp and sl tick ps back and store 0.
void scaling_click(OptionsWindow& w, Box b) {
    auto store_scaling = [&w](int32_t v) { store_dword(w, "PageScaling", v); };
    auto none_ticked = [&w] { return !ticked(w, Box::ps) && !ticked(w, Box::sl) && !ticked(w, Box::fp); };
    switch (b) {
        case Box::fp:
            if (ticked(w, Box::fp)) {
                w.value(Box::ps, 0);
                w.value(Box::sl, 0);
                store_scaling(1);
            }
            // Unticking fp leaves none ticked, so ps is ticked; its own click stores 0, and 0 is
            // then stored again here.
            if (none_ticked()) {
                w.value(Box::ps, 1);
                store_scaling(0);
            }
            break;
        case Box::sl:
            if (ticked(w, Box::sl)) {
                w.value(Box::fp, 0);
                w.value(Box::ps, 0);
                store_scaling(2);
            }
            if (none_ticked()) {
                w.value(Box::ps, 1);
                store_scaling(0);
            }
            break;
        default:  // ps
            if (ticked(w, Box::ps)) {
                w.value(Box::fp, 0);
                w.value(Box::sl, 0);
                store_scaling(0);
            }
            // Unticking ps stores 0, but no box is ticked back.
            if (none_ticked()) store_scaling(0);
            break;
    }
}

}  // namespace

std::string_view value_name(Box b) {
    switch (b) {
        case Box::CanPrint: return "CanPrint";
        case Box::CanCopy: return "CanCopy";
        case Box::CanChange: return "CanChange";
        case Box::CanAddNotes: return "CanAddNotes";
        case Box::CanFillFields: return "CanFillFields";
        case Box::CanCopyAccess: return "CanCopyAccess";
        case Box::CanAssemble: return "CanAssemble";
        case Box::CanPrintFull: return "CanPrintFull";
        case Box::pdfversion: return "pdfversion";
        case Box::hardcopyenabled: return "hardcopyenabled";
        case Box::AutoRotateCenter: return "AutoRotateCenter";
        case Box::ps:
        case Box::fp:
        case Box::sl: return "PageScaling";
    }
    return "";
}

std::string printer_key(std::string_view printer_text) {
    const std::string name = text::trim(printer_text);
    if (name.empty()) return "";
    // For example, "  Office  " gives the settings root followed by "printer\Office\".
    return std::string(regi::kSettingsRoot) + "printer\\" + name + "\\";
}

std::string read(OptionsWindow& w, std::string_view name) {
    const std::string key = printer_key(w.printer_text());
    if (key.empty()) return "";
    return regi::reg_read(key + std::string(name));
}

void store_dword(OptionsWindow& w, std::string_view name, int32_t value) {
    const std::string key = printer_key(w.printer_text());
    if (key.empty()) return;
    regi::reg_write_dword(key + std::string(name), value);
}

bool is_pdf_printer(const CPrinterInfo& p) {
    // Case is ignored by lower-casing both texts; a printer that is not local never qualifies.
    return text::contains(text::lower(p.datatype()), "emf") && text::contains(text::lower(p.PrintProcessor()), "winprint") &&
           p.IsLocal();
}

void box_click(OptionsWindow& w, Box b) {
    switch (b) {
        case Box::pdfversion:
            // The forced values never re-tick pdfversion, because the three boxes become unticked
            // and CanPrintFull becomes ticked.
            if (!ticked(w, Box::pdfversion)) {
                w.value(Box::CanPrintFull, 1);
                w.value(Box::CanFillFields, 0);
                w.value(Box::CanCopyAccess, 0);
                w.value(Box::CanAssemble, 0);
            }
            break;
        case Box::CanFillFields:
        case Box::CanCopyAccess:
        case Box::CanAssemble:
            if (ticked(w, b)) w.value(Box::pdfversion, 1);
            break;
        case Box::CanPrintFull:
            if (!ticked(w, b)) w.value(Box::pdfversion, 1);
            break;
        case Box::hardcopyenabled:
        case Box::AutoRotateCenter:
        case Box::ps:
        case Box::fp:
        case Box::sl:
            // With no hard-copy printer named, these clicks store nothing and the scaling boxes
            // stay uncoupled.
            if (text::trim(w.hardcopy_text()).empty()) return;
            if (b == Box::ps || b == Box::fp || b == Box::sl) {
                scaling_click(w, b);
                return;
            }
            break;
        default: break;
    }
    store_dword(w, value_name(b), ticked(w, b) ? 1 : 0);
}

void hardcopy_change(OptionsWindow& w) { enable_hardcopy_boxes(w, true); }

void hardcopy_click(OptionsWindow& w) {
    // The emptiness test is made on the untrimmed text, so an entry of only spaces stores an empty
    // hardcopy.
    const std::string chosen = w.hardcopy_text();
    if (!chosen.empty()) {
        const std::string key = printer_key(w.printer_text());
        if (!key.empty()) regi::reg_write_string(key + "hardcopy", text::trim(chosen));
    }
    enable_hardcopy_boxes(w, true);
}

void load(OptionsWindow& w) {
    for (Box b : {Box::CanPrint, Box::CanCopy, Box::CanChange, Box::CanAddNotes, Box::CanFillFields,
                  Box::CanCopyAccess, Box::CanAssemble, Box::CanPrintFull, Box::pdfversion})
        show_stored(w, b, value_name(b));
    // A changed text runs hardcopy_change, which enables the hard-copy boxes before the check
    // below may disable them.
    w.hardcopy_text(read(w, "hardcopy"));
    if (text::trim(w.hardcopy_text()).empty()) {
        enable_hardcopy_boxes(w, false);
        return;
    }
    enable_hardcopy_boxes(w, true);
    if (w.has(Box::hardcopyenabled)) show_stored(w, Box::hardcopyenabled, "hardcopyenabled");
    show_stored(w, Box::AutoRotateCenter, "AutoRotateCenter");
    std::string scaling = read(w, "PageScaling");
    if (scaling.empty()) scaling = "0";
    // 0 no scaling, 1 fit to paper, 2 shrink large pages; another number
    // changes no box.
    const auto n = text::to_number(scaling);
    // For a stored "2", sl is ticked first, and its handler unticks fp and ps and stores 2. fp and
    // ps are then set to the 0 they already hold, which runs no handler.
    if (!n || *n < 0 || *n > 2) return;
    w.value(Box::sl, *n == 2 ? 1 : 0);
    w.value(Box::fp, *n == 1 ? 1 : 0);
    w.value(Box::ps, *n == 0 ? 1 : 0);
}

}  // namespace printer_options
