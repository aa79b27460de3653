// The most bytes a download's body may decode to, by what it carries.
#pragma once

#include <cstdint>

// The command file is a few lines; anything near this is not one.
constexpr std::int64_t kCommandFileMaxBytes = std::int64_t{1} << 20;
// An archive's length is a signed 32-bit count everywhere it is read.
constexpr std::int64_t kArchiveMaxBytes = std::int64_t{1} << 31;
// A content-coded body may decode to at most twice the bytes sent and this
// much more. Archives are enciphered and do not compress, and the command
// file is capped far below it: a body past the bound is a decompression bomb,
// which would otherwise fill the disk from a few megabytes of traffic.
constexpr std::int64_t kDecodedSlackBytes = std::int64_t{1} << 20;
