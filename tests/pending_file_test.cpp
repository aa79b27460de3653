/*
 * Checks that reopening a partly written file reports its current length and appends after it,
 * that committing moves the result to its final name, and that a missing path, a folder or a
 * symbolic link is refused.
 */
#include "base/pending_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "support/test_support.h"

namespace {

TEST(PendingFileReopenTest, AppendsToAPlainFileOnly) {
  ScratchDir dir;
  WriteFileBytes("TMPa", "first part ");
  {
    PendingFile partial;
    std::int64_t size = 0;
    ASSERT_TRUE(partial.Reopen("a", "TMPa", &size));
    // "first part " is 11 bytes with its trailing space, so the text added next needs no
    // separator.
    EXPECT_EQ(size, 11);
    ASSERT_GE(std::fputs("second part", partial.file()), 0);
    ASSERT_TRUE(partial.Commit());
  }
  EXPECT_EQ(ReadFileBytes("a"), "first part second part");
  EXPECT_FALSE(PathIsThere("TMPa"));

  PendingFile none;
  std::int64_t size = 0;
  EXPECT_FALSE(none.Reopen("b", "TMPb", &size)) << "never created";
  // A refused reopen must not create the file either.
  EXPECT_FALSE(PathIsThere("TMPb"));
  std::filesystem::create_directory("TMPc");
  EXPECT_FALSE(none.Reopen("c", "TMPc", &size)) << "a folder";
#ifndef _WIN32
  // Never written through a link.
  WriteFileBytes("elsewhere", "kept");
  std::filesystem::create_symlink("elsewhere", "TMPd");
  EXPECT_FALSE(none.Reopen("d", "TMPd", &size));
  EXPECT_EQ(ReadFileBytes("elsewhere"), "kept");
#endif
}

}  // namespace
