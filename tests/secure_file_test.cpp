// The enciphered files here are made with OpenSSL directly, not with the
// project's writer, so that SecureFile is checked against the cipher itself.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "archive/secure_file.h"

#include <gtest/gtest.h>
#include <openssl/blowfish.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive/blowfish_blocks.h"
#include "archive/checksum.h"
#include "support/test_support.h"

namespace {

std::string Plaintext(std::size_t size) {
  std::string text(size, '\0');
  unsigned state = 99;
  for (char& c : text) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 16);
  }
  return text;
}

// CFB64 over `text` from a zero vector, one piece of `piece` bytes at a time
// (each piece from a fresh vector), or as one stream when piece is 0.
std::string Encipher(const std::string& key, const std::string& text, std::size_t piece) {
  BF_KEY schedule;
  BF_set_key(&schedule, static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(key.data()));
  std::string out(text.size(), '\0');
  if (piece == 0)
    piece = text.size() + 1;
  for (std::size_t at = 0; at < text.size(); at += piece) {
    unsigned char iv[8] = {};
    int feedback = 0;
    std::size_t size = std::min(piece, text.size() - at);
    BF_cfb64_encrypt(reinterpret_cast<const unsigned char*>(text.data()) + at,
                     reinterpret_cast<unsigned char*>(&out[at]), static_cast<long>(size), &schedule,
                     iv, &feedback, BF_ENCRYPT);
  }
  return out;
}

// An archive file: checksum header and the body enciphered per segment.
std::string ArchiveFile(const std::string& key, const std::string& text, bool perSegment = true) {
  std::string body = Encipher(key, text, perSegment ? kSegmentSize : 0);
  ArchiveChecksum checksum;
  checksum.AddBytes(reinterpret_cast<const unsigned char*>(body.data()), body.size());
  return ChecksumText(checksum) + body;
}

// Reads all of the file in pieces of `piece` bytes.
std::string ReadAll(SecureFile& file, std::int32_t piece) {
  std::string out;
  std::string buffer(static_cast<std::size_t>(piece), '\0');
  for (;;) {
    std::int32_t got = file.Read(&buffer[0], piece);
    EXPECT_LE(got, piece);
    if (got <= 0)
      break;
    out.append(buffer, 0, static_cast<std::size_t>(got));
  }
  return out;
}

class SecureFileTest : public ::testing::Test {
 protected:
  ScratchDir scratch;
  RecordingPanel panel;
};

TEST_F(SecureFileTest, HeaderOnlyFileHasAnEmptyBody) {
  WriteFileBytes("a.hva", "000000000000000000000000");
  SecureFile file("a.hva", "key");
  EXPECT_EQ(file.BodySize(), 0);
  char byte = 'x';
  EXPECT_EQ(file.Read(&byte, 1), 0);
  EXPECT_EQ(file.Read(&byte, 0), 0);
  EXPECT_EQ(byte, 'x');
}

TEST_F(SecureFileTest, FatalOpenings) {
  try {
    SecureFile file("missing.hva", "key");
    FAIL() << "opened a missing file";
  } catch (const FatalStop& stop) {
    EXPECT_EQ(stop.text, "Fatal: Unable to Encrypted Archive.");
  }
  WriteFileBytes("short.hva", std::string(23, '0'));
  try {
    SecureFile file("short.hva", "key");
    FAIL() << "opened a 23-byte file";
  } catch (const FatalStop& stop) {
    EXPECT_EQ(stop.text, "Fatal: Invalid Checksum in Ecrypted Archive");
  }
}

TEST_F(SecureFileTest, BodiesAroundSegmentBoundsReadBack) {
  for (std::size_t size : {1u, 24u, 1023u, 1024u, 1025u, 2048u, 3000u}) {
    SCOPED_TRACE("body of " + std::to_string(size));
    const std::string text = Plaintext(size);
    WriteFileBytes("a.hva", ArchiveFile("small.dat", text));
    SecureFile file("a.hva", "small.dat");
    EXPECT_EQ(file.BodySize(), static_cast<std::int32_t>(size));
    std::string all(size + 100, '\0');
    // A read asking for more than is left gives what is left, then 0.
    ASSERT_EQ(file.Read(&all[0], static_cast<std::int32_t>(all.size())),
              static_cast<std::int32_t>(size));
    all.resize(size);
    EXPECT_TRUE(all == text);
    char byte;
    EXPECT_EQ(file.Read(&byte, 1), 0);
  }
}

