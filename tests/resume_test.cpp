// Resuming cut downloads and the ranged skip check, against a scripted
// server that answers ranges the way each case needs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "archive/checksum.h"
#include "archive/manifest.h"
#include "base/pending_file.h"
#include "download/http_fetch.h"
#include "download/response_header.h"
#include "download/resume_record.h"
#include "support/loopback_server.h"
#include "support/test_support.h"

namespace {

// An archive is its checksum text followed by the body. That text is 24 characters long, which is
// why archive fetches pass a prefix size of 24 and a 20000-byte body gives a 20024-byte file.
std::string Archive(const std::string& body) {
  ArchiveChecksum checksum;
  checksum.AddBytes(reinterpret_cast<const unsigned char*>(body.data()), body.size());
  return ChecksumText(checksum) + body;
}

// Bytes that differ along the file, so a piece out of place shows.
std::string Pattern(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  // Without the i >> 8 term the bytes would repeat every 256 positions, and a piece misplaced by
  // 256 bytes would go unnoticed. With seed 1, byte 0 is 7 and byte 256 is 8.
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 8)) & 0xFF);
  return bytes;
}

// The value of a request line "<name>: <value>", or "" when there is none.
std::string RequestField(const std::string& request, const std::string& name) {
  // Starting the key with the line break ties the name to the start of a line, so a search for
  // "Range" does not find "If-Range". The comparison is case-sensitive.
  const std::string key = "\r\n" + name + ": ";
  const std::size_t at = request.find(key);
  if (at == std::string::npos)
    return std::string();
  const std::size_t begin = at + key.size();
  return request.substr(begin, request.find("\r\n", begin) - begin);
}

// How the server answers a "Range: bytes=N-" request.
// kEndsEarly: a range that stops 100 bytes before the file's end, its
// Content-Range saying so.
enum class RangeAnswer { kPartial, kWhole, kWrongRange, kEndsEarly, kNotSatisfiable, kNotFound };

// Serves one file (`body`, with `etag`) as nginx does: a range request with
// a matching If-Range gets 206 and the rest, one without gets 200 and all.
// Answers to the request numbered `cutRequest` (from 0) stop after
// `cutAt` body bytes while Content-Length states them all.
class RangeServer {
 public:
  // The handler keeps its own share of the state and reaches the server through the raw pointer
  // stored in it. That pointer can only be set once the server exists, and clients learn the port
  // only after the constructor returns.
  explicit RangeServer(std::string body) : state_(std::make_shared<State>()) {
    state_->body = std::move(body);
    auto state = state_;
    server_ = std::make_unique<LoopbackServer>([state](LoopbackConnection& connection) {
      connection.Send(state->Answer(state->server->requests().back()));
    });
    state_->server = server_.get();
  }
  ~RangeServer() { state_->server = nullptr; }

  int port() const { return server_->port(); }
  std::vector<std::string> requests() const { return server_->requests(); }
  std::int64_t bodyBytesSent() const { return state_->bodyBytesSent; }

  // This replaces the body but keeps the ETag. A test that wants the change to be noticeable
  // through If-Range must call SetEtag too.
  void SetBody(std::string body) { state_->body = std::move(body); }
  void SetEtag(std::string etag) { state_->etag = std::move(etag); }
  // Requests are counted over the server's whole life, skip checks included. When a file is
  // already installed, request 0 is the skip check and request 1 the download. One cut is held at
  // a time, so a second call replaces the first.
  void CutRequest(int request, std::size_t at) {
    state_->cutRequest = request;
    state_->cutAt = at;
  }
  void SetRangeAnswer(RangeAnswer answer) { state_->rangeAnswer = answer; }
  void IgnoreRanges() { state_->ignoreRanges = true; }

