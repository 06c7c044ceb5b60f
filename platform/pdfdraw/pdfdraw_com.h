// The COM class of the drawing library, pdfdraw.piPDFDocument: one Document
// behind late-bound members.
//
// Members (any letter case; Booleans are -1/0):
//   FirstSwitch            property  any value resets every setting and text
//   SecondSwitch           property  unit of sizes (1 = points)
//   DocumentDate           property  date of the document (automation date, local time)
//   Author, MachineName, DocumentName, Extra1, PrinterName, Extra2
//                          properties, texts of the document information
//   OutputFile             property  the PDF file to write (Windows path)
//   ShowWhenWritten        property  Boolean
//   FontEmbedding          property  0..3 (see pdfdraw.h for what each does)
//   Compression            property  1 on, 0 off
//   BeginDoc()             method    True when a document was begun
//   PaperSize              property  paper code 0..19 of the current page or template
//   PageWidth, PageHeight  properties, whole points
//   Orientation            property  0 portrait, 1 landscape
//   UsedDCResolution       read-only 72
//   NextTemplateNumber     read-only the number the next template gets
//   TemplateDrawing        property  True: drawing goes into a new template
//   PlayEMFFile(path, x, y, width, height, x scale, y scale)   True when played
//   PlaceTemplate(number)  method    True when placed
//   NewPage()              method    True when a page was begun
//   EndDoc()               method    True when the file was written
//   LastError              read-only why the last failing call failed
//   DamagedPage            read-only after EndDoc: the first page not drawn whole (0: none)
//   PageDamage             read-only after EndDoc: why a page or template was not drawn whole ("": none)
//   Notes                  read-only after EndDoc: what pages left out as malformed, a line each
// A property put that cannot be carried out fails with E_INVALIDARG.
#pragma once

#include <span>

#include "platform/com/com.h"
#include "platform/pdfdraw/pdfdraw.h"

namespace platform::pdfdraw {

inline constexpr const char* kDrawingProgId = "pdfdraw.piPDFDocument";
inline constexpr const char* kDrawingClsid = "{3E9967F7-E870-4913-AF81-33CD28D800F3}";

class DrawingDocument : public platform::com::Dispatch<DrawingDocument> {
public:
    using Args = platform::com::Args;
    using Result = platform::com::Result;

    static std::span<const platform::com::Member<DrawingDocument>> com_members();
    Document& document() { return doc_; }

private:
    Result get_first_switch(Args&) { return first_switch_; }
    Result put_first_switch(Args& a);
    Result get_second_switch(Args&) { return doc_.second_switch(); }
    Result put_second_switch(Args& a);
    Result get_date(Args&);
    Result put_date(Args& a);
    Result get_author(Args&) { return doc_.author(); }
    Result put_author(Args& a);
    Result get_machine(Args&) { return doc_.machine_name(); }
    Result put_machine(Args& a);
    Result get_document(Args&) { return doc_.document_name(); }
    Result put_document(Args& a);
    Result get_extra1(Args&) { return doc_.extra1(); }
    Result put_extra1(Args& a);
    Result get_printer(Args&) { return doc_.printer_name(); }
    Result put_printer(Args& a);
    Result get_extra2(Args&) { return doc_.extra2(); }
    Result put_extra2(Args& a);
    Result get_output(Args&) { return doc_.output_file(); }
    Result put_output(Args& a);
    Result get_show(Args&) { return doc_.show_when_written(); }
    Result put_show(Args& a);
    Result get_fonts(Args&) { return doc_.font_embedding(); }
    Result put_fonts(Args& a);
    Result get_compression(Args&) { return doc_.compression(); }
    Result put_compression(Args& a);
    Result BeginDoc(Args&) { return doc_.begin_document(); }
    Result get_paper(Args&) { return doc_.paper_size(); }
    Result put_paper(Args& a);
    Result get_width(Args&) { return doc_.page_width(); }
    Result put_width(Args& a);
    Result get_height(Args&) { return doc_.page_height(); }
    Result put_height(Args& a);
    Result get_orientation(Args&) { return doc_.orientation(); }
    Result put_orientation(Args& a);
    Result UsedDCResolution(Args&) { return doc_.used_dc_resolution(); }
    Result NextTemplateNumber(Args&) { return doc_.next_template_number(); }
    Result get_template(Args&) { return doc_.template_drawing(); }
    Result put_template(Args& a);
    Result PlayEMFFile(Args& a);
    Result PlaceTemplate(Args& a) { return doc_.place_template(a.int32(0)); }
    Result NewPage(Args&) { return doc_.new_page(); }
    Result EndDoc(Args&) { return doc_.end_document(); }
    Result LastError(Args&) { return doc_.last_error(); }
    Result DamagedPage(Args&) { return doc_.damaged_page(); }
    Result PageDamage(Args&) { return doc_.page_damage(); }
    Result Notes(Args&);

    Result done(bool ok);

    Document doc_;
    int32_t first_switch_ = 0;
    double date_ = 0;
};

platform::com::ClassEntry drawing_class_entry();

}  // namespace platform::pdfdraw
