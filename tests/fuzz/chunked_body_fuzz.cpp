// ChunkedDecoder on any bytes, fed in pieces whose sizes the input's first
// bytes choose: the pieces must give the same data, status and length of
// the body as the whole input in one go, and no piece may give more bytes
// than it held.
#include <cstdint>
#include <string>

#include "download/chunked_decoder.h"
#include "fuzz_support.h"

namespace {

struct Outcome {
  std::string data;
  ChunkedDecoder::Status status = ChunkedDecoder::Status::kMore;
  std::size_t bodyLength = 0;
};

Outcome Decode(const std::string& input, const std::uint8_t* steps, std::size_t stepCount) {
  ChunkedDecoder decoder;
  Outcome outcome;
  std::size_t at = 0;
  std::size_t step = 0;
  while (at < input.size() && outcome.status == ChunkedDecoder::Status::kMore) {
    std::size_t size = input.size() - at;
    if (stepCount > 0) {
      const std::size_t chosen = 1 + steps[step++ % stepCount] % 64;
      if (chosen < size)
        size = chosen;
    }
    std::string piece = input.substr(at, size);
    std::size_t produced;
    std::size_t consumed;
    outcome.status = decoder.Decode(&piece[0], piece.size(), &produced, &consumed);
    FuzzCheck(produced <= piece.size() && consumed <= piece.size(), "a piece gave more");
    if (outcome.status == ChunkedDecoder::Status::kMore)
      FuzzCheck(consumed == piece.size(), "input left over while the body goes on");
    outcome.data.append(piece, 0, produced);
    outcome.bodyLength += consumed;
    at += size;
  }
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  SetUpHarness(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0)
    return 0;
  // The first byte: how many of the next bytes are piece sizes.
  const std::size_t stepCount = data[0] % 8;
  if (size < 1 + stepCount)
    return 0;
  const std::string input(reinterpret_cast<const char*>(data + 1 + stepCount),
                          size - 1 - stepCount);
  const Outcome whole = Decode(input, nullptr, 0);
  const Outcome pieces = Decode(input, data + 1, stepCount);
  FuzzCheck(whole.status == pieces.status, "the pieces end otherwise than the whole");
  if (whole.status != ChunkedDecoder::Status::kMalformed) {
    FuzzCheck(whole.data == pieces.data, "the pieces give other data");
    FuzzCheck(whole.bodyLength == pieces.bodyLength, "the pieces end the body elsewhere");
  }
  return 0;
}