 private:
  struct State {
    // Works out the inclusive span first..last from the Range field, lets the scripted answer
    // adjust or refuse it, then builds the headers and the matching piece of the body. A planned
    // cut is applied last.
    std::string Answer(const std::string& request) {
      // Counted before the early returns below, so the 416 and 404 answers use up a number as
      // well.
      const int number = requests++;
      const std::string range = RequestField(request, "Range");
      const std::string ifRange = RequestField(request, "If-Range");
      std::size_t first = 0;
      // Inclusive, so the body must not be empty: size() - 1 would wrap around.
      std::size_t last = body.size() - 1;
      bool partial = false;
      if (!range.empty() && !ignoreRanges) {
        const std::size_t dash = range.find('-');
        // The digits start after the six characters of "bytes=". In "bytes=3000-" the dash is at
        // 10, so four characters are taken and first is 3000.
        first = std::stoul(range.substr(6, dash - 6));
        // "bytes=0-23" has an end, which is limited to the last byte of the body; "bytes=3000-"
        // has none and keeps the default end.
        if (dash + 1 < range.size())
          last = std::min<std::size_t>(std::stoul(range.substr(dash + 1)), last);
        // A range without If-Range is unconditional. With one, the ETag must be equal, or the
        // request is answered as if it had asked for the whole file.
        partial = ifRange.empty() || ifRange == etag;
      }
      std::string status = "200 OK";
      std::string extra;
      if (partial) {
        // The scripted answer applies only to a resuming request, which carries If-Range. A skip
        // check does not, so it gets a correct 206 whatever the script says.
        switch (ifRange.empty() ? RangeAnswer::kPartial : rangeAnswer) {
          case RangeAnswer::kPartial:
            status = "206 Partial Content";
            extra = "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) +
                    "/" + std::to_string(body.size()) + "\r\n";
            break;
          case RangeAnswer::kWrongRange:
            status = "206 Partial Content";
            // Header and body agree with each other but start one byte late: asked for 5000-, the
            // answer states and sends from 5001. first is raised only after the header text is
            // built, or the shift would be counted twice.
            extra = "Content-Range: bytes " + std::to_string(first + 1) + "-" +
                    std::to_string(last) + "/" + std::to_string(body.size()) + "\r\n";
            ++first;
            break;
          case RangeAnswer::kEndsEarly:
            status = "206 Partial Content";
            // Lowered before the header is built, so Content-Range is truthful about stopping
            // short. For a 9024-byte file the stated end is 8923 instead of 9023.
            last -= 100;
            extra = "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) +
                    "/" + std::to_string(body.size()) + "\r\n";
            break;
          case RangeAnswer::kWhole:
            // The status stays 200 although the ETag matched, as from a server that chooses to
            // send everything. last already is the end of the body for an open range.
            first = 0;
            break;
          case RangeAnswer::kNotSatisfiable:
            return "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\n\r\n";
          case RangeAnswer::kNotFound:
            return "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
        }
      } else {
        // Undoes a range that was parsed above but then refused by a different If-Range.
        first = 0;
        last = body.size() - 1;
      }
      std::string part = body.substr(first, last - first + 1);
      const std::string headers =
          "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(part.size()) +
          "\r\nETag: " + etag + "\r\nLast-Modified: Mon, 21 Dec 2026 10:00:00 GMT\r\n" + extra +
          "Accept-Ranges: bytes\r\n\r\n";
      // Shortened only after Content-Length was computed, so the client is promised more than it
      // gets. A cut beyond the end of the piece changes nothing.
      if (number == cutRequest)
        part.resize(std::min(part.size(), cutAt));
      // Counts body bytes after the cut and without headers, which lets tests prove that no part
      // of a file was sent twice.
      bodyBytesSent += static_cast<std::int64_t>(part.size());
      return headers + part;
    }

    // Not owned. Answering reads the newest request from it, so it must be set before the first
    // connection.
    LoopbackServer* server = nullptr;
    std::string body;
    std::string etag = "\"5f-1a2b\"";
    int requests = 0;
    // Request numbers start at 0, so -1 cuts none.
    int cutRequest = -1;
    std::size_t cutAt = 0;
    RangeAnswer rangeAnswer = RangeAnswer::kPartial;
    bool ignoreRanges = false;
    std::int64_t bodyBytesSent = 0;
  };

  std::shared_ptr<State> state_;
  std::unique_ptr<LoopbackServer> server_;
};

class ResumeTest : public ::testing::Test {
 protected:
  bool Fetch(const RangeServer& server, const char* fileName, std::int32_t prefixSize) {
    return HttpFetch("the file", fileName, "127.0.0.1", 0x0100007Fu, server.port(), "/",
                     prefixSize);
  }
  // Warnings pile up over several fetches until ClearEchoes, so tests clear between tries to see
  // those of the last try alone.
  const std::vector<std::string>& Warnings() const { return panel_.warnings; }
  bool Echoed(const std::string& text) const {
    return std::find(panel_.echoes.begin(), panel_.echoes.end(), text) != panel_.echoes.end();
  }
  // Both halves must be gone: the partial data and the record that says what it belongs to.
  static void ExpectNoPartialFile(const std::string& fileName) {
    EXPECT_FALSE(PathIsThere("TMP" + fileName));
    EXPECT_FALSE(PathIsThere("TMP" + fileName + ".resume"));
  }

  RecordingPanel panel_;
  ScratchDir dir_;
};

