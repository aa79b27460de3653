// Blowfish encipherment of many independent blocks at once, on the key
// schedule that OpenSSL's BF_set_key made (its P-array and S-boxes), so that
// the cipher and its key stay the library's.
//
// A block is two words as BF_encrypt takes them: data[0] the block's first
// four bytes and data[1] the next four, each read big-endian. The result is
// word for word what BF_encrypt gives. The schedule is only read, so threads
// may share it; plain portable C++, the same on every processor.
#pragma once

#include <openssl/blowfish.h>

#include <cstddef>

// The blocks that EncipherBlocks works on side by side: its fastest calls
// give it a multiple of this many.
constexpr std::size_t kBlowfishLanes = 8;

// Enciphers `blocks` blocks in place, words[2 * b] and words[2 * b + 1]
// being block b.
void EncipherBlocks(const BF_KEY& key, BF_LONG* words, std::size_t blocks);
