#include "platform/common/trust/trusted_roots.h"

#include "platform/win32.h"

namespace common {

void AddMachineTrustedRoots(X509_STORE* store) {
  HCERTSTORE roots = CertOpenSystemStoreW(0, WSTR("ROOT"));
  if (roots == nullptr) return;
  PCCERT_CONTEXT c = nullptr;
  while ((c = CertEnumCertificatesInStore(roots, c)) != nullptr) {
    const unsigned char* p = c->pbCertEncoded;
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(c->cbCertEncoded));
    if (x != nullptr) {
      X509_STORE_add_cert(store, x);
      X509_free(x);
    }
  }
  CertCloseStore(roots, 0);
}

}  // namespace common
