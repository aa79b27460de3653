#include "archive/archive_follower.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "support/test_support.h"

namespace {

// Writes `body` to `path` in pieces, telling the follower after each, as a
// download does; gives the follower's verdict.
ArchiveCheck FollowWrites(const std::string& body, std::size_t piece, const FileDigest* expected) {
  std::FILE* file = std::fopen("body", "wb");
  EXPECT_NE(file, nullptr);
  ArchiveFollower follower("body", expected);
  for (std::size_t at = 0; at < body.size(); at += piece) {
    const std::size_t size = std::min(piece, body.size() - at);
    std::fwrite(body.data() + at, 1, size, file);
    std::fflush(file);
    follower.Wrote(static_cast<std::int64_t>(at + size));
  }
  std::fclose(file);
  follower.End(static_cast<std::int64_t>(body.size()));
  return follower.Verdict();
}

// The follower's verdict on a file written in pieces of every size must be
// what a read-back check says of the finished file.
TEST(ArchiveFollowerTest, ChecksTheFileAsItIsWritten) {
  struct Case {
    const char* what;
    std::string body;
    bool verifies;
  };
  const std::string big(200000, 'z');
  ArchiveChecksum checksum;
  checksum.AddBytes(reinterpret_cast<const unsigned char*>(big.data()), big.size());
  const std::string bigHeader = ChecksumText(checksum);
  const Case cases[] = {
      {"empty body", "000000000000000000000000", true},
      {"abc", "0A6080EEF5FE082B2AF27B72abc", true},
      {"byte 128", "5F6C573C36CC529920688444\x80", true},
      {"lower-case digits", "0a6080eef5fe082b2af27b72abc", false},
      {"one byte more", "0A6080EEF5FE082B2AF27B72abcd", false},
      {"shorter than the header", "0A6080EEF5FE082B2AF27B7", false},
      {"nothing", "", false},
      {"more than one read", bigHeader + big, true},
  };
  ScratchDir scratch;
  for (const Case& c : cases) {
    for (std::size_t piece : {1, 7, 24, 25, 1024, 70000, 1000000}) {
      SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece));
      const ArchiveCheck verdict = FollowWrites(c.body, piece, nullptr);
      EXPECT_EQ(verdict == ArchiveCheck::kVerifies, c.verifies);
      EXPECT_EQ(verdict, CheckArchiveFile("body", nullptr, nullptr));
    }
  }
}

// With a signed release's entry the whole file's size and SHA-256 must match
// too, taken in the same pass.
TEST(ArchiveFollowerTest, ChecksTheSignedDigest) {
  ScratchDir scratch;
  const std::string good = "0A6080EEF5FE082B2AF27B72abc";
  WriteFileBytes("body", good);
  FileDigest digest;
  ASSERT_EQ(CheckArchiveFile("body", nullptr, nullptr, nullptr, &digest), ArchiveCheck::kVerifies);
  FileDigest other = digest;
  other.sha256[0] ^= 1;
  FileDigest longer = digest;
  longer.size += 1;
  EXPECT_EQ(FollowWrites(good, 5, &digest), ArchiveCheck::kVerifies);
  EXPECT_EQ(FollowWrites(good, 5, &other), ArchiveCheck::kNotAsSigned);
  EXPECT_EQ(FollowWrites(good, 5, &longer), ArchiveCheck::kNotAsSigned);
  // A bad checksum is that, whatever the digest.
  EXPECT_EQ(FollowWrites("0A6080EEF5FE082B2AF27B72abd", 5, &digest), ArchiveCheck::kMismatch);
}

// A follower dropped while the file is still being written (a try that
// ends early, Cancel) stops without a verdict and without waiting for bytes
// that will never come.
TEST(ArchiveFollowerTest, StopsWhenDroppedEarly) {
  ScratchDir scratch;
  WriteFileBytes("body", std::string(100000, 'x'));
  {
    ArchiveFollower follower("body", nullptr);
    follower.Wrote(50000);
  }
  { ArchiveFollower never("body", nullptr); }
  SUCCEED();
}

}  // namespace