// An installed older file makes each fetch begin with a skip check. The two tries therefore make
// four requests: check, cut download, check, and the rest of the file.
TEST_F(ResumeTest, CutDownloadGoesOnFromWhereItStopped) {
  const std::string archive = Archive(Pattern(20000, 1));
  // Cuts inside the checksum text, just after it, mid-file, one byte short.
  for (std::size_t cut : {10u, 24u, 25u, 4096u, 13001u, 19999u + 24u}) {
    SCOPED_TRACE(cut);
    // Written anew for every cut, because the previous round installed the current archive and the
    // skip check would then end the fetch at once.
    WriteFileBytes("arch.bin", Archive("the old release"));
    RangeServer server(archive);
    server.CutRequest(1, cut);
    EXPECT_FALSE(Fetch(server, "arch.bin", 24));
    EXPECT_EQ(Warnings(),
              std::vector<std::string>{"Warning: Connection to 127.0.0.1 closed after " +
                                       std::to_string(cut) + " of " +
                                       std::to_string(archive.size()) + " bytes"});
    // A failed download leaves the installed file as it was.
    EXPECT_EQ(ReadFileBytes("arch.bin"), Archive("the old release"));
    if (cut < 24) {
      // The record waits for the whole checksum text: nothing to go on from.
      ExpectNoPartialFile("arch.bin");
    } else {
      EXPECT_EQ(ReadFileBytes("TMParch.bin"), archive.substr(0, cut));
      EXPECT_TRUE(PathIsThere("TMParch.bin.resume"));
    }
    panel_.ClearEchoes();

    ASSERT_TRUE(Fetch(server, "arch.bin", 24));
    EXPECT_EQ(Warnings(), std::vector<std::string>{});
    EXPECT_EQ(ReadFileBytes("arch.bin"), archive);
    ExpectNoPartialFile("arch.bin");
    const std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(RequestField(requests[2], "Range"), "bytes=0-23") << "the skip check";
    if (cut < 24) {
      EXPECT_EQ(RequestField(requests[3], "Range"), "");
      // For a cut at 10 this is 24 + 10 + 24 + 20024 = 20082 bytes: the ten bytes received are
      // thrown away and the whole file is sent again.
      EXPECT_EQ(server.bodyBytesSent(), 24 + cut + 24 + archive.size());
    } else {
      EXPECT_EQ(RequestField(requests[3], "Range"), "bytes=" + std::to_string(cut) + "-");
      EXPECT_EQ(RequestField(requests[3], "If-Range"), "\"5f-1a2b\"");
      // Every byte of the file crossed once, besides the two skip checks.
      EXPECT_EQ(server.bodyBytesSent(), 24 + 24 + archive.size());
    }
    panel_.ClearEchoes();
  }
}

// With a prefix size of 0 the installed file is not compared, so request 0 is the download itself.
// The first try brings 3000 bytes and the second the other 2000, which add up to the file's 5000.
TEST_F(ResumeTest, CommandFileIsResumedWithoutAPrefix) {
  const std::string commands = Pattern(5000, 2);
  WriteFileBytes("halvoran.lc", "old commands");
  RangeServer server(commands);
  server.CutRequest(0, 3000);
  EXPECT_FALSE(Fetch(server, "halvoran.lc", 0));
  EXPECT_EQ(ReadFileBytes("halvoran.lc"), "old commands");
  ASSERT_TRUE(Fetch(server, "halvoran.lc", 0));
  EXPECT_EQ(ReadFileBytes("halvoran.lc"), commands);
  ExpectNoPartialFile("halvoran.lc");
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(RequestField(server.requests()[0], "Range"), "");
  EXPECT_EQ(RequestField(server.requests()[1], "Range"), "bytes=3000-");
  EXPECT_EQ(server.bodyBytesSent(), static_cast<std::int64_t>(commands.size()));
}

// The second request after a cut, as each kind of answer leaves things.
struct AnswerCase {
  const char* label;
  RangeAnswer answer;
  bool fetched;                       // the resuming try gives true
  std::vector<std::string> warnings;  // of the resuming try
  bool partialStays;                  // the cut file and its record are still there
};

class ResumeAnswerTest : public ResumeTest, public ::testing::WithParamInterface<AnswerCase> {};

