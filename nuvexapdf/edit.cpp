#include "nuvexapdf/edit.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "nuvexapdf/byteoperation.h"
#include "platform/core/core.h"
#include "platform/files/files.h"
#include "platform/files/plain_file.h"
#include "platform/files/replace.h"
#include "shared/common/crypto.h"
#include "shared/common/fileapi.h"
#include "shared/common/myuser.h"
#include "shared/common/regi.h"
#include "shared/common/text.h"

namespace nuvexapdf {

namespace com = platform::com;
namespace bo = byteoperation;

namespace {

constexpr std::string_view kUser = regi::kUserRoot;
constexpr const char* kDefaultStamp =
    "Signed at@@lf@@@@date@@@@lf@@with @@signature@@'s digital certificate.@@lf@@No further signature necessary.";

std::string user_setting(const char* name) { return regi::reg_read(std::string(kUser) + name); }

// Room the signed file may take beyond the library's bytes.
constexpr size_t kSpareBytes = 15000;

void tell(const std::string& path, const std::string& what) {
    regi::write_log("signing: " + path + " " + what + " - it is not signed");
}

// What keeps the file at `path` from being signed, "" when it is a plain
// file with content (or, `empty_too`, without).
std::string not_a_plain_file(const std::string& path, bool empty_too = false) {
    std::string why = platform::files::not_a_plain_file(path, empty_too);
    if (why.rfind("is a symbolic link", 0) == 0) why += " (only a plain file is signed)";
    return why;
}

// The folder of a Windows path, ending in '\\' ("" when it names none).
std::string folder_of(const std::string& path) {
    const size_t at = path.find_last_of("\\/");
    return at == std::string::npos ? "" : path.substr(0, at) + "\\";
}

}  // namespace

edit::edit() {
    pdfloaded = false;
    reason = user_setting("reason");
    if (reason.empty()) reason = kDefaultReason;
    bo::sign_reason = reason;
    pdfeditloaded = false;
    pdfpath.clear();
    securitytext_.clear();
    create_document();
}

edit::~edit() {
    pdfloaded = false;
    securitytext_.clear();
    pdfeditloaded = false;
    unload_pdf();
}

bool edit::create_document() {
    com::HRESULT hr = 0;
    document_ = com::create_instance(kProcessingClsid, kProcessingIid, &hr);
    if (!document_) {
        regi::write_log("the PDF processing library cannot be created (" + com::error_text(hr) + ")");
        pdfeditloaded = false;
        return false;
    }
    doc("Setup", {0});
    pdfeditloaded = true;
    return true;
}

bool edit::unload_pdf() {
    securitytext_.clear();
    document_.reset();
    pdfeditloaded = false;
    return true;
}

com::Variant edit::doc(std::string_view member, std::vector<com::Variant> args) {
    if (!document_) return com::Variant();
    com::Result r = document_.call(member, std::move(args));
    return r.ok() ? r.value : com::Variant();
}

int32_t edit::doc_int(std::string_view member, std::vector<com::Variant> args) {
    return doc(member, std::move(args)).to_int32().value_or(0);
}

bool edit::load_pdf() {
    securitytext_.clear();
    pdfloaded = false;
    if (pdfpath.empty()) return false;
    if (doc_int("loadfromfile", {pdfpath}) != 1) {
        tell(pdfpath, "is no PDF that can be read (damaged, cut short, or no PDF at all)");
        return false;
    }
    doc("Setup", {0});
    bool result = false;
    if (doc_int("EncryptionStatus") == 0) {
        bo::doc_encrypted = false;
        pdfloaded = true;
        return true;
    }
    bo::doc_encrypted = true;
    if (!pdfpasswd.empty()) {
        result = doc_int("Unlock", {pdfpasswd}) >= 1;
        if (!result) tell(pdfpath, "is encrypted, and the password given does not open it");
    } else {
        // The password record the engine stored in the file.
        std::string record = doc("CustomValue", {"Nuvexa"}).str();
        if (!record.empty()) {
            const std::string key = crypto::document_key();
            password_ = base64::base64_decode(crypto::decipher(record, key));
            result = doc_int("Unlock", {password_}) >= 1;
            if (!result && !key.empty()) {
                password_ = key;
                result = doc_int("Unlock", {password_}) >= 1;
            }
            if (!result) tell(pdfpath, "is encrypted, and neither the password in its record nor the document key opens it");
        } else {
            tell(pdfpath, "is encrypted without this suite's password record, and no password was given to open it");
        }
        record.assign(record.size(), '\0');
    }
    pdfloaded = result;
    securitytext_ = result ? doc("SecurityText").str() : "";
    password_.assign(password_.size(), '\0');
    password_.clear();
    return result;
}

void edit::take_page_size() {
    const double width = doc("PageWidth").to_double().value_or(0);
    const double height = doc("PageHeight").to_double().value_or(0);
    // A page under 100 points either way is measured in hundredths of its
    // shorter side instead of in points: the rectangle's corners, whole
    // numbers of that unit, stay where the settings put them (in whole
    // points the stamp of a page a few points wide would shrink to nothing),
    // and the stamp is drawn scaled to the page.
    const double shorter = std::min(width, height);
    page_magnified_ = shorter > 0 && shorter < kSmallPage ? kSmallPage / shorter : 1;
    bo::page_width = static_cast<int32_t>(std::nearbyint(width * page_magnified_));
    bo::page_height = static_cast<int32_t>(std::nearbyint(height * page_magnified_));
    // "a b c d e f"; the identity when the library does not say.
    std::array<double, 6> m = {1, 0, 0, 1, 0, 0};
    std::istringstream in(doc("PageMatrix").str());
    for (double& v : m)
        if (!(in >> v)) {
            m = {1, 0, 0, 1, 0, 0};
            break;
        }
    for (int i = 0; i < 4; ++i) m[i] /= page_magnified_;
    bo::page_matrix = m;
}

bool edit::shows_new_signature(const bo::Bytes& signed_file, int32_t signatures_before, int32_t on_pages_before) {
    com::ObjectRef check = com::create_instance(kProcessingClsid, kProcessingIid);
    if (!check) return false;
    if (check.call("LoadBytes", {signed_file}).value.to_int32().value_or(0) != 1) return false;
    if (!pdfpasswd.empty()) check.call("Unlock", {pdfpasswd});
    const auto count = [&](bool on_pages) {
        return check.call("SignatureCount", {on_pages}).value.to_int32().value_or(0);
    };
    // One signature more, and it is one a page's annotations reach: the
    // form's field list alone does not show a widget on the page.
    return count(false) == signatures_before + 1 && count(true) == on_pages_before + 1;
}

bool edit::draw_stamp(std::string text) {
    if (text.find("@@date@@") != std::string::npos) {
        if (auto date = regi::time_with_offset()) text = common_text::replace_all(text, "@@date@@", *date);
    }
    text = common_text::replace_all(text, "@@lf@@", "\r\n");
    if (text.find("@@signature@@") != std::string::npos) {
        if (bo::signer_outdated()) bo::sign_data("");
        text = common_text::replace_all(text, "@@signature@@", bo::signer_name);
    }
    take_page_size();
    bo::signature_rect();
    // The four corners as whole numbers.
    int32_t v[4] = {0, 0, 0, 0};
    size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        const size_t blank = bo::rect_text.find(' ', at);
        const std::string part = bo::rect_text.substr(at, blank == std::string::npos ? std::string::npos : blank - at);
        v[i] = static_cast<int32_t>(common_text::to_number(regi::integer_part(part)).value_or(0));
        at = blank == std::string::npos ? bo::rect_text.size() : blank + 1;
    }
    const int32_t x1 = v[0], y1 = v[1], x2 = v[2], y2 = v[3];
    doc("Setup", {0});
    // In points of the page (on a small page the corners are in hundredths
    // of its shorter side).
    const double k = page_magnified_;
    const double box_points[4] = {x1 / k, y1 / k, (x2 - x1) / k, (y1 - y2) / k};
    std::string box;
    for (const double p : box_points) {
        char b[32];
        std::snprintf(b, sizeof b, "%.4g", p);
        box += (box.empty() ? "" : ", ") + std::string(k == 1 ? std::to_string(static_cast<int64_t>(p)) : b);
    }
    if (doc_int("DrawTextBox", {box_points[0], box_points[1], box_points[2], box_points[3], text, 100}) != 1) {
        const std::string why = doc("DrawProblem").str();
        tell(pdfpath, "cannot take its signature stamp (" + box + (why.empty() ? "" : ": " + why) + ")");
        return false;
    }
    regi::write_log("signature stamp: " + box);
    return true;
}

