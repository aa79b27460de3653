// BodySink: the check of an archive download taken as its bytes arrive. The
// first 24 bytes are kept as the header and every later byte is added to the
// ArchiveChecksum as it passes, so that a complete download is verified
// without being read back. Owned by one try on the worker thread.
#pragma once

#include <cstddef>

#include "archive/checksum.h"

class BodySink {
 public:
  BodySink() = default;
  BodySink(const BodySink&) = delete;
  BodySink& operator=(const BodySink&) = delete;

  // The next bytes of the file, in order, as they were written to it.
  void Add(const void* data, std::size_t size);

  // What CheckArchiveFile would say of a file of the bytes so far (without
  // a signed digest): kVerifies when its 24-character header equals, case
  // included, the ChecksumText of every byte after it; kTooShort below 24
  // bytes; else kMismatch.
  ArchiveCheck Check() const;

 private:
  char header_[kArchiveHeaderSize] = {};
  std::size_t headerBytes_ = 0;
  ArchiveChecksum checksum_;
};
