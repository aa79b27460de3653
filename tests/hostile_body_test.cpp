// Bodies from servers that frame, encode or pace them otherwise than the
// plain close-terminated body: chunks, gzip and deflate, caps, trickles.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/pending_file.h"
#include "download/http_fetch.h"
#include "download/server_table.h"
#include "platform/clock.h"
#include "support/compressed_body.h"
#include "support/loopback_server.h"
#include "support/test_support.h"

namespace {

// Digits come out lowest first and are put in front, so 41 gives "9" and then "29". The do-while
// lets 0 come out as "0" instead of an empty string.
std::string Hex(std::size_t value) {
  std::string digits;
  do {
    digits.insert(digits.begin(), "0123456789abcdef"[value % 16]);
    value /= 16;
  } while (value > 0);
  return digits;
}

// The fields must bring their own line ends, because this adds just the empty line that closes the
// header block. With no fields, the status line is followed directly by that empty line.
std::string Response(const std::string& fields, const std::string& body) {
  return "HTTP/1.1 200 OK\r\n" + fields + "\r\n" + body;
}

// The length counts the bytes as sent, so for a compressed body it is the compressed size, and for
// one cut short it is the size after the cut.
std::string WithLength(const std::string& fields, const std::string& body) {
  return Response(fields + "Content-Length: " + std::to_string(body.size()) + "\r\n", body);
}

// 41 bytes, which is 29 in hexadecimal. The hand-written chunks below depend on this: "29" for the
// whole text, or "a" (10 bytes, "win32-x86-") and "1f" (the other 31). A change to the text must
// change those sizes too.
const std::string kText = "win32-x86-update data.pak\nrun client.bin\n";
const char kBadChunks[] = "Warning: Bad chunked body from 127.0.0.1";

class HostileBodyTest : public ::testing::Test {
 protected:
  // Gives a refused fetch something to leave untouched, and an accepted one something to replace.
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
  // The responses differ in framing and encoding, but each must decode to kText. In the chunked
  // one with "Content-Length: 3", obeying the length would leave 3 bytes of body instead of 41.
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
    // All cases share one fixture, so a warning from an earlier case would otherwise be counted
    // against this one.
    panel_.ClearEchoes();
    // The case before has put kText in the file. Without the old text back in place, a fetch that
    // wrote nothing would still pass the comparison below.
    WriteFileBytes("file.txt", "the old file");
    // The connection stays open after the body: its end is the framing's.
    LoopbackServer server([&](LoopbackConnection& connection) {
      connection.Send(c.response);
      // These two responses are let go without holding the connection. For x-gzip without a
      // length, the close is the end of the body, so holding it open would stall the fetch. The
      // "\r" in the search keeps a longer length that begins with 3, such as 35, from matching.
      if (c.response.find("Content-Length: 3\r") == std::string::npos &&
          c.response.find("x-gzip") == std::string::npos)
        connection.HoldUntilClientCloses(20);
    });
    const std::uint32_t start = platform::TimeGetTime();
    EXPECT_TRUE(Fetch(server));
    // The unsigned difference stays right even when the millisecond clock wraps round to 0 between
    // the two readings.
    EXPECT_LT(platform::TimeGetTime() - start, 2000u) << "waited for the close";
    EXPECT_EQ(ReadFileBytes("file.txt"), kText);
    EXPECT_EQ(Warnings(), std::vector<std::string>{});
  }
}

TEST_F(HostileBodyTest, ResultTellsTheContentTypeAndWhetherTheResponseStatedTheEnd) {
  const std::string gzipped = Gzip(kText);
  // The end counts as stated when a Content-Length or chunks give it. A gzip stream marks its own
  // end, yet without either of those the result still says false. The content type keeps its
  // parameters, loses the spaces around it, and is empty when the header is absent.
  const struct {
    const char* what;
    std::string response;
    const char* contentType;
    bool endStated;
  } cases[] = {
      {"a length", WithLength("Content-Type: text/html; charset=utf-8\r\n", kText),
       "text/html; charset=utf-8", true},
      {"chunks", Response("Transfer-Encoding: chunked\r\n", "29\r\n" + kText + "\r\n0\r\n\r\n"), "",
       true},
      {"the close alone", Response("content-type:  text/plain \r\n", kText), "text/plain", false},
      {"gzip with a length", WithLength("Content-Encoding: gzip\r\n", gzipped), "", true},
      {"gzip up to the close", Response("Content-Encoding: gzip\r\n", gzipped), "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LoopbackServer server(LoopbackServer::Reply(c.response));
    const FetchResult got =
        FetchOnce("file.txt", "file.txt", "127.0.0.1", 0x0100007Fu, server.port(), "/", 0);
    // An assertion that stops the test, since the next line goes through the result's file.
    ASSERT_EQ(got.kind, FetchResult::Kind::kComplete);
    // FetchOnce leaves the body under its temporary name, so that is where the content is looked
    // for, not in "file.txt".
    EXPECT_EQ(ReadFileBytes(got.file->TemporaryName()), kText);
    EXPECT_EQ(got.contentType, c.contentType);
    EXPECT_EQ(got.endStated, c.endStated);
  }
}

TEST_F(HostileBodyTest, RefusedBodiesKeepTheFile) {
  // 3000 bytes, bb8 in hexadecimal as the chunked case writes it, against the cap of 2000 used
  // below.
  const std::string big(3000, 'b');
  const std::string gzipped = Gzip(kText);
  std::string damaged = gzipped;
  // Flips four bits in the middle and keeps the size, so the stated length still holds and the
  // damage can show up in the decoding alone.
  damaged[damaged.size() / 2] ^= 0x55;
  // The shortened gzip body gets a Content-Length that fits what is sent, so its HTTP framing is
  // complete. The 6 bytes removed come from the 8-byte gzip trailer, which means the compressed
  // data itself is all there. The megabyte of zeros compresses to about 1 KB, under the cap as
  // sent, and exceeds it once decoded.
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
    // Comparing the whole list also rules out a second warning for the same refusal.
    EXPECT_EQ(Warnings(), std::vector<std::string>{c.warning});
    // The old text is not written again between cases, so a case that damaged the file would make
    // the later ones fail too.
    EXPECT_EQ(ReadFileBytes("file.txt"), "the old file");
    EXPECT_FALSE(PathIsThere("TMPfile.txt"));
  }
}

