// The proxy settings of the environment.
#include <cstdlib>

#include "platform/proxy.h"

namespace platform {

std::string ProxyFor(bool secure, const std::string& host, int /*port*/) {
  return ProxyFromEnvironment(secure, host, [](const char* name) { return std::getenv(name); });
}

}  // namespace platform
