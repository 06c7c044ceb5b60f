// nuvexa_mapi.mailer: hands one file to the user's mail program through
// Simple MAPI. The mail program's compose window opens with the file
// attached and the subject and text filled in; the user addresses and
// sends the mail there. Also tells whether Simple MAPI is present (the key
// MAPI of section MAIL of win.ini is "1").
//
// Members, in their interface order: txtFile, txtFileDescription, strBody,
// myhwnd, strSubject, lasterror (read and write), mail(), Mapi_Installed().
// The library links no module of the suite, only the platform.
#pragma once

#include <span>
#include <string>

#include "platform/com/com.h"

namespace nuvexa_mapi {

inline constexpr const char* kProgId = "nuvexa_mapi.mailer";
inline constexpr const char* kClsid = "{9E0202DC-4FC9-465F-946F-9DDFE0E5F2C9}";
inline constexpr const char* kIid = "{0E45FE81-0D09-444D-868D-79A1792CEA28}";  // _mailer

class mailer : public platform::com::Dispatch<mailer> {
public:
    using Args = platform::com::Args;
    using Result = platform::com::Result;

    mailer();
    static std::span<const platform::com::Member<mailer>> com_members();

    std::string txtFile;             // full path of the file to attach
    std::string txtFileDescription;  // the attachment's shown name; "" = txtFile
    std::string strBody;
    int32_t myhwnd = 0;              // the caller's window
    std::string strSubject;
    std::string lasterror;           // the error of the last mail, "" when it succeeded

    // True when the mail was handed to the mail program (also when the
    // user cancelled its window); the four message members are emptied.
    Result mail(Args& a);
    Result Mapi_Installed(Args& a);

    bool mapi_installed();
    bool send();

private:
    bool installed_ = false;
};

}  // namespace nuvexa_mapi
