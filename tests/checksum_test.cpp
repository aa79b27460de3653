/*
 * Checks the archive checksum at two levels: the text it gives for bytes in memory, and the
 * verdict on a file whose first 24 characters are that text for the body after them. Fixed texts
 * for short bodies anchor the results; longer bodies are compared with a byte-by-byte run or given
 * a header computed here. The file tests write small archives and expect both a verdict and, from
 * CheckArchiveFile, the reason for a refusal.
 */
#include "archive/checksum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/test_support.h"

namespace {

// Adds one byte at a time and so gives the reference for AddBytes. The loop variable is unsigned,
// so that a byte such as 0x80 goes in as 128 and not as a negative number.
std::string TextOf(const std::string& body) {
  ArchiveChecksum checksum;
  for (unsigned char byte : body)
    checksum.AddByte(byte);
  return ChecksumText(checksum);
}

// Can be asked for between bytes: taking the text does not end or alter the running checksum.
std::string Words(const ArchiveChecksum& checksum) {
  return ChecksumText(checksum);
}

// A body with every byte value, sign bits included, in no simple order.
std::string MixedBody(std::size_t size) {
  std::string body(size, '\0');
  // The fixed seed gives the same body in each run, so a failure can be repeated.
  unsigned state = 12345;
  for (char& c : body) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 16);
  }
  return body;
}

TEST(ArchiveChecksumTest, WorkedExampleWordByWord) {
  struct Step {
    unsigned char byte;
    const char* words;
  };
  // Each row holds the text after its byte and those before it, so the last row is the checksum of
  // "abc" that the file tests use as a header.
  const Step steps[] = {
      {'a', "DBDD545F7E5FA9659ECBDBEE"},
      {'b', "ACDFCA59088A31B37467BBBA"},
      {'c', "0A6080EEF5FE082B2AF27B72"},
  };
  ArchiveChecksum checksum;
  EXPECT_EQ(Words(checksum), "000000000000000000000000");
  for (const Step& step : steps) {
    checksum.AddByte(step.byte);
    EXPECT_EQ(Words(checksum), step.words) << "after " << step.byte;
  }
}

TEST(ArchiveChecksumTest, TextForms) {
  struct Case {
    std::string body;
    const char* text;
  };
  const Case cases[] = {
      {"", "000000000000000000000000"},
      {"abc", "0A6080EEF5FE082B2AF27B72"},
      // High bytes count as unsigned and the right shifts are arithmetic.
      {"\x80", "5F6C573C36CC529920688444"},
      {"\xff", "444DF53393A6DA9B268890B2"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TextOf(c.body), c.text) << "body size " << c.body.size();
}

TEST(ArchiveChecksumTest, AddBytesInAnyPiecesEqualsByteByByte) {
  const std::string body = MixedBody(5000);
  const std::string expected = TextOf(body);
  // The sizes leave different last pieces of the 5000 bytes: 7 leaves 2, 1024 leaves 904, 4999
  // leaves 1, and 5000 goes in whole.
  for (std::size_t piece : {1u, 7u, 1024u, 4999u, 5000u}) {
    ArchiveChecksum checksum;
    for (std::size_t at = 0; at < body.size(); at += piece) {
      std::size_t size = std::min(piece, body.size() - at);
      checksum.AddBytes(reinterpret_cast<const unsigned char*>(body.data()) + at, size);
    }
    EXPECT_EQ(ChecksumText(checksum), expected) << "pieces of " << piece;
  }
}

// Each text is the caller's: a later one leaves an earlier one as it was.
TEST(ArchiveChecksumTest, ChecksumTextIsTheCallersOwn) {
  ArchiveChecksum empty;
  const std::string first = ChecksumText(empty);
  ArchiveChecksum one;
  one.AddByte('a');
  const std::string second = ChecksumText(one);
  EXPECT_EQ(first, "000000000000000000000000");
  EXPECT_EQ(second, "DBDD545F7E5FA9659ECBDBEE");
}

class VerifyArchiveFileTest : public ::testing::Test {
 protected:
  ScratchDir scratch;
};

TEST_F(VerifyArchiveFileTest, HeaderAgainstBody) {
  const std::string body3k = MixedBody(3 * 1024);
  const std::string body1025 = MixedBody(1025);
  struct Case {
    const char* what;
    std::string bytes;
    bool verifies;
  };
  const Case cases[] = {
      {"header of an empty body only", "000000000000000000000000", true},
      {"abc", "0A6080EEF5FE082B2AF27B72abc", true},
      {"lower-case digits", "0a6080eef5fe082b2af27b72abc", false},
      {"one digit off", "0A6080EEF5FE082B2AF27B73abc", false},
      {"body changed", "0A6080EEF5FE082B2AF27B72abd", false},
      {"body longer", "0A6080EEF5FE082B2AF27B72abcd", false},
      {"23 bytes", "00000000000000000000000", false},
      {"empty file", "", false},
      {"body a multiple of 1024", TextOf(body3k) + body3k, true},
      {"body past a multiple of 1024", TextOf(body1025) + body1025, true},
  };
  for (const Case& c : cases) {
    WriteFileBytes("archive.hva", c.bytes);
    EXPECT_EQ(VerifyArchiveFile("archive.hva"), c.verifies) << c.what;
    EXPECT_EQ(ReadFileBytes("archive.hva"), c.bytes) << c.what << ": the file was changed";
  }
  EXPECT_FALSE(VerifyArchiveFile("missing.hva"));
}

TEST_F(VerifyArchiveFileTest, CheckGivesTheReason) {
  // Room for 24 digits and the closing NUL.
  char stored[25];
  char computed[25];
  EXPECT_EQ(CheckArchiveFile("missing.hva", stored, computed), ArchiveCheck::kCannotOpen);
  WriteFileBytes("short.hva", "0A6080EE");
  EXPECT_EQ(CheckArchiveFile("short.hva", stored, computed), ArchiveCheck::kTooShort);
  WriteFileBytes("bad.hva", "0a6080eef5fe082b2af27b72abc");
  ASSERT_EQ(CheckArchiveFile("bad.hva", stored, computed), ArchiveCheck::kMismatch);
  // The stored text comes back as the file spells it. The two differ only in the case of their
  // letters, which is enough for a mismatch.
  EXPECT_STREQ(stored, "0a6080eef5fe082b2af27b72");
  EXPECT_STREQ(computed, "0A6080EEF5FE082B2AF27B72");
}

}  // namespace
