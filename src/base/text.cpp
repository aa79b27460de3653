/*
 * Text helpers that keep no state and work byte by byte on NUL-terminated or sized text. Case
 * folding goes through AsciiLower and digits are tested by range, so the C locale changes no
 * result.
 */
#include "base/text.h"

#include <cstdlib>
#include <cstring>

void CopyBounded(char* destination, const char* source, std::size_t n) {
  // strncpy writes no NUL when the source has n or more characters; the next line supplies it.
  std::strncpy(destination, source, n);
  destination[n - 1] = '\0';
}

bool IsAsciiLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool IsAsciiDigit(char c) {
  return c >= '0' && c <= '9';
}

char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

void LowerAscii(char* text) {
  for (; *text != '\0'; ++text)
    *text = AsciiLower(*text);
}

int CompareNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    // Compared as unsigned, so bytes above 0x7F sort after ASCII whether or not char is signed.
    unsigned char ca = static_cast<unsigned char>(AsciiLower(*a));
    unsigned char cb = static_cast<unsigned char>(AsciiLower(*b));
    if (ca != cb || ca == '\0')
      return ca - cb;
  }
}

bool IsContainedPath(const char* path) {
  if (path == nullptr || path[0] == '\0')
    return false;
  if (path[0] == '/' || path[0] == '\\')
    return false;
  // A drive anywhere in front ("C:", also "C:x" relative to that drive's
  // directory) leaves the installation folder.
  if (std::strchr(path, ':') != nullptr)
    return false;
  const char* component = path;
  for (const char* p = path;; ++p) {
    if (*p == '/' || *p == '\\' || *p == '\0') {
      // Only a component of exactly two dots is refused: "a/../b" fails at its second slash, while
      // "a..b" and "..." pass. The test comes before the end-of-text return, so a trailing ".." is
      // caught too.
      if (p - component == 2 && component[0] == '.' && component[1] == '.')
        return false;
      if (*p == '\0')
        return true;
      component = p + 1;
    }
  }
}

char* DuplicateText(const char* text) {
  std::size_t size = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(size));
  if (copy != nullptr)
    std::memcpy(copy, text, size);
  return copy;
}

int HexDigitValue(char c, HexLetters letters) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f' && letters != HexLetters::kUpper)
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F' && letters != HexLetters::kLower)
    return c - 'A' + 10;
  return -1;
}

bool DecodeHex(const char* text, std::size_t size, unsigned char* bytes, HexLetters letters) {
  for (std::size_t i = 0; i < size; ++i) {
    // The low digit is not looked at when the high one is none: it may be
    // the text's end.
    const int high = HexDigitValue(text[2 * i], letters);
    const int low = high >= 0 ? HexDigitValue(text[2 * i + 1], letters) : -1;
    if (low < 0)
      return false;
    bytes[i] = static_cast<unsigned char>(high * 16 + low);
  }
  return true;
}

DecimalRun ReadDecimalRun(const char* text) {
  DecimalRun run;
  for (; IsAsciiDigit(*text); ++text, ++run.digits) {
    const std::uint64_t digit = static_cast<std::uint64_t>(*text - '0');
    // Tests value * 10 + digit without computing it. After 1844674407370955161 a digit 5 still
    // fits, giving 2^64 - 1, but a 6 lowers the bound to 1844674407370955160 and sets the flag.
    // The flag is not cleared, though later wrapped values may look small.
    if (run.value > (UINT64_MAX - digit) / 10)
      run.overflow = true;
    run.value = run.value * 10 + digit;  // wraps modulo 2^64
  }
  run.end = text;
  return run;
}
