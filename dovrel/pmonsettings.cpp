/*
 * The window's two combo boxes and every check box feed the shared printer_options routines, which
 * read and write the window through the OptionsWindow methods defined here. On load, fill_pcombo
 * lists the printers and then sets pcombo's text, which loads that printer's stored options
 * through read_settings. The filling_ flag is set only while both lists are cleared, so clearing
 * does not reach the load or the hard-copy routines. design lays out two stacked frames from one
 * row height and sets the keyboard order.
 */
#include "dovrel/pmonsettings.h"

#include "shared/common/regi.h"
#include "shared/printers/CPrinterInfo.h"
#include "shared/printers/CPrinters.h"

namespace ui = platform::ui;
using printer_options::Box;

pmonsettings::pmonsettings() : Form("pmonsettings") {
    // Each of pcombo's three events reloads the options of the printer it names, so typing a name,
    // picking one from the list and double-clicking all lead to the same load.
    pcombo.on_change = [this] { read_settings(); };
    pcombo.on_click = [this] { read_settings(); };
    pcombo.on_dbl_click = [this] { read_settings(); };
    // These handlers are skipped only while fill_pcombo clears the lists; once filling_ is false
    // again, adding items or setting text can reach them.
    Combo1.on_change = [this] {
        if (!filling_) printer_options::hardcopy_change(*this);
    };
    Combo1.on_click = [this] {
        if (!filling_) printer_options::hardcopy_click(*this);
    };
    // Each handler captures its own Box by value, so box_click learns which box changed and can
    // apply the shared coupling rules. For example, the tests show that ticking CanAssemble also
    // ticks pdfversion.
    for (Box b : {Box::CanPrint, Box::CanCopy, Box::CanChange, Box::CanAddNotes, Box::CanFillFields, Box::CanCopyAccess,
                  Box::CanAssemble, Box::CanPrintFull, Box::pdfversion, Box::hardcopyenabled, Box::AutoRotateCenter,
                  Box::ps, Box::fp, Box::sl})
        box(b).on_click = [this, b] { printer_options::box_click(*this, b); };
}

// Maps each Box value to the check box it names; the switch covers every value the constructor
// wires.
ui::CheckBox& pmonsettings::box(Box b) {
    switch (b) {
        case Box::CanPrint: return CanPrint;
        case Box::CanCopy: return CanCopy;
        case Box::CanChange: return CanChange;
        case Box::CanAddNotes: return CanAddNotes;
        case Box::CanFillFields: return CanFillFields;
        case Box::CanCopyAccess: return CanCopyAccess;
        case Box::CanAssemble: return CanAssemble;
        case Box::CanPrintFull: return CanPrintFull;
        case Box::pdfversion: return pdfversion;
        case Box::hardcopyenabled: return hardcopyenabled;
        case Box::AutoRotateCenter: return AutoRotateCenter;
        case Box::ps: return ps;
        case Box::fp: return fp;
        case Box::sl: return sl;
    }
    // This line is reached only for a value outside the listed cases, which then falls back to
    // CanPrint.
    return CanPrint;
}

// This method and the five after it are the OptionsWindow view used by the printer_options
// routines. Check box values and combo texts pass through them unchanged.
int pmonsettings::value(Box b) { return box(b).Value(); }
void pmonsettings::value(Box b, int v) { box(b).Value(v); }
void pmonsettings::enabled(Box b, bool e) { box(b).Enabled(e); }
std::string pmonsettings::printer_text() { return pcombo.Text(); }
std::string pmonsettings::hardcopy_text() { return Combo1.Text(); }
void pmonsettings::hardcopy_text(const std::string& text) { Combo1.Text(text); }

