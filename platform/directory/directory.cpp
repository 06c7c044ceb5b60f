#include "platform/directory/directory.h"

#include <ldap.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>

#include "platform/core/core.h"

namespace platform::directory {

namespace {

// Each byte goes through unsigned char because tolower of a negative char is undefined; bytes are
// folded one by one.
std::string lower(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

bool iequals(std::string_view a, std::string_view b) { return lower(a) == lower(b); }

// A null `error` means the caller wants no reason text.
void set_error(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

// The bind password, from a file only its owner can read.
bool read_password_file(const std::string& path, std::string& password, std::string* error) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        set_error(error, "directory password file missing");
        return false;
    }
    // Mask 077 is every group and other permission bit: mode 0600 passes, 0640 or 0644 fails. The
    // file must also belong to the effective user.
    if ((st.st_mode & 077) != 0 || st.st_uid != ::geteuid()) {
        set_error(error, "directory password file must be readable by its owner only");
        return false;
    }
    std::ifstream in(path);
    // Only the first line is the password; trailing CR and LF go, so a file holding "secret\r\n"
    // yields "secret".
    std::getline(in, password);
    while (!password.empty() && (password.back() == '\r' || password.back() == '\n')) password.pop_back();
    return true;
}

bool is_loopback_uri(const std::string& uri) {
    LDAPURLDesc* desc = nullptr;
    if (ldap_url_parse(uri.c_str(), &desc) != LDAP_URL_SUCCESS || !desc) return false;
    std::string scheme = desc->lud_scheme ? lower(desc->lud_scheme) : "";
    std::string host = desc->lud_host ? lower(desc->lud_host) : "";
    // Scheme and host were copied into strings above, so the description can be freed before they
    // are compared.
    ldap_free_urldesc(desc);
    if (scheme == "ldapi") return true;
    return host == "localhost" || host == "::1" || host == "[::1]" || host.rfind("127.", 0) == 0;
}

}  // namespace

// One connection to the server, shared by the objects read through it.
class Session {
public:
    // Runs when the last shared_ptr goes, whether that is get_object's local or an Object's
    // session_.
    ~Session() {
        if (ld_) ldap_unbind_ext_s(ld_, nullptr, nullptr);
    }

