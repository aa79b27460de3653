// ParseResponseHeaders on header blocks as the download's reader hands them
// over: carriage returns dropped, at most 2048 characters, ended by the
// empty line (an incomplete block is never parsed). The header block reader
// itself lives inside HttpFetch, reading from a socket; http_fetch_fuzz
// drives it through a loopback connection. This harness is the fast one and
// also gives the parser the raw input as a text (carriage returns and all,
// up to 4096 characters), as any caller might.
#include <cstdint>
#include <string>

#include "download/response_header.h"
#include "fuzz_support.h"

namespace {

constexpr std::size_t kHeaderBlockMax = 2048;
constexpr std::int32_t kUnknownLength = 100000000;

// The header block that the reader stores for these bytes; false when the
// empty line does not come within its 2048 characters.
bool HeaderBlock(const std::uint8_t* data, std::size_t size, std::string* block) {
  int lineFeeds = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const char byte = static_cast<char>(data[i]);
    if (byte == '\r')
      continue;
    if (block->size() == kHeaderBlockMax)
      return false;
    block->push_back(byte);
    lineFeeds = byte == '\n' ? lineFeeds + 1 : 0;
    if (lineFeeds == 2)
      return true;
  }
  return false;
}

void Parse(const std::string& text) {
  bool success = true;
  std::int32_t length = 0;
  bool stated = true;
  ParseResponseHeaders(text.c_str(), &success, &length, &stated);
  if (!success)
    FuzzCheck(length == kUnknownLength && !stated, "a refused response kept a length");
  if (!stated)
    FuzzCheck(length == kUnknownLength, "a length without a Content-Length line");
  bool success3 = !success;
  std::int32_t length3 = ~length;
  ParseResponseHeaders(text.c_str(), &success3, &length3);
  FuzzCheck(success3 == success && length3 == length, "the two forms disagree");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  SetUpHarness(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string block;
  // The block may hold NUL bytes; the parser sees it up to the first one,
  // as it sees the reader's buffer.
  if (HeaderBlock(data, size, &block))
    Parse(block.c_str());
  Parse(InputText(data, size, 4096));
  return 0;
}
