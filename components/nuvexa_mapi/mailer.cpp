/*
 * Opens the user's mail program's compose window with one file attached, through Simple MAPI.
 * Callers set the message members and then call mail(), which runs send(). send() checks
 * mapi_installed(), trims and pads the text, logs on with the caller's window, sends with the
 * dialog flag, and logs off. The outcome goes to lasterror and to the boolean result. The four
 * message members are emptied whatever happens, while myhwnd and installed_ keep their values
 * between calls.
 */
#include "components/nuvexa_mapi/mailer.h"

#include "platform/core/core.h"
#include "platform/files/files.h"
#include "platform/mail/mapi.h"

namespace nuvexa_mapi {

namespace com = platform::com;
namespace mapi = platform::mail::mapi;

namespace {

// GetPrivateProfileStringA into a buffer of 260 characters.
std::string read_ini(const std::string& section, const std::string& key, const std::string& default_value,
                     const std::string& file) {
    std::string buffer;
    // The count the call returns bounds the text kept, so only the characters it reported come
    // back.
    uint32_t n = platform::files::GetPrivateProfileString(section, key, default_value, buffer, 260, file);
    return buffer.substr(0, n);
}

// Blanks off both ends (only blanks, as the language's Trim).
std::string trim(const std::string& s) {
    // For "  Hi  ", a is 2 and the last non-blank is at 3, so the result is substr(2, 2) = "Hi"; a
    // string of blanks only gives "".
    size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos) return "";
    return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

}  // namespace

mailer::mailer() { installed_ = mapi_installed(); }

std::span<const com::Member<mailer>> mailer::com_members() {
    // Static, so the returned span stays valid after the call; these names are the ones COM
    // callers use.
    static const com::Member<mailer> m[] = {
        com::property("txtFile", &mailer::txtFile),
        com::property("txtFileDescription", &mailer::txtFileDescription),
        com::property("strBody", &mailer::strBody),
        com::property("myhwnd", &mailer::myhwnd),
        com::property("strSubject", &mailer::strSubject),
        com::property("lasterror", &mailer::lasterror),
        com::method<mailer>("mail", &mailer::mail),
        com::method<mailer>("Mapi_Installed", &mailer::Mapi_Installed),
    };
    return m;
}

com::Result mailer::Mapi_Installed(Args&) { return mapi_installed(); }

com::Result mailer::mail(Args&) { return send(); }

bool mailer::mapi_installed() {
    // Only True is cached. While the answer is False, each call reads win.ini again, and only the
    // exact text "1" counts: "0", "" and "yes" all give False.
    if (installed_) return true;
    std::string windows = platform::core::windows_directory().substr(0, 260);
    installed_ = read_ini("MAIL", "MAPI", "0", windows + "\\Win.ini") == "1";
    return installed_;
}

bool mailer::send() {
    bool result = false;
    if (mapi_installed()) {
        txtFileDescription = trim(txtFileDescription);
        // A description of blanks only trims to "" and then falls back to the path.
        if (txtFileDescription.empty() && !txtFile.empty()) txtFileDescription = txtFile;
        // Body "Hello" becomes 7 + 5 + 2 = 14 characters; an empty body gives 9.
        strBody = "     \r\n" + trim(strBody) + "\r\n";

        mapi::MapiMessage message;
        message.subject = strSubject;
        message.note_text = strBody;
        message.recip_count = 0;
        message.file_count = 1;
        // No recipient is given: the compose window opens unaddressed.
        std::vector<mapi::MapiRecip> recips(1);
        std::vector<mapi::MapiFile> files(1);
        // The attachment is placed at the body's last character: 14 - 1 = 13 for "Hello", and 8
        // for an empty body.
        files[0].position = static_cast<int32_t>(strBody.size()) - 1;
        files[0].path_name = txtFile;
        files[0].file_name = txtFileDescription;

        // Cleared only on the installed path, so when MAPI is absent the previous error text
        // stays.
        lasterror.clear();
        mapi::LHANDLE session = 0;
        uint32_t rc = mapi::MAPILogon(myhwnd, "", "", mapi::MAPI_LOGON_UI, 0, &session);
        // A failed logon leaves no session, so neither send nor logoff follows.
        if (rc != mapi::SUCCESS_SUCCESS) {
            lasterror = "Error logging into messaging software. (" + std::to_string(rc) + ")";
        } else {
            rc = mapi::BMAPISendMail(session, myhwnd, message, recips, files, mapi::MAPI_DIALOG, 0);
            // A user cancelling the compose window counts as success and leaves lasterror empty.
            if (rc != mapi::SUCCESS_SUCCESS && rc != mapi::MAPI_USER_ABORT)
                lasterror = "Error sending message. (" + std::to_string(rc) + ")";
            // Also after a failed send: no logon outlives the call.
            mapi::MAPILogoff(session, 0, 0, 0);
        }
        result = lasterror.empty();
    }
    // Runs on every path, also when MAPI is absent; myhwnd is not cleared.
    txtFile.clear();
    txtFileDescription.clear();
    strSubject.clear();
    strBody.clear();
    return result;
}

}  // namespace nuvexa_mapi
