// The certificate dialog (Certificate.Display): the certificate's fields,
// shown modally on the window layer. Without a display it returns at once.
#pragma once

#include "platform/certstore/certstore.h"

namespace platform::certstore {

void show_certificate_dialog(const CertificatePtr& certificate);

}  // namespace platform::certstore
