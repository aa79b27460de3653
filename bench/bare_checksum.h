// The bare checksum loop of the benchmarks: the archive checksum over bytes
// in memory as one plain loop, written here and not taken from
// ArchiveChecksum, so that a reference never runs the code it is set beside.
// The caller compares the text with the archive's header, which proves the
// loop right.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// The 24 upper-case hexadecimal digits of the checksum of the bytes.
inline std::string BareChecksumText(const unsigned char* data, std::size_t size) {
  // Arithmetic right shift of the word taken as signed 32-bit (GCC and Clang
  // copy the sign bit in, as C++20 requires).
  auto sar = [](std::uint32_t x, int n) {
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(x) >> n);
  };
  std::uint32_t a = 0, b = 0, c = 0;
  for (std::size_t i = 0; i < size; ++i) {
    a += 0xE6E7E515u;
    c += data[i];
    a -= b + c;
    a ^= sar(c, 13);
    b -= c + a;
    b ^= a << 8;
    c -= a + b;
    c ^= sar(b, 13);
    a -= b + c;
    a ^= sar(c, 12);
    b -= c + a;
    b ^= a << 16;
    c -= a + b;
    c ^= sar(b, 5);
    a -= b + c;
    a ^= sar(c, 3);
    b -= c + a;
    b ^= a << 10;
    c -= a + b;
    c ^= sar(b, 15);
  }
  char text[25];
  std::snprintf(text, sizeof text, "%08X%08X%08X", static_cast<unsigned>(a),
                static_cast<unsigned>(b), static_cast<unsigned>(c));
  return text;
}