bool edit::signit() {
    // Also the first line of a process, which only switches the log on.
    regi::write_log("signing " + pdfpath);
    if (!reason.empty()) bo::sign_reason = reason;
    if (!username.empty()) {
        bo::run_user = username;
        myuser::register_user(username);
    } else {
        bo::run_user.clear();
    }
    if (!pdfeditloaded) create_document();
    if (!pdfeditloaded) pdfpath.clear();
    if (!pdfloaded) {
        if (pdfpath.empty()) {
            if (pdfeditloaded) regi::write_log("signing: no PDF file is named - nothing is signed");
            return false;
        }
        // Only a plain file is signed: a link would be replaced by the
        // signed file while what it points to stays unsigned, and a FIFO or
        // a device would keep the signer waiting. Asked before the lock is
        // taken, so nothing of the kind ever holds it.
        if (const std::string why = not_a_plain_file(pdfpath); !why.empty()) {
            tell(pdfpath, why);
            return false;
        }
        // A file of another name that the signed one replaces: the same.
        struct stat st{};
        if (!savepath.empty() && platform::core::to_host_path(savepath) != platform::core::to_host_path(pdfpath) &&
            ::lstat(platform::core::to_host_path(savepath).c_str(), &st) == 0) {
            if (const std::string why = not_a_plain_file(savepath, true); !why.empty()) {
                tell(savepath, why);
                return false;
            }
        }
        // What signers killed between writing and renaming left in the
        // folder the signed file goes to.
        if (const std::string folder = folder_of(savepath); !folder.empty()) fileapi::remove_ended_writers(folder);
    }
    // One signer of a file at a time: another process signing the same
    // file waits here, and then signs the file as this run left it.
    std::optional<platform::files::FileLock> one_signer;
    if (!pdfpath.empty()) one_signer.emplace(pdfpath);
    if (pdfeditloaded && !pdfloaded) {
        // The file as it is before it is read: it is replaced only while it
        // is still so.
        read_as_ = platform::core::FileStamp::of(platform::core::to_host_path(pdfpath));
        pdfloaded = load_pdf();
    }
    if (!pdfloaded) return false;
    // The certificate first: without one nothing is signed, and the file is
    // not drawn on (sign_data logs why).
    bo::sign_data("");
    if (!bo::sign_failure.empty()) return false;
    // Readers look for the signature on the pages the page tree says it
    // holds: one on a page they do not show is found by none.
    if (const std::string why = doc("PageProblem").str(); !why.empty()) {
        tell(pdfpath, "cannot show a signature: " + why);
        return false;
    }

    dontencrypt = user_setting("dontencrypt");
    if (dontencrypt.empty()) dontencrypt = "0";
    // The stamp is switched on by a number other than 0; text that is no
    // number switches nothing on, as the settings dialog shows it.
    std::string signtext = user_setting("signtext");
    if (signtext.empty()) signtext = "0";
    const auto stamp_value = common_text::to_number(signtext);
    const bool stamp = stamp_value && *stamp_value != 0;
    if (!stamp_value) regi::write_log("signing: the setting signtext \"" + signtext + "\" is no number - no stamp");

    const bool encrypted = doc_int("EncryptionStatus") == 1;
    bo::doc_encrypted = encrypted;
    // A file that is signed already gets the new signature as an update
    // appended to it; rewriting it would break the signatures it carries.
    const int32_t signatures = doc_int("SignatureCount");
    const int32_t on_pages = doc_int("SignatureCount", {true});
    const bool signed_before = signatures > 0;
    if (!stamp) {
        if (encrypted && dontencrypt == "1") {
            doc("RemoveEncryption");
            bo::doc_encrypted = false;
        }
    } else {
        std::string text = user_setting("signaturetext");
        if (text.empty()) text = kDefaultStamp;
        if (encrypted && securitytext_.empty()) {
            // Without its security text the file could not be encrypted
            // again: no stamp, and it stays encrypted.
            bo::doc_encrypted = true;
        } else {
            if (encrypted) {
                doc("RemoveEncryption");
                bo::doc_encrypted = false;
            }
            // A stamp asked for and not drawn: the file is not signed
            // without it (nothing is written).
            if (!draw_stamp(text)) return false;
            if (encrypted && dontencrypt == "0") {
                doc("ApplySecurity", {securitytext_});
                bo::doc_encrypted = true;
            }
        }
    }
    if (signed_before && encrypted && !bo::doc_encrypted) {
        regi::write_log("signing: " + pdfpath +
                        " carries a signature that removing its encryption would break - it is not signed again");
        return false;
    }
    doc("Prepare");
    take_page_size();
    bo::signature_rect();

    const std::optional<com::Bytes> bytes = doc(signed_before ? "UpdateBytes" : "DocumentBytes").to_bytes();
    if (!bytes || bytes->size() < 12) {
        if (signed_before)
            regi::write_log("signing: " + pdfpath +
                            " carries a signature and cannot take another as an update - it is not signed again");
        else
            tell(pdfpath, "cannot be written out again by the PDF processing library");
        return false;
    }
    if (doc_int("LoadBytes", {*bytes}) != 1) {
        tell(pdfpath, "comes out of the PDF processing library in a form it cannot read back");
        return false;
    }
    const size_t limit = bytes->size() + kSpareBytes;
    const std::optional<bo::Bytes> signed_file =
        signed_before ? bo::sign_update(*bytes, limit) : bo::sign_document(*bytes, limit);
    if (!signed_file) return false;
    // A reader must find the new signature: its widget among the page's
    // annotations, its signature value reachable from there.
    if (!shows_new_signature(*signed_file, signatures, on_pages)) {
        regi::write_log("signing: " + pdfpath + " would not show its new signature - it is not signed");
        return false;
    }
    if (!savepath.empty()) {
        // A temporary file beside the target, renamed over it: a failed write
        // leaves the file as it was. Signed in place, the file is replaced
        // only while it is still the file that was read.
        namespace pf = platform::files;
        const bool in_place = platform::core::to_host_path(savepath) == platform::core::to_host_path(pdfpath);
        const bool written =
            in_place ? read_as_ && pf::replace_if_unchanged(savepath, signed_file->data(), signed_file->size(), *read_as_)
                     : pf::write_all_atomic(savepath, signed_file->data(), signed_file->size());
        if (!written) {
            const long error = pf::GetLastError();
            struct stat st{};
            const bool read_only_file = ::stat(platform::core::to_host_path(savepath).c_str(), &st) == 0 &&
                                        S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR);
            std::string why;
            if (error == pf::ERROR_ACCESS_DENIED)
                why = read_only_file ? " (the file is read-only)" : " (its folder cannot be written to)";
            else if (error == pf::ERROR_SHARING_VIOLATION && in_place)
                why = " (the file changed since it was read, or another program holds it)";
            else if (error == pf::ERROR_SHARING_VIOLATION)
                why = " (another program holds the file)";
            else if (error == pf::ERROR_PATH_NOT_FOUND || error == pf::ERROR_FILE_NOT_FOUND)
                why = " (its folder does not exist)";
            else if (error == pf::ERROR_DISK_FULL)
                why = " (the disk is full)";
            else
                why = " (system error " + std::to_string(error) + ")";
            regi::write_log("the signed PDF cannot be written to " + savepath + why);
            return false;
        }
    }
    return true;
}

