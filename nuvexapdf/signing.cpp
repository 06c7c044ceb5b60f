// The detached signature through the certificate library, the signature
// rectangle, and the time texts of the signing library.
#include <cmath>
#include <cstdio>
#include <sstream>

#include "nuvexapdf/byteoperation.h"
#include "platform/com/com.h"
#include "platform/core/clock.h"
#include "platform/core/core.h"
#include "platform/ui/unattended.h"
#include "shared/common/myuser.h"
#include "shared/common/regi.h"
#include "shared/common/text.h"

namespace byteoperation {

namespace com = platform::com;

namespace {

constexpr std::string_view kUser = regi::kUserRoot;
constexpr const char* kMachine = "HKLM\\SOFTWARE\\Nuvexa\\pdf\\";

// A text from a call, or nothing when the call failed.
std::optional<std::string> text_of(const com::Result& r) {
    if (!r.ok()) return std::nullopt;
    return r.value.to_text();
}

// A number with at most 15 significant digits, a decimal comma made a
// point, and only the digits before the point kept.
std::string whole_digits(double v) {
    char b[64];
    std::snprintf(b, sizeof b, "%.15g", v);
    std::string s = common_text::replace_all(b, ",", ".");
    return s.substr(0, s.find('.'));
}

}  // namespace

std::string sign_data(const std::string& was) {
    sign_failure.clear();
    // Why nothing is signed, logged once and kept for the run.
    const auto fail = [](const std::string& why) {
        sign_failure = why;
        regi::write_log(why + " - nothing is signed");
    };
    // The key container: kept, else the settings, else the user's choice.
    if (kept_container.empty()) {
        kept_container = regi::reg_read(std::string(kUser) + "UniqueContainerName");
        if (kept_container.empty()) kept_container = regi::reg_read(std::string(kMachine) + "UniqueContainerName");
        if (kept_container.empty()) {
            // The window would wait for an answer nobody can give (a
            // service, the automatic road, a session on no visible screen):
            // nothing is signed, the run goes on.
            if (platform::ui::nobody_answers()) {
                fail("no certificate is chosen and nobody is there to choose one");
                return "";
            }
            show_certificate_window();
        }
        if (kept_container.empty()) {
            fail("no certificate is chosen");
            return "";
        }
    }
    com::HRESULT hr = 0;
    com::ObjectRef store = com::create_object("CAPICOM.Store", &hr);
    if (!store) {
        fail("the certificate library cannot be created (" + com::error_text(hr) + ")");
        return com::error_text(hr);
    }
    const com::Result opened = store.call("Open", {2, "My", 0});
    if (!opened.ok()) {
        const std::string error = opened.error.empty() ? com::error_text(opened.hr) : opened.error;
        fail("the personal certificate store cannot be opened (" + error + ")");
        return error;
    }

    com::ObjectRef cert;
    // A certificate of the kept container whose key cannot sign.
    std::string unusable;
    if (com::ObjectRef certs = store.get("Certificates").value.object()) {
        const int32_t count = certs.get("Count").value.to_int32().value_or(0);
        for (int32_t i = 1; i <= count && !cert; ++i) {
            com::ObjectRef c = certs.call("Item", {i}).value.object();
            if (!c || !c.call("HasPrivateKey").value.to_bool().value_or(false)) continue;
            com::ObjectRef key = c.get("PrivateKey").value.object();
            if (!key || key.get("UniqueContainerName").value.str() != kept_container) continue;
            const int32_t type = key.get("ProviderType").value.to_int32().value_or(0);
            if (type == 1 || type == 2) {
                cert = c;
            } else if (unusable.empty()) {
                const std::string kind = type == 3 ? "a DSA" : type == 4 ? "a FORTEZZA" : "an unknown kind of";
                unusable = "the chosen certificate \"" + c.call("GetInfo", {0}).value.str() + "\" has " + kind +
                           " key, and only a certificate with an RSA key signs";
            }
        }
    }
    // Files of the store that give no certificate: the chosen one may be
    // among them.
    const std::string unreadable = cert ? "" : store.get("Unreadable").value.str();
    store.call("Close");
    if (!cert) {
        if (!unusable.empty()) {
            fail(unusable);
        } else if (!unreadable.empty()) {
            std::string files;
            int count = 0;
            std::istringstream lines(unreadable);
            for (std::string line; std::getline(lines, line);) {
                if (line.empty()) continue;
                const size_t colon = line.find(": ");
                files += (count++ ? "; " : "") + (colon == std::string::npos
                                                      ? line
                                                      : line.substr(0, colon) + " (" + line.substr(colon + 2) + ")");
            }
            fail("the chosen certificate (key container " + kept_container +
                 ") is not among the certificates the personal store can read, and the store holds " +
                 (count == 1 ? "a file that gives none: " : "files that give none: ") + files);
        } else {
            fail("the chosen certificate is not in the personal store (key container " + kept_container +
                 "; removed since it was chosen?)");
        }
        return "";
    }
    if (signer_container != kept_container) {
        // Another certificate than the one the kept length was measured
        // with: its signatures may be longer or shorter.
        signer_container = kept_container;
        sig_hex_length = 0;
    }

    if (auto v = text_of(cert.call("GetInfo", {0}))) signer_name = *v;
    if (auto v = text_of(cert.call("GetInfo", {2}))) signer_email = *v;
    // The owner's address: recorded only for the user this process runs as,
    // else other users' PDFs would be mailed to the certificate's holder.
    if (!signer_email.empty() && !run_user.empty()) {
        const std::string known = myuser::get_user_mail(run_user);
        if ((known.empty() || known == "default") &&
            common_text::lower(common_text::trim(run_user)) ==
                common_text::lower(common_text::trim(platform::core::user_name())))
            myuser::remember_user_email(run_user, signer_email);
    }
    if (auto v = text_of(cert.call("GetInfo", {6}))) signer_location = *v;
    if (was.empty()) return "";

    com::ObjectRef signer = com::create_object("CAPICOM.Signer");
    com::ObjectRef data = com::create_object("CAPICOM.SignedData");
    com::ObjectRef util = com::create_object("CAPICOM.Utilities");
    std::string hex;
    if (signer && data && util) {
        signer.put("Certificate", cert);
        signer.put("Options", 1);
        if (pending_bytes.size() >= 3) {
            data.put("Content", pending_bytes);
            pending_bytes = Bytes{0};
        } else {
            data.put("Content", was);
        }
        const com::Result sig = data.call("Sign", {signer, true, 1});
        if (sig.ok()) hex = common_text::lower(util.call("BinaryToHex", {sig.value}).value.str());
        else fail("the certificate's key does not sign (" + sig.error + ")");
    } else {
        fail("the certificate library cannot sign (its signer classes cannot be created)");
    }
    sig_hex_length = static_cast<int32_t>(hex.size());
    return hex;
}

void signature_rect() {
    regi::write_log("papersize: " + std::to_string(page_width) + "/" + std::to_string(page_height));
    const double width = page_width == 0 ? 595 : page_width;
    const double height = page_height == 0 ? 842 : page_height;
    auto percent = [](const char* name, int32_t fallback) {
        std::string text = regi::reg_read(std::string(kUser) + name);
        if (text.empty()) text = "0";
        const auto v = common_text::to_number(text);
        if (v && *v >= 1 && *v <= 99) return static_cast<int32_t>(std::nearbyint(*v));
        return fallback;
    };
    const int32_t px1 = percent("px1", 60), px2_set = percent("px2", 90);
    const int32_t py2 = percent("py2", 2), py1_set = percent("py1", 7);
    const int32_t px2 = px2_set < px1 ? px1 + 1 : px2_set;
    const int32_t py1 = py1_set < py2 ? py2 + 1 : py1_set;
    const std::string x1 = whole_digits(width / 100 * px1), y1 = whole_digits(height / 100 * py1);
    const std::string x2 = whole_digits(width / 100 * px2), y2 = whole_digits(height / 100 * py2);
    rect_text = x1 + ".000 " + y1 + ".000 " + x2 + ".000 " + y2 + ".000";
    regi::write_log(rect_text);
}

}  // namespace byteoperation

