#include "archive/reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

TEST(ParseHex8Test, Fields) {
  struct Case {
    const char* text;
    std::uint32_t value;
  };
  const Case cases[] = {
      {"0000000A", 10},
      {"00000100", 256},
      {"0000000a", 49},  // lower case is no digit: 'a' - '0'
      {"05F5E100", 100000000},
      {"FFFFFFFF", 0xFFFFFFFFu},
      {"12345678", 0x12345678u},
      {"0000000G", 23},
      {"0000000\xff", 0xFFFFFFCFu},  // a high byte counts as a negative code
      {"0x0000000A", 10},            // "0x" dropped, 8 characters remain
      {"0x000100", 0},               // as in an 8-byte field: 6 remain
      {"0000000", 0},
      {"000000000", 0},
      {"", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ParseHex8(c.text), c.value) << '"' << c.text << '"';
}

// The fields after an entry's name, read from `stream` as the extractors
// read them: each field a terminated text, shorter at the stream's end.
TEST(ReadEntryFieldsTest, SizesMethodAndTheFirstErrorInStreamOrder) {
  const struct {
    const char* stream;
    const char* error;
    bool zlib;
    std::uint32_t storedSize, size;
    std::size_t read;  // bytes of the stream taken
  } cases[] = {
      {"0000000Araw ", nullptr, false, 10, 10, 12},
      {"00000010zlib00000100", nullptr, true, 16, 256, 20},
      {"00000010ZLib05F5E100", nullptr, true, 16, 100000000, 20},
      {"00000000raw ", nullptr, false, 0, 0, 12},
      {"05F5E100raw ", nullptr, false, 100000000, 100000000, 12},
      // A stored size over the limit ends it before the method is read.
      {"05F5E101raw ", ArchiveReader::kBadFileSize, false, 100000001, 0, 8},
      {"0000000Araw", ArchiveReader::kBadCompressionType, false, 10, 0, 11},
      {"0000000ARAW ", ArchiveReader::kBadCompressionType, false, 10, 0, 12},
      {"0000000Alzma", ArchiveReader::kBadCompressionType, false, 10, 0, 12},
      {"00000010zlib05F5E101", ArchiveReader::kBadFileSize, true, 16, 100000001, 20},
      // Cut short: the missing size reads as 0, the missing method as none.
      {"00000010zlib", nullptr, true, 16, 0, 12},
      {"", ArchiveReader::kBadCompressionType, false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const std::string stream = c.stream;
    std::size_t at = 0;
    char field[256];
    auto readField = [&](int n) {
      const std::size_t got = std::min(static_cast<std::size_t>(n), stream.size() - at);
      std::memset(field, 0, sizeof field);
      std::memcpy(field, stream.data() + at, got);
      at += got;
      return field;
    };
    EntryInfo info;
    EXPECT_EQ(ReadEntryFields(readField, &info), c.error) << c.stream;
    EXPECT_EQ(info.zlib, c.zlib) << c.stream;
    EXPECT_EQ(info.storedSize, c.storedSize) << c.stream;
    EXPECT_EQ(info.size, c.size) << c.stream;
    EXPECT_EQ(at, c.read) << c.stream;
  }
}

}  // namespace
