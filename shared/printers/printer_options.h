// The per-printer PDF options that two windows edit under one set of rules:
// creator's settings dialog and the printer settings program. Each window
// has check boxes of the same names, a printer box naming the printer whose
// key `HKLM\SOFTWARE\Nuvexa\pdf\printer\<name>\` they are stored under, and
// a hard-copy printer box. The rules here act on the window through
// `OptionsWindow`; the window calls them from its handlers.
//
// Rules:
// - Encryption and permissions: unticking `pdfversion` ticks `CanPrintFull`
//   and unticks `CanFillFields`, `CanCopyAccess`, `CanAssemble`; ticking one
//   of those three, or unticking `CanPrintFull`, ticks `pdfversion`. Forced
//   changes run the changed box's own handler, so each is stored before the
//   box that forced it.
// - Hard copy: the scaling and rotation boxes (and `hardcopyenabled`) act
//   only while the hard-copy box names a printer; `ps`, `fp`, `sl` behave
//   like option buttons for `PageScaling` 0, 1, 2.
// - With the printer box blank nothing is stored (there is no key), but the
//   boxes still change and the rules still act.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class CPrinterInfo;

namespace printer_options {

enum class Box {
    CanPrint,
    CanCopy,
    CanChange,
    CanAddNotes,
    CanFillFields,
    CanCopyAccess,
    CanAssemble,
    CanPrintFull,
    pdfversion,
    hardcopyenabled,
    AutoRotateCenter,
    ps,
    fp,
    sl,
};

// The value name of a box ("CanPrint", ..., "AutoRotateCenter"); the three
// scaling boxes share "PageScaling".
std::string_view value_name(Box b);

// The window side: its boxes and its two printer boxes.
class OptionsWindow {
public:
    virtual ~OptionsWindow() = default;
    // False for a box the window lacks (the settings dialog has no
    // `hardcopyenabled`).
    virtual bool has(Box b) { return true; }
    virtual int value(Box b) = 0;
    // Setting another state runs the box's Click handler at once.
    virtual void value(Box b, int v) = 0;
    virtual void enabled(Box b, bool e) = 0;
    // The printer box's text, as shown.
    virtual std::string printer_text() = 0;
    // The hard-copy box's text; setting another text runs its Change handler.
    virtual std::string hardcopy_text() = 0;
    virtual void hardcopy_text(const std::string& text) = 0;
};

// The per-printer key of a printer box text: the settings root's
// "printer\<trimmed name>\"; "" when the trimmed name is empty.
std::string printer_key(std::string_view printer_text);
// Reads / writes a per-printer value of the printer in the window's printer
// box ("" and nothing written when the box is blank).
std::string read(OptionsWindow& w, std::string_view name);
void store_dword(OptionsWindow& w, std::string_view name, int32_t value);

// A printer the suite can watch: local, its data type holding "emf" and its
// print processor holding "winprint" (any case).
bool is_pdf_printer(const CPrinterInfo& p);

// Click of a box (after the box changed): applies the rules and stores.
void box_click(OptionsWindow& w, Box b);
// Change of the hard-copy box's text: enables the hard-copy boxes; stores
// nothing, so a typed name never becomes `hardcopy`.
void hardcopy_change(OptionsWindow& w);
// An entry chosen in the hard-copy box: stores it trimmed as `hardcopy`
// (when not empty), then enables the hard-copy boxes.
void hardcopy_click(OptionsWindow& w);
// Loads the values of the printer in the printer box into the boxes; each
// box that changes stores its value back through its handler.
void load(OptionsWindow& w);

}  // namespace printer_options
