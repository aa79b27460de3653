// SecureFile: forward-only reading of the deciphered body of an archive file.
//
// An archive file is a 24-character checksum header (see checksum.h) and a
// body cut into 1024-byte segments, each enciphered on its own with Blowfish
// in 64-bit cipher feedback mode (OpenSSL's BF_cfb64_encrypt) from a zero
// initialisation vector and feedback position 0; only the last segment may be
// shorter. The key is the key text's bytes without its terminator, of which
// BF_set_key uses at most the first 72.
//
// The SecureFile owns the open file and holds one deciphered segment at a
// time in a fixed buffer: each segment is read from disk and deciphered once,
// in order, and reads allocate nothing. It does not look at the header's
// value; the caller verifies the file before opening it. Every failure is a
// fatal stop (ReportFatal), so a constructed SecureFile is always usable.
// Worker thread only; no locking.
#pragma once

#include <openssl/blowfish.h>

#include <cstddef>
#include <cstdint>

#include "base/stdio_file.h"

constexpr int kSegmentSize = 1024;

// Opens the archive file at `path` ("rb") into `file`, positioned at the
// body, and gives the body's size: N, the file length less the header (0 when
// the length cannot be told; cut to INT32_MAX). The fatal stops are those of
// SecureFile's construction.
std::int32_t OpenArchiveBody(const char* path, StdioFile& file);

// Deciphers the first `size` bytes of one segment in place (size at most
// kSegmentSize): CFB64 from a zero vector and feedback position 0. The key
// schedule is only read, so threads may share it.
void DecipherSegment(const BF_KEY& key, unsigned char* segment, std::size_t size);

class SecureFile {
 public:
  // Opens `path` ("rb") and makes the key schedule from `key`, a terminated
  // text. Fatal: "Fatal: Unable to Encrypted Archive." when the file cannot
  // be opened, "Fatal: Invalid Checksum in Ecrypted Archive" when it is
  // shorter than the header.
  SecureFile(const char* path, const char* key);
  SecureFile(const SecureFile&) = delete;
  SecureFile& operator=(const SecureFile&) = delete;

  // Copies the next plaintext bytes, at most `count` (0 or more), to
  // `destination` and moves on past them. Gives the number copied: less than
  // count only at the end of the body, 0 there. Bytes that the file no longer
  // holds (it shrank after opening, or a read failed) read as zero bytes.
  std::int32_t Read(void* destination, std::int32_t count);

  // Makes segment k the current one: nothing when it already is, the next
  // segment read and deciphered when k is the current one + 1, and the fatal
  // stop "Fatal: Bad Block# in SecureFile." for any other k. Read calls it in
  // order, so through Read the stop never happens.
  void LoadBlock(std::int32_t k);

  // N, the file length less the header.
  std::int32_t BodySize() const { return bodySize_; }

 private:
  BF_KEY key_;
  StdioFile file_;
  std::int32_t currentSegment_ = -1;
  unsigned char segment_[kSegmentSize] = {};  // bytes past a short segment's end are 0
  std::int32_t bodySize_ = 0;
  std::int32_t position_ = 0;  // body offset of the next byte Read hands out
};
