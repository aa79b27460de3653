// Small text helpers shared by every module.
#pragma once

#include <cstddef>

// Copies `source` into a buffer of `n` characters as strncpy does (the rest
// filled with NULs) and makes the last character NUL, so at most n - 1
// characters remain. n must be at least 1.
void CopyBounded(char* destination, const char* source, std::size_t n);

// ASCII character tests and lower-casing, the same in every locale: only
// "A" to "Z" and "a" to "z" are letters.
bool IsAsciiLetter(char c);
bool IsAsciiDigit(char c);
char AsciiLower(char c);
// The value of a hexadecimal digit in either letter case, or -1.
int HexDigitValue(char c);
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
