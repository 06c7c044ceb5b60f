// The signing class `nuvexapdf.edit`: signs a finished PDF file in place
// with a certificate of the user's store, with a visible stamp when the
// settings ask for one, and opens the certificate window.
//
//   pdfeditloaded, pdfpath, savepath, pdfloaded, pdfpasswd, username,
//   reason, dontencrypt              properties
//   signit()                         True when the signed file was made (and,
//                                    with savepath set, written); False with
//                                    its cause in the debug log
//   string2byte(text)                the text's bytes
//   sign(text)                       a detached signature in hex (see
//                                    byteoperation::sign_data)
//   choose_certificate()             the certificate window, modally
//   GetUniversalTime()               "dd.mm.yyyy hh:mm:ss +hhmm"
#pragma once

#include <optional>
#include <span>
#include <string>

#include "platform/com/com.h"
#include "platform/core/file_stamp.h"

namespace nuvexapdf {

inline constexpr const char* kEditProgId = "nuvexapdf.edit";
inline constexpr const char* kEditClsid = "{7C3E5A1D-2B4F-4E8A-9D61-0F5B8C2A7E43}";
inline constexpr const char* kEditIid = "{C5A1E7D2-6B3F-4A9E-8D20-51F7B94C0E6A}";

// The outside PDF processing library's document class and interface.
inline constexpr const char* kProcessingClsid = "{0BD8488D-4D9A-43BB-9F0A-3667DE28AFBC}";
inline constexpr const char* kProcessingIid = "{026B4A55-DA0F-4417-8EFE-C69582D87A7E}";

inline constexpr const char* kDefaultReason = "I am the author of this document";

class edit : public platform::com::Dispatch<edit> {
public:
    using Args = platform::com::Args;
    using Result = platform::com::Result;

    edit();
    ~edit() override;

    bool pdfeditloaded = false;
    std::string pdfpath;
    std::string savepath;
    bool pdfloaded = false;
    std::string pdfpasswd;
    std::string username;
    std::string reason;
    std::string dontencrypt;

    // The members as C++ calls.
    bool signit();
    std::string sign(const std::string& was);
    void choose_certificate();
    // nullopt when the certificate library's utilities do not answer (the
    // COM member then fails toward its caller).
    std::optional<std::string> GetUniversalTime();

    static std::span<const platform::com::Member<edit>> com_members();

private:
    Result signit_(Args& a);
    Result string2byte_(Args& a);
    Result sign_(Args& a);
    Result choose_certificate_(Args& a);
    Result GetUniversalTime_(Args& a);

    // Creates the processing library's document object; true when it exists.
    bool create_document();
    bool load_pdf();
    bool unload_pdf();
    // A call on the document object; its result (Empty on failure).
    platform::com::Variant doc(std::string_view member, std::vector<platform::com::Variant> args = {});
    int32_t doc_int(std::string_view member, std::vector<platform::com::Variant> args = {});
    // Draws the stamp on the page, the text with its placeholders replaced;
    // false (logged with the cause) when it cannot be drawn.
    bool draw_stamp(std::string text);
    // The current page's size as shown and what takes it to the page's
    // user space, for the signature field.
    void take_page_size();
    // True when the signed file, read back, carries one signature more than
    // the file had.
    bool shows_new_signature(const std::vector<uint8_t>& signed_file, int32_t signatures_before,
                             int32_t on_pages_before);

    // Pages under this many points either way are measured in hundredths
    // of their shorter side (see take_page_size).
    static constexpr double kSmallPage = 100;
    // How many of the rectangle's units make a point of the page.
    double page_magnified_ = 1;
    platform::com::ObjectRef document_;
    std::string securitytext_;
    std::string password_;
    // The file to sign as it was when it was read.
    std::optional<platform::core::FileStamp> read_as_;
};

// The class as the COM library registers it.
platform::com::ClassEntry edit_class_entry();

}  // namespace nuvexapdf
