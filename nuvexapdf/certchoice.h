// What the certificate window shows and stores, apart from the window: the
// rows of the user's personal store, the private-key fields of a
// certificate, and the choice ("Choose", "Disable") written to the settings
// and kept for the running process.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/com/com.h"

namespace certchoice {

// One row of the certificate list: issuer and subject simple names, the
// validity as the system's date texts, and the certificate object.
struct Row {
    std::string issuer, subject, valid_from, valid_to;
    platform::com::ObjectRef certificate;
};

// The store object opened on the current user's "My", read-only; nullptr
// (and `error`) when the certificate library or the store is missing.
platform::com::ObjectRef open_store(std::string* error = nullptr);
// Every certificate of the opened store, with or without a key, in order.
std::vector<Row> read_rows(const platform::com::ObjectRef& store);

// The texts of the ten key boxes.
struct KeyFields {
    std::string container, unique_container, accessible, exportable, hardware_device, machine_keyset,
        is_protected, removable, provider_name, provider_type;
};
// The private key's fields; nullopt when the certificate has no private key
// (or it cannot be read).
std::optional<KeyFields> key_fields(const platform::com::ObjectRef& certificate);

// "RSA_FULL", "RSA_SIG", "DSS", "FORTEZZA", else "UNKNOWN".
std::string provider_type_text(int32_t type);

// Choose: with a container, kept for this process and written as
// `UniqueContainerName` (user root, then settings root) with `sign` 1
// (settings root, then user root). An empty container writes nothing.
void choose(const std::string& unique_container);
// Disable: `UniqueContainerName` "" and `sign` 0 under both roots; the
// process stops signing with its kept container too.
void disable();

}  // namespace certchoice
