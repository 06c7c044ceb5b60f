/*
 * Reads the current user's personal certificate store through CAPICOM objects and records which
 * certificate's key container signs. open_store creates and opens the store, read_rows turns its
 * Certificates collection into Row values, and key_fields turns a certificate's private key
 * properties into texts. choose and disable share byteoperation::kept_container with the signing
 * module, so the running process follows the choice at once, and write UniqueContainerName and
 * sign under both the user root and the machine path.
 */
#include "nuvexapdf/certchoice.h"

#include <algorithm>

#include "nuvexapdf/byteoperation.h"
#include "shared/common/regi.h"

namespace certchoice {

namespace com = platform::com;

namespace {

// Value paths are built by appending the value name to a root, so both roots end in a backslash.
constexpr std::string_view kUser = regi::kUserRoot;
constexpr const char* kMachine = "HKLM\\SOFTWARE\\Nuvexa\\pdf\\";

// The date part of a date's text.
std::string date_text(const com::Result& r) {
    // A failed read gives ""; a text without a blank is kept whole, since find returns npos and
    // substr then takes everything.
    if (!r.ok()) return "";
    const std::string t = r.value.str();
    return t.substr(0, t.find(' '));
}

std::string yes_no(const com::ObjectRef& key, const char* member) {
    const com::Result r = key.call(member);
    if (!r.ok()) return "";
    // A value that is no bool reads as "False"; only a failed call gives "".
    return r.value.to_bool().value_or(false) ? "True" : "False";
}

void user_keys() {
    // The parent key is created before its child; the machine path is not created here.
    regi::reg_create_key(regi::HKEY_CURRENT_USER, "Software\\Nuvexa");
    regi::reg_create_key(regi::HKEY_CURRENT_USER, "Software\\Nuvexa\\pdf");
}

}  // namespace

com::ObjectRef open_store(std::string* error) {
    com::HRESULT hr = 0;
    com::ObjectRef store = com::create_object("CAPICOM.Store", &hr);
    if (!store) {
        // error may be null; a creation failure reports the HRESULT's text, an Open failure the
        // call's own error text.
        if (error) *error = com::error_text(hr);
        return nullptr;
    }
    const com::Result r = store.call("Open", {2, "My", 0});
    if (!r.ok()) {
        if (error) *error = r.error;
        return nullptr;
    }
    return store;
}

std::vector<Row> read_rows(const com::ObjectRef& store) {
    std::vector<Row> rows;
    com::ObjectRef certs = store ? store.get("Certificates").value.object() : nullptr;
    if (!certs) return rows;
    // Rows are counted with a 16-bit number.
    const int32_t count = std::min(certs.get("Count").value.to_int32().value_or(0), 32767);
    for (int32_t i = 1; i <= count; ++i) {
        Row r;
        r.certificate = certs.call("Item", {i}).value.object();
        // A missing item is skipped, so rows can be fewer than count.
        if (!r.certificate) continue;
        r.issuer = r.certificate.call("GetInfo", {1}).value.str();
        r.subject = r.certificate.call("GetInfo", {0}).value.str();
        r.valid_from = date_text(r.certificate.get("ValidFromDate"));
        r.valid_to = date_text(r.certificate.get("ValidToDate"));
        rows.push_back(std::move(r));
    }
    return rows;
}

std::optional<KeyFields> key_fields(const com::ObjectRef& certificate) {
    // A failed HasPrivateKey call counts as no key.
    if (!certificate || !certificate.call("HasPrivateKey").value.to_bool().value_or(false)) return std::nullopt;
    com::ObjectRef key = certificate.get("PrivateKey").value.object();
    if (!key) return std::nullopt;
    KeyFields f;
    f.container = key.get("ContainerName").value.str();
    f.unique_container = key.get("UniqueContainerName").value.str();
    f.accessible = yes_no(key, "IsAccessible");
    f.exportable = yes_no(key, "IsExportable");
    f.hardware_device = yes_no(key, "IsHardwareDevice");
    f.machine_keyset = yes_no(key, "IsMachineKeyset");
    f.is_protected = yes_no(key, "IsProtected");
    f.removable = yes_no(key, "IsRemovable");
    f.provider_name = key.get("ProviderName").value.str();
    // A missing ProviderType reads as 0 and so as "UNKNOWN".
    f.provider_type = provider_type_text(key.get("ProviderType").value.to_int32().value_or(0));
    return f;
}

std::string provider_type_text(int32_t type) {
    switch (type) {
        case 1: return "RSA_FULL";
        case 2: return "RSA_SIG";
        case 3: return "DSS";
        case 4: return "FORTEZZA";
        default: return "UNKNOWN";
    }
}

void choose(const std::string& unique_container) {
    // An empty container leaves kept_container as it was; only disable clears it.
    if (unique_container.empty()) return;
    byteoperation::kept_container = unique_container;
    user_keys();
    regi::reg_write_string(std::string(kUser) + "UniqueContainerName", unique_container);
    regi::reg_write_string(std::string(kMachine) + "UniqueContainerName", unique_container);
    regi::reg_write_dword(std::string(kMachine) + "sign", 1);
    regi::reg_write_dword(std::string(kUser) + "sign", 1);
}

void disable() {
    // A switched-off certificate stops signing in this process too.
    byteoperation::kept_container.clear();
    regi::reg_write_string(std::string(kUser) + "UniqueContainerName", "");
    regi::reg_write_string(std::string(kMachine) + "UniqueContainerName", "");
    regi::reg_write_dword(std::string(kMachine) + "sign", 0);
    regi::reg_write_dword(std::string(kUser) + "sign", 0);
}

}  // namespace certchoice
