// The COM class `iSED.QuickPDF`: one Document behind late-bound members.
//
// Members (called by name, any letter case; results as stated):
//   loadfromfile(path)                      1 opened, 0 not
//   LoadFromHandle(handle)                  the same for a file the caller holds open
//   SaveToFile(path)                        1 written, 0 not
//   EncryptionStatus()                      1 encrypted, 0 not
//   Unlock(password)                        0 wrong, 1 to open, 2 for changes, 3 both
//   RemoveEncryption()                      1 done, 0 not (needs the password for changes)
//   SecurityText()                          text of the security, "" when none
//   ApplySecurity(text)                     1 applied, 0 not
//   PermissionValue(CanPrint, CanCopy, CanChange, CanAddNotes, CanFillFields,
//                   CanCopyAccess, CanAssemble, CanPrintFull)   the permission value
//   Encrypt(password for changes, password to open, strength 0|1, permission value)
//                                           1 done, 0 not
//   SetInfoValue(key, value)                stores a custom value (document information)
//   SetPrivateValue(key, value)             stores a custom value (private data)
//   CustomValue(key)                        the custom value, "" when none
//   Setup(0)                                coordinates in points from the lower-left corner
//   PageWidth(), PageHeight()               of the current page as shown (its visible box,
//                                           turned by its /Rotate), in points
//   PageMatrix()                            "a b c d e f": from those coordinates to the
//                                           page's user space
//   DrawTextBox(left, top, width, height, text, options)  1 drawn (options 100 = fit)
//   DrawProblem()                           why the last DrawTextBox drew nothing
//   PageProblem()                           why readers would not show the page ("" when they do)
//                                           ("" when it drew)
//   Prepare()                               readies the document bytes
//   DocumentBytes()                         the document as a byte array (empty on failure)
//   UpdateBytes()                           the file as read with the changes appended as an
//                                           incremental update (empty when that cannot be written)
//   SignatureCount([on pages])              how many signatures the document carries (with
//                                           on pages True: those a page's annotations reach)
//   LoadBytes(byte array)                   1 loaded, 0 not
//   GetDefaultPrinterName(), GetPrinterNames() (names joined by ",")
//   PrintOptions(scaling, auto-rotate-and-centre, title)   options handle
//   PageCount()
//   PrintDocument(printer, first page, last page, options handle)   1 printed, 0 not
//   PrintProblem()                          why the last PrintDocument printed nothing
//                                           ("" when it printed)
//   LoadProblem()                           why the last loadfromfile or LoadBytes opened
//                                           nothing ("" when it opened)
#pragma once

#include <span>

#include "platform/com/com.h"
#include "platform/pdfproc/pdfproc.h"

namespace platform::pdfproc {

inline constexpr const char* kQuickPdfProgId = "iSED.QuickPDF";
inline constexpr const char* kQuickPdfClsid = "{0BD8488D-4D9A-43BB-9F0A-3667DE28AFBC}";
inline constexpr const char* kQuickPdfIid = "{026B4A55-DA0F-4417-8EFE-C69582D87A7E}";

class QuickPdf : public platform::com::Dispatch<QuickPdf> {
public:
    using Args = platform::com::Args;
    using Result = platform::com::Result;

    static std::span<const platform::com::Member<QuickPdf>> com_members();

    Result loadfromfile(Args& a);
    Result LoadFromHandle(Args& a);
    Result SaveToFile(Args& a);
    Result EncryptionStatus(Args& a);
    Result Unlock(Args& a);
    Result RemoveEncryption(Args& a);
    Result SecurityText(Args& a);
    Result ApplySecurity(Args& a);
    Result PermissionValue(Args& a);
    Result Encrypt(Args& a);
    Result SetInfoValue(Args& a);
    Result SetPrivateValue(Args& a);
    Result CustomValue(Args& a);
    Result Setup(Args& a);
    Result PageWidth(Args& a);
    Result PageHeight(Args& a);
    Result PageMatrix(Args& a);
    Result DrawTextBox(Args& a);
    Result DrawProblem(Args& a);
    Result PageProblem(Args& a);
    Result Prepare(Args& a);
    Result DocumentBytes(Args& a);
    Result UpdateBytes(Args& a);
    Result SignatureCount(Args& a);
    Result LoadBytes(Args& a);
    Result GetDefaultPrinterName(Args& a);
    Result GetPrinterNames(Args& a);
    Result PrintOptions(Args& a);
    Result PageCount(Args& a);
    Result PrintDocument(Args& a);
    Result PrintProblem(Args& a);
    Result LoadProblem(Args& a);

private:
    Document doc_;
};

// The class as the COM library registers it.
platform::com::ClassEntry quickpdf_class_entry();

}  // namespace platform::pdfproc
