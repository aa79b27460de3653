// The ROOT store through CryptoAPI.
#include <windows.h>

#include <wincrypt.h>

#include "platform/trust_store.h"

namespace platform {

std::vector<std::string> SystemRootCertificates() {
  std::vector<std::string> certificates;
  HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
  if (store == nullptr)
    return certificates;
  // Each call frees the context it is given and returns the next one.
  for (PCCERT_CONTEXT context = CertEnumCertificatesInStore(store, nullptr); context != nullptr;
       context = CertEnumCertificatesInStore(store, context)) {
    if (context->dwCertEncodingType & X509_ASN_ENCODING)
      certificates.emplace_back(reinterpret_cast<const char*>(context->pbCertEncoded),
                                context->cbCertEncoded);
  }
  CertCloseStore(store, 0);
  return certificates;
}

}  // namespace platform
