// The portable part of Socket: ownership moves the same on both systems.
#include "platform/net.h"

namespace platform {

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    other.handle_ = kInvalid;
  }
  return *this;
}

}  // namespace platform