namespace regi {

namespace {

// The local time now and its offset from UTC in minutes, through the
// certificate library's utilities.
std::optional<std::pair<platform::core::SystemTime, int>> now_with_offset() {
    namespace com = platform::com;
    const platform::core::SystemTime now = platform::core::local_time();
    com::ObjectRef util = com::create_object("CAPICOM.Utilities");
    if (!util) return std::nullopt;
    const com::Result r = util.call("LocalTimeToUTCTime", {com::Variant::date(now)});
    const auto utc = r.ok() ? r.value.to_date() : std::nullopt;
    if (!utc) return std::nullopt;
    const double minutes = (com::ole_date(now) - *utc) * 24 * 60;
    return std::make_pair(now, static_cast<int>(std::lround(minutes)));
}

std::string offset_text(int d, bool apostrophes) {
    char b[16];
    const int a = d < 0 ? -d : d;
    if (apostrophes) std::snprintf(b, sizeof b, "%c%02d'%02d'", d >= 0 ? '+' : '-', a / 60, a % 60);
    else std::snprintf(b, sizeof b, "%c%02d%02d", d >= 0 ? '+' : '-', a / 60, a % 60);
    return b;
}

}  // namespace

std::optional<std::string> time_with_offset() {
    const auto n = now_with_offset();
    if (!n) return std::nullopt;
    const auto& t = n->first;
    char b[32];
    std::snprintf(b, sizeof b, "%02d.%02d.%04d %02d:%02d:%02d ", t.day, t.month, t.year, t.hour, t.minute, t.second);
    return b + offset_text(n->second, false);
}

std::optional<std::string> pdf_date() {
    const auto n = now_with_offset();
    if (!n) return std::nullopt;
    const auto& t = n->first;
    char b[32];
    std::snprintf(b, sizeof b, "%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
    return b + offset_text(n->second, true);
}

std::string integer_part(const std::string& text) {
    std::string result = text;
    if (const size_t dot = text.find('.'); dot != std::string::npos) result = text.substr(0, dot);
    if (const size_t comma = text.find(','); comma != std::string::npos) result = text.substr(0, comma);
    return result;
}

}  // namespace regi