// No arch.bin is installed, so no skip check takes place: request 0 is the cut download and
// request 1 the resuming one, whose answer the case chooses.
TEST_P(ResumeAnswerTest, OnlyAMatchingPartialAnswerAppends) {
  const AnswerCase& c = GetParam();
  const std::string archive = Archive(Pattern(9000, 3));
  RangeServer server(archive);
  server.CutRequest(0, 5000);
  EXPECT_FALSE(Fetch(server, "arch.bin", 24));
  panel_.ClearEchoes();
  server.SetRangeAnswer(c.answer);
  EXPECT_EQ(Fetch(server, "arch.bin", 24), c.fetched);
  EXPECT_EQ(Warnings(), c.warnings);
  EXPECT_EQ(PathIsThere("TMParch.bin"), c.partialStays);
  EXPECT_EQ(PathIsThere("TMParch.bin.resume"), c.partialStays);
  // When the resuming try fails nothing has been installed yet, and reading the missing file gives
  // an empty string.
  EXPECT_EQ(ReadFileBytes("arch.bin"), c.fetched ? archive : "");

  // Whatever happened, the next try ends with the right file.
  server.SetRangeAnswer(RangeAnswer::kPartial);
  // The way there differs by case: a file already fetched is confirmed by a skip check, a kept
  // partial file is resumed, and a discarded one is downloaded from the start.
  ASSERT_TRUE(Fetch(server, "arch.bin", 24));
  EXPECT_EQ(ReadFileBytes("arch.bin"), archive);
  ExpectNoPartialFile("arch.bin");
}

// A 206 for the wrong span discards the partial file with a warning, and a 416 discards it without
// one. A 404 says nothing about the bytes already held, so they stay for a later try. The label
// becomes part of the test's name, so it may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Answers, ResumeAnswerTest,
    ::testing::Values(AnswerCase{"Partial", RangeAnswer::kPartial, true, {}, false},
                      AnswerCase{"WholeFileStartsOver", RangeAnswer::kWhole, true, {}, false},
                      AnswerCase{"WrongContentRange",
                                 RangeAnswer::kWrongRange,
                                 false,
                                 {"Warning: Bad partial response from 127.0.0.1"},
                                 false},
                      AnswerCase{"EndsEarly",
                                 RangeAnswer::kEndsEarly,
                                 false,
                                 {"Warning: Bad partial response from 127.0.0.1"},
                                 false},
                      AnswerCase{"NotSatisfiable", RangeAnswer::kNotSatisfiable, false, {}, false},
                      AnswerCase{
                          "NotFoundKeepsThePartialFile", RangeAnswer::kNotFound, false, {}, true}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.label); });

// The client still asks for "bytes=3000-", but its If-Range carries the old ETag, so the server
// sends the whole new file. Both versions have the same length, so the size alone could not show
// the change.
TEST_F(ResumeTest, ChangedEtagStartsOverFromZero) {
  const std::string first = Archive(Pattern(8000, 4));
  const std::string second = Archive(Pattern(8000, 5));
  RangeServer server(first);
  server.CutRequest(0, 3000);
  EXPECT_FALSE(Fetch(server, "arch.bin", 24));
  server.SetBody(second);
  server.SetEtag("\"60-ffff\"");
  ASSERT_TRUE(Fetch(server, "arch.bin", 24));
  EXPECT_EQ(ReadFileBytes("arch.bin"), second);
  ExpectNoPartialFile("arch.bin");
  EXPECT_EQ(RequestField(server.requests()[1], "Range"), "bytes=3000-");
}

TEST_F(ResumeTest, ResumedFileThatFailsItsChecksumIsDiscarded) {
  // The server's copy changed but kept its validator: the rest belongs to
  // another file, and the checksum shows it.
  const std::string first = Archive(Pattern(8000, 6));
  std::string second = first;
  // Position 6000 lies beyond the cut at 3000, so the changed bit arrives with the resumed rest.
  // The checksum text at the front is the same in both copies and cannot reveal the change early.
  second[6000] ^= 0x40;
  RangeServer server(first);
  server.CutRequest(0, 3000);
  EXPECT_FALSE(Fetch(server, "arch.bin", 24));
  server.SetBody(second);
  panel_.ClearEchoes();
  EXPECT_FALSE(Fetch(server, "arch.bin", 24));
  EXPECT_EQ(Warnings(),
            std::vector<std::string>{"Warning: downloaded file arch.bin has bad checksum"});
  EXPECT_FALSE(PathIsThere("arch.bin"));
  ExpectNoPartialFile("arch.bin");
  // The next try asks for the whole file again.
  server.SetBody(first);
  ASSERT_TRUE(Fetch(server, "arch.bin", 24));
  // Neither an installed file nor a partial one is left, so the request has no Range, not even
  // that of a skip check.
  EXPECT_EQ(RequestField(server.requests().back(), "Range"), "");
  EXPECT_EQ(ReadFileBytes("arch.bin"), first);
}

