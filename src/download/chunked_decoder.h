// Decoding of a body sent with "Transfer-Encoding: chunked": hexadecimal
// chunk sizes with optional extensions, the chunks' data, the last chunk of
// size 0 and the trailer lines after it, up to the empty line that ends the
// body. Line ends are CR LF or a bare LF.
//
// The decoder works in place on the bytes as they are received, in pieces of
// any size: the data of the chunks is moved to the front of each piece (it
// is never longer than the piece), so no buffer grows with the body. Sizes
// beyond 2^60, size lines or trailers longer than their bounds, and anything
// else that is not chunked framing make the body malformed. One decoder per
// body; not shared between threads.
#pragma once

#include <cstddef>
#include <cstdint>

class ChunkedDecoder {
 public:
  enum class Status {
    kMore,       // the body goes on
    kDone,       // the empty line after the last chunk's trailers was read
    kMalformed,  // not chunked framing; the body cannot be read further
  };

  // Longest chunk-size line (size, extensions, line end) taken.
  static constexpr std::size_t kMaxSizeLine = 4096;
  // Most bytes of trailer lines taken after the last chunk.
  static constexpr std::size_t kMaxTrailer = 8192;

  // Decodes `size` received bytes at `data`. Their chunk data is written to
  // the front of `data`, and its length to `*produced`. With kDone,
  // `*consumed` tells how many of the bytes belonged to the body (the rest
  // came after it); otherwise all of them were taken. Once kDone or
  // kMalformed has been given, every later call gives the same.
  Status Decode(char* data, std::size_t size, std::size_t* produced, std::size_t* consumed);

 private:
  enum class State {
    kSizeStart,     // the first hex digit of a size
    kSize,          // further hex digits
    kSizeEnd,       // blanks after the size, before ";" or the line end
    kExtension,     // after ";" up to the line end
    kSizeLineFeed,  // a CR was read; LF must follow
    kData,          // chunk data, `remaining_` bytes left
    kDataEnd,       // the CR LF (or LF) after a chunk's data
    kDataLineFeed,  // the CR after the data was read; LF must follow
    kTrailerStart,  // the start of a trailer line or of the final empty line
    kTrailer,       // inside a trailer line
    kTrailerLineFeed,
    kFinalLineFeed,  // a CR at the start of a line was read: the end, once LF
    kDone,
    kMalformed,
  };

  Status Fail();

  State state_ = State::kSizeStart;
  std::uint64_t remaining_ = 0;
  std::size_t lineLength_ = 0;
  std::size_t trailerLength_ = 0;
};
