// The decoders of a response body: the chunked transfer coding and the
// gzip and deflate content codings, fed in any pieces.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "download/chunked_decoder.h"
#include "download/content_decoder.h"
#include "support/compressed_body.h"

namespace {

// Every split of a chunked body into two pieces decodes to the same bytes.
TEST(ChunkedDecoderTest, AnySplitGivesTheSameData) {
  // The sizes are hexadecimal, so E stands for 14 bytes: " in", two line ends and "chunks." The
  // body also carries a chunk extension, a blank after a size and a trailer line, and five bytes
  // follow its end.
  const std::string body =
      "4;a=b\r\nWiki\r\n5 \r\npedia\r\nE\r\n in\r\n\r\nchunks.\r\n0\r\nT: x\r\n\r\nafter";
  for (std::size_t split = 0; split <= body.size(); ++split) {
    SCOPED_TRACE(split);
    ChunkedDecoder decoder;
    std::string data;
    std::size_t taken = 0;
    ChunkedDecoder::Status status = ChunkedDecoder::Status::kMore;
    // Each piece is a copy that can be changed, since Decode leaves the data at the front of the
    // buffer it was given.
    for (std::string piece : {body.substr(0, split), body.substr(split)}) {
      std::size_t produced;
      std::size_t consumed;
      const ChunkedDecoder::Status now =
          decoder.Decode(&piece[0], piece.size(), &produced, &consumed);
      // A split inside "after" ends the body in the first piece. The second call's counts are then
      // left out, but its status must still be kDone.
      if (status != ChunkedDecoder::Status::kDone) {
        data.append(piece, 0, produced);
        taken += consumed;
      }
      status = now;
    }
    EXPECT_EQ(status, ChunkedDecoder::Status::kDone);
    EXPECT_EQ(data, "Wikipedia in\r\n\r\nchunks.");
    EXPECT_EQ(taken, body.size() - 5) << "the bytes after the body are not the body's";
  }
}

TEST(ContentDecoderTest, ByteByByteInputGivesTheData) {
  const std::string text(5000, 'z');
  // The deflate coding is fed in two forms: 15 and -15 are zlib's window bits, the minus sign
  // meaning raw deflate without the zlib header.
  for (const auto& [coding, compressed] :
       {std::pair{ContentCoding::kGzip, Gzip(text)},
        std::pair{ContentCoding::kDeflate, Compress(text, 15)},
        std::pair{ContentCoding::kDeflate, Compress(text, -15)}}) {
    ContentDecoder decoder(coding);
    std::string out;
    for (char c : compressed) {
      const unsigned char* input = reinterpret_cast<const unsigned char*>(&c);
      std::size_t size = 1;
      // Seven bytes of room can be less than one input byte yields, so Decode is called again
      // until it has lowered size to 0.
      while (size > 0) {
        unsigned char buffer[7];
        std::size_t produced;
        ASSERT_NE(decoder.Decode(&input, &size, buffer, sizeof buffer, &produced),
                  ContentDecoder::Status::kMalformed);
        out.append(reinterpret_cast<char*>(buffer), produced);
      }
    }
    // What inflate still holds comes out without more input.
    for (;;) {
      const unsigned char* input = nullptr;
      std::size_t size = 0;
      unsigned char buffer[64];
      std::size_t produced;
      decoder.Decode(&input, &size, buffer, sizeof buffer, &produced);
      if (produced == 0)
        break;
      out.append(reinterpret_cast<char*>(buffer), produced);
    }
    EXPECT_TRUE(decoder.Complete());
    EXPECT_EQ(out, text);
  }
}

}  // namespace