// The digest covers the whole archive, checksum text included. The served copy has a valid
// checksum of its own, so only the comparison with the expected digest can refuse it.
TEST_F(ResumeTest, ResumedArchiveMustBeTheSignedCopy) {
  const std::string signedCopy = Archive(Pattern(7000, 14));
  const std::string unsignedCopy = Archive(Pattern(7000, 15));
  FileDigest expected;
  ASSERT_TRUE(DigestOfBytes(signedCopy, expected));
  DownloadCheck check;
  // The check only points at the digest, so the digest must stay alive for as long as fetches use
  // this check.
  check.expected = &expected;
  RangeServer server(unsignedCopy);
  server.CutRequest(0, 3000);
  const auto fetch = [&] {
    return HttpFetch("the file", "arch.bin", "127.0.0.1", 0x0100007Fu, server.port(), "/", 24,
                     check);
  };
  EXPECT_FALSE(fetch());
  panel_.ClearEchoes();
  // Whole and with a good checksum, but not what the release signed.
  EXPECT_FALSE(fetch());
  EXPECT_EQ(Warnings(), std::vector<std::string>{"Warning: downloaded file arch.bin is not "
                                                 "signed by this game's publisher"});
  EXPECT_EQ(RequestField(server.requests()[1], "Range"), "bytes=3000-");
  ExpectNoPartialFile("arch.bin");
  EXPECT_FALSE(PathIsThere("arch.bin"));

  server.SetBody(signedCopy);
  server.SetEtag("\"signed\"");
  // Requests 0 and 1 were used above. Since the refused file was removed, request 2 is a fresh
  // download, and request 3 resumes it at 5000.
  server.CutRequest(2, 5000);
  EXPECT_FALSE(fetch());
  ASSERT_TRUE(fetch());
  EXPECT_EQ(RequestField(server.requests()[3], "Range"), "bytes=5000-");
  EXPECT_EQ(ReadFileBytes("arch.bin"), signedCopy);
  ExpectNoPartialFile("arch.bin");
}

// FetchOnce hands back the finished file without installing it. The caller decides when it
// replaces the local one, and a resumed download must reach that same state.
TEST_F(ResumeTest, HeldDownloadIsResumedIntoTheCallersFile) {
  const std::string commands = Pattern(4000, 16);
  WriteFileBytes("halvoran.lc", "old commands");
  RangeServer server(commands);
  server.CutRequest(0, 1500);
  // Kept outside the lambda so that the pending file is still held after the fetch returns. Each
  // fetch replaces the result of the one before.
  FetchResult got;
  const auto fetch = [&] {
    got = FetchOnce("the file", "halvoran.lc", "127.0.0.1", 0x0100007Fu, server.port(), "/", 0);
    return got.kind == FetchResult::Kind::kComplete;
  };
  EXPECT_FALSE(fetch());
  ASSERT_TRUE(fetch());
  // Refers into got, so it is good only until the next fetch assigns to it.
  PendingFile& held = *got.file;
  EXPECT_EQ(RequestField(server.requests()[1], "Range"), "bytes=1500-");
  // Complete, still pending beside the local file, for the caller to commit.
  EXPECT_TRUE(held.IsPending());
  EXPECT_EQ(ReadFileBytes("halvoran.lc"), "old commands");
  EXPECT_EQ(ReadFileBytes("TMPhalvoran.lc"), commands);
  // The resume record goes as soon as the data is complete, even though the temporary file waits
  // for Commit.
  EXPECT_FALSE(PathIsThere("TMPhalvoran.lc.resume"));
  ASSERT_TRUE(held.Commit());
  EXPECT_EQ(ReadFileBytes("halvoran.lc"), commands);
}

TEST_F(ResumeTest, PartialFileOfAnotherReleaseStartsFromZero) {
  // A partial file whose checksum text differs from the server's is of
  // another copy, whatever its record says.
  const std::string archive = Archive(Pattern(6000, 7));
  const std::string other = Archive(Pattern(6000, 8));
  WriteFileBytes("arch.bin", Archive("installed"));
  {
    // The first server lives only in this block and leaves a 2000-byte partial file of the other
    // release. Request 0 is the skip check against the installed file, so request 1 is the one to
    // cut.
    RangeServer server(other);
    server.CutRequest(1, 2000);
    EXPECT_FALSE(Fetch(server, "arch.bin", 24));
    ASSERT_TRUE(PathIsThere("TMParch.bin.resume"));
  }
  // It has the same default ETag as the first server, so If-Range would accept the wrong partial
  // file. Only the checksum text brought by the skip check tells the two releases apart, and the
  // download must then go without a Range.
  RangeServer server(archive);
  ASSERT_TRUE(Fetch(server, "arch.bin", 24));
  EXPECT_EQ(ReadFileBytes("arch.bin"), archive);
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(RequestField(server.requests()[1], "Range"), "");
  ExpectNoPartialFile("arch.bin");
}

