/*
 * Compresses a whole string in one deflate call; windowBits picks the wrapper, and Gzip is the 31
 * case.
 */
#include "support/compressed_body.h"

#include <gtest/gtest.h>
#include <zlib.h>

std::string Compress(const std::string& data, int windowBits) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&stream, data.size()) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
  stream.avail_out = static_cast<uInt>(out.size());
  // One call with Z_FINISH reaches the stream end only if the output buffer holds everything,
  // which deflateBound provides for.
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

std::string Gzip(const std::string& data) {
  return Compress(data, 31);
}
