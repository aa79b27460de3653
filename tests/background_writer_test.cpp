#include "download/background_writer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "archive/archive_follower.h"
#include "archive/checksum.h"
#include "support/test_support.h"

namespace {

// An archive file's bytes: the header, then `body`.
std::string ArchiveBytes(const std::string& body) {
  ArchiveChecksum checksum;
  checksum.AddBytes(reinterpret_cast<const unsigned char*>(body.data()), body.size());
  return std::string(ChecksumText(checksum)) + body;
}

// The bytes reach the file in the order they were handed over, whatever
// their sizes, and the follower, told by the writer's thread, checks the
// file they make; a resumed file is written on from its end.
TEST(BackgroundWriterTest, WritesEveryBufferInOrderAndTellsTheFollower) {
  struct Case {
    const char* what;
    std::size_t before;  // bytes in the file before the writer starts
    std::vector<std::size_t> pieces;
  };
  const Case cases[] = {
      {"one piece", 0, {3000}},
      {"small pieces, an empty one among them", 0, {1, 23, 0, 1000, 65536}},
      {"more than the queue holds", 0, std::vector<std::size_t>(100, 65536)},
      {"one piece larger than the queue", 0, {kBackgroundQueued * 2 + 5, 10}},
      {"resumed after the header", 24, {5000, 5000}},
  };
  ScratchDir scratch;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::size_t total = 0;
    for (std::size_t piece : c.pieces)
      total += piece;
    std::string body;
    for (std::size_t i = 0; i + 24 < total + c.before; ++i)
      body += static_cast<char>('a' + i * 7 % 26);
    const std::string bytes = ArchiveBytes(body);
    ASSERT_EQ(bytes.size(), total + c.before);
    WriteFileBytes("part", bytes.substr(0, c.before));
    std::FILE* file = std::fopen("part", "ab");
    ASSERT_NE(file, nullptr);
    ArchiveFollower follower("part", nullptr);
    follower.Wrote(static_cast<std::int64_t>(c.before));
    {
      BackgroundWriter writer(file, &follower, static_cast<std::int64_t>(c.before));
      std::size_t at = c.before;
      for (std::size_t i = 0; i < c.pieces.size(); ++i) {
        // Both ways in: a copy of the caller's bytes, and a buffer of the
        // writer's filled in place.
        if (i % 2 == 0) {
          ASSERT_TRUE(writer.Write(bytes.data() + at, c.pieces[i]));
        } else {
          std::vector<char> buffer = writer.Buffer(c.pieces[i]);
          bytes.copy(buffer.data(), c.pieces[i], at);
          ASSERT_TRUE(writer.Write(std::move(buffer)));
        }
        at += c.pieces[i];
      }
      ASSERT_TRUE(writer.Drain());
    }
    ASSERT_EQ(std::fclose(file), 0);
    follower.End(static_cast<std::int64_t>(bytes.size()));
    EXPECT_EQ(follower.Verdict(), ArchiveCheck::kVerifies);
    EXPECT_EQ(ReadFileBytes("part"), bytes);
  }
}

// A write that fails (a full disk) is reported by a later Write or by
// Drain, with the system's reason, and what follows it is not written.
TEST(BackgroundWriterTest, AFailedWriteIsSeen) {
  std::FILE* file = std::fopen("/dev/full", "wb");
  if (file == nullptr)
    GTEST_SKIP() << "no /dev/full here";
  {
    BackgroundWriter writer(file, nullptr, 0);
    const std::string piece(65536, 'x');
    bool failed = false;
    for (int i = 0; i < 1000 && !failed; ++i)
      failed = !writer.Write(piece.data(), piece.size());
    if (!failed)
      failed = !writer.Drain();
    EXPECT_TRUE(failed);
    EXPECT_EQ(errno, ENOSPC);
    // Once failed, it stays so.
    EXPECT_FALSE(writer.Write(piece.data(), 1));
    EXPECT_FALSE(writer.Drain());
  }
  std::fclose(file);
}

}  // namespace
