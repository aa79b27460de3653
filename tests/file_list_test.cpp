/*
 * Checks that open log streams are shared by name regardless of case, that their number is capped,
 * and that a named log write reaches the disk at once.
 */
#include "report/file_list.h"

#include <gtest/gtest.h>

#include <string>

#include "report/report.h"
#include "support/test_support.h"

namespace {

TEST(FileListTest, SameNameInOtherCaseGivesTheSameStream) {
  ScratchDir dir;
  FileList list;
  std::FILE* first = list.Open("Trace.log");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(list.Open("TRACE.LOG"), first);
  EXPECT_EQ(list.Find("trace.log"), first);
  EXPECT_EQ(list.count(), 1);
  list.CloseAll();
  EXPECT_EQ(list.count(), 0);
  EXPECT_EQ(list.Find("trace.log"), nullptr);
}

TEST(FileListTest, TheHundredAndFirstNameIsRefused) {
  ScratchDir dir;
  FileList list;
  // Fills the list exactly to its capacity, so the next new name is the first one refused.
  for (int i = 0; i < FileList::kCapacity; ++i) {
    ASSERT_NE(list.Open(("f" + std::to_string(i)).c_str()), nullptr) << i;
  }
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(list.Open("one-too-many"), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "FileList Class: Cannot open another file!");
  EXPECT_FALSE(PathIsThere("one-too-many"));
  std::FILE* first = list.Find("f0");
  ASSERT_NE(first, nullptr);
  EXPECT_GE(std::fputs("still usable", first), 0);  // any non-negative value is success
  // Closing comes before the read because the text may still sit in the stream's buffer.
  list.CloseAll();
  EXPECT_EQ(ReadFileBytes("f0"), "still usable");
}

TEST(FileListTest, LogPrintfWithANameWritesThatFileAndFlushes) {
  ScratchDir dir;
  LogPrintf("named.log", "%d %s", 7, "x");
  // Read while the stream is still open, so the bytes are there only if the write was flushed.
  EXPECT_EQ(ReadFileBytes("named.log"), "7 x");
  LogFiles.CloseAll();
}

}  // namespace