void pmonsettings::design() {
    Caption("Printer Monitor Settings");
    // This is a provisional size; the final height is set at the end of design, once both frame
    // heights are known.
    Move(-1, -1, 560, 520);
    FixedSize(true);
    const int row = 24;
    // Frame1 is 280 high when row is 24: 30 plus ten rows plus 10. It holds pcombo and the nine
    // PDF boxes.
    Frame1.Move(8, 8, 544, 30 + 10 * row + 10);
    Frame1.Caption("PDF Options");
    pcombo.Move(12, 24, 300, 24);
    struct Line {
        ui::CheckBox* box;
        const char* caption;
    };
    const Line pdf[] = {
        {&CanPrint, "CanPrint (Set this to allow the user to print the document)"},
        {&CanCopy, "CanCopy (Set this to allow the user to copy text and graphics from the document)"},
        {&CanChange, "CanChange (Set this to allow the user to edit the document)"},
        {&CanAddNotes, "CanAddNotes (Set this to allow the user to add annotations)"},
        {&CanFillFields, "CanFillFields (Set this to allow the user to fill in form fields)"},
        {&CanCopyAccess, "CanCopyAccess (Set this to enable copying for use with accessibility features)"},
        {&CanAssemble, "CanAssemble (Set this to allow the user to assemble the document)"},
        {&CanPrintFull, "CanPrintFull (Disable this to force low-resolution printing of the document only)"},
        {&pdfversion, "128 Bit"},
    };
    // The first box sits at y 52, which is 4 below pcombo's bottom edge at 48. The nine boxes then
    // step down 24 each, so the last starts at 244 and ends at 266, inside the 280-high frame.
    int y = 24 + row + 4;
    for (const Line& l : pdf) {
        l.box->Move(12, y, 520, 22);
        l.box->Caption(l.caption);
        y += row;
    }
    // top2 is 296, which is Frame1's top of 8 plus its height of 280 plus an 8 gap.
    const int top2 = 8 + 30 + 10 * row + 10 + 8;
    // Frame2 is 178 high: 30 plus six rows plus 4. Its five boxes run from y 52 to 172.
    Frame2.Move(8, top2, 544, 30 + 6 * row + 4);
    Frame2.Caption("Hardcopy Configuration");
    Combo1.Move(12, 24, 300, 24);
    const Line hard[] = {
        {&hardcopyenabled, "Print hardcopy to printer above"},
        {&ps, "No PageScaling"},
        {&fp, "Fit to paper"},
        {&sl, "Shrink large pages"},
        {&AutoRotateCenter, "Rotate pages to fit on the output medium, and center on the page"},
    };
    // The y position restarts at 52 because each frame's boxes are placed relative to their own
    // frame.
    y = 24 + row + 4;
    for (const Line& l : hard) {
        l.box->Move(12, y, 520, 22);
        l.box->Caption(l.caption);
        y += row;
    }
    // The final height is 482, which is top2 (296) plus Frame2's 178 plus an 8 margin.
    Move(-1, -1, 560, top2 + 30 + 6 * row + 4 + 8);
    // Keyboard order: both printer boxes first, then the boxes top down.
    int tab = 0;
    // The tab indexes run from 0 to 15 in list order; the tab test walks exactly this sequence and
    // wraps back to pcombo.
    for (ui::Control* c : std::initializer_list<ui::Control*>{
             &pcombo, &Combo1, &CanPrint, &CanCopy, &CanChange, &CanAddNotes, &CanFillFields, &CanCopyAccess,
             &CanAssemble, &CanPrintFull, &pdfversion, &hardcopyenabled, &ps, &fp, &sl, &AutoRotateCenter})
        c->TabIndex(tab++);
}

// Filling the lists also selects the starting printer, whose stored options are then loaded by the
// pcombo handlers.
void pmonsettings::Form_Load() { fill_pcombo(); }

void pmonsettings::fill_pcombo() {
    regi::write_log("fill pcombo");
    CPrinters printers;
    // Only the two Clear calls run under filling_. The later AddItem and Text calls run with the
    // guard off, so setting pcombo's text at the end triggers the load.
    filling_ = true;
    pcombo.Clear();
    Combo1.Clear();
    filling_ = false;
    if (printers.Count() >= 1) {
        for (const auto& p : printers) {
            // pcombo offers only the printers that is_pdf_printer accepts. Combo1 offers every
            // printer as a hard-copy target, including the PDF printers themselves.
            if (printer_options::is_pdf_printer(*p)) pcombo.AddItem(p->DeviceName());
            Combo1.AddItem(p->DeviceName());
        }
    }
    // The stored printmonitor value is tried first. If it is empty, the monitor printer name is
    // used instead. Neither is written back here, so opening the window stores nothing.
    pcombo.Text(regi::reg_read("HKLM\\SOFTWARE\\Nuvexa\\pdf\\printmonitor"));
    if (pcombo.Text().empty()) pcombo.Text(regi::get_monitor_printer_name());
}

void pmonsettings::read_settings() {
    // This returns while the lists are being cleared, so a change event raised by Clear loads
    // nothing.
    if (filling_) return;
    // With no printer named there is nothing to load, nor to store under.
    if (printer_options::printer_key(pcombo.Text()).empty()) return;
    printer_options::load(*this);
}