// The 4000 bytes are in fact the right ones, but without a record there is no validator to send
// and no proof of what they belong to, so they are not used.
TEST_F(ResumeTest, PartialFileWithoutItsRecordStartsFromZero) {
  const std::string archive = Archive(Pattern(6000, 9));
  WriteFileBytes("TMParch.bin", archive.substr(0, 4000));
  RangeServer server(archive);
  ASSERT_TRUE(Fetch(server, "arch.bin", 24));
  EXPECT_EQ(RequestField(server.requests()[0], "Range"), "");
  EXPECT_EQ(ReadFileBytes("arch.bin"), archive);
}

// The installed file is current, so 24 bytes out of 200024 settle the matter in a single request.
// The older partial file and its record are leftovers that the skip has to clear away as well.
TEST_F(ResumeTest, SkipCheckAsksForTheChecksumTextAlone) {
  const std::string archive = Archive(Pattern(200000, 10));
  WriteFileBytes("arch.bin", archive);
  // A partial download left from an earlier copy goes with the skip.
  WriteFileBytes("TMParch.bin", Archive("an older partial copy"));
  ResumeRecord stale;
  stale.etag = "\"old\"";
  stale.header = Archive("an older partial copy").substr(0, 24);
  ASSERT_TRUE(SaveResumeRecord("TMParch.bin", stale));
  RangeServer server(archive);
  ASSERT_TRUE(Fetch(server, "arch.bin", 24));
  EXPECT_TRUE(Echoed("Existing file matches download.  Skipping the file"));
  ASSERT_EQ(server.requests().size(), 1u);
  // The usual request with the one line more, before "Connection: close".
  const std::string request = server.requests()[0];
  // The text between the question mark and the following space is left out of the comparison; the
  // parts before and after it must match exactly.
  const std::size_t query = request.find('?');
  const std::size_t space = request.find(' ', query);
  ASSERT_NE(query, std::string::npos);
  EXPECT_EQ(request.substr(0, query), "GET /arch.bin");
  EXPECT_EQ(request.substr(space),
            " HTTP/1.1\r\nUser-Agent: Quorvel/20150923\r\nHost: 127.0.0.1\r\n"
            "Pragma: no-cache\r\nCache-Control: no-cache\r\nAccept: */*\r\n"
            "Range: bytes=0-23\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(server.bodyBytesSent(), 24);
  EXPECT_EQ(ReadFileBytes("arch.bin"), archive);
  ExpectNoPartialFile("arch.bin");
}

// The server answers the skip check with a 200 and the whole file. The checksum text is then read
// from the start of that answer. If it matches, the file is skipped; if not, the same answer goes
// on as the download, so one request is enough in both rounds.
TEST_F(ResumeTest, SkipCheckOfAServerThatIgnoresRangesReadsTheWholeAnswerAsBefore) {
  const std::string current = Archive(Pattern(3000, 11));
  for (bool changed : {false, true}) {
    SCOPED_TRACE(changed);
    const std::string served = changed ? Archive(Pattern(3000, 12)) : current;
    WriteFileBytes("arch.bin", current);
    RangeServer server(served);
    server.IgnoreRanges();
    ASSERT_TRUE(Fetch(server, "arch.bin", 24));
    EXPECT_EQ(Echoed("Existing file matches download.  Skipping the file"), !changed);
    EXPECT_EQ(server.requests().size(), 1u) << "one connection, as without ranges";
    EXPECT_EQ(ReadFileBytes("arch.bin"), served);
    ExpectNoPartialFile("arch.bin");
    panel_.ClearEchoes();
  }
}

// The ranged answer holds just the 24 bytes, so a difference needs a second request. That one asks
// for the whole file and does not count the 24 bytes as a partial download.
TEST_F(ResumeTest, ChangedFileAfterARangedSkipCheckIsFetchedWhole) {
  const std::string archive = Archive(Pattern(3000, 13));
  WriteFileBytes("arch.bin", Archive("older"));
  RangeServer server(archive);
  ASSERT_TRUE(Fetch(server, "arch.bin", 24));
  EXPECT_EQ(ReadFileBytes("arch.bin"), archive);
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(RequestField(server.requests()[0], "Range"), "bytes=0-23");
  EXPECT_EQ(RequestField(server.requests()[1], "Range"), "");
  ExpectNoPartialFile("arch.bin");
}

TEST(ResponseFieldsTest, ReadsStatusValidatorsAndContentRange) {
  // Field names are matched in any case and blanks around values are dropped. The range 24-99/100
  // reaches the end because 99 is the last of 100 bytes; asking about 23 fails, since the start
  // must be equal.
  const ResponseFields fields = ReadResponseFields(
      "HTTP/1.1 206 Partial Content\nserver: x\netag:   \"abc-12\"  \n"
      "LAST-MODIFIED: Mon, 21 Dec 2026 10:00:00 GMT\ncontent-range: bytes 24-99/100\n\n");
  EXPECT_EQ(fields.status, 206);
  EXPECT_EQ(fields.etag, "\"abc-12\"");
  EXPECT_EQ(fields.lastModified, "Mon, 21 Dec 2026 10:00:00 GMT");
  EXPECT_TRUE(fields.RangeToTheEndFrom(24));
  EXPECT_FALSE(fields.RangeToTheEndFrom(23));
  EXPECT_TRUE(fields.RangeIs(24, 99));
  EXPECT_EQ(fields.rangeTotal, 100);

  // The protocol name is accepted in small letters too. Another protocol, a status number on the
  // next line or an empty text gives status 0.
  EXPECT_EQ(ReadResponseFields("http/1.0 200 OK\n\n").status, 200);
  EXPECT_EQ(ReadResponseFields("ICY 206 OK\n\n").status, 0);
  EXPECT_EQ(ReadResponseFields("HTTP/1.1\n206 x\n\n").status, 0);
  EXPECT_EQ(ReadResponseFields("").status, 0);
}

TEST(ResponseFieldsTest, OnlyAWellFormedContentRangeCounts) {
  struct Case {
    const char* value;
    bool valid;
  };
  // The first byte may not lie after the last, and the last must be below the total: 0-23/24
  // passes and 0-10/10 fails. An unknown total, another unit, trailing characters and a number too
  // large to hold are refused as well.
  for (const Case& c : std::vector<Case>{{"bytes 0-23/24", true},
                                         {"Bytes  0-0/1", true},
                                         {"bytes 5-4/10", false},
                                         {"bytes 0-10/10", false},
                                         {"bytes 0-9/*", false},
                                         {"bytes */10", false},
                                         {"items 0-9/10", false},
                                         {"bytes0-9/10", false},
                                         {"bytes -1-9/10", false},
                                         {"bytes 0-9/10x", false},
                                         {"bytes 0-9", false},
                                         {"bytes 0-", false},
                                         {"bytes 0-9/1000000000000000000000", false},
                                         {"", false}}) {
    const std::string headers = std::string("HTTP/1.1 206 x\nContent-Range: ") + c.value + "\n\n";
    EXPECT_EQ(ReadResponseFields(headers.c_str()).hasContentRange, c.valid) << c.value;
  }
}

TEST(ResumeRecordTest, RoundTripsAndPrefersAStrongEtag) {
  ScratchDir dir;
  ResumeRecord record;
  record.etag = "W/\"weak\"";
  record.lastModified = "Mon, 21 Dec 2026 10:00:00 GMT";
  // The length is given because the first byte is zero. Thirteen also takes in the literal's
  // closing zero, so the header has zeros at both ends and a line break inside, all of which must
  // survive the text form of the record.
  record.header = std::string("\0\x01\xff\x80 binary\n", 13);
  ASSERT_TRUE(SaveResumeRecord("TMPa", record));
  EXPECT_TRUE(PathIsThere("TMPa.resume"));
  ResumeRecord loaded;
  ASSERT_TRUE(LoadResumeRecord("TMPa", &loaded));
  EXPECT_EQ(loaded.etag, record.etag);
  EXPECT_EQ(loaded.lastModified, record.lastModified);
  EXPECT_EQ(loaded.header, record.header);
  // A weak ETag is passed over in favour of the date; a strong one wins over the date; with
  // neither, the validator is empty.
  EXPECT_EQ(loaded.Validator(), record.lastModified) << "If-Range takes no weak ETag";
  loaded.etag = "\"strong\"";
  EXPECT_EQ(loaded.Validator(), "\"strong\"");
  loaded.etag.clear();
  loaded.lastModified.clear();
  EXPECT_EQ(loaded.Validator(), "");
  RemoveResumeRecord("TMPa");
  EXPECT_FALSE(PathIsThere("TMPa.resume"));
}

TEST(ResumeRecordTest, ACutOrAlteredRecordIsNone) {
  ScratchDir dir;
  ResumeRecord record;
  record.etag = "\"e\"";
  record.header = "abc";
  ASSERT_TRUE(SaveResumeRecord("TMPa", record));
  const std::string whole = ReadFileBytes("TMPa.resume");
  ResumeRecord loaded;
  // Tries every proper beginning of the record, from the empty file to the one lacking just its
  // last byte, so a write that was broken off is never taken for a record.
  for (std::size_t length = 0; length < whole.size(); ++length) {
    WriteFileBytes("TMPa.resume", whole.substr(0, length));
    EXPECT_FALSE(LoadResumeRecord("TMPa", &loaded)) << length;
  }
  // In turn: text after the end, another version digit (the first 16 characters are replaced), a
  // carriage return in a value, an odd number of hex digits, and digits that are not hex. The
  // header is stored as hex, so "abc" is 616263.
  for (const std::string& altered : std::vector<std::string>{
           whole + "more\n", "quorvel-resume 2" + whole.substr(16),
           "quorvel-resume 1\netag \"e\"\r\nlast-modified \nheader 616263\nend\n",
           "quorvel-resume 1\netag \"e\"\nlast-modified \nheader 61626\nend\n",
           "quorvel-resume 1\netag \"e\"\nlast-modified \nheader 6162zz\nend\n"}) {
    WriteFileBytes("TMPa.resume", altered);
    EXPECT_FALSE(LoadResumeRecord("TMPa", &loaded)) << altered;
  }
}

// The value is sent in a request line, where a line break would start a new field. Length 128 is
// the longest accepted; empty values, tabs, blanks at either end and bytes above ASCII are
// refused.
TEST(ResumeRecordTest, ValidatorsThatCouldBreakARequestAreRefused) {
  EXPECT_TRUE(IsUsableValidator("\"5f3a-1b\""));
  EXPECT_TRUE(IsUsableValidator("Mon, 21 Dec 2026 10:00:00 GMT"));
  EXPECT_TRUE(IsUsableValidator(std::string(128, 'e')));
  for (const std::string& value :
       {std::string(), std::string(129, 'e'), std::string("\"a\"\r\nRange: bytes=0-"),
        std::string("\"a\tb\""), std::string(" \"a\""), std::string("\"a\" "),
        std::string("\"\x80\"")}) {
    EXPECT_FALSE(IsUsableValidator(value)) << value;
  }
}

// The prefix size is 6, the length of "HEADER". A record counts only if its header has that length
// and equals the first bytes of the partial file, so "HEAD" fails although its bytes match. The
// offset is the size of the partial file, 10 for "HEADERbody", and may equal the prefix.
TEST(ResumeRecordTest, ResumePointNeedsTheFileItsRecordAndTheirFirstBytes) {
  struct Case {
    const char* label;
    const char* partial;  // nullptr: no partial file
    const char* etag;
    const char* header;   // nullptr: no record
    std::int64_t offset;  // -1: not usable
  };
  for (const Case& c :
       std::vector<Case>{{"whole", "HEADERbody", "\"e\"", "HEADER", 10},
                         {"no file", nullptr, "\"e\"", "HEADER", -1},
                         {"no record", "HEADERbody", "\"e\"", nullptr, -1},
                         {"only the header", "HEADER", "\"e\"", "HEADER", 6},
                         {"other first bytes", "HEADxRbody", "\"e\"", "HEADER", -1},
                         {"header of another size", "HEADERbody", "\"e\"", "HEAD", -1},
                         {"no validator", "HEADERbody", "", "HEADER", -1},
                         {"weak validator only", "HEADERbody", "W/\"e\"", "HEADER", -1}}) {
    SCOPED_TRACE(c.label);
    // A new directory for each case, so that a missing file or record is really missing and not
    // left from the case before.
    ScratchDir dir;
    if (c.partial != nullptr)
      WriteFileBytes("TMPa", c.partial);
    if (c.header != nullptr) {
      ResumeRecord record;
      record.etag = c.etag;
      record.header = c.header;
      ASSERT_TRUE(SaveResumeRecord("TMPa", record));
    }
    const ResumePoint point = FindResumePoint("TMPa", 6);
    // A negative offset in the table stands for "not usable"; the offset itself is compared only
    // for a usable point.
    EXPECT_EQ(point.usable, c.offset >= 0);
    if (point.usable) {
      EXPECT_EQ(point.offset, c.offset);
    }
  }
}

}  // namespace