std::string edit::sign(const std::string& was) { return bo::sign_data(was); }

void edit::choose_certificate() { bo::show_certificate_window(); }

std::optional<std::string> edit::GetUniversalTime() { return regi::time_with_offset(); }

com::Result edit::signit_(Args&) { return signit(); }

com::Result edit::string2byte_(Args& a) { return bo::string_to_bytes(a.text(0)); }

com::Result edit::sign_(Args& a) { return sign(a.text(0)); }

com::Result edit::choose_certificate_(Args&) {
    choose_certificate();
    return Result();
}

com::Result edit::GetUniversalTime_(Args&) {
    auto t = GetUniversalTime();
    if (!t) return Result::fail(com::REGDB_E_CLASSNOTREG, "The certificate library's utilities cannot be created.");
    return *t;
}

std::span<const com::Member<edit>> edit::com_members() {
    static const com::Member<edit> m[] = {
        com::property("pdfeditloaded", &edit::pdfeditloaded),
        com::property("pdfpath", &edit::pdfpath),
        com::property("savepath", &edit::savepath),
        com::property("pdfloaded", &edit::pdfloaded),
        com::property("pdfpasswd", &edit::pdfpasswd),
        com::property("username", &edit::username),
        com::property("reason", &edit::reason),
        com::property("dontencrypt", &edit::dontencrypt),
        com::method("signit", &edit::signit_),
        com::method("string2byte", &edit::string2byte_, 1),
        com::method("sign", &edit::sign_, 1),
        com::method("choose_certificate", &edit::choose_certificate_),
        com::method("GetUniversalTime", &edit::GetUniversalTime_),
    };
    return m;
}

com::ClassEntry edit_class_entry() {
    return com::class_entry<edit>(kEditProgId, kEditClsid, {kEditIid}, "Nuvexa PDF signing");
}

}  // namespace nuvexapdf
