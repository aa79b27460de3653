/*
 * Drives the download code against loopback servers and checks what a player's folder, echo panel,
 * progress bar and server table look like afterwards. Fetch makes a single try at a given server,
 * while DownloadWithRetry walks the shared ServerTable from currentIndex and leaves the index of
 * the entry that served the file. A body is first written beside the target under a "TMP" name and
 * takes the local file's place only once it is complete and accepted, so many tests look at both
 * names. Further tests cover the pause between passes, header parsing and prefix reading without a
 * server.
 */
#include "base/file_prefix.h"
#include "download/http_fetch.h"
#include "download/response_header.h"
#include "download/server_passes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "archive/checksum.h"
#include "archive/manifest.h"
#include "base/pending_file.h"
#include "download/retry_pacing.h"
#include "download/server_table.h"
#include "platform/clock.h"
#include "platform/ui.h"
#include "support/loopback_server.h"
#include "support/test_support.h"

namespace {

// An archive file: the checksum text of the body, then the body.
std::string Archive(const std::string& body) {
  // The checksum text is 24 characters long, which is why the archive tests pass 24 as the prefix
  // size: those bytes alone tell whether two archives claim the same body.
  ArchiveChecksum checksum;
  checksum.AddBytes(reinterpret_cast<const unsigned char*>(body.data()), body.size());
  return ChecksumText(checksum) + body;
}

std::string Ok(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string OkWithoutLength(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n" + body;
}

// A handler that answers the first `failures` connections with 404, then
// `response`.
LoopbackServer::Handler NotFoundThen(int failures, std::string response) {
  // The count sits behind a shared_ptr so that copies of the handler share it and the non-mutable
  // lambda can still raise it. With `failures` 3, the connections numbered 0, 1 and 2 get the 404
  // and the fourth gets `response`.
  auto served = std::make_shared<int>(0);
  return [=](LoopbackConnection& connection) {
    connection.Send((*served)++ < failures ? "HTTP/1.1 404 Not Found\r\n\r\n" : response);
  };
}

// True when `text` is `pattern` with every "#" standing for a signed decimal
// number (an optional "-" and at least one digit); the numbers are appended
// to `numbers` when it is given. (std::regex would do, but GCC 12 gives false
// -Wmaybe-uninitialized warnings inside it in the sanitizer build.)
bool MatchesWithNumbers(const std::string& text, const std::string& pattern,
                        std::vector<long long>* numbers = nullptr) {
  // `t` is the place reached in `text`. It moves forward only, with no backtracking, so a "#"
  // takes the whole run of digits: "0:#" against "0:104" gives 104, and a pattern with a digit
  // straight after "#" cannot match.
  std::size_t t = 0;
  for (char p : pattern) {
    if (p != '#') {
      if (t == text.size() || text[t] != p)
        return false;
      ++t;
      continue;
    }
    const std::size_t begin = t;
    if (t < text.size() && text[t] == '-')
      ++t;
    const std::size_t digits = t;
    while (t < text.size() && text[t] >= '0' && text[t] <= '9')
      ++t;
    // A lone "-" or no digit at all is no number. Without this check std::stoll below would throw
    // on text that should merely fail to match.
    if (t == digits)
      return false;
    // Numbers are appended as they are met, so after a mismatch further on the vector may hold the
    // earlier ones. Use them only when the result is true.
    if (numbers != nullptr)
      numbers->push_back(std::stoll(text.substr(begin, t - begin)));
  }
  // The pattern must use up the whole text; anything left over is a mismatch.
  return t == text.size();
}

// The server table is global and outlives a test, so the fixture empties it and sets currentIndex
// back to 0 on both sides of each test. Otherwise an index such as the 1 left by a second server
// would decide where the next test starts.
class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearServers();
    ServerTable.currentIndex = 0;
  }
  void TearDown() override {
    ClearServers();
    ServerTable.currentIndex = 0;
  }

  // A failed ASSERT_TRUE returns from this helper only; the calling test is marked as failed but
  // goes on.
  static void Add(const LoopbackServer& server) {
    ASSERT_TRUE(AddServer("127.0.0.1", server.port(), "/"));
  }
  // Goes round the server table: the host name, its numeric form and the port are given directly.
  // The number holds the first address byte lowest, so 0x7F is the 127. A prefixSize of 0 turns
  // off the comparison with the local copy.
  static bool Fetch(const LoopbackServer& server, const char* fileName, std::int32_t prefixSize) {
    return HttpFetch("the file", fileName, "127.0.0.1", 0x0100007Fu, server.port(), "/",
                     prefixSize);
  }

  const std::vector<std::string>& Warnings() const { return panel_.warnings; }
  // Counts echoes equal to the whole text; a line that only contains it does not count.
  int Count(const std::string& text) const {
    return static_cast<int>(std::count(panel_.echoes.begin(), panel_.echoes.end(), text));
  }
  bool Echoed(const std::string& text) const { return Count(text) > 0; }

  RecordingPanel panel_;
  ScratchDir dir_;
};

