#include <windows.h>

#include <mmsystem.h>

#include "platform/clock.h"

namespace platform {

std::uint32_t TimeGetTime() {
  return timeGetTime();
}

}  // namespace platform
