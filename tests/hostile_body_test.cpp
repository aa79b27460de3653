// Bodies from servers that frame, encode or pace them otherwise than the
// plain close-terminated body: chunks, gzip and deflate, caps, trickles.
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "download/chunked_decoder.h"
#include "download/content_decoder.h"
#include "download/http_fetch.h"
#include "download/server_table.h"
#include "platform/clock.h"
#include "support/loopback_server.h"
#include "support/test_support.h"

namespace {

// `data` compressed as a stream of zlib's windowBits: 31 gzip, 15 zlib,
// -15 raw deflate.
std::string Compress(const std::string& data, int windowBits) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&stream, data.size()) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

std::string Hex(std::size_t value) {
  std::string digits;
  do {
    digits.insert(digits.begin(), "0123456789abcdef"[value % 16]);
    value /= 16;
  } while (value > 0);
  return digits;
}

std::string Gzip(const std::string& data) {
  return Compress(data, 31);
}

std::string Response(const std::string& fields, const std::string& body) {
  return "HTTP/1.1 200 OK\r\n" + fields + "\r\n" + body;
}

std::string WithLength(const std::string& fields, const std::string& body) {
  return Response(fields + "Content-Length: " + std::to_string(body.size()) + "\r\n", body);
}

const std::string kText = "win32-x86-update data.pak\nrun client.bin\n";
const char kBadChunks[] = "Warning: Bad chunked body from 127.0.0.1";

class HostileBodyTest : public ::testing::Test {
 protected:
  void SetUp() override { WriteFileBytes("file.txt", "the old file"); }

  // One try for "file.txt" with a cap of `cap` bytes.
  bool Fetch(const LoopbackServer& server, std::int64_t cap = 1 << 20) {
    DownloadCheck check;
    check.maxBodyBytes = cap;
    return HttpFetch("file.txt", "file.txt", "127.0.0.1", 0x0100007Fu, server.port(), "/", 0,
                     check);
  }
  const std::vector<std::string>& Warnings() const { return panel_.warnings; }

  ScratchDir dir_;
  RecordingPanel panel_;
};