// Keys of many lengths (BF_set_key reads at most 72 bytes), bytes of every
// value.
std::vector<std::string> Keys() {
  std::vector<std::string> keys = {"k", "small.dat", std::string(80, 'x')};
  unsigned state = 5;
  for (std::size_t length : {2u, 8u, 13u, 31u, 55u, 72u, 73u, 255u}) {
    std::string key(length, '\0');
    for (char& c : key) {
      state = state * 1103515245u + 12345u;
      c = static_cast<char>(state >> 16);
    }
    keys.push_back(key);
  }
  return keys;
}

// The segment decipher reorders the library's CFB64 work: every length a
// segment may have (a short last one too, ending inside a block) must give
// back what the library enciphered, for many keys.
TEST(DecipherSegmentTest, InvertsTheLibrarysEncipherment) {
  const std::string text = Plaintext(kSegmentSize);
  for (const std::string& key : Keys()) {
    BF_KEY schedule;
    BF_set_key(&schedule, static_cast<int>(key.size()),
               reinterpret_cast<const unsigned char*>(key.data()));
    for (std::size_t size = 0; size <= kSegmentSize; ++size) {
      SCOPED_TRACE(std::to_string(key.size()) + "-byte key, " + std::to_string(size) + " bytes");
      std::string segment = Encipher(key, text.substr(0, size), 0);
      DecipherSegment(schedule, reinterpret_cast<unsigned char*>(&segment[0]), size);
      ASSERT_TRUE(segment == text.substr(0, size));
    }
  }
}

// Every count of blocks around the lanes' multiples, for each key: block b
// must come out as BF_encrypt makes it, whatever lane it went through.
TEST(EncipherBlocksTest, EqualsTheLibrarysBlockFunction) {
  for (const std::string& key : Keys()) {
    BF_KEY schedule;
    BF_set_key(&schedule, static_cast<int>(key.size()),
               reinterpret_cast<const unsigned char*>(key.data()));
    for (std::size_t blocks = 0; blocks <= 4 * kBlowfishLanes + 1; ++blocks) {
      SCOPED_TRACE(std::to_string(key.size()) + "-byte key, " + std::to_string(blocks) + " blocks");
      // One word more than the blocks hold, which must stay as it was.
      std::vector<BF_LONG> words(2 * blocks + 1);
      unsigned state = static_cast<unsigned>(blocks);
      for (BF_LONG& word : words) {
        state = state * 2654435761u + 1u;
        word = state;
      }
      std::vector<BF_LONG> expected = words;
      for (std::size_t b = 0; b < blocks; ++b)
        BF_encrypt(&expected[2 * b], &schedule);
      EncipherBlocks(schedule, words.data(), blocks);
      ASSERT_EQ(words, expected);
    }
  }
}

// The words that reach the S-boxes' first and last entries in every box.
TEST(EncipherBlocksTest, ExtremeWords) {
  BF_KEY schedule;
  BF_set_key(&schedule, 3, reinterpret_cast<const unsigned char*>("key"));
  const BF_LONG values[] = {0u, 0xffffffffu, 0x000000ffu, 0xff000000u, 0x00ff00ffu, 0x80000001u};
  std::vector<BF_LONG> words;
  for (BF_LONG left : values)
    for (BF_LONG right : values) {
      words.push_back(left);
      words.push_back(right);
    }
  std::vector<BF_LONG> expected = words;
  for (std::size_t b = 0; b < expected.size() / 2; ++b)
    BF_encrypt(&expected[2 * b], &schedule);
  EncipherBlocks(schedule, words.data(), words.size() / 2);
  EXPECT_EQ(words, expected);
}

