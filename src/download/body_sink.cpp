/*
 * Splits the bytes, in order of arrival, between a fixed header and a running checksum, so that
 * Check has only to compare the two.
 */
#include "download/body_sink.h"

#include <cstring>

void BodySink::Add(const void* data, std::size_t size) {
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  if (headerBytes_ < sizeof header_) {
    // After a piece of 10 bytes, one of 20 gives 14 to the header and 6 to the checksum.
    std::size_t take = sizeof header_ - headerBytes_;
    if (take > size)
      take = size;
    std::memcpy(header_ + headerBytes_, bytes, take);
    headerBytes_ += take;
    bytes += take;
    size -= take;
  }
  checksum_.AddBytes(bytes, size);
}

ArchiveCheck BodySink::Check() const {
  if (headerBytes_ < sizeof header_)
    return ArchiveCheck::kTooShort;
  return std::memcmp(header_, ChecksumText(checksum_), sizeof header_) == 0
             ? ArchiveCheck::kVerifies
             : ArchiveCheck::kMismatch;
}
