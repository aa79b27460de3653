// Blowfish comes from OpenSSL's low-level interface, which OpenSSL 3 marks
// deprecated; the archive format needs exactly these functions.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "archive/segment_reader.h"

#include <cstring>
#include <new>

#include "archive/checksum.h"

// Archive bytes leave here by two paths. ReadPlain deciphers one segment at a time into a cache
// and copies from it; ReadCipher hands out whole segments as a CipherRange, whose Load deciphers
// them later. When the positional file is open, Load does the reading too; otherwise ReadCipher
// has already filled the buffer, and each part must then be loaded only once, because a second
// pass would decipher plain bytes.
void CipherRange::Load(const BF_KEY& key, std::size_t from, std::size_t count) {
  // Comparing with size - from avoids an overflow of from + count; it needs from to be at most
  // size.
  const std::size_t end = count < size - from ? from + count : size;
  if (from >= end)
    return;
  std::size_t given;
  if (file != nullptr) {
    given =
        file->ReadAt(fileOffset + static_cast<std::int64_t>(from), bytes.get() + from, end - from);
    std::memset(bytes.get() + from + given, 0, end - from - given);
  } else {
    // `read` counts from the start of the buffer, so with 1500 bytes read, the part from 1024 to
    // 2048 was given 476.
    given = read <= from ? 0 : read - from < end - from ? read - from : end - from;
  }
  // Zero filler is left out, since deciphering it would turn it into noise.
  const std::size_t stop = from + given;
  for (std::size_t at = from; at < stop; at += kSegmentSize) {
    const std::size_t length = stop - at < kSegmentSize ? stop - at : kSegmentSize;
    DecipherSegment(key, bytes.get() + at, length);
  }
}

SegmentReader::SegmentReader(const char* path, const char* key) {
  BF_set_key(&key_, static_cast<int>(std::strlen(key)),
             reinterpret_cast<const unsigned char*>(key));
  bodySize_ = OpenArchiveBody(path, file_);
  // Without it, ranges are read at once, on the caller's thread.
  readAt_.Open(path);
}

void SegmentReader::ReadSegments(std::int32_t first, unsigned char* out, std::size_t size,
                                 std::size_t* read) {
  *read = 0;
  const long offset = kArchiveHeaderSize + static_cast<long>(first) * kSegmentSize;
  if (std::fseek(file_.get(), offset, SEEK_SET) == 0)
    *read = std::fread(out, 1, size, file_.get());
  // Only what the file did not give is zeroed: clearing all of a large
  // entry's buffer first would touch every byte twice.
  std::memset(out + *read, 0, size - *read);
}

std::int32_t SegmentReader::ReadPlain(std::int32_t position, void* destination,
                                      std::int32_t count) {
  std::int64_t end = static_cast<std::int64_t>(position) + count;
  if (end > bodySize_)
    end = bodySize_;
  unsigned char* out = static_cast<unsigned char*>(destination);
  std::int32_t at = position;
  while (at < end) {
    const std::int32_t k = at / kSegmentSize;
    if (k != cached_) {
      // The last segment may be short: in a body of 2500 bytes, segment 2 has 452.
      const std::int64_t left = static_cast<std::int64_t>(bodySize_) - k * kSegmentSize;
      const std::size_t size = left < kSegmentSize ? static_cast<std::size_t>(left) : kSegmentSize;
      std::size_t read;
      std::memset(segment_, 0, sizeof segment_);
      ReadSegments(k, segment_, size, &read);
      DecipherSegment(key_, segment_, read);
      cached_ = k;
    }
    const std::int32_t from = at - k * kSegmentSize;
    // From position 1000, a count of 100 takes 24 bytes of segment 0 (`to` cut from 1100 to 1024),
    // then 76 of segment 1.
    std::int64_t to = end - static_cast<std::int64_t>(k) * kSegmentSize;
    if (to > kSegmentSize)
      to = kSegmentSize;
    std::memcpy(out, segment_ + from, static_cast<std::size_t>(to - from));
    out += to - from;
    at += static_cast<std::int32_t>(to - from);
  }
  return at > position ? at - position : 0;
}

bool SegmentReader::ReadCipher(std::int32_t position, std::int32_t count, CipherRange* range) {
  const std::int32_t first = position / kSegmentSize;
  std::int64_t end = static_cast<std::int64_t>(first) * kSegmentSize;
  if (count > 0) {
    // Position 3000 and count 2000 touch segments 2 to 4, so in a long enough body end is 5120,
    // size 3072 and offset 952.
    const std::int64_t last = (static_cast<std::int64_t>(position) + count - 1) / kSegmentSize;
    end = (last + 1) * kSegmentSize;
  }
  if (end > bodySize_)
    end = bodySize_ > position ? bodySize_ : position;
  range->size = static_cast<std::size_t>(end - static_cast<std::int64_t>(first) * kSegmentSize);
  range->offset = static_cast<std::size_t>(position - first * kSegmentSize);
  // At least one byte, so that an empty entry has a buffer too.
  range->bytes.reset(new (std::nothrow) unsigned char[range->size + 1]);
  if (range->bytes == nullptr)
    return false;
  if (readAt_.IsOpen()) {
    range->file = &readAt_;
    range->fileOffset = kArchiveHeaderSize + static_cast<std::int64_t>(first) * kSegmentSize;
  } else {
    // This moves the one position of file_, so it cannot be left to loads on several threads.
    ReadSegments(first, range->bytes.get(), range->size, &range->read);
  }
  return true;
}
