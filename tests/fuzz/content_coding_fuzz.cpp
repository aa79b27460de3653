// ContentDecoder (gzip, or deflate as zlib or raw) on any bytes, fed in
// pieces and drained into output buffers whose sizes the input's first
// bytes choose: the outcome must be the one of the whole input into a large
// buffer. The output is bounded (as the download's cap bounds it), so a
// small input that inflates hugely costs no more than that.
#include <cstdint>
#include <string>

#include "download/content_decoder.h"
#include "fuzz_support.h"

namespace {

constexpr std::size_t kOutputMax = 1 << 20;

struct Outcome {
  std::string data;
  bool malformed = false;
  bool complete = false;
};

Outcome Decode(ContentCoding coding, const std::string& input, std::size_t pieceSize,
               std::size_t outputSize) {
  ContentDecoder decoder(coding);
  Outcome outcome;
  std::string buffer(outputSize, '\0');
  for (std::size_t at = 0; at < input.size() && !outcome.malformed;) {
    const std::size_t size = input.size() - at < pieceSize ? input.size() - at : pieceSize;
    const unsigned char* next = reinterpret_cast<const unsigned char*>(input.data() + at);
    std::size_t left = size;
    do {
      const std::size_t before = left;
      std::size_t produced;
      const ContentDecoder::Status status = decoder.Decode(
          &next, &left, reinterpret_cast<unsigned char*>(&buffer[0]), outputSize, &produced);
      FuzzCheck(produced <= outputSize, "more output than room");
      outcome.data.append(buffer, 0, produced);
      // Input that gives nothing and is not taken is what the body reader
      // refuses as a bad body.
      if (status == ContentDecoder::Status::kMalformed || (produced == 0 && left == before)) {
        outcome.malformed = true;
        break;
      }
    } while (left > 0 && outcome.data.size() < kOutputMax);
    if (outcome.data.size() >= kOutputMax)
      return outcome;
    at += size;
  }
  // Whatever inflate still holds, without more input.
  while (!outcome.malformed && outcome.data.size() < kOutputMax) {
    const unsigned char* next = nullptr;
    std::size_t left = 0;
    std::size_t produced;
    if (decoder.Decode(&next, &left, reinterpret_cast<unsigned char*>(&buffer[0]), outputSize,
                       &produced) == ContentDecoder::Status::kMalformed)
      outcome.malformed = true;
    if (produced == 0)
      break;
    outcome.data.append(buffer, 0, produced);
  }
  outcome.complete = decoder.Complete();
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  SetUpHarness(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2)
    return 0;
  const ContentCoding coding = data[0] & 1 ? ContentCoding::kGzip : ContentCoding::kDeflate;
  const std::size_t pieceSize = 1 + (data[1] & 0x0F);
  const std::size_t outputSize = 1 + (data[1] >> 4);
  const std::string input(reinterpret_cast<const char*>(data + 2), size - 2);
  const Outcome whole = Decode(coding, input, input.size() + 1, 65536);
  if (whole.data.size() >= kOutputMax)
    return 0;
  const Outcome pieces = Decode(coding, input, pieceSize, outputSize);
  FuzzCheck(whole.malformed == pieces.malformed, "the pieces fail otherwise than the whole");
  if (!whole.malformed) {
    FuzzCheck(whole.data == pieces.data, "the pieces give other data");
    FuzzCheck(whole.complete == pieces.complete, "the pieces end otherwise");
  }
  return 0;
}
