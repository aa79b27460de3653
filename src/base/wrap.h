// Two's complement reading of a 32-bit pattern, for values that the formats
// and the Windows calls treat as signed 32-bit numbers (the request's clock
// value, a port that wrapped).
#pragma once

#include <cstdint>

// The signed value of the bit pattern: above 0x7FFFFFFF it is negative.
// Without an out-of-range conversion, which C++17 leaves to the compiler.
inline std::int32_t WrapToInt32(std::uint32_t value) {
  return value <= 0x7FFFFFFFu ? static_cast<std::int32_t>(value)
                              : -static_cast<std::int32_t>(~value) - 1;
}
