/*
 * Runs a state machine over the received bytes, one character at a time for the framing and in
 * whole runs for chunk data. Decode keeps its place in state_, remaining_ and the two length
 * counters, so a piece may end anywhere, even between a CR and its LF. Every framing error goes
 * through Fail, whose state is final.
 */
#include "download/chunked_decoder.h"

#include <cstring>

#include "base/text.h"

namespace {

// Chunk sizes up to 2^60: no body this launcher takes comes near, and the
// count of the data left can never overflow.
constexpr std::uint64_t kMaxChunkSize = std::uint64_t{1} << 60;

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace

ChunkedDecoder::Status ChunkedDecoder::Fail() {
  state_ = State::kMalformed;
  return Status::kMalformed;
}

ChunkedDecoder::Status ChunkedDecoder::Decode(char* data, std::size_t size, std::size_t* produced,
                                              std::size_t* consumed) {
  std::size_t out = 0;
  std::size_t in = 0;
  *produced = 0;
  *consumed = 0;
  if (state_ == State::kMalformed)
    return Status::kMalformed;
  while (in < size && state_ != State::kDone) {
    if (state_ == State::kData) {
      // Takes what the piece and the chunk both have: with 100 bytes in hand and 30 left in the
      // chunk, 30 are moved and the other 70 are read as framing.
      std::size_t take = size - in;
      if (take > remaining_)
        take = static_cast<std::size_t>(remaining_);
      // The data moves towards the front: `out` never passes `in`.
      std::memmove(data + out, data + in, take);
      out += take;
      in += take;
      remaining_ -= take;
      // remaining_ is 0 from here on, which lets the next chunk's size add up from nothing.
      if (remaining_ == 0)
        state_ = State::kDataEnd;
      continue;
    }
    const char c = data[in++];
    switch (state_) {
      case State::kSizeStart:
      case State::kSize: {
        // The count runs on through the size, the blanks and the extension, so the bound holds for
        // the line as a whole.
        if (++lineLength_ > kMaxSizeLine)
          return Fail();
        // Digits add up from the left: "1a3" gives 1, then 26, then 419. The first character that
        // is no digit ends the size.
        const int digit = HexDigitValue(c);
        if (digit >= 0) {
          remaining_ = remaining_ * 16 + static_cast<unsigned>(digit);
          if (remaining_ > kMaxChunkSize)
            return Fail();
          state_ = State::kSize;
          break;
        }
        // A size line needs at least one digit; an empty line is not taken as size 0.
        if (state_ == State::kSizeStart)
          return Fail();
        if (IsBlank(c))
          state_ = State::kSizeEnd;
        else if (c == ';')
          state_ = State::kExtension;
        else if (c == '\r')
          state_ = State::kSizeLineFeed;
        else if (c == '\n')
          state_ = remaining_ == 0 ? State::kTrailerStart : State::kData;
        else
          return Fail();
        break;
      }
      case State::kSizeEnd:
        if (++lineLength_ > kMaxSizeLine)
          return Fail();
        if (c == ';')
          state_ = State::kExtension;
        else if (c == '\r')
          state_ = State::kSizeLineFeed;
        else if (c == '\n')
          state_ = remaining_ == 0 ? State::kTrailerStart : State::kData;
        else if (!IsBlank(c))
          return Fail();
        break;
      case State::kExtension:
        if (++lineLength_ > kMaxSizeLine)
          return Fail();
        if (c == '\r')
          state_ = State::kSizeLineFeed;
        else if (c == '\n')
          state_ = remaining_ == 0 ? State::kTrailerStart : State::kData;
        else if (c == '\0')
          return Fail();
        break;
      case State::kSizeLineFeed:
        if (c != '\n')
          return Fail();
        state_ = remaining_ == 0 ? State::kTrailerStart : State::kData;
        break;
      case State::kDataEnd:
        if (c == '\r')
          state_ = State::kDataLineFeed;
        else if (c == '\n')
          state_ = State::kSizeStart;
        else
          return Fail();
        // Starts the count for the next size line; the line end after the data is not part of it.
        lineLength_ = 0;
        break;
      case State::kDataLineFeed:
        if (c != '\n')
          return Fail();
        state_ = State::kSizeStart;
        break;
      case State::kTrailerStart:
      case State::kTrailer:
        // Not reset between lines: the bound is on all trailer lines together.
        if (++trailerLength_ > kMaxTrailer)
          return Fail();
        // A line end at the start of a line means the line is empty, and so ends the body; after
        // other characters it only ends that trailer line.
        if (c == '\r')
          state_ = state_ == State::kTrailerStart ? State::kFinalLineFeed : State::kTrailerLineFeed;
        else if (c == '\n')
          state_ = state_ == State::kTrailerStart ? State::kDone : State::kTrailerStart;
        else if (c == '\0')
          return Fail();
        else
          state_ = State::kTrailer;
        break;
      case State::kTrailerLineFeed:
      case State::kFinalLineFeed:
        if (c != '\n')
          return Fail();
        state_ = state_ == State::kFinalLineFeed ? State::kDone : State::kTrailerStart;
        break;
      case State::kData:
      case State::kDone:
      case State::kMalformed:
        break;
    }
  }
  *produced = out;
  *consumed = in;
  // After kDone the loop is not entered again, so later calls produce and consume nothing.
  return state_ == State::kDone ? Status::kDone : Status::kMore;
}