TEST_F(HostileBodyTest, ManySmallChunksAreReadWhole) {
  // 2,000 chunks of 1 to 97 bytes, as a streaming server sends them: the
  // framing of each may straddle the receives in any way.
  std::string body;
  std::string framed;
  for (int i = 0; i < 2000; ++i) {
    // The lengths run 1, 38, 75, 15 and so on. As 37 and 97 share no factor, any 97 pieces in a
    // row cover all lengths from 1 to 97. The changing letter makes lost or swapped pieces visible
    // in the comparison. The whole comes to roughly 98,000 bytes, well under the default cap of 1
    // MiB.
    const std::string piece(1 + (i * 37) % 97, static_cast<char>('a' + i % 26));
    body += piece;
    framed += Hex(piece.size()) + "\r\n" + piece + "\r\n";
  }
  framed += "0\r\n\r\n";
  LoopbackServer server(LoopbackServer::Reply(Response("Transfer-Encoding: chunked\r\n", framed)));
  EXPECT_TRUE(Fetch(server));
  EXPECT_EQ(ReadFileBytes("file.txt"), body);
  EXPECT_EQ(Warnings(), std::vector<std::string>{});
}

TEST_F(HostileBodyTest, DecodingIsBoundedByTheBytesSent) {
  // Zeros compress about a thousandfold: the decoded bytes, not the cap,
  // are what the bound sees. Past 1 MiB more than twice the bytes sent, a
  // body is a bomb; an archive is enciphered and never shrinks that much.
  const struct {
    const char* what;
    std::size_t zeros;
    bool taken;
  } cases[] = {
      {"1 MiB of zeros, within the slack", std::size_t{1} << 20, true},
      {"1 MiB and 64 KiB of zeros", (std::size_t{1} << 20) + 65536, false},
      {"a 16 MiB bomb", std::size_t{16} << 20, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    panel_.ClearEchoes();
    WriteFileBytes("file.txt", "the old file");
    LoopbackServer server(LoopbackServer::Reply(
        WithLength("Content-Encoding: gzip\r\n", Gzip(std::string(c.zeros, '\0')))));
    // The cap of 64 MiB lies far above the largest body here, so a refusal must come from the
    // ratio of decoded to sent bytes. The second case decodes to 1,114,112 bytes from little more
    // than 1 KB.
    EXPECT_EQ(Fetch(server, std::int64_t{64} << 20), c.taken);
    if (c.taken) {
      EXPECT_EQ(ReadFileBytes("file.txt").size(), c.zeros);
      EXPECT_EQ(Warnings(), std::vector<std::string>{});
    } else {
      EXPECT_EQ(ReadFileBytes("file.txt"), "the old file");
      EXPECT_EQ(Warnings(),
                std::vector<std::string>{
                    "Warning: file.txt from 127.0.0.1 decodes to more than twice its size"});
    }
    EXPECT_FALSE(PathIsThere("TMPfile.txt"));
  }
}

// Sends `text` one byte every `gapMs`, for 6 seconds at most (well past
// the launcher's giving up).
LoopbackServer::Handler Trickle(std::string head, std::string text, int gapMs) {
  // Captures copies, because the handler runs after this function has returned and its parameters
  // are gone.
  return [=](LoopbackConnection& connection) {
    connection.Send(head);
    // The time limit is what ends a long text: 5000 bytes at 100 ms apiece would otherwise take
    // more than 8 minutes.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(6);
    for (std::size_t i = 0; i < text.size() && std::chrono::steady_clock::now() < end; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
      connection.Send(std::string(1, text[i]));
    }
  };
}

TEST_F(HostileBodyTest, TrickleIsBoundedByTheReceiveWait) {
  // These headers are 41 bytes, so at 100 ms a byte the block needs at least 4.1 seconds and is
  // still incomplete when the 3-second wait runs out.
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
    // The upper limit lies below the 6 seconds for which the server keeps sending, so the launcher
    // must have given up by itself.
    EXPECT_LT(took, 4500u);
    // Stops the test here if there is no warning, since the first one is read next.
    ASSERT_EQ(Warnings().size(), 1u);
    const std::string warning = Warnings()[0];
    const std::string pattern = c.warning;
    // The "#" stands for a number that the test leaves open. The text before it must match the
    // warning's beginning and the text after it the warning's end, including the (1) or (3) that
    // tells the two cases apart.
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
    // Four pieces with 900 ms before each take at least 3.6 seconds, longer than the 3-second
    // wait. A limit on the body as a whole would therefore refuse this one, though no single gap
    // comes near the wait.
    for (std::size_t at = 0; at < body.size(); at += 1024) {
      std::this_thread::sleep_for(std::chrono::milliseconds(900));
      connection.Send(body.substr(at, 1024));
    }
  });
  EXPECT_TRUE(Fetch(server));
  EXPECT_EQ(ReadFileBytes("file.txt"), body);
}

}  // namespace
