// OpenSSL reads the system's certificates from its default paths.
#include "platform/trust_store.h"

namespace platform {

std::vector<std::string> SystemRootCertificates() {
  return {};
}

}  // namespace platform
