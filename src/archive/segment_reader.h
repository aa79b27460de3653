// SegmentReader: reading the body of an archive file at any offset, for the
// parallel extractor. Plain bytes come deciphered (one segment kept, as in
// SecureFile); a range of data can instead be taken as the ciphertext of the
// segments that hold it, to be deciphered elsewhere (segments are enciphered
// independently, see secure_file.h). Bytes that the file no longer holds
// read as zero bytes, as with SecureFile. Opening has SecureFile's fatal
// stops. One thread uses a SegmentReader; the ranges it hands out are the
// caller's, and may be loaded on any thread while the reader lives.
#pragma once

#include <openssl/blowfish.h>

#include <cstdint>
#include <memory>

#include "archive/secure_file.h"
#include "base/stdio_file.h"
#include "platform/files.h"

// The segments that hold a range of data, and where the range begins in
// them. Their bytes are read from the file and deciphered by Load, in parts
// that different threads may load at once, so that neither the reading nor
// the deciphering of a large entry waits on one thread.
struct CipherRange {
  std::unique_ptr<unsigned char[]> bytes;  // the segments, deciphered in place by Load
  std::size_t size = 0;                    // bytes of the segments that the body holds
  std::size_t offset = 0;                  // the range's first byte within `bytes`
  // Reads and deciphers in place the segments of the `size` bytes from
  // `from` on (a multiple of kSegmentSize). Bytes the file no longer holds
  // stay zero, as SecureFile leaves them.
  void Load(const BF_KEY& key, std::size_t from, std::size_t size);

  // Where the bytes come from: the reader's file at `fileOffset`, or, when
  // it has none, `bytes` were read when the range was taken (`read` of
  // them).
  const platform::ReadAtFile* file = nullptr;
  std::int64_t fileOffset = 0;
  std::size_t read = 0;
};

class SegmentReader {
 public:
  SegmentReader(const char* path, const char* key);
  SegmentReader(const SegmentReader&) = delete;
  SegmentReader& operator=(const SegmentReader&) = delete;

  std::int32_t BodySize() const { return bodySize_; }
  const BF_KEY& Key() const { return key_; }

  // Copies the plain bytes from body offset `position` on, at most `count`,
  // to `destination`; gives the number copied (fewer only at the body's end).
  std::int32_t ReadPlain(std::int32_t position, void* destination, std::int32_t count);

  // The segments that hold the `count` body bytes from `position` on (which
  // the caller has checked lie in the body), as ciphertext. False when the
  // buffer cannot be had.
  bool ReadCipher(std::int32_t position, std::int32_t count, CipherRange* range);

 private:
  void ReadSegments(std::int32_t first, unsigned char* out, std::size_t size, std::size_t* read);

  BF_KEY key_;
  StdioFile file_;
  platform::ReadAtFile readAt_;  // the same file, for the ranges' loads
  std::int32_t bodySize_ = 0;
  std::int32_t cached_ = -1;  // the segment in `segment_`, deciphered
  unsigned char segment_[kSegmentSize] = {};
};