TEST_F(HttpTest, SendsTheExactRequestAndReplacesTheLocalFile) {
  LoopbackServer server(LoopbackServer::Reply(Ok("new commands")));
  ASSERT_TRUE(AddServer("127.0.0.1", server.port(), "/lc/"));
  WriteFileBytes("halvoran.lc", "old commands");

  // The clock is read on both sides of the call so that the number in the request can be checked
  // against a range instead of an exact value.
  const std::uint32_t before = platform::TimeGetTime();
  ASSERT_TRUE(DownloadWithRetry("halvoran.lc", "halvoran.lc", 0, 5));
  const std::uint32_t after = platform::TimeGetTime();

  ASSERT_EQ(server.requests().size(), 1u);
  const std::string request = server.requests()[0];
  std::vector<long long> numbers;
  ASSERT_TRUE(MatchesWithNumbers(request,
                                 "GET /lc/halvoran.lc?# HTTP/1.1\r\n"
                                 "User-Agent: Quorvel/20150923\r\n"
                                 "Host: 127.0.0.1\r\n"
                                 "Pragma: no-cache\r\n"
                                 "Cache-Control: no-cache\r\n"
                                 "Accept: */*\r\n"
                                 "Connection: close\r\n"
                                 "\r\n",
                                 &numbers))
      << request;
  // The query number is the millisecond clock, written signed.
  const auto query = static_cast<std::uint32_t>(numbers[0]);
  // Unsigned differences keep this right when the clock wraps. With before 0xFFFFFFF0, query 5 and
  // after 10, the test compares 21 with 26, where comparing the plain values would fail.
  EXPECT_LE(query - before, after - before);

  EXPECT_EQ(ReadFileBytes("halvoran.lc"), "new commands");
  EXPECT_FALSE(PathIsThere("TMPhalvoran.lc"));
  EXPECT_EQ(panel_.echoes, std::vector<std::string>{"Downloading halvoran.lc from 127.0.0.1"});
  EXPECT_EQ(panel_.progressHistory.front(), 0);
  EXPECT_EQ(panel_.progress, 100);
}

TEST_F(HttpTest, AcceptsBareLineFeedHeaders) {
  LoopbackServer server(LoopbackServer::Reply("HTTP/1.1 200 OK\nContent-Length: 5\n\nhello"));
  EXPECT_TRUE(Fetch(server, "file.txt", 0));
  EXPECT_EQ(ReadFileBytes("file.txt"), "hello");
  EXPECT_TRUE(Warnings().empty());
}

// The refusing server comes first in the table, so success means that the refusal was noticed and
// the walk moved on within the pass. A body sent with a refusal must not reach the file either.
TEST_F(HttpTest, RefusedStatusFailsSilentlyAndTheNextEntryServes) {
  for (const char* refusal :
       {"HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nno!",
        // A redirect without a place to go is no redirect.
        "HTTP/1.1 302 Found\r\n\r\n", "HTTP/1.1 500 Internal Server Error\r\n\r\n",
        "ICY 200 OK\r\n\r\nbody"}) {
    SCOPED_TRACE(refusal);
    ClearServers();
    panel_.ClearEchoes();
    LoopbackServer refusing(LoopbackServer::Reply(refusal));
    LoopbackServer serving(LoopbackServer::Reply(Ok("good")));
    Add(refusing);
    Add(serving);
    ServerTable.currentIndex = 0;
    WriteFileBytes("file.txt", "old");

    ASSERT_TRUE(DownloadWithRetry("file", "file.txt", 0, 5));
    EXPECT_EQ(ServerTable.currentIndex, 1) << "the entry that served the file";
    EXPECT_EQ(ReadFileBytes("file.txt"), "good");
    EXPECT_FALSE(PathIsThere("TMPfile.txt")) << "no temporary file for a refused response";
    EXPECT_TRUE(Warnings().empty());
    // Both entries have the same host name, so one echo for each entry tried makes two equal
    // lines.
    EXPECT_EQ(Count("Downloading file from 127.0.0.1"), 2);
  }
}

// A response whose header block holds `total` characters, carriage returns
// not counted, followed by the body "ok".
std::string HeadersOfLength(std::size_t total) {
  const std::string status = "HTTP/1.1 200 OK\r\n";  // 16 without the CR
  const std::string name = "X-Fill: ";               // the line: 8 + filler + LF
  // Takes off the status line (16), the header name (8), the line feed ending the filler line and
  // the one of the blank line. A total of 2048 gives 2022 filler characters. The sum is unsigned,
  // so `total` must be at least 26.
  const std::size_t filler = total - 16 - name.size() - 1 - 1;
  return status + name + std::string(filler, 'f') + "\r\n\r\nok";
}

TEST_F(HttpTest, HeaderBlockOf2048CharactersIsTheLimit) {
  {
    // The largest block that is still accepted; one more character, in the next block, turns the
    // try into a warning and leaves the local file as it was.
    LoopbackServer server(LoopbackServer::Reply(HeadersOfLength(2048)));
    EXPECT_TRUE(Fetch(server, "file.txt", 0));
    EXPECT_EQ(ReadFileBytes("file.txt"), "ok");
  }
  {
    WriteFileBytes("file.txt", "kept");
    LoopbackServer server(LoopbackServer::Reply(HeadersOfLength(2049)));
    EXPECT_FALSE(Fetch(server, "file.txt", 0));
    EXPECT_EQ(Warnings(), std::vector<std::string>{"Warning: Bad HTTP headers from 127.0.0.1"});
    EXPECT_EQ(ReadFileBytes("file.txt"), "kept");
    EXPECT_FALSE(PathIsThere("TMPfile.txt"));
  }
}

