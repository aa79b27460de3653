// The certificates of the system's trust store that TLS cannot find by
// itself. Windows: every certificate of the current user's and the
// machine's ROOT store (CertOpenSystemStore), as DER bytes, for loading into
// OpenSSL. POSIX: none, as OpenSSL reads the system's own files (its default
// paths). Any thread.
#pragma once

#include <string>
#include <vector>

namespace platform {

std::vector<std::string> SystemRootCertificates();

}  // namespace platform