TEST_F(HostileBodyTest, DecodedBodiesReplaceTheFile) {
  const std::string gzipped = Gzip(kText);
  const struct {
    const char* what;
    std::string response;
  } cases[] = {
      {"chunks with extensions and trailers",
       Response("Transfer-Encoding: chunked\r\n",
                "a;name=value\r\nwin32-x86-\r\n1F \r\nupdate data.pak\nrun client.bin\n\r\n"
                "0;last\r\nX-Checksum: none\r\nX-More: yes\r\n\r\n")},
      {"chunks with bare line feeds and upper-case sizes",
       Response("Transfer-Encoding: chunked\n",
                "A\nwin32-x86-\n1f\nupdate data.pak\nrun client.bin\n\n0\n\n")},
      {"chunked wins over a Content-Length",
       Response("Content-Length: 3\r\nTransfer-Encoding: Chunked\r\n",
                "29\r\n" + kText + "\r\n0\r\n\r\n")},
      {"gzip", WithLength("Content-Encoding: gzip\r\n", gzipped)},
      {"x-gzip without a length", Response("Content-Encoding: x-gzip\r\n", gzipped)},
      {"two gzip members", WithLength("Content-Encoding: gzip\r\n",
                                      Gzip(kText.substr(0, 10)) + Gzip(kText.substr(10)))},
      {"deflate as zlib", WithLength("Content-Encoding: deflate\r\n", Compress(kText, 15))},
      {"deflate sent raw", WithLength("Content-Encoding: deflate\r\n", Compress(kText, -15))},
      {"identity", WithLength("Content-Encoding: identity\r\n", kText)},
      {"gzip in chunks", Response("Transfer-Encoding: chunked\r\nContent-Encoding: GZIP\r\n",
                                  Hex(gzipped.size()) + "\r\n" + gzipped + "\r\n0\r\n\r\n")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    panel_.ClearEchoes();
    WriteFileBytes("file.txt", "the old file");
    // The connection stays open after the body: its end is the framing's.
    LoopbackServer server([&](LoopbackConnection& connection) {
      connection.Send(c.response);
      if (c.response.find("Content-Length: 3\r") == std::string::npos &&
          c.response.find("x-gzip") == std::string::npos)
        connection.HoldUntilClientCloses(20);
    });
    const std::uint32_t start = platform::TimeGetTime();
    EXPECT_TRUE(Fetch(server));
    EXPECT_LT(platform::TimeGetTime() - start, 2000u) << "waited for the close";
    EXPECT_EQ(ReadFileBytes("file.txt"), kText);
    EXPECT_EQ(Warnings(), std::vector<std::string>{});
  }
}

TEST_F(HostileBodyTest, RefusedBodiesKeepTheFile) {
  const std::string big(3000, 'b');
  const std::string gzipped = Gzip(kText);
  std::string damaged = gzipped;
  damaged[damaged.size() / 2] ^= 0x55;
  const struct {
    const char* what;
    std::string response;
    std::string warning;
  } cases[] = {
      {"a size that is no number", Response("Transfer-Encoding: chunked\r\n", "zz\r\nabc\r\n"),
       kBadChunks},
      {"an empty size line", Response("Transfer-Encoding: chunked\r\n", "\r\nabc\r\n0\r\n\r\n"),
       kBadChunks},
      {"a negative size", Response("Transfer-Encoding: chunked\r\n", "-5\r\nabcde\r\n0\r\n\r\n"),
       kBadChunks},
      {"a size beyond 2^60",
       Response("Transfer-Encoding: chunked\r\n", "10000000000000001\r\nabc\r\n0\r\n\r\n"),
       kBadChunks},
      {"data longer than its size",
       Response("Transfer-Encoding: chunked\r\n", "3\r\nabcdef\r\n0\r\n\r\n"), kBadChunks},
      {"a CR without LF", Response("Transfer-Encoding: chunked\r\n", "3\rabc\r\n0\r\n\r\n"),
       kBadChunks},
      {"closed before the last chunk", Response("Transfer-Encoding: chunked\r\n", "3\r\nabc\r\n"),
       kBadChunks},
      {"closed in the trailers",
       Response("Transfer-Encoding: chunked\r\n", "3\r\nabc\r\n0\r\nX-Trailer: 1\r\n"), kBadChunks},
      {"an endless extension",
       Response("Transfer-Encoding: chunked\r\n", "3;" + std::string(5000, 'e') + "\r\nabc"),
       kBadChunks},
      {"a damaged gzip body", WithLength("Content-Encoding: gzip\r\n", damaged),
       "Warning: Bad gzip body from 127.0.0.1"},
      {"a gzip body cut short",
       WithLength("Content-Encoding: gzip\r\n", gzipped.substr(0, gzipped.size() - 6)),
       "Warning: Bad gzip body from 127.0.0.1"},
      {"plain text said to be gzip", WithLength("Content-Encoding: gzip\r\n", kText),
       "Warning: Bad gzip body from 127.0.0.1"},
      {"bytes after a deflate stream",
       WithLength("Content-Encoding: deflate\r\n", Compress(kText, 15) + "junk"),
       "Warning: Bad deflate body from 127.0.0.1"},
      {"an unknown content coding", WithLength("Content-Encoding: br\r\n", kText),
       "Warning: Unsupported encoding br from 127.0.0.1"},
      {"two content codings", WithLength("Content-Encoding: gzip, gzip\r\n", Gzip(Gzip(kText))),
       "Warning: Unsupported encoding gzip, gzip from 127.0.0.1"},
      {"an unknown transfer coding", Response("Transfer-Encoding: gzip, chunked\r\n", "0\r\n\r\n"),
       "Warning: Unsupported encoding gzip, chunked from 127.0.0.1"},
      {"no length, past the cap", Response("", big),
       "Warning: file.txt from 127.0.0.1 is larger than 2000 bytes"},
      {"a stated length past the cap", WithLength("", big),
       "Warning: file.txt from 127.0.0.1 is larger than 2000 bytes"},
      {"chunks past the cap",
       Response("Transfer-Encoding: chunked\r\n", "bb8\r\n" + big + "\r\n0\r\n\r\n"),
       "Warning: file.txt from 127.0.0.1 is larger than 2000 bytes"},
      {"gzip that decodes past the cap",
       WithLength("Content-Encoding: gzip\r\n", Gzip(std::string(1 << 20, '\0'))),
       "Warning: file.txt from 127.0.0.1 is larger than 2000 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    panel_.ClearEchoes();
    LoopbackServer server(LoopbackServer::Reply(c.response));
    EXPECT_FALSE(Fetch(server, 2000));
    EXPECT_EQ(Warnings(), std::vector<std::string>{c.warning});
    EXPECT_EQ(ReadFileBytes("file.txt"), "the old file");
    EXPECT_FALSE(PathIsThere("TMPfile.txt"));
  }
}

// Sends `text` one byte every `gapMs`, for 6 seconds at most (well past
// the launcher's giving up).
LoopbackServer::Handler Trickle(std::string head, std::string text, int gapMs) {
  return [=](LoopbackConnection& connection) {
    connection.Send(head);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(6);
    for (std::size_t i = 0; i < text.size() && std::chrono::steady_clock::now() < end; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
      connection.Send(std::string(1, text[i]));
    }
  };
}

TEST_F(HostileBodyTest, TrickleIsBoundedByTheReceiveWait) {
  const std::string headers = "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n";
  const struct {
    const char* what;
    std::string head;
    std::string trickled;
    const char* warning;
  } cases[] = {
      // Each byte comes well within the wait; the block as a whole does not.
      {"header block", "", headers + std::string(5000, 'x'),
       "Warning: Error 1:# receiving data from 127.0.0.1 (1)"},
      {"body", headers, std::string(5000, 'x'),
       "Warning: Error 1:# receiving data from 127.0.0.1 (3)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    panel_.ClearEchoes();
    LoopbackServer server(Trickle(c.head, c.trickled, 100));
    const std::uint32_t start = platform::TimeGetTime();
    EXPECT_FALSE(Fetch(server));
    const std::uint32_t took = platform::TimeGetTime() - start;
    // The test launcher's receive wait is 3 s.
    EXPECT_GE(took, 2900u);
    EXPECT_LT(took, 4500u);
    ASSERT_EQ(Warnings().size(), 1u);
    const std::string warning = Warnings()[0];
    const std::string pattern = c.warning;
    const std::size_t hash = pattern.find('#');
    EXPECT_EQ(warning.substr(0, hash), pattern.substr(0, hash)) << warning;
    EXPECT_EQ(warning.substr(warning.size() - (pattern.size() - hash - 1)),
              pattern.substr(hash + 1))
        << warning;
    EXPECT_EQ(ReadFileBytes("file.txt"), "the old file");
  }
}

TEST_F(HostileBodyTest, SlowButSteadyBodyIsTaken) {
  // 1024 bytes a second: every window brings its share.
  const std::string body(4096, 's');
  LoopbackServer server([&](LoopbackConnection& connection) {
    connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 4096\r\n\r\n");
    for (std::size_t at = 0; at < body.size(); at += 1024) {
      std::this_thread::sleep_for(std::chrono::milliseconds(900));
      connection.Send(body.substr(at, 1024));
    }
  });
  EXPECT_TRUE(Fetch(server));
  EXPECT_EQ(ReadFileBytes("file.txt"), body);
}

// Every split of a chunked body into two pieces decodes to the same bytes.
TEST(ChunkedDecoderTest, AnySplitGivesTheSameData) {
  const std::string body =
      "4;a=b\r\nWiki\r\n5 \r\npedia\r\nE\r\n in\r\n\r\nchunks.\r\n0\r\nT: x\r\n\r\nafter";
  for (std::size_t split = 0; split <= body.size(); ++split) {
    SCOPED_TRACE(split);
    ChunkedDecoder decoder;
    std::string data;
    std::size_t taken = 0;
    ChunkedDecoder::Status status = ChunkedDecoder::Status::kMore;
    for (std::string piece : {body.substr(0, split), body.substr(split)}) {
      std::size_t produced;
      std::size_t consumed;
      const ChunkedDecoder::Status now =
          decoder.Decode(&piece[0], piece.size(), &produced, &consumed);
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
  for (const auto& [coding, compressed] :
       {std::pair{ContentCoding::kGzip, Gzip(text)},
        std::pair{ContentCoding::kDeflate, Compress(text, 15)},
        std::pair{ContentCoding::kDeflate, Compress(text, -15)}}) {
    ContentDecoder decoder(coding);
    std::string out;
    for (char c : compressed) {
      const unsigned char* input = reinterpret_cast<const unsigned char*>(&c);
      std::size_t size = 1;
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
