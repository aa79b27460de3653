// ParseHex8 on any text, and on the input's first 8 bytes as the archive
// reader hands a size field over (a terminated text, shorter when it holds a
// NUL), each checked against the rule written out in its own words: a leading
// "0x" dropped, exactly 8 characters or the value 0, "A" to "F" count 10 to
// 15 and any other character its code as a signed byte less 48, the bytes
// combined as (16·d1 + d2)·2^24 + ... + (16·d7 + d8) modulo 2^32.
#include <cstdint>
#include <cstring>
#include <string>

#include "archive/reader.h"
#include "fuzz_support.h"

namespace {

std::uint32_t Reference(const char* text) {
  std::size_t length = std::strlen(text);
  if (length >= 2 && text[0] == '0' && text[1] == 'x') {
    text += 2;
    length -= 2;
  }
  if (length != 8)
    return 0;
  std::int64_t digits[8];
  for (int i = 0; i < 8; ++i) {
    const signed char c = static_cast<signed char>(text[i]);
    digits[i] = c >= 'A' && c <= 'F' ? c - 'A' + 10 : c - 48;
  }
  std::int64_t sum = 0;
  for (int pair = 0; pair < 4; ++pair) {
    const std::int64_t byte = 16 * digits[2 * pair] + digits[2 * pair + 1];
    sum += byte * (std::int64_t{1} << (8 * (3 - pair)));
  }
  // Modulo 2^32, also for the negative sums of characters below "0".
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(sum) & 0xFFFFFFFFu);
}

void Check(const std::string& text) {
  FuzzCheck(ParseHex8(text.c_str()) == Reference(text.c_str()), "ParseHex8 differs for a text");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  SetUpHarness(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Check(InputText(data, size, size));
  Check(InputText(data, size, kSizeFieldSize));
  return 0;
}
