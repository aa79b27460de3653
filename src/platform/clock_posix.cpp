#include "platform/clock.h"

#include <time.h>

namespace platform {

std::uint32_t TimeGetTime() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Wraps at 2^32 like timeGetTime: unsigned arithmetic is modular.
  return static_cast<std::uint32_t>(now.tv_sec) * 1000u +
         static_cast<std::uint32_t>(now.tv_nsec / 1000000);
}

}  // namespace platform