    static std::shared_ptr<Session> open(std::string* error) {
        std::string uri = core::machine_setting("directory_uri");
        if (uri.empty()) {
            set_error(error, "no directory server configured");
            return nullptr;
        }
        // Built with new because the constructor is private and out of make_shared's reach.
        auto s = std::shared_ptr<Session>(new Session);
        if (ldap_initialize(&s->ld_, uri.c_str()) != LDAP_SUCCESS || !s->ld_) {
            set_error(error, "bad directory server address");
            // Cleared so the destructor, run as `s` leaves scope, does not unbind a handle that
            // was not set up.
            s->ld_ = nullptr;
            return nullptr;
        }
        // Version 3 is what the paged-results control and StartTLS below rely on.
        int version = LDAP_VERSION3;
        ldap_set_option(s->ld_, LDAP_OPT_PROTOCOL_VERSION, &version);
        ldap_set_option(s->ld_, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
        // Ten seconds, both for connecting and for each synchronous operation.
        timeval tv{10, 0};
        ldap_set_option(s->ld_, LDAP_OPT_NETWORK_TIMEOUT, &tv);
        ldap_set_option(s->ld_, LDAP_OPT_TIMEOUT, &tv);

        std::string bind_dn = core::machine_setting("directory_bind_dn");
        std::string password;
        // Without a bind DN no password is read and the bind is anonymous.
        if (!bind_dn.empty()) {
            std::string file = core::machine_setting("directory_bind_password_file");
            if (!file.empty() && !read_password_file(file, password, error)) return nullptr;
        }
        const bool secure_scheme = lower(uri).rfind("ldaps://", 0) == 0 || lower(uri).rfind("ldapi://", 0) == 0;
        // StartTLS is demanded only when there is a password to protect; anonymous and
        // empty-password binds go out as they are.
        if (!password.empty() && !secure_scheme && !is_loopback_uri(uri)) {
            // Never send the password in the clear over the network.
            if (ldap_start_tls_s(s->ld_, nullptr, nullptr) != LDAP_SUCCESS) {
                set_error(error, "directory server offers no TLS for the bind");
                return nullptr;
            }
        }
        // An empty password is sent as a null value of length 0.
        berval cred{};
        cred.bv_val = password.empty() ? nullptr : password.data();
        cred.bv_len = password.size();
        int rc = ldap_sasl_bind_s(s->ld_, bind_dn.empty() ? nullptr : bind_dn.c_str(), LDAP_SASL_SIMPLE, &cred,
                                  nullptr, nullptr, nullptr);
        if (rc != LDAP_SUCCESS) {
            set_error(error, std::string("directory bind failed: ") + ldap_err2string(rc));
            return nullptr;
        }
        return s;
    }

    // Reads entries below `base` with the given scope into objects. A
    // container's children are read in pages, as an enumeration of the
    // container does: servers cap what one search returns (a domain
    // controller at 1,000 entries), and a larger container would otherwise
    // not be read at all.
    bool search(const std::shared_ptr<Session>& self, const std::string& base, int scope, bool root,
                std::vector<Object>& out, std::string* error) {
        // Only a one-level search (children) is paged; a base search reads one object in a single
        // pass.
        const bool paged = scope == LDAP_SCOPE_ONELEVEL;
        std::string cookie;
        for (int pages = 0; pages < kMaxPages; ++pages) {
            LDAPControl* page = nullptr;
            if (paged) {
                // The first request carries an empty cookie; each later one carries the cookie the
                // server returned with the previous page.
                berval c{static_cast<ber_len_t>(cookie.size()), cookie.empty() ? nullptr : cookie.data()};
                // Pages of 500 entries; criticality 0 marks the control as not critical.
                if (ldap_create_page_control(ld_, kPageSize, &c, 0, &page) != LDAP_SUCCESS) {
                    set_error(error, "directory search failed: no paged search");
                    return false;
                }
            }
            // The control list must end with a null entry.
            LDAPControl* controls[] = {page, nullptr};
            LDAPMessage* res = nullptr;
            // "(objectClass=*)" matches every entry. "*" asks for the user attributes and "+" for
            // the operational ones, among them structuralObjectClass, which sets the class.
            int rc = ldap_search_ext_s(ld_, base.c_str(), scope, "(objectClass=*)", kAttributes, 0,
                                       page ? controls : nullptr, nullptr, nullptr, LDAP_NO_LIMIT, &res);
            if (page) ldap_control_free(page);
            if (rc != LDAP_SUCCESS) {
                // A failed search may still have left a result that must be freed.
                if (res) ldap_msgfree(res);
                set_error(error, std::string("directory search failed: ") + ldap_err2string(rc));
                return false;
            }
            // Entries are appended, so out collects every page; children() clears it beforehand.
            read_entries(self, res, root, out);
            cookie = paged ? next_cookie(res) : std::string();
            ldap_msgfree(res);
            // An empty cookie ends the loop: 1,200 children read in pages of 500 take three
            // requests, and the third returns no cookie.
            if (cookie.empty()) return true;
        }
        // Reached only after 100,000 pages, which is 50,000,000 entries at 500 each.
        set_error(error, "directory search failed: too many pages");
        return false;
    }

private:
    static constexpr ber_int_t kPageSize = 500;
    static constexpr int kMaxPages = 100000;
    // Plain char arrays because the search call takes the attribute list as char**.
    static inline char kAllUser[] = "*";
    static inline char kAllOperational[] = "+";
    static inline char* kAttributes[] = {kAllUser, kAllOperational, nullptr};

    // The cookie of the next page ("" when the server sent the last one).
    std::string next_cookie(LDAPMessage* res) {
        std::string cookie;
        LDAPControl** returned = nullptr;
        int err = LDAP_SUCCESS;
        // freeit is 0, so `res` remains the caller's to free, which search does.
        if (ldap_parse_result(ld_, res, &err, nullptr, nullptr, nullptr, &returned, 0) != LDAP_SUCCESS) return "";
        if (!returned) return "";
        // A response without the paged-results control gives "", which ends the paging loop after
        // this page.
        if (LDAPControl* pr = ldap_control_find(LDAP_CONTROL_PAGEDRESULTS, returned, nullptr)) {
            ber_int_t estimate = 0;
            berval next{};
            if (ldap_parse_pageresponse_control(ld_, pr, &estimate, &next) == LDAP_SUCCESS && next.bv_val) {
                // The cookie is copied by length before the library's buffer is freed.
                cookie.assign(next.bv_val, next.bv_len);
                ber_memfree(next.bv_val);
            }
        }
        ldap_controls_free(returned);
        return cookie;
    }

    void read_entries(const std::shared_ptr<Session>& self, LDAPMessage* res, bool root, std::vector<Object>& out) {
        for (LDAPMessage* e = ldap_first_entry(ld_, res); e; e = ldap_next_entry(ld_, e)) {
            Object o;
            // Each object shares the session, which keeps the connection open for its children()
            // calls.
            o.session_ = self;
            o.root_ = root;
            if (char* dn = ldap_get_dn(ld_, e)) {
                o.dn_ = dn;
                ldap_memfree(dn);
            }
            BerElement* ber = nullptr;
            for (char* a = ldap_first_attribute(ld_, e, &ber); a; a = ldap_next_attribute(ld_, e, ber)) {
                std::vector<std::string> values;
                if (berval** vals = ldap_get_values_len(ld_, e, a)) {
                    // Copied by length, so values holding zero bytes stay whole.
                    for (int i = 0; vals[i]; ++i) values.emplace_back(vals[i]->bv_val, vals[i]->bv_len);
                    ldap_value_free_len(vals);
                }
                // Names are kept as the server spelled them, in its order; get compares them
                // case-insensitively.
                o.attributes_.emplace_back(a, std::move(values));
                ldap_memfree(a);
            }
            if (ber) ber_free(ber, 0);
            // ADSI's class is the structural class: the server's
            // structuralObjectClass, else the last objectClass value.
            std::vector<std::string> cls;
            if (o.get("structuralObjectClass", cls) && !cls.empty()) {
                o.class_ = cls.front();
            } else if (o.get("objectClass", cls) && !cls.empty()) {
                o.class_ = cls.back();
            }
            out.push_back(std::move(o));
        }
    }

    // Private, so a Session comes only from open().
    Session() = default;
    LDAP* ld_ = nullptr;
};

// The path is rebuilt from the DN, so get_object can open it again.
std::string Object::path() const { return root_ ? "LDAP://RootDSE" : "LDAP://" + dn_; }

// Takes the first attribute of that name that has at least one value; one with no values is passed
// over.
bool Object::get(std::string_view attribute, std::vector<std::string>& values) const {
    for (const auto& [name, vals] : attributes_) {
        if (iequals(name, attribute) && !vals.empty()) {
            values = vals;
            return true;
        }
    }
    // A root DSE of a server that is no domain controller names its
    // naming contexts only; the first of them is the default one.
    if (root_ && iequals(attribute, "defaultNamingContext")) {
        // Goes through get again, so a namingContexts attribute spelled in any case is found.
        std::vector<std::string> contexts;
        if (get("namingContexts", contexts) && !contexts.empty()) {
            values = {contexts.front()};
            return true;
        }
    }
    return false;
}

bool Object::get(std::string_view attribute, std::string& value) const {
    std::vector<std::string> values;
    if (!get(attribute, values) || values.empty()) return false;
    value = values.front();
    return true;
}

// Returns false for the root DSE and for a default-built Object, which has no session. The
// search's error text is dropped.
bool Object::children(std::vector<Object>& out) const {
    out.clear();
    if (!session_ || root_) return false;
    return session_->search(session_, dn_, LDAP_SCOPE_ONELEVEL, false, out, nullptr);
}

// out is reset first, so every failure leaves an Object whose valid() is false.
bool get_object(std::string_view adspath, Object& out, std::string* error) {
    out = Object();
    constexpr std::string_view prefix = "LDAP://";
    if (adspath.size() < prefix.size() || !iequals(adspath.substr(0, prefix.size()), prefix)) {
        set_error(error, "not an LDAP path");
        return false;
    }
    std::string dn(adspath.substr(prefix.size()));
    // The root DSE is read as a base search on the empty DN.
    const bool root = iequals(dn, "RootDSE");
    if (!root && dn.empty()) {
        set_error(error, "no object named");
        return false;
    }
    // Each call opens its own connection, which lives as long as the returned Object and the
    // children read through it.
    auto session = Session::open(error);
    if (!session) return false;
    std::vector<Object> found;
    if (!session->search(session, root ? std::string() : dn, LDAP_SCOPE_BASE, root, found, error)) return false;
    // A search can succeed and still return no entry.
    if (found.empty()) {
        set_error(error, "no such directory object");
        return false;
    }
    out = std::move(found.front());
    return true;
}

// Looks only at the setting and does not contact the server.
bool configured() { return !core::machine_setting("directory_uri").empty(); }

}  // namespace platform::directory
