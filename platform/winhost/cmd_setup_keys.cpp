// Setup step: the installation's two cipher keys (the SMTP key and the
// document key), made at random for each installation. A second run keeps
// the keys it finds, since values enciphered under them must stay readable.
#include <cstdio>
#include <string>

#include "platform/registry/registry.h"
#include "platform/winhost/winhost.h"
#include "shared/common/crypto.h"

namespace {

namespace reg = platform::registry;

constexpr const char* kSettingsKey = "SOFTWARE\\Nuvexa\\pdf";

bool ensure_key(std::string_view name, size_t length) {
    auto existing = reg::get(reg::Hive::LocalMachine, kSettingsKey, name);
    if (existing && existing->type == reg::REG_SZ && !existing->text.empty()) return true;
    std::string key = crypto::generate_key(length);
    if (key.size() != length) return false;
    if (reg::put(reg::Hive::LocalMachine, kSettingsKey, name, reg::Value::sz(key)) != reg::ERROR_SUCCESS) {
        std::fprintf(stderr, "winhost setup: cannot write the cipher key %.*s\n", static_cast<int>(name.size()),
                     name.data());
        return false;
    }
    return true;
}

bool setup_keys() {
    bool ok = ensure_key(crypto::kSmtpKeyValue, crypto::kSmtpKeyLength);
    ok = ensure_key(crypto::kDocumentKeyValue, crypto::kDocumentKeyLength) && ok;
    return ok;
}

}  // namespace

WINHOST_SETUP_STEP(50, "cipher keys", setup_keys);
