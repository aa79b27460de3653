// Blowfish comes from OpenSSL's low-level interface, which OpenSSL 3 marks
// deprecated; the archive format needs exactly these functions.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "archive/secure_file.h"

#include <climits>
#include <cstring>

#include "archive/blowfish_blocks.h"
#include "archive/checksum.h"
#include "report/report.h"

std::int32_t OpenArchiveBody(const char* path, StdioFile& file) {
  file.reset(std::fopen(path, "rb"));
  if (file == nullptr)
    ReportFatal("Fatal: Unable to Encrypted Archive.");
  char header[kArchiveHeaderSize];
  if (std::fread(header, 1, sizeof header, file.get()) != sizeof header) {
    ReportFatal("Fatal: Invalid Checksum in Ecrypted Archive");
  }
  // ftell gives -1 when it fails (also for a file past 2 GiB on 32-bit
  // Windows): the body is then taken as empty rather than negative, and a
  // body longer than the 32-bit size is read as far as the size reaches.
  long length = -1;
  if (std::fseek(file.get(), 0, SEEK_END) == 0)
    length = std::ftell(file.get());
  long body = length - kArchiveHeaderSize;
  if (length < kArchiveHeaderSize)
    body = 0;
  if (body > INT32_MAX)
    body = INT32_MAX;
  std::fseek(file.get(), kArchiveHeaderSize, SEEK_SET);
  return static_cast<std::int32_t>(body);
}

namespace {

// CFB64 takes the cipher's 8-byte blocks as two big-endian words.
constexpr std::size_t kBlock = 8;

BF_LONG BigEndianWord(const unsigned char* bytes) {
  return static_cast<BF_LONG>(bytes[0]) << 24 | static_cast<BF_LONG>(bytes[1]) << 16 |
         static_cast<BF_LONG>(bytes[2]) << 8 | static_cast<BF_LONG>(bytes[3]);
}

}  // namespace

void DecipherSegment(const BF_KEY& key, unsigned char* segment, std::size_t size) {
  // What BF_cfb64_encrypt does to decipher, in another order: each plain
  // block is its ciphertext XOR the encipherment of the ciphertext block
  // before it (of the zero vector for the first). Those encipherments do
  // not depend on one another, so they are all made first, several blocks
  // side by side (EncipherBlocks), and XORed in afterwards; the library's
  // loop goes a byte at a time and waits for each block.
  constexpr std::size_t kWords = 2 * (kSegmentSize / kBlock);
  BF_LONG stream[kWords];
  const std::size_t blocks = (size + kBlock - 1) / kBlock;
  stream[0] = 0;
  stream[1] = 0;
  for (std::size_t b = 1; b < blocks; ++b) {
    stream[2 * b] = BigEndianWord(segment + kBlock * (b - 1));
    stream[2 * b + 1] = BigEndianWord(segment + kBlock * (b - 1) + 4);
  }
  EncipherBlocks(key, stream, blocks);
  // A word at a time, then the bytes of a last part word.
  const std::size_t words = size / 4;
  for (std::size_t w = 0; w < words; ++w) {
    const BF_LONG word = BigEndianWord(segment + 4 * w) ^ stream[w];
    segment[4 * w] = static_cast<unsigned char>(word >> 24);
    segment[4 * w + 1] = static_cast<unsigned char>(word >> 16);
    segment[4 * w + 2] = static_cast<unsigned char>(word >> 8);
    segment[4 * w + 3] = static_cast<unsigned char>(word);
  }
  for (std::size_t i = 4 * words; i < size; ++i)
    segment[i] ^= static_cast<unsigned char>(stream[words] >> (8 * (3 - i % 4)));
}

SecureFile::SecureFile(const char* path, const char* key) {
  BF_set_key(&key_, static_cast<int>(std::strlen(key)),
             reinterpret_cast<const unsigned char*>(key));
  bodySize_ = OpenArchiveBody(path, file_);
}

void SecureFile::LoadBlock(std::int32_t k) {
  if (k == currentSegment_)
    return;
  if (k != currentSegment_ + 1)
    ReportFatal("Fatal: Bad Block# in SecureFile.");
  std::memset(segment_, 0, sizeof segment_);
  // Segments come strictly in order, so the file is already at segment k.
  std::size_t got = std::fread(segment_, 1, sizeof segment_, file_.get());
  DecipherSegment(key_, segment_, got);
  currentSegment_ = k;
}

std::int32_t SecureFile::Read(void* destination, std::int32_t count) {
  // 64-bit so that a count near INT32_MAX cannot overflow the end.
  std::int64_t end = static_cast<std::int64_t>(position_) + count;
  if (end > bodySize_)
    end = bodySize_;
  std::int32_t n = static_cast<std::int32_t>(end - position_);
  if (n <= 0)
    return 0;
  unsigned char* out = static_cast<unsigned char*>(destination);
  std::int32_t last = position_ + n - 1;
  for (std::int32_t k = position_ / kSegmentSize; k <= last / kSegmentSize; ++k) {
    LoadBlock(k);
    std::int32_t segmentStart = k * kSegmentSize;
    std::int32_t from = position_ > segmentStart ? position_ - segmentStart : 0;
    std::int32_t to =
        last - segmentStart < kSegmentSize - 1 ? last - segmentStart : kSegmentSize - 1;
    std::memcpy(out, segment_ + from, static_cast<std::size_t>(to - from + 1));
    out += to - from + 1;
  }
  position_ += n;
  return n;
}
