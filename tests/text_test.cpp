/*
 * Pins down the text helpers at their edges: bounded copies, ASCII case folding, path containment,
 * hex digits and decimal runs. The larger tests walk a table of inputs and expected results, and
 * use EXPECT so that one bad row does not hide the next. The failure message names the row by its
 * text or character code.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

TEST(CopyBoundedTest, FillsWithNulsAndAlwaysTerminates) {
  char buffer[8];
  // Filling with 'z' first makes a byte that CopyBounded leaves alone show up as something other
  // than NUL.
  std::memset(buffer, 'z', sizeof buffer);
  CopyBounded(buffer, "abc", sizeof buffer);
  EXPECT_STREQ(buffer, "abc");
  for (std::size_t i = 3; i < sizeof buffer; ++i)
    EXPECT_EQ(buffer[i], '\0') << i;
  // Eleven characters meet a buffer of eight: seven are kept and the last place holds the NUL.
  CopyBounded(buffer, "abcdefghijk", sizeof buffer);
  EXPECT_STREQ(buffer, "abcdefg");
}

TEST(CompareNoCaseTest, IgnoresAsciiCaseOnly) {
  EXPECT_EQ(CompareNoCase("Win32-X86-Update", "win32-x86-update"), 0);
  EXPECT_NE(CompareNoCase("update", "updates"), 0);
  // By plain byte values 'a' (97) comes after 'B' (66), so this holds only when the order is taken
  // after folding the case.
  EXPECT_LT(CompareNoCase("a", "B"), 0);
  // The two bytes differ by 0x20, just as 'A' and 'a' do, so folding by that bit alone would call
  // them equal.
  EXPECT_NE(CompareNoCase("\xC4", "\xE4"), 0);  // not ASCII letters
}

TEST(IsContainedPathTest, RefusesEverythingThatLeavesTheFolder) {
  // Dots count only when ".." is a whole component, so "..data" and "a..b" pass. A path with such
  // a component is refused even if it would end inside the folder, as "a/../x" would. "C:x" has no
  // separator but still names a drive.
  const struct {
    const char* path;
    bool contained;
  } cases[] = {
      {"data.pak", true},
      {"data\\maps\\one.map", true},
      {"data/maps/one.map", true},
      {"..data", true},
      {"a..b\\c", true},
      {".\\x", true},
      {"", false},
      {"/etc/passwd", false},
      {"\\windows\\win.ini", false},
      {"C:\\x", false},
      {"C:x", false},
      {"..", false},
      {"..\\x", false},
      {"../x", false},
      {"a\\..\\..\\x", false},
      {"a/../x", false},
      {"a\\..", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsContainedPath(c.path), c.contained) << c.path;
  EXPECT_FALSE(IsContainedPath(nullptr));
}

TEST(HexDigitValueTest, EachLetterCaseAsAsked) {
  // The rows include the neighbours of the valid ranges: '/' and ':' around the digits, '@' before
  // 'A', '`' before 'a', and 'G' and 'g' after the last letters. '\xB0' is '0' with the high bit
  // set, and is negative where char is signed.
  const struct {
    char c;
    int either, lower, upper;
  } cases[] = {
      {'0', 0, 0, 0},    {'9', 9, 9, 9},     {'a', 10, 10, -1},    {'f', 15, 15, -1},
      {'A', 10, -1, 10}, {'F', 15, -1, 15},  {'g', -1, -1, -1},    {'G', -1, -1, -1},
      {'/', -1, -1, -1}, {':', -1, -1, -1},  {'@', -1, -1, -1},    {'`', -1, -1, -1},
      {' ', -1, -1, -1}, {'\0', -1, -1, -1}, {'\xB0', -1, -1, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HexDigitValue(c.c), c.either) << static_cast<int>(c.c);
    EXPECT_EQ(HexDigitValue(c.c, HexLetters::kLower), c.lower) << static_cast<int>(c.c);
    EXPECT_EQ(HexDigitValue(c.c, HexLetters::kUpper), c.upper) << static_cast<int>(c.c);
  }
}

TEST(DecodeHexTest, PairsIntoBytesUpToTheFirstNonDigit) {
  const struct {
    const char* text;
    std::size_t size;
    HexLetters letters;
    bool decodes;
    std::vector<unsigned char> bytes;  // what `bytes` holds afterwards
  } cases[] = {
      {"", 0, HexLetters::kEither, true, {}},
      {"00ff7A", 3, HexLetters::kEither, true, {0x00, 0xFF, 0x7A}},
      {"00ff7Azz", 3, HexLetters::kEither, true, {0x00, 0xFF, 0x7A}},  // the rest unread
      {"deadbeef", 4, HexLetters::kLower, true, {0xDE, 0xAD, 0xBE, 0xEF}},
      {"DEADBEEF", 4, HexLetters::kUpper, true, {0xDE, 0xAD, 0xBE, 0xEF}},
      {"deadBEEF", 4, HexLetters::kLower, false, {0xDE, 0xAD, 0x00, 0x00}},
      {"DEADbeef", 4, HexLetters::kUpper, false, {0xDE, 0xAD, 0x00, 0x00}},
      {"12 4", 2, HexLetters::kEither, false, {0x12, 0x00}},
      {"123", 2, HexLetters::kEither, false, {0x12, 0x00}},  // ends inside a pair
      {"12", 2, HexLetters::kEither, false, {0x12, 0x00}},   // ends before a pair
      {"-1", 1, HexLetters::kEither, false, {0x00}},
  };
  for (const auto& c : cases) {
    // Starting from zeros shows how far a failed decode wrote: "deadBEEF" with lower-case letters
    // only leaves DE AD and then two untouched bytes.
    std::vector<unsigned char> bytes(c.size, 0);
    EXPECT_EQ(DecodeHex(c.text, c.size, bytes.data(), c.letters), c.decodes) << c.text;
    EXPECT_EQ(bytes, c.bytes) << c.text;
  }
}

TEST(ReadDecimalRunTest, TheLeadingDigitsAndWhereTheyEnd) {
  const struct {
    const char* text;
    std::size_t digits;
    std::uint64_t value;
    bool overflow;
  } cases[] = {
      {"", 0, 0, false},
      {"x1", 0, 0, false},
      {"-5", 0, 0, false},  // a sign is the caller's
      {" 5", 0, 0, false},
      {"0", 1, 0, false},
      {"007", 3, 7, false},
      {"42 rest", 2, 42, false},
      {"65536/", 5, 65536, false},
      {"18446744073709551615", 20, UINT64_MAX, false},
      // 2^64 and above: the low 64 bits, and the overflow told.
      {"18446744073709551616", 20, 0, true},
      {"18446744073709551617x", 20, 1, true},
      {"36893488147419103232", 20, 0, true},  // 2^65
      // 2^32 * 10^12, whose low 64 bits are 2^32 * (10^12 mod 2^32).
      {"4294967296000000000000", 22, 0xD4A5100000000000ull, true},
  };
  for (const auto& c : cases) {
    const DecimalRun run = ReadDecimalRun(c.text);
    EXPECT_EQ(run.digits, c.digits) << c.text;
    // The end points into the caller's text, so an empty run ends where the text starts. After an
    // overflow it still lies behind the last digit.
    EXPECT_EQ(run.end, c.text + c.digits) << c.text;
    EXPECT_EQ(run.value, c.value) << c.text;
    EXPECT_EQ(run.overflow, c.overflow) << c.text;
  }
}

}  // namespace
