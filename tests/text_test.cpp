#include "base/text.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(CopyBoundedTest, FillsWithNulsAndAlwaysTerminates) {
  char buffer[8];
  std::memset(buffer, 'z', sizeof buffer);
  CopyBounded(buffer, "abc", sizeof buffer);
  EXPECT_STREQ(buffer, "abc");
  for (std::size_t i = 3; i < sizeof buffer; ++i)
    EXPECT_EQ(buffer[i], '\0') << i;
  CopyBounded(buffer, "abcdefghijk", sizeof buffer);
  EXPECT_STREQ(buffer, "abcdefg");
}

TEST(CompareNoCaseTest, IgnoresAsciiCaseOnly) {
  EXPECT_EQ(CompareNoCase("Win32-X86-Update", "win32-x86-update"), 0);
  EXPECT_NE(CompareNoCase("update", "updates"), 0);
  EXPECT_LT(CompareNoCase("a", "B"), 0);
  EXPECT_NE(CompareNoCase("\xC4", "\xE4"), 0);  // not ASCII letters
}

TEST(IsContainedPathTest, RefusesEverythingThatLeavesTheFolder) {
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

}  // namespace
