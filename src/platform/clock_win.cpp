// The millisecond clock on Windows: the multimedia timer (winmm), which wraps
// after 49.7 days, as the header promises.
#include <windows.h>

#include <mmsystem.h>

#include "platform/clock.h"

namespace platform {

std::uint32_t TimeGetTime() {
  return timeGetTime();
}

}  // namespace platform
