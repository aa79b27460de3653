// EncipherBlocks against the library's own block function, BF_encrypt.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "archive/blowfish_blocks.h"

#include <gtest/gtest.h>
#include <openssl/blowfish.h>

#include <string>
#include <vector>

namespace {

// Keys of every length BF_set_key reads and past it, with bytes of all
// values (a key's top bit and zero bytes count too).
std::vector<std::string> Keys() {
  std::vector<std::string> keys;
  unsigned state = 7;
  for (std::size_t length : {1u, 2u, 7u, 8u, 9u, 16u, 33u, 56u, 71u, 72u, 73u, 200u}) {
    std::string key(length, '\0');
    for (char& c : key) {
      state = state * 1103515245u + 12345u;
      c = static_cast<char>(state >> 16);
    }
    keys.push_back(key);
  }
  return keys;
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

}  // namespace
