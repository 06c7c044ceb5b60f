/*
 * Exposes one Document to late-bound COM callers as the class QuickPdf. com_members lists each
 * member by name with its handler and argument count. Each handler reads its Args by position,
 * makes one call, and returns the value as a com::Result. Most calls go to doc_; the permission
 * value and the printer names come from free functions. All document state lives in doc_, so a
 * load must come before the page, security, drawing, byte and print members act on that document.
 */
#include "platform/pdfproc/quickpdf_com.h"

#include <cstdio>

namespace platform::pdfproc {

namespace com = platform::com;

// The number after each handler matches the positions it reads; for example, PermissionValue reads
// a.int32(0) through a.int32(7) and is listed with 8. SignatureCount alone carries a second
// number, 0 and 1, and its handler reads its one flag only when one was passed.
std::span<const com::Member<QuickPdf>> QuickPdf::com_members() {
    // The table is static so it is built once and the span returned below still points at live
    // storage after the function returns.
    static const com::Member<QuickPdf> m[] = {
        com::method("loadfromfile", &QuickPdf::loadfromfile, 1),
        com::method("LoadFromHandle", &QuickPdf::LoadFromHandle, 1),
        com::method("SaveToFile", &QuickPdf::SaveToFile, 1),
        com::method("EncryptionStatus", &QuickPdf::EncryptionStatus, 0),
        com::method("Unlock", &QuickPdf::Unlock, 1),
        com::method("RemoveEncryption", &QuickPdf::RemoveEncryption, 0),
        com::method("SecurityText", &QuickPdf::SecurityText, 0),
        com::method("ApplySecurity", &QuickPdf::ApplySecurity, 1),
        com::method("PermissionValue", &QuickPdf::PermissionValue, 8),
        com::method("Encrypt", &QuickPdf::Encrypt, 4),
        com::method("SetInfoValue", &QuickPdf::SetInfoValue, 2),
        com::method("SetPrivateValue", &QuickPdf::SetPrivateValue, 2),
        com::method("CustomValue", &QuickPdf::CustomValue, 1),
        com::method("Setup", &QuickPdf::Setup, 1),
        com::method("PageWidth", &QuickPdf::PageWidth, 0),
        com::method("PageHeight", &QuickPdf::PageHeight, 0),
        com::method("PageMatrix", &QuickPdf::PageMatrix, 0),
        com::method("DrawTextBox", &QuickPdf::DrawTextBox, 6),
        com::method("DrawProblem", &QuickPdf::DrawProblem, 0),
        com::method("PageProblem", &QuickPdf::PageProblem, 0),
        com::method("Prepare", &QuickPdf::Prepare, 0),
        com::method("DocumentBytes", &QuickPdf::DocumentBytes, 0),
        com::method("UpdateBytes", &QuickPdf::UpdateBytes, 0),
        com::method("SignatureCount", &QuickPdf::SignatureCount, 0, 1),
        com::method("LoadBytes", &QuickPdf::LoadBytes, 1),
        com::method("GetDefaultPrinterName", &QuickPdf::GetDefaultPrinterName, 0),
        com::method("GetPrinterNames", &QuickPdf::GetPrinterNames, 0),
        com::method("PrintOptions", &QuickPdf::PrintOptions, 3),
        com::method("PageCount", &QuickPdf::PageCount, 0),
        com::method("PrintDocument", &QuickPdf::PrintDocument, 4),
        com::method("PrintProblem", &QuickPdf::PrintProblem, 0),
        com::method("LoadProblem", &QuickPdf::LoadProblem, 0),
    };
    return m;
}

com::Result QuickPdf::loadfromfile(Args& a) { return doc_.load_from_file(a.text(0)); }
com::Result QuickPdf::LoadFromHandle(Args& a) { return doc_.load_from_handle(a.int32(0)); }
com::Result QuickPdf::LoadProblem(Args&) { return doc_.load_problem(); }
com::Result QuickPdf::SaveToFile(Args& a) { return doc_.save_to_file(a.text(0)); }
com::Result QuickPdf::EncryptionStatus(Args&) { return doc_.encryption_status(); }
com::Result QuickPdf::Unlock(Args& a) { return doc_.unlock(a.text(0)); }
com::Result QuickPdf::RemoveEncryption(Args&) { return doc_.remove_encryption(); }
com::Result QuickPdf::SecurityText(Args&) { return doc_.security_text(); }
com::Result QuickPdf::ApplySecurity(Args& a) { return doc_.apply_security(a.text(0)); }

// The eight flags arrive in the order CanPrint, CanCopy, CanChange, CanAddNotes, CanFillFields,
// CanCopyAccess, CanAssemble, CanPrintFull, and they are combined outside doc_. The result is
// meant for the fourth argument of Encrypt.
com::Result QuickPdf::PermissionValue(Args& a) {
    return permission_value(a.int32(0), a.int32(1), a.int32(2), a.int32(3), a.int32(4), a.int32(5),
                            a.int32(6), a.int32(7));
}

// The password for changes comes first and the password to open second; the third argument picks
// the strength (0 or 1) and the fourth is a PermissionValue result.
com::Result QuickPdf::Encrypt(Args& a) {
    return doc_.encrypt(a.text(0), a.text(1), a.int32(2), a.int32(3));
}

com::Result QuickPdf::SetInfoValue(Args& a) { return doc_.set_info_value(a.text(0), a.text(1)); }
com::Result QuickPdf::SetPrivateValue(Args& a) { return doc_.set_private_value(a.text(0), a.text(1)); }
com::Result QuickPdf::CustomValue(Args& a) { return doc_.custom_value(a.text(0)); }
com::Result QuickPdf::Setup(Args& a) { return doc_.setup(a.int32(0)); }
com::Result QuickPdf::PageWidth(Args&) { return doc_.page_width(); }
com::Result QuickPdf::PageHeight(Args&) { return doc_.page_height(); }
// The six entries of the matrix are printed as one text, separated by spaces, each to ten
// significant digits; an identity matrix reads "1 0 0 1 0 0". At 160 bytes the buffer holds six
// %.10g values, which take at most about 17 characters each.
com::Result QuickPdf::PageMatrix(Args&) {
    const Matrix m = doc_.page_matrix();
    char b[160];
    std::snprintf(b, sizeof b, "%.10g %.10g %.10g %.10g %.10g %.10g", m.a, m.b, m.c, m.d, m.e, m.f);
    return std::string(b);
}

// Left, top, width and height are reals and the options are an integer; an options value of 100
// asks for the text to be fitted.
com::Result QuickPdf::DrawTextBox(Args& a) {
    return doc_.draw_text_box(a.real(0), a.real(1), a.real(2), a.real(3), a.text(4), a.int32(5));
}

com::Result QuickPdf::Prepare(Args&) { return doc_.prepare(); }
// Wrapping the bytes in com::Bytes makes them go back as a byte array rather than as text.
com::Result QuickPdf::DocumentBytes(Args&) { return com::Bytes(doc_.document_bytes()); }
com::Result QuickPdf::UpdateBytes(Args&) { return com::Bytes(doc_.update_bytes()); }
// With no argument the flag counts as false, so every signature of the document is counted.
com::Result QuickPdf::SignatureCount(Args& a) {
    return doc_.signature_count(a.size() > 0 && a.boolean(0));
}
com::Result QuickPdf::LoadBytes(Args& a) { return doc_.load_bytes(a.bytes(0)); }
// The printer names come from free functions and do not depend on doc_.
com::Result QuickPdf::GetDefaultPrinterName(Args&) { return default_printer_name(); }
com::Result QuickPdf::GetPrinterNames(Args&) { return printer_names_text(); }

// The handle returned here is what PrintDocument takes as its fourth argument.
com::Result QuickPdf::PrintOptions(Args& a) {
    return doc_.print_options(a.int32(0), a.int32(1), a.text(2));
}

com::Result QuickPdf::PageCount(Args&) { return doc_.page_count(); }

com::Result QuickPdf::PrintDocument(Args& a) {
    return doc_.print_document(a.text(0), a.int32(1), a.int32(2), a.int32(3));
}

com::Result QuickPdf::PrintProblem(Args&) { return doc_.print_problem(); }

com::Result QuickPdf::DrawProblem(Args&) { return doc_.draw_problem(); }
com::Result QuickPdf::PageProblem(Args&) { return doc_.page_problem(); }

// The ProgID, the CLSID and the one interface IID that the in-process server registers, together
// with its description.
com::ClassEntry quickpdf_class_entry() {
    return com::class_entry<QuickPdf>(kQuickPdfProgId, kQuickPdfClsid, {kQuickPdfIid},
                                      "PDF processing library");
}

}  // namespace platform::pdfproc