TEST_F(HttpTest, HeaderBlockCutShortOrStalledFailsTheTry) {
  // The digit before the colon tells a closed connection (0) from a wait that ran out (1). The
  // number in brackets tells where the try was: 1 in the headers, 2 in the compared prefix, 3 in
  // the body. The number after the colon is not fixed here, hence the "#".
  const std::string closed = "Warning: Error 0:# receiving data from 127.0.0.1 (1)";
  const std::string stalled = "Warning: Error 1:# receiving data from 127.0.0.1 (1)";
  {
    LoopbackServer server(LoopbackServer::Reply("HTTP/1.1 200 OK\r\nContent-Le"));
    EXPECT_FALSE(Fetch(server, "file.txt", 0));
    ASSERT_EQ(Warnings().size(), 1u);
    EXPECT_TRUE(MatchesWithNumbers(Warnings()[0], closed)) << Warnings()[0];
  }
  // Drops the first block's warning, so that the size check below counts the second try's alone.
  panel_.ClearEchoes();
  {
    // Silent for longer than the receive wait: a time-out is never read
    // again, so the try ends after one wait.
    LoopbackServer server([](LoopbackConnection& connection) {
      connection.Send("HTTP/1.1 200 OK\r\n");
      connection.HoldUntilClientCloses(20);
    });
    EXPECT_FALSE(Fetch(server, "file.txt", 0));
    ASSERT_EQ(Warnings().size(), 1u);
    EXPECT_TRUE(MatchesWithNumbers(Warnings()[0], stalled)) << Warnings()[0];
  }
  EXPECT_FALSE(PathIsThere("TMPfile.txt"));
  EXPECT_FALSE(PathIsThere("file.txt"));
}

TEST_F(HttpTest, ProgressWithoutContentLengthAdvancesOnePerMillionBytes) {
  // With no stated length the parser reports 100000000, so one percent is a million bytes: 2500000
  // bytes bring the bar to 2, and it must pass through 1 on the way without ever going back.
  const std::string body(2500000, 'b');
  LoopbackServer server(LoopbackServer::Reply(OkWithoutLength(body)));
  ASSERT_TRUE(Fetch(server, "big.bin", 0));
  EXPECT_EQ(ReadFileBytes("big.bin").size(), body.size());
  EXPECT_EQ(panel_.progress, 2);
  EXPECT_TRUE(std::is_sorted(panel_.progressHistory.begin(), panel_.progressHistory.end()));
  EXPECT_NE(std::find(panel_.progressHistory.begin(), panel_.progressHistory.end(), 1),
            panel_.progressHistory.end());
}

