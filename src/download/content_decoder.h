// Decoding of a body sent with "Content-Encoding: gzip" (or "x-gzip") or
// "deflate", on zlib's inflate. gzip bodies may hold several members one
// after the other, as gzip files may. "deflate" is meant to be a zlib
// stream, but some servers send raw deflate data under that name: as
// browsers do, the first two bytes decide (a valid zlib header, or raw).
//
// The input is handed in as it is received, in pieces of any size; output
// goes straight into the caller's buffer, so memory stays at zlib's window
// whatever the body's size. One decoder per body; not shared between threads.
#pragma once

#include <cstddef>

#include <zlib.h>

enum class ContentCoding { kIdentity, kGzip, kDeflate };

class ContentDecoder {
 public:
  enum class Status {
    kOk,         // output was made, or all input was taken
    kEnd,        // the compressed data ended; input may be left over
    kMalformed,  // not data of this coding
  };

  explicit ContentDecoder(ContentCoding coding);
  ~ContentDecoder();
  ContentDecoder(const ContentDecoder&) = delete;
  ContentDecoder& operator=(const ContentDecoder&) = delete;

  // Inflates from `*input` (`*inputSize` bytes) into `output` (`outputSize`
  // bytes): both are advanced past what was used, and `*produced` tells how
  // many output bytes were made. kOk with input left means the output is
  // full. After kEnd more input is malformed, except a further gzip member.
  Status Decode(const unsigned char** input, std::size_t* inputSize, unsigned char* output,
                std::size_t outputSize, std::size_t* produced);
  // True once the compressed data is complete (a body may end here).
  bool Complete() const { return ended_; }

 private:
  bool Begin(int windowBits);

  ContentCoding coding_;
  z_stream stream_{};
  bool started_ = false;  // inflateInit2 done
  bool ended_ = false;    // the last stream ended with Z_STREAM_END
  bool failed_ = false;
  // The first bytes of a "deflate" body, kept until they tell a zlib header
  // from raw data.
  unsigned char header_[2] = {};
  std::size_t headerBytes_ = 0;
};
