// The certificate library's COM classes on the user's stores:
//
//   CAPICOM.Store       Open(location, name[, mode]) (location 2 = the
//                       current user, mode 0 read-only), Certificates, Close;
//                       Unreadable (this platform's own): the store's files
//                       that gave no certificate, a line each, "file: cause"
//   Certificates        Count, Item(1-based index)
//   Certificate         HasPrivateKey, PrivateKey, GetInfo(type),
//                       ValidFromDate, ValidToDate (local time), SubjectName,
//                       IssuerName, SerialNumber, Thumbprint, Version, Display
//   PrivateKey          ContainerName, UniqueContainerName, ProviderName,
//                       ProviderType, KeySpec, IsAccessible, IsProtected,
//                       IsExportable, IsRemovable, IsMachineKeyset,
//                       IsHardwareDevice
//   CAPICOM.Signer      Certificate, Options (0 chain but root, 1 whole chain,
//                       2 the certificate only)
//   CAPICOM.SignedData  Content, Sign(signer[, detached[, encoding]]): the
//                       PKCS#7 signed data, SHA-256; encoding 1 gives the DER
//                       bytes, 0 Base64 text
//   CAPICOM.Utilities   BinaryToHex, HexToBinary, LocalTimeToUTCTime,
//                       UTCTimeToLocalTime (the system's time zone)
//
// Failures are error results with a description, as the library reports them.
#pragma once

#include <span>
#include <vector>

#include "platform/certstore/certstore.h"
#include "platform/com/com.h"

namespace platform::certstore {

inline constexpr const char* kStoreClsid = "{91D221C4-0CD4-461C-A728-01D509321556}";

// The classes the library registers.
std::vector<platform::com::ClassEntry> capicom_class_entries();

// An object for a certificate of a store (what Certificates.Item gives).
platform::com::ObjectRef certificate_object(CertificatePtr c);
// The certificate behind such an object; nullptr for any other object.
CertificatePtr certificate_of(const platform::com::ObjectRef& o);

}  // namespace platform::certstore
