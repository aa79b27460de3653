// Small text helpers shared by every module.
#pragma once

#include <cstddef>
#include <cstdint>

// Copies `source` into a buffer of `n` characters as strncpy does (the rest
// filled with NULs) and makes the last character NUL, so at most n - 1
// characters remain. n must be at least 1.
void CopyBounded(char* destination, const char* source, std::size_t n);

// ASCII character tests and lower-casing, the same in every locale: only
// "A" to "Z" and "a" to "z" are letters.
bool IsAsciiLetter(char c);
bool IsAsciiDigit(char c);
char AsciiLower(char c);

// The letters a hexadecimal text may use for 10 to 15.
enum class HexLetters { kEither, kLower, kUpper };
// The value of a hexadecimal digit with letters as `letters` allows, or -1.
int HexDigitValue(char c, HexLetters letters = HexLetters::kEither);
// Decodes the 2 * size hexadecimal digits at `text` into `size` bytes, the
// first digit of each pair the high one. False at the first character that
// is no digit (a NUL included; `bytes` then holds the pairs before it).
bool DecodeHex(const char* text, std::size_t size, unsigned char* bytes,
               HexLetters letters = HexLetters::kEither);

// The run of ASCII digits at the front of a text, read as a decimal number.
// Each caller applies its own rule to it (a limit, a count of digits, a
// wrap to 32 bits).
struct DecimalRun {
  const char* end = nullptr;  // the first character after the digits
  std::size_t digits = 0;     // 0: the text does not begin with a digit
  std::uint64_t value = 0;    // the number modulo 2^64
  bool overflow = false;      // the number is 2^64 or more
};
DecimalRun ReadDecimalRun(const char* text);
// Lower-cases the ASCII letters of the text in place; other bytes stay.
void LowerAscii(char* text);

// Compares two texts ignoring the case of ASCII letters (_stricmp); <0, 0, >0.
int CompareNoCase(const char* a, const char* b);

// True when `path` names something inside the current directory: not empty,
// not absolute (no leading slash or backslash), no drive ("C:"), and no ".."
// component, taking both "/" and "\" as separators. Used for every path that
// comes from a server: command-file deletions and archive entry names.
bool IsContainedPath(const char* path);

// A heap copy (malloc) of the text, owned by the caller (free); nullptr when
// memory runs out.
char* DuplicateText(const char* text);