TEST_F(HttpTest, BodyEndsAtItsContentLength) {
  const std::string body(5000, 'x');
  // The server sends 5000 bytes but states 1000. The surplus must neither reach the file nor push
  // the bar beyond 100.
  LoopbackServer server(
      LoopbackServer::Reply("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + body));
  ASSERT_TRUE(Fetch(server, "file.bin", 0));
  EXPECT_EQ(ReadFileBytes("file.bin"), body.substr(0, 1000));
  EXPECT_EQ(panel_.progress, 100);
}

TEST_F(HttpTest, WholeBodyOnAConnectionKeptOpenCompletesAtItsLastByte) {
  // The length is stated and the connection stays open, so only counting the bytes can end the
  // body. A client that waited for the close would still be waiting when the time is checked.
  LoopbackServer server([](LoopbackConnection& connection) {
    connection.Send(Ok("all of it"));
    connection.HoldUntilClientCloses(20);
  });
  const std::uint32_t start = platform::TimeGetTime();
  ASSERT_TRUE(Fetch(server, "file.bin", 0));
  EXPECT_LT(platform::TimeGetTime() - start, 1000u) << "waited for the close";
  EXPECT_EQ(ReadFileBytes("file.bin"), "all of it");
  EXPECT_EQ(Warnings(), std::vector<std::string>{});
}

TEST_F(HttpTest, ContentLengthOfZeroOrLessNeverDivides) {
  // A length of 0 (or one that reads as 0) is an empty body; a negative one
  // frames nothing, and the close ends the body.
  const struct {
    const char* length;
    const char* file;
  } cases[] = {{"0", ""}, {"-5", "body bytes"}, {"abc", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    // The history is emptied for each case because the check below wants the starting 0 to be its
    // single entry.
    panel_.progressHistory.clear();
    LoopbackServer server(LoopbackServer::Reply(std::string("HTTP/1.1 200 OK\r\nContent-Length: ") +
                                                c.length + "\r\n\r\nbody bytes"));
    ASSERT_TRUE(Fetch(server, "file.bin", 0));
    EXPECT_EQ(ReadFileBytes("file.bin"), c.file);
    // The bar stays at its starting value: a percentage would need a division by the length, which
    // is 0 in two of these cases.
    EXPECT_EQ(panel_.progressHistory, std::vector<int>{0});
  }
}

TEST_F(HttpTest, BodyEndingBeforeItsContentLengthKeepsTheLocalFile) {
  WriteFileBytes("halvoran.lc", "good old commands");
  // The stated length is what exposes the loss: 40 of 100 bytes arrived. Without a Content-Length
  // the same close would count as the normal end of the body.
  LoopbackServer server(LoopbackServer::Reply("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" +
                                              std::string(40, 'c')));
  EXPECT_FALSE(Fetch(server, "halvoran.lc", 0));
  EXPECT_EQ(Warnings(), std::vector<std::string>{
                            "Warning: Connection to 127.0.0.1 closed after 40 of 100 bytes"});
  EXPECT_EQ(ReadFileBytes("halvoran.lc"), "good old commands");
  EXPECT_FALSE(PathIsThere("TMPhalvoran.lc"));
}

TEST_F(HttpTest, BodyStalledLongerThanTheReceiveWaitLeavesTheTemporaryFile) {
  WriteFileBytes("halvoran.lc", "good old commands");
  LoopbackServer server([](LoopbackConnection& connection) {
    // No length is stated, so only a close could end this body. Silence is not a close, and the
    // try fails although ten bytes have arrived; these remain in the temporary file, unlike after
    // a close that comes before the stated length.
    connection.Send("HTTP/1.1 200 OK\r\n\r\n0123456789");
    connection.HoldUntilClientCloses(20);
  });
  EXPECT_FALSE(Fetch(server, "halvoran.lc", 0));
  ASSERT_EQ(Warnings().size(), 1u);
  EXPECT_TRUE(
      MatchesWithNumbers(Warnings()[0], "Warning: Error 1:# receiving data from 127.0.0.1 (3)"))
      << Warnings()[0];
  EXPECT_EQ(ReadFileBytes("halvoran.lc"), "good old commands");
  EXPECT_EQ(ReadFileBytes("TMPhalvoran.lc"), "0123456789");
}

TEST_F(HttpTest, SkipsADownloadWhoseLocalCopyMatchesAndVerifies) {
  const std::string archive = Archive(std::string(3000, 'a'));
  WriteFileBytes("arch.bin", archive);
  LoopbackServer server(LoopbackServer::Reply(Ok(archive)));
  // Skipping takes two steps: the first 24 bytes of the response must equal those of the local
  // file, and the local file's body must then agree with that checksum text. Here both hold, so no
  // temporary file is left and the local file stays.
  ASSERT_TRUE(Fetch(server, "arch.bin", 24));
  EXPECT_TRUE(Echoed("Existing file matches download.  Skipping the file"));
  EXPECT_EQ(panel_.Text(platform::kStatusLine),
            "Existing file matches download.  Skipping the file");
  EXPECT_EQ(ReadFileBytes("arch.bin"), archive);
  EXPECT_FALSE(PathIsThere("TMParch.bin"));
}

TEST_F(HttpTest, EqualPrefixButLocalCopyDoesNotVerifyDownloadsAll) {
  const std::string archive = Archive(std::string(100, 'a'));
  // Keeps the right checksum text but puts another body of the same length behind it. The prefix
  // comparison therefore succeeds, and only checking the local body shows that the file is bad.
  WriteFileBytes("arch.bin", archive.substr(0, 24) + std::string(100, 'z'));
  LoopbackServer server(LoopbackServer::Reply(Ok(archive)));
  ASSERT_TRUE(Fetch(server, "arch.bin", 24));
  EXPECT_FALSE(Echoed("Existing file matches download.  Skipping the file"));
  EXPECT_EQ(ReadFileBytes("arch.bin"), archive);
  // The 24 bytes compared count towards the bar: 124 of 124.
  EXPECT_EQ(panel_.progress, 100);
}

TEST_F(HttpTest, ArchiveWithoutLocalCopyIsVerifiedAndMovedIntoPlace) {
  const std::string archive = Archive("the body");
  LoopbackServer server(LoopbackServer::Reply(Ok(archive)));
  ASSERT_TRUE(Fetch(server, "arch.bin", 24));
  EXPECT_EQ(ReadFileBytes("arch.bin"), archive);
  EXPECT_FALSE(PathIsThere("TMParch.bin"));
}

TEST_F(HttpTest, BadChecksumKeepsTheOldFileAndTriesTheNextEntry) {
  const std::string good = Archive("version two");
  std::string damaged = good;
  // Flips one bit in the last byte of the body. The length and the checksum text stay as they
  // were, so the fault shows only when the finished download is verified.
  damaged.back() ^= 1;
  WriteFileBytes("arch.bin", Archive("version one"));
  {
    LoopbackServer server(LoopbackServer::Reply(Ok(damaged)));
    EXPECT_FALSE(Fetch(server, "arch.bin", 24));
    EXPECT_EQ(Warnings(),
              std::vector<std::string>{"Warning: downloaded file arch.bin has bad checksum"});
    EXPECT_EQ(ReadFileBytes("arch.bin"), Archive("version one"));
    EXPECT_FALSE(PathIsThere("TMParch.bin"));
  }
  panel_.ClearEchoes();
  LoopbackServer bad(LoopbackServer::Reply(Ok(damaged)));
  LoopbackServer fine(LoopbackServer::Reply(Ok(good)));
  Add(bad);
  Add(fine);
  // The limit 0 means no limit on passes, yet this ends in the first one: the damaged copy counts
  // as a failed try and the walk goes on to the second entry.
  ASSERT_TRUE(DownloadWithRetry("the file", "arch.bin", 24, 0));
  EXPECT_EQ(ServerTable.currentIndex, 1);
  EXPECT_EQ(Warnings(),
            std::vector<std::string>{"Warning: downloaded file arch.bin has bad checksum"});
  EXPECT_EQ(ReadFileBytes("arch.bin"), good);
}

// A signed release gives the size and SHA-256 that an archive must have:
// a local copy or a download that verifies but differs is not taken.
TEST_F(HttpTest, SignedDigestDecidesOnTheSkipPathAndAfterADownload) {
  const std::string signedCopy = Archive("signed body");
  const std::string other = Archive("other body");
  // `other` carries a correct checksum for its own body, so it passes the archive check and only
  // the digest can tell it from the signed copy.
  FileDigest expected;
  ASSERT_TRUE(DigestOfBytes(signedCopy, expected));

  // A current local copy that is not the signed one is fetched again.
  WriteFileBytes("arch.bin", other);
  {
    LoopbackServer server(LoopbackServer::Reply(Ok(other)));
    Add(server);
    LoopbackServer good(LoopbackServer::Reply(Ok(signedCopy)));
    Add(good);
    ASSERT_TRUE(DownloadWithRetry("the file", "arch.bin", 24, 0, &expected));
    // The first server's copy equals the local one: not skipped, downloaded
    // and refused; the second server's is taken.
    EXPECT_FALSE(Echoed("Existing file matches download.  Skipping the file"));
    EXPECT_EQ(Warnings(), std::vector<std::string>{"Warning: downloaded file arch.bin is not "
                                                   "signed by this game's publisher"});
    EXPECT_EQ(ServerTable.currentIndex, 1);
    EXPECT_EQ(ReadFileBytes("arch.bin"), signedCopy);
    EXPECT_FALSE(PathIsThere("TMParch.bin"));
  }
  // The signed copy in place is skipped as before.
  ClearServers();
  panel_.ClearEchoes();
  // The two earlier servers ended with their block, which is why the table was emptied before this
  // one is added. The file in place is now the signed copy taken above, so prefix, checksum and
  // digest all agree.
  LoopbackServer server(LoopbackServer::Reply(Ok(signedCopy)));
  Add(server);
  ASSERT_TRUE(DownloadWithRetry("the file", "arch.bin", 24, 0, &expected));
  EXPECT_TRUE(Echoed("Existing file matches download.  Skipping the file"));
}

TEST_F(HttpTest, HeldDownloadStaysPendingBesideTheLocalFile) {
  WriteFileBytes("halvoran.lc", "old\n");
  LoopbackServer server(LoopbackServer::Reply(Ok("new\n")));
  {
    // FetchOnce stops short of the move into place: the result owns the pending file, and the
    // inner block sets how long that owner lives. The kind is asserted before got.file is
    // dereferenced.
    FetchResult got =
        FetchOnce("the file", "halvoran.lc", "127.0.0.1", 0x0100007Fu, server.port(), "/", 0);
    ASSERT_EQ(got.kind, FetchResult::Kind::kComplete);
    PendingFile& held = *got.file;
    EXPECT_TRUE(held.IsPending());
    EXPECT_EQ(ReadFileBytes("halvoran.lc"), "old\n");
    EXPECT_EQ(ReadFileBytes(held.TemporaryName()), "new\n");
  }
  // Not committed: removed with its owner, the local file untouched.
  EXPECT_FALSE(PathIsThere("TMPhalvoran.lc"));
  EXPECT_EQ(ReadFileBytes("halvoran.lc"), "old\n");
}

TEST_F(HttpTest, PrefixCutShortFailsTheTryAndDeletesTheTemporaryFile) {
  WriteFileBytes("arch.bin", Archive("local"));
  // Ten bytes arrive where 24 are to be compared. Even without a stated length, a close at this
  // point is a failure and not the end of the body, because the comparison could not be made.
  LoopbackServer server(LoopbackServer::Reply("HTTP/1.1 200 OK\r\n\r\n0123456789"));
  EXPECT_FALSE(Fetch(server, "arch.bin", 24));
  ASSERT_EQ(Warnings().size(), 1u);
  EXPECT_TRUE(
      MatchesWithNumbers(Warnings()[0], "Warning: Error 0:# receiving data from 127.0.0.1 (2)"))
      << Warnings()[0];
  EXPECT_EQ(ReadFileBytes("arch.bin"), Archive("local"));
  EXPECT_FALSE(PathIsThere("TMParch.bin"));
}

// Each block brings Fetch to a condition that no retry can mend. The stop reaches the test as a
// FatalStop exception carrying the message, and ADD_FAILURE is reached only if Fetch returns
// instead.
TEST_F(HttpTest, FatalStops){{LoopbackServer server(LoopbackServer::Reply(Ok("x")));
try {
  Fetch(server, "arch.bin", 1025);
  ADD_FAILURE() << "no fatal stop";
} catch (const FatalStop& stop) {
  EXPECT_EQ(stop.text, "Fatal: Launcher bug: cannot check 1025 bytes");
}
}  // namespace
{
  // A folder already holds the temporary name, so the output file cannot be opened.
  std::filesystem::create_directory("TMPblocked");
  LoopbackServer server(LoopbackServer::Reply(Ok("x")));
  try {
    Fetch(server, "blocked", 0);
    ADD_FAILURE() << "no fatal stop";
  } catch (const FatalStop& stop) {
    EXPECT_EQ(stop.text, "Fatal: Cannot write to output file: blocked");
  }
}
{
  // A local "file" that can be neither deleted nor replaced.
  std::filesystem::create_directories("stuck/inside");
  LoopbackServer server(LoopbackServer::Reply(Ok("x")));
  // Starts as true so that the check at the end also fails when the hook never runs. The hook
  // looks at the folder at the moment of the stop, since the unwinding that follows in a test
  // could remove the file and hide that it had been left.
  bool leftAtTheStop = true;
  panel_.onFatal = [&](const std::string&) { leftAtTheStop = PathIsThere("TMPstuck"); };
  try {
    Fetch(server, "stuck", 0);
    ADD_FAILURE() << "no fatal stop";
  } catch (const FatalStop& stop) {
    EXPECT_EQ(stop.text, "Fatal: Could not move file stuck");
  }
  // The launcher never unwinds a fatal stop: what is there at the stop stays.
  EXPECT_FALSE(leftAtTheStop) << "the temporary file stayed at the fatal stop";
}
#ifndef _WIN32
{
  // A full disk: the temporary file is removed before the stop, so the
  // disk is not left full.
  const std::string body(200000, 'b');
  LoopbackServer server(LoopbackServer::Reply(Ok(body)));
  bool leftAtTheStop = true;
  panel_.onFatal = [&](const std::string&) { leftAtTheStop = PathIsThere("TMPbig"); };
  try {
    // The limit of 65536 bytes is below the body's 200000, so writing fails partway. It is
    // declared inside the try block and so ends before the checks that follow.
    FileSizeLimit limit(64 * 1024);
    Fetch(server, "big", 0);
    ADD_FAILURE() << "no fatal stop";
  } catch (const FatalStop& stop) {
    EXPECT_EQ(stop.text, "Fatal: Cannot write to big");
  }
  EXPECT_FALSE(leftAtTheStop) << "the temporary file stayed at the fatal stop";
  EXPECT_FALSE(PathIsThere("big"));
}
#endif
}

TEST_F(HttpTest, OverlongRequestFailsTheTryWithoutConnecting) {
  LoopbackServer server(LoopbackServer::Reply(Ok("x")));
  // The prefix alone is 902 characters long. The request is built and measured before any
  // connection is opened, which the connection count of 0 proves.
  const std::string prefix = "/" + std::string(900, 'p') + "/";
  EXPECT_FALSE(HttpFetch("the file", "file.txt", "127.0.0.1", 0x0100007Fu, server.port(),
                         prefix.c_str(), 0));
  EXPECT_EQ(Warnings(),
            std::vector<std::string>{"Warning: Request for file.txt to 127.0.0.1 is too long"});
  EXPECT_EQ(server.connections(), 0);
}

TEST_F(HttpTest, PassLimitFiveMakesSevenPasses) {
  ClosedPort first;
  ClosedPort second;
  ASSERT_TRUE(AddServer("127.0.0.1", first.port(), "/"));
  ASSERT_TRUE(AddServer("127.0.0.1", second.port(), "/"));
  // Starting at the second entry makes the wrap visible: a pass tries entry 1, then entry 0.
  ServerTable.currentIndex = 1;

  EXPECT_FALSE(DownloadWithRetry("halvoran.lc", "halvoran.lc", 0, 5));

  const std::string connectFirst =
      "Warning: Could not connect to 127.0.0.1:" + std::to_string(first.port());
  const std::string connectSecond =
      "Warning: Could not connect to 127.0.0.1:" + std::to_string(second.port());
  const std::string retrying = "Warning: Could not download halvoran.lc, retrying...";
  // Seven passes give 21 warnings: two failed connections and one closing line for each. Only the
  // seventh closing line says "giving up".
  std::vector<std::string> expected;
  for (int pass = 1; pass <= 7; ++pass) {
    // Every pass begins at the start entry and wraps round.
    expected.push_back(connectSecond);
    expected.push_back(connectFirst);
    expected.push_back(pass < 7 ? retrying
                                : "Warning: Could not download halvoran.lc, giving up...");
  }
  EXPECT_EQ(Warnings(), expected);
  EXPECT_EQ(ServerTable.currentIndex, 1) << "the entry after the last one tried";
}

// Shared by the tests that pass RecordPause, so each of them clears it before its download.
// RecordPause notes the length and returns at once.
std::vector<std::uint32_t> Pauses;
void RecordPause(std::uint32_t milliseconds) {
  Pauses.push_back(milliseconds);
}

TEST_F(HttpTest, NoPassLimitGoesOnUntilATrySucceedsWithGrowingPauses) {
  LoopbackServer server(NotFoundThen(3, Ok("at last")));
  Add(server);
  Pauses.clear();
  PassOptions passes;
  passes.pause = RecordPause;
  // The limit 0 lets the passes go on: three answers of 404, then the file on the fourth
  // connection, with one warning and one pause after each failed pass.
  ASSERT_TRUE(DownloadWithRetry("file", "file.txt", 0, 0, DownloadCheck(), passes));
  EXPECT_EQ(ReadFileBytes("file.txt"), "at last");
  EXPECT_EQ(server.connections(), 4);
  EXPECT_EQ(Warnings(),
            std::vector<std::string>(3, "Warning: Could not download file, retrying..."));
  ASSERT_EQ(Pauses.size(), 3u);
  const std::uint32_t base[] = {1000, 2000, 4000};
  for (int i = 0; i < 3; ++i) {
    // The jitter is up to a fifth either way, so the accepted ranges are 800 to 1200, 1600 to 2400
    // and 3200 to 4800. They do not overlap, which proves the growth.
    EXPECT_GE(Pauses[i], base[i] * 8 / 10) << i;
    EXPECT_LE(Pauses[i], base[i] * 12 / 10) << i;
  }
}

TEST_F(HttpTest, LimitedPassesAreNotPaused) {
  ClosedPort closed;
  ASSERT_TRUE(AddServer("127.0.0.1", closed.port(), "/"));
  Pauses.clear();
  PassOptions passes;
  passes.pause = RecordPause;
  // The same hook is set, but with a pass limit the failed passes follow each other directly.
  EXPECT_FALSE(DownloadWithRetry("halvoran.lc", "halvoran.lc", 0, 5, DownloadCheck(), passes));
  EXPECT_EQ(Pauses, std::vector<std::uint32_t>{});
}

TEST_F(HttpTest, StopAfterTheFirstPassEndsAnUnlimitedCall) {
  LoopbackServer server(NotFoundThen(100, Ok("never")));
  Add(server);
  Pauses.clear();
  int asked = 0;
  PassOptions passes;
  passes.pause = RecordPause;
  // Returns true on its first call and counts the calls. Saying yes after the failed first pass
  // ends the call before the retry warning and before any pause, even though the limit 0 would
  // allow more passes.
  passes.stopAfterFirstPass = [&] { return ++asked > 0; };
  EXPECT_FALSE(DownloadWithRetry("file", "file.txt", 24, 0, DownloadCheck(), passes));
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(server.connections(), 1);
  EXPECT_EQ(Warnings(), std::vector<std::string>{});
  EXPECT_EQ(Pauses, std::vector<std::uint32_t>{});
}

TEST(PassPauseTest, DoublesFromOneSecondToAMinuteWithinTheJitter) {
  // The base is 1000 doubled for each further failed pass and capped at 60000; `unit` then scales
  // it from 0.8 to 1.2. Seven failures give 64000, cut to 60000, and a unit of 1.0 makes 72000, so
  // the jitter may exceed the cap. Units outside 0 to 1 count as the nearer end, and a huge pass
  // count must not overflow the doubling.
  const struct {
    std::int64_t failedPasses;
    double unit;
    std::uint32_t pause;
  } cases[] = {
      {1, 0.5, 1000},  {1, 0.0, 800},      {1, 1.0, 1200},          {2, 0.5, 2000},
      {3, 0.5, 4000},  {6, 0.5, 32000},    {7, 0.5, 60000},         {7, 0.0, 48000},
      {7, 1.0, 72000}, {1000, 0.5, 60000}, {INT64_MAX, 1.0, 72000}, {1, -3.0, 800},
      {1, 7.0, 1200},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PassPauseMs(c.failedPasses, c.unit), c.pause) << c.failedPasses << " " << c.unit;
  for (int i = 0; i < 100; ++i) {
    const double unit = RandomUnit();
    EXPECT_GE(unit, 0.0);
    EXPECT_LE(unit, 1.0);
  }
}

TEST_F(HttpTest, StartsAtTheCurrentIndex) {
  LoopbackServer first(LoopbackServer::Reply(Ok("first")));
  LoopbackServer second(LoopbackServer::Reply(Ok("second")));
  Add(first);
  Add(second);
  ServerTable.currentIndex = 1;
  ASSERT_TRUE(DownloadWithRetry("file", "file.txt", 0, 5));
  EXPECT_EQ(ReadFileBytes("file.txt"), "second");
  EXPECT_EQ(first.connections(), 0);

  // An index left from a larger table starts at entry 0.
  ServerTable.currentIndex = 7;
  // The table has two entries, so 7 points past its end; the index is then set to the entry that
  // served.
  ASSERT_TRUE(DownloadWithRetry("file", "file.txt", 0, 5));
  EXPECT_EQ(ReadFileBytes("file.txt"), "first");
  EXPECT_EQ(ServerTable.currentIndex, 0);
}

TEST_F(HttpTest, EmptyTableGivesFalseAtOnce) {
  // Without the early return, an empty table with no pass limit would never finish, as no try
  // could succeed.
  EXPECT_FALSE(DownloadWithRetry("file", "file.txt", 0, 0));
  EXPECT_FALSE(DownloadWithRetry("file", "file.txt", 24, 5));
  EXPECT_TRUE(panel_.echoes.empty());
}

// One header text and what the parser must report. When no length is taken from the headers,
// contentLength is 100000000 and lengthStated is false; the flag is what separates that from a
// response really stating this number.
struct ParseCase {
  const char* headers;
  bool success;
  std::int32_t contentLength;
  bool lengthStated;
};

// googletest finds this by argument lookup, so it must stay in the namespace of ParseCase. Without
// it a failing case would be shown as raw bytes of the struct.
void PrintTo(const ParseCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(std::string(c.headers));
}

class ParseResponseHeadersTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseResponseHeadersTest, JudgesStatusAndReadsContentLength) {
  const ParseCase& c = GetParam();
  // The outputs start as the opposite of what is expected, and the length as a value no case uses,
  // so an output that the parser leaves unset fails the test.
  bool success = !c.success;
  std::int32_t contentLength = -12345;
  bool lengthStated = !c.lengthStated;
  ParseResponseHeaders(c.headers, &success, &contentLength, &lengthStated);
  EXPECT_EQ(success, c.success);
  EXPECT_EQ(contentLength, c.contentLength);
  EXPECT_EQ(lengthStated, c.lengthStated);

  // The flag may be left out of the call; the other two results must not depend on it.
  bool plainSuccess = !c.success;
  std::int32_t plainLength = -12345;
  ParseResponseHeaders(c.headers, &plainSuccess, &plainLength);
  EXPECT_EQ(plainSuccess, c.success);
  EXPECT_EQ(plainLength, c.contentLength);
}

// ParseCase holds only a pointer, so the long texts live at namespace scope, where they outlast
// the cases that point into them.
const std::string kLongWord(300, 'w');
const std::string kLongHeader =
    "HTTP/1.1 200 OK\nX-Cookie: " + kLongWord + "\nContent-Length: 7\n\n";
const std::string kLongStatusWord = "HTTP" + kLongWord + " 200 OK\n\n";

// The parser works on words parted by white space, so a line break may stand before "200" or
// before the length, while "Content-Length:42" is one word and is not recognised. The name counts
// only at the start of a line and in any letter case. The last of several lengths wins, a number
// too large becomes 2147483647, and after a refused status the length is not taken.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseResponseHeadersTest,
    ::testing::Values(
        ParseCase{"HTTP/1.1 200 OK\n\n", true, 100000000, false},
        ParseCase{"http/1.0 200 OK\n\n", true, 100000000, false},
        ParseCase{"HTTP/1.1 404 Not Found\nContent-Length: 9\n\n", false, 100000000, false},
        ParseCase{"HTTP/1.1 302 Found\nLocation: /x\n\n", false, 100000000, false},
        ParseCase{"HTTX/1.1 200 OK\n\n", false, 100000000, false},
        ParseCase{"HTTP/1.1\n\n", false, 100000000, false}, ParseCase{"", false, 100000000, false},
        ParseCase{"HTTP/1.1\n200\n\n", true, 100000000, false},
        ParseCase{"HTTP/1.1 200 OK\ncontent-length: 42\n\n", true, 42, true},
        ParseCase{"HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 42\r\n\r\n", true, 42, true},
        ParseCase{"HTTP/1.1 200 OK\nContent-Length: 10\nContent-Length: 20\n\n", true, 20, true},
        ParseCase{"HTTP/1.1 200 OK\nContent-Length:\n42\n\n", true, 42, true},
        ParseCase{"HTTP/1.1 200 OK\nContent-Length 42\n\n", true, 100000000, false},
        ParseCase{"HTTP/1.1 200 OK\nContent-Length:42\n\n", true, 100000000, false},
        ParseCase{"HTTP/1.1 200 OK\nContent-Length: 12abc\n\n", true, 12, true},
        ParseCase{"HTTP/1.1 200 OK\nContent-Length: abc\n\n", true, 0, true},
        ParseCase{"HTTP/1.1 200 OK\nContent-Length: 99999999999\n\n", true, 2147483647, true},
        ParseCase{"HTTP/1.1 200 OK\nX-Length: 5 Content-Length: 6\n\n", true, 100000000, false},
        // A word beyond 255 characters is cut; its rest is not taken as the
        // next word.
        ParseCase{kLongHeader.c_str(), true, 7, true},
        ParseCase{kLongStatusWord.c_str(), true, 100000000, false}),
    [](const ::testing::TestParamInfo<ParseCase>& info) {
      // googletest wants unique names made of letters, digits and underscores, which header text
      // is not; the index is handed over along with it.
      return CaseName(info.index, info.param.headers);
    });

TEST(ReadFilePrefixTest, GivesTrueOnlyForTheWholePrefix) {
  ScratchDir dir;
  WriteFileBytes("file.bin", std::string("0123456789", 10));
  unsigned char buffer[32] = {};
  // Asking for exactly the file's ten bytes succeeds and asking for eleven fails, so a short read
  // is never passed off as a whole prefix. A missing file and a negative size also give false.
  EXPECT_TRUE(ReadFilePrefix("file.bin", buffer, 10));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 10), "0123456789");
  EXPECT_TRUE(ReadFilePrefix("file.bin", buffer, 8));
  EXPECT_FALSE(ReadFilePrefix("file.bin", buffer, 11));
  EXPECT_FALSE(ReadFilePrefix("missing.bin", buffer, 4));
  EXPECT_FALSE(ReadFilePrefix("file.bin", buffer, -1));
}

}  // namespace
