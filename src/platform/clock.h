// Clock facility: the millisecond clock that seeds the random generator and
// makes every request unique.
#pragma once

#include <cstdint>

namespace platform {

// Milliseconds since the system started, wrapping at 2^32 (timeGetTime on
// Windows; CLOCK_MONOTONIC on POSIX).
std::uint32_t TimeGetTime();

}  // namespace platform
