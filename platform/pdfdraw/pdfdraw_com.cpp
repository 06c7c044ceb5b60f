/*
 * Lays the late-bound members of the drawing class over one Document. A static table pairs each
 * member name with a getter, a setter or a method. Each put reads its value from its last
 * argument, passes it to the Document and turns the outcome into a COM result. Puts of page and
 * template settings go through done, so a refused value fails the call with the Document's own
 * reason; the other puts return success whatever the Document does with the value. The first
 * switch and the automation date are held here as given, since Document gives neither back in that
 * form.
 */
#include "platform/pdfdraw/pdfdraw_com.h"

namespace platform::pdfdraw {

namespace com = platform::com;

// The table is a function-local static, built on the first call and alive for the whole process,
// so the returned span never dangles. PlayEMFFile is listed with 7 and PlaceTemplate with 1,
// matching the arguments each reads: a text at 0 and reals at 1 to 6, and one number.
std::span<const com::Member<DrawingDocument>> DrawingDocument::com_members() {
    using D = DrawingDocument;
    static const com::Member<D> m[] = {
        com::property<D>("FirstSwitch", &D::get_first_switch, &D::put_first_switch),
        com::property<D>("SecondSwitch", &D::get_second_switch, &D::put_second_switch),
        com::property<D>("DocumentDate", &D::get_date, &D::put_date),
        com::property<D>("Author", &D::get_author, &D::put_author),
        com::property<D>("MachineName", &D::get_machine, &D::put_machine),
        com::property<D>("DocumentName", &D::get_document, &D::put_document),
        com::property<D>("Extra1", &D::get_extra1, &D::put_extra1),
        com::property<D>("PrinterName", &D::get_printer, &D::put_printer),
        com::property<D>("Extra2", &D::get_extra2, &D::put_extra2),
        com::property<D>("OutputFile", &D::get_output, &D::put_output),
        com::property<D>("ShowWhenWritten", &D::get_show, &D::put_show),
        com::property<D>("FontEmbedding", &D::get_fonts, &D::put_fonts),
        com::property<D>("Compression", &D::get_compression, &D::put_compression),
        com::method<D>("BeginDoc", &D::BeginDoc),
        com::property<D>("PaperSize", &D::get_paper, &D::put_paper),
        com::property<D>("PageWidth", &D::get_width, &D::put_width),
        com::property<D>("PageHeight", &D::get_height, &D::put_height),
        com::property<D>("Orientation", &D::get_orientation, &D::put_orientation),
        com::getter<D>("UsedDCResolution", &D::UsedDCResolution),
        com::getter<D>("NextTemplateNumber", &D::NextTemplateNumber),
        com::property<D>("TemplateDrawing", &D::get_template, &D::put_template),
        com::method<D>("PlayEMFFile", &D::PlayEMFFile, 7),
        com::method<D>("PlaceTemplate", &D::PlaceTemplate, 1),
        com::method<D>("NewPage", &D::NewPage),
        com::method<D>("EndDoc", &D::EndDoc),
        com::getter<D>("LastError", &D::LastError),
        com::getter<D>("DamagedPage", &D::DamagedPage),
        com::getter<D>("PageDamage", &D::PageDamage),
        com::getter<D>("Notes", &D::Notes),
    };
    return m;
}

// The value of a put is its last argument.
#define PUT_VALUE(a) ((a).size() - 1)

// Turns a Document setter's bool into a result: false becomes E_INVALIDARG with last_error() as
// its text, so a script sees why, for example a PageWidth of 0.
com::Result DrawingDocument::done(bool ok) {
    if (ok) return com::Result();
    return com::Result::fail(com::E_INVALIDARG, doc_.last_error());
}

// Document::first_switch resets but keeps no value, so the switch is stored here for its getter.
// date_ goes back to 0 to follow the reset of the document date.
com::Result DrawingDocument::put_first_switch(Args& a) {
    first_switch_ = a.int32(PUT_VALUE(a));
    doc_.first_switch(first_switch_);
    date_ = 0;
    return com::Result();
}
com::Result DrawingDocument::put_second_switch(Args& a) {
    doc_.second_switch(a.int32(PUT_VALUE(a)));
    return com::Result();
}
com::Result DrawingDocument::get_date(Args&) { return com::Variant::date(date_); }
// The automation date is kept as given for the getter, and handed to Document as a local
// SystemTime.
com::Result DrawingDocument::put_date(Args& a) {
    date_ = a.date(PUT_VALUE(a));
    doc_.set_document_date(com::from_ole_date(date_));
    return com::Result();
}
// The setter returns nothing, so the comma operator runs it and then yields an empty success
// result.
com::Result DrawingDocument::put_author(Args& a) { return doc_.set_author(a.text(PUT_VALUE(a))), com::Result(); }
com::Result DrawingDocument::put_machine(Args& a) { return doc_.set_machine_name(a.text(PUT_VALUE(a))), com::Result(); }
com::Result DrawingDocument::put_document(Args& a) {
    return doc_.set_document_name(a.text(PUT_VALUE(a))), com::Result();
}
com::Result DrawingDocument::put_extra1(Args& a) { return doc_.set_extra1(a.text(PUT_VALUE(a))), com::Result(); }
com::Result DrawingDocument::put_printer(Args& a) { return doc_.set_printer_name(a.text(PUT_VALUE(a))), com::Result(); }
com::Result DrawingDocument::put_extra2(Args& a) { return doc_.set_extra2(a.text(PUT_VALUE(a))), com::Result(); }
com::Result DrawingDocument::put_output(Args& a) { return doc_.set_output_file(a.text(PUT_VALUE(a))), com::Result(); }
com::Result DrawingDocument::put_show(Args& a) {
    return doc_.set_show_when_written(a.boolean(PUT_VALUE(a))), com::Result();
}
com::Result DrawingDocument::put_fonts(Args& a) { return doc_.set_font_embedding(a.int32(PUT_VALUE(a))), com::Result(); }
com::Result DrawingDocument::put_compression(Args& a) {
    return doc_.set_compression(a.int32(PUT_VALUE(a))), com::Result();
}
// These puts can be refused, by a value out of range or by no document begun, so they report
// through done.
com::Result DrawingDocument::put_paper(Args& a) { return done(doc_.set_paper_size(a.int32(PUT_VALUE(a)))); }
com::Result DrawingDocument::put_width(Args& a) { return done(doc_.set_page_width(a.int32(PUT_VALUE(a)))); }
com::Result DrawingDocument::put_height(Args& a) { return done(doc_.set_page_height(a.int32(PUT_VALUE(a)))); }
com::Result DrawingDocument::put_orientation(Args& a) { return done(doc_.set_orientation(a.int32(PUT_VALUE(a)))); }
com::Result DrawingDocument::put_template(Args& a) { return done(doc_.set_template_drawing(a.boolean(PUT_VALUE(a)))); }

// Each note ends with a newline, so two notes give "a\nb\n" and none give an empty text.
com::Result DrawingDocument::Notes(Args&) {
    std::string lines;
    for (const std::string& n : doc_.notes()) lines += n + "\n";
    return lines;
}

// The Document's bool is returned as the call's value, not through done, so a metafile that cannot
// be played gives False rather than a failed call.
com::Result DrawingDocument::PlayEMFFile(Args& a) {
    return doc_.play_emf_file(a.text(0), a.real(1), a.real(2), a.real(3), a.real(4), a.real(5), a.real(6));
}

// Builds the entry by which the class is registered, both in this process and by the library.
com::ClassEntry drawing_class_entry() {
    return com::class_entry<DrawingDocument>(kDrawingProgId, kDrawingClsid, {}, "PDF drawing document");
}

}  // namespace platform::pdfdraw
