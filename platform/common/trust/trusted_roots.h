// The machine's trusted root certificates, as every HTTPS client of the system trusts them:
// from the Windows "ROOT" store, never from a certificate bundle of the platform.
#pragma once

#include <openssl/x509.h>

namespace common {

// Adds every certificate of the machine's root store to `store`. The store is read afresh at
// each call, so a change of it is seen by the next connection.
void AddMachineTrustedRoots(X509_STORE* store);

}  // namespace common
