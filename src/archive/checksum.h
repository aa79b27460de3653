// ArchiveChecksum: the 96-bit running checksum of an archive body, and the
// check of an archive file against its 24-digit header.
//
// Every archive file begins with the ChecksumText of the checksum of all its
// bytes after those 24 characters (the enciphered body). The checksum takes
// no key: it finds damaged or incomplete files, nothing more. An
// ArchiveChecksum is a plain value that owns nothing; the functions here
// keep no state and may run on any thread at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct FileDigest;

// Size of the header that holds the ChecksumText at the start of an archive.
constexpr int kArchiveHeaderSize = 24;

class ArchiveChecksum {
 public:
  // Adds one byte; 128..255 count as those values, never as negatives.
  void AddByte(std::uint8_t byte) { Mix(first, second, third, byte); }
  // Adds the bytes in order; the same as AddByte on each, with the words
  // kept in registers.
  void AddBytes(const unsigned char* data, std::size_t size) {
    std::uint32_t a = first, b = second, c = third;
    for (std::size_t i = 0; i < size; ++i)
      Mix(a, b, c, data[i]);
    first = a;
    second = b;
    third = c;
  }

  // The three words. The mix treats them as signed 32-bit values (its right
  // shifts copy the sign bit in); they are kept unsigned here so that every
  // addition wraps modulo 2^32 as it must, without signed overflow.
  std::uint32_t first = 0;
  std::uint32_t second = 0;
  std::uint32_t third = 0;

 private:
  static constexpr std::uint32_t kByteConstant = 0xE6E7E515u;

  // Arithmetic right shift of x taken as signed, 0 < n < 32: one machine
  // instruction on the hot path. Both steps are implementation-defined
  // before C++20 (and defined so since); the assertion holds the compiler to
  // two's complement and sign-copying shifts.
  static_assert(static_cast<std::int32_t>(0x80000000u) == INT32_MIN && (-8 >> 1) == -4,
                "the checksum needs two's complement arithmetic right shifts");
  static std::uint32_t Sar(std::uint32_t x, int n) {
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(x) >> n);
  }

  // Bob Jenkins' 96-bit mix with arithmetic instead of logical right shifts.
  static void Mix(std::uint32_t& first, std::uint32_t& second, std::uint32_t& third,
                  std::uint8_t byte) {
    std::uint32_t a = first + kByteConstant;
    std::uint32_t b = second;
    std::uint32_t c = third + byte;
    a = a - b - c;
    a ^= Sar(c, 13);
    b = b - c - a;
    b ^= a << 8;
    c = c - a - b;
    c ^= Sar(b, 13);
    a = a - b - c;
    a ^= Sar(c, 12);
    b = b - c - a;
    b ^= a << 16;
    c = c - a - b;
    c ^= Sar(b, 5);
    a = a - b - c;
    a ^= Sar(c, 3);
    b = b - c - a;
    b ^= a << 10;
    c = c - a - b;
    c ^= Sar(b, 15);
    first = a;
    second = b;
    third = c;
  }
};

// The 24 upper-case hexadecimal digits of the three words ("%08X%08X%08X").
std::string ChecksumText(const ArchiveChecksum& checksum);
// True when the 24 characters at `header` equal, case included, the
// ChecksumText of `checksum`.
bool HeaderMatches(const char* header, const ArchiveChecksum& checksum);

// True when the file's first 24 characters equal, case included, the
// ChecksumText of all bytes after them. A file that cannot be opened or is
// shorter than 24 bytes gives false; a read that fails part-way ends the body
// there. Reads the file once in 1024-byte reads; reports nothing, never
// changes the file, and runs on any thread. With `expected` (a signed
// release's entry for the file) the whole file's size and SHA-256 must equal
// it too; they are computed in the same read.
bool VerifyArchiveFile(const char* path, const FileDigest* expected = nullptr);

// VerifyArchiveFile with its reason, for the operator's tool and the
// download. kNotAsSigned: the checksum verifies but the size or SHA-256
// differs from `expected`.
enum class ArchiveCheck { kVerifies, kCannotOpen, kTooShort, kMismatch, kNotAsSigned };
// `stored` and `computed` (nullptr, or 25 characters each) receive the
// header's text and the ChecksumText of the body when the file was long
// enough to have both. `digest` (nullptr or out) receives the whole file's
// size and SHA-256, computed in the same read; its size stays 0 when the
// file could not be read to its end or libcrypto failed.
ArchiveCheck CheckArchiveFile(const char* path, char* stored, char* computed,
                              const FileDigest* expected = nullptr, FileDigest* digest = nullptr);
