#include "archive/blowfish_blocks.h"

#include <utility>

namespace {

// Blowfish's round function on the four S-boxes.
inline BF_LONG Mix(const BF_LONG* s, BF_LONG x) {
  return ((s[x >> 24] + s[0x100 + ((x >> 16) & 0xff)]) ^ s[0x200 + ((x >> 8) & 0xff)]) +
         s[0x300 + (x & 0xff)];
}

// BF_encrypt's rounds for kBlowfishLanes blocks, interleaved. One block's
// rounds wait on each other (a round's S-box look-ups need the round before
// it), the lanes' do not, so the processor overlaps the lanes' look-ups; the
// library's loop waits for every round. The lanes are spelled out (a fold
// over J) and the rounds unrolled so that the compiler keeps each lane in
// its own register instead of vectorising the lanes with scalar loads.
template <std::size_t... J>
inline void EncipherLanes(const BF_LONG* p, const BF_LONG* s, BF_LONG* words,
                          std::index_sequence<J...>) {
  BF_LONG l[] = {(words[2 * J] ^ p[0])...};
  BF_LONG r[] = {words[2 * J + 1]...};
#pragma GCC unroll 8
  for (int round = 1; round < BF_ROUNDS; round += 2) {
    ((r[J] ^= p[round] ^ Mix(s, l[J])), ...);
    ((l[J] ^= p[round + 1] ^ Mix(s, r[J])), ...);
  }
  // The last step: the halves change places, the right one taking the last
  // P word.
  ((words[2 * J] = r[J] ^ p[BF_ROUNDS + 1], words[2 * J + 1] = l[J]), ...);
}

void EncipherLanes(const BF_KEY& key, BF_LONG* words) {
  EncipherLanes(key.P, key.S, words, std::make_index_sequence<kBlowfishLanes>());
}

}  // namespace

void EncipherBlocks(const BF_KEY& key, BF_LONG* words, std::size_t blocks) {
  std::size_t b = 0;
  for (; b + kBlowfishLanes <= blocks; b += kBlowfishLanes)
    EncipherLanes(key, words + 2 * b);
  if (b == blocks)
    return;
  // The last few blocks in lanes of their own, the lanes left over on zeros.
  BF_LONG rest[2 * kBlowfishLanes] = {};
  const std::size_t left = 2 * (blocks - b);
  for (std::size_t w = 0; w < left; ++w)
    rest[w] = words[2 * b + w];
  EncipherLanes(key, rest);
  for (std::size_t w = 0; w < left; ++w)
    words[2 * b + w] = rest[w];
}
