#include "download/body_sink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/test_support.h"

namespace {

// The sink's verdict on a body fed in pieces of every size must be what a
// read-back verify says of the file, and the file must hold the body.
TEST(BodySinkTest, VerifiesAsTheBytesPass) {
  struct Case {
    const char* what;
    std::string body;
    bool verifies;
  };
  const std::string big(5000, 'z');
  ArchiveChecksum checksum;
  checksum.AddBytes(reinterpret_cast<const unsigned char*>(big.data()), big.size());
  const std::string bigHeader = ChecksumText(checksum);
  const Case cases[] = {
      {"empty body", "000000000000000000000000", true},
      {"abc", "0A6080EEF5FE082B2AF27B72abc", true},
      {"byte 128", "5F6C573C36CC529920688444\x80", true},
      {"lower-case digits", "0a6080eef5fe082b2af27b72abc", false},
      {"one byte more", "0A6080EEF5FE082B2AF27B72abcd", false},
      {"shorter than the header", "0A6080EEF5FE082B2AF27B7", false},
      {"nothing", "", false},
      {"several segments", bigHeader + big, true},
  };
  ScratchDir scratch;
  for (const Case& c : cases) {
    WriteFileBytes("body", c.body);
    for (std::size_t piece : {1, 7, 24, 25, 1024, 100000}) {
      SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece));
      BodySink sink;
      for (std::size_t at = 0; at < c.body.size(); at += piece)
        sink.Add(c.body.data() + at, std::min(piece, c.body.size() - at));
      EXPECT_EQ(sink.Check() == ArchiveCheck::kVerifies, c.verifies);
      EXPECT_EQ(sink.Check(), CheckArchiveFile("body", nullptr, nullptr));
    }
  }
}

}  // namespace