TEST_F(SecureFileTest, ReadsInPiecesEqualOneRead) {
  const std::string text = Plaintext(5000);
  WriteFileBytes("a.hva", ArchiveFile("k", text));
  for (std::int32_t piece : {1, 7, 255, 1024, 3000}) {
    SecureFile file("a.hva", "k");
    EXPECT_TRUE(ReadAll(file, piece) == text) << "pieces of " << piece;
  }
}

TEST_F(SecureFileTest, ReadSpanningThreeSegments) {
  const std::string text = Plaintext(3 * 1024);
  WriteFileBytes("a.hva", ArchiveFile("k", text));
  SecureFile file("a.hva", "k");
  std::string head(1000, '\0');
  ASSERT_EQ(file.Read(&head[0], 1000), 1000);
  // The end of segment 0, all of segment 1 and the start of segment 2.
  std::string middle(1500, '\0');
  ASSERT_EQ(file.Read(&middle[0], 1500), 1500);
  EXPECT_TRUE(middle == text.substr(1000, 1500));
  // Segments already passed cannot come back.
  EXPECT_THROW(file.LoadBlock(0), FatalStop);
  EXPECT_EQ(panel.Text(platform::kStatusLine), "Fatal: Bad Block# in SecureFile.");
}

TEST_F(SecureFileTest, SegmentsOutOfOrderAreFatal) {
  WriteFileBytes("a.hva", ArchiveFile("k", Plaintext(4096)));
  SecureFile file("a.hva", "k");
  file.LoadBlock(0);
  file.LoadBlock(0);  // the current segment again: nothing happens
  try {
    file.LoadBlock(2);
    FAIL() << "skipped a segment";
  } catch (const FatalStop& stop) {
    EXPECT_EQ(stop.text, "Fatal: Bad Block# in SecureFile.");
  }
}

TEST_F(SecureFileTest, OnlyPerSegmentEncipherment) {
  const std::string text = Plaintext(2500);
  WriteFileBytes("a.hva", ArchiveFile("k", text, /*perSegment=*/false));
  SecureFile file("a.hva", "k");
  std::string all = ReadAll(file, 2500);
  ASSERT_EQ(all.size(), text.size());
  EXPECT_TRUE(all.compare(0, 1024, text, 0, 1024) == 0);
  EXPECT_TRUE(all.compare(1024, std::string::npos, text, 1024, std::string::npos) != 0);
}

TEST_F(SecureFileTest, OnlyTheFirst72KeyBytesCount) {
  const std::string text = Plaintext(1500);
  // Not periodic: BF_set_key repeats a short key, so a key of one repeated
  // letter would be the same at any length.
  std::string key72;
  for (int i = 0; i < 72; ++i)
    key72 += static_cast<char>('A' + i % 26);
  WriteFileBytes("a.hva", ArchiveFile(key72, text));
  struct Case {
    std::string key;
    bool same;
  };
  const Case cases[] = {
      {key72, true},
      {key72 + "anything after byte 72", true},
      {key72.substr(0, 71) + "x", false},
      {key72.substr(0, 71), false},
  };
  for (const Case& c : cases) {
    SecureFile file("a.hva", c.key.c_str());
    EXPECT_EQ(ReadAll(file, 1500) == text, c.same) << c.key;
  }
}

#ifndef _WIN32
// Windows does not let a file that is open for reading be cut short.
TEST_F(SecureFileTest, BytesTheFileNoLongerHoldsReadAsZero) {
  // Large enough that the C library cannot have buffered the end at open.
  const std::string text = Plaintext(128 * 1024);
  WriteFileBytes("a.hva", ArchiveFile("k", text));
  SecureFile file("a.hva", "k");
  // The body size was taken at open; the file then loses half its body, in
  // the middle of a segment.
  const std::size_t kept = 64 * 1024 + 100;
  std::filesystem::resize_file("a.hva", kArchiveHeaderSize + kept);
  std::string all = ReadAll(file, 3000);
  ASSERT_EQ(all.size(), text.size());
  EXPECT_TRUE(all.compare(0, kept, text, 0, kept) == 0);
  EXPECT_TRUE(all.compare(kept, std::string::npos, std::string(text.size() - kept, '\0')) == 0);
}
#endif

}  // namespace
