// The most bytes a download's body may decode to, by what it carries.
#pragma once

#include <cstdint>

// The command file is a few lines; anything near this is not one.
constexpr std::int64_t kCommandFileMaxBytes = std::int64_t{1} << 20;
// An archive's length is a signed 32-bit count everywhere it is read.
constexpr std::int64_t kArchiveMaxBytes = std::int64_t{1} << 31;
