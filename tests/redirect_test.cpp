// Redirects against scripted loopback servers: which are followed, where
// the request then goes, and what ends a chain.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "download/http_fetch.h"
#include "download/server_passes.h"
#include "download/server_table.h"
#include "support/loopback_server.h"
#include "support/test_support.h"

namespace {

// Content-Length is worked out from the body, so the client can tell a complete reply from one cut
// short.
std::string Ok(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The reason phrase is the same for each status, so a client has to act on the number. The empty
// body is declared with Content-Length: 0, which ends the reply right after the headers.
std::string Redirect(int status, const std::string& location) {
  return "HTTP/1.1 " + std::to_string(status) + " Moved\r\nLocation: " + location +
         "\r\nContent-Length: 0\r\n\r\n";
}

// The request line of a request ("GET /x HTTP/1.1").
std::string RequestLine(const std::string& request) {
  return request.substr(0, request.find("\r\n"));
}

class RedirectTest : public ::testing::Test {
 protected:
  // The server table is global and outlives a test, so it is emptied and its index reset on both
  // sides of each test.
  void SetUp() override {
    ClearServers();
    ServerTable.currentIndex = 0;
  }
  void TearDown() override {
    ClearServers();
    ServerTable.currentIndex = 0;
  }
  static std::string Origin(const LoopbackServer& server) {
    return "http://127.0.0.1:" + std::to_string(server.port());
  }

  RecordingPanel panel_;
  ScratchDir dir_;
};

TEST_F(RedirectTest, EachRedirectStatusLeadsToTheNamedServer) {
  for (const int status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    LoopbackServer target(LoopbackServer::Reply(Ok("moved here")));
    LoopbackServer first(LoopbackServer::Reply(Redirect(status, Origin(target) + "/new/f.lc")));
    // Each status starts its own pair of servers on new ports. Without this the entry of the
    // previous round would still be in the table and be asked too.
    ClearServers();
    ASSERT_TRUE(AddServer("127.0.0.1", first.port(), "/"));
    panel_.ClearEchoes();

    ASSERT_TRUE(DownloadWithRetry("file", "f.lc", 0, 0));
    EXPECT_EQ(ReadFileBytes("f.lc"), "moved here");
    EXPECT_TRUE(panel_.warnings.empty());
    ASSERT_EQ(target.requests().size(), 1u);
    EXPECT_EQ(RequestLine(target.requests()[0]), "GET /new/f.lc HTTP/1.1")
        << "the Location's target as it is, no query added";
    // The Host header has to carry the target's port: a client that kept the first server's header
    // would send the wrong one here.
    EXPECT_NE(
        target.requests()[0].find("\r\nHost: 127.0.0.1:" + std::to_string(target.port()) + "\r\n"),
        std::string::npos);
  }
}

TEST_F(RedirectTest, ARelativeLocationIsResolvedAgainstTheRequestedPath) {
  std::atomic<int> asked{0};
  LoopbackServer server([&asked](LoopbackConnection& connection) {
    // Only the first request is redirected. The base is the requested path /files/f.lc, whose last
    // segment is replaced, so "moved/f.lc" becomes /files/moved/f.lc.
    connection.Send(++asked == 1 ? Redirect(302, "moved/f.lc") : Ok("plain body"));
  });
  ASSERT_TRUE(AddServer("127.0.0.1", server.port(), "/files/"));
  ASSERT_TRUE(DownloadWithRetry("file", "f.lc", 0, 0));
  EXPECT_EQ(ReadFileBytes("f.lc"), "plain body");
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(RequestLine(server.requests()[1]), "GET /files/moved/f.lc HTTP/1.1");
}

TEST_F(RedirectTest, ALoopIsAWarningAndTheNextServerServes) {
  std::atomic<int> asked{0};
  LoopbackServer looping([&asked](LoopbackConnection& connection) {
    // Odd requests are sent to /b.lc and even ones back to /f.lc, so this server never gives a
    // body and only loop detection ends the chain before the redirect limit.
    connection.Send(Redirect(302, ++asked % 2 == 1 ? "/b.lc" : "/f.lc"));
  });
  LoopbackServer serving(LoopbackServer::Reply(Ok("good")));
  ASSERT_TRUE(AddServer("127.0.0.1", looping.port(), "/"));
  ASSERT_TRUE(AddServer("127.0.0.1", serving.port(), "/"));
  ASSERT_TRUE(DownloadWithRetry("file", "f.lc", 0, 0));
  EXPECT_EQ(ReadFileBytes("f.lc"), "good");
  EXPECT_EQ(panel_.warnings, std::vector<std::string>{"Warning: Redirect loop at 127.0.0.1"});
  EXPECT_EQ(looping.connections(), 2) << "/f.lc?N, /b.lc, then /f.lc again is the loop";
}

TEST_F(RedirectTest, FiveRedirectsAreFollowedAndTheSixthIsRefused) {
  for (const int hops : {5, 6}) {
    SCOPED_TRACE(hops);
    std::atomic<int> asked{0};
    LoopbackServer server([&asked, hops](LoopbackConnection& connection) {
      const int n = ++asked;
      // With 5 hops, requests 1 to 5 are redirected and the sixth gets the body. With 6, the sixth
      // reply is one more redirect, which is the one refused.
      connection.Send(n <= hops ? Redirect(307, "/hop" + std::to_string(n)) : Ok("at the end"));
    });
    ClearServers();
    ASSERT_TRUE(AddServer("127.0.0.1", server.port(), "/"));
    panel_.ClearEchoes();
    WriteFileBytes("f.lc", "old");
    // One try: a later pass would find the end of this server's chain.
    const bool fetched = HttpFetch("file", "f.lc", "127.0.0.1", 0x0100007Fu, server.port(), "/", 0);
    if (hops == 5) {
      EXPECT_TRUE(fetched);
      EXPECT_EQ(ReadFileBytes("f.lc"), "at the end");
      EXPECT_TRUE(panel_.warnings.empty());
    } else {
      EXPECT_FALSE(fetched);
      // The file from before is still whole: a failed chain must not truncate or replace it.
      EXPECT_EQ(ReadFileBytes("f.lc"), "old");
      ASSERT_FALSE(panel_.warnings.empty());
      EXPECT_EQ(panel_.warnings[0], "Warning: Too many redirects from 127.0.0.1");
    }
  }
}

TEST_F(RedirectTest, ALocationThatIsNoHttpUrlFailsTheTry) {
  LoopbackServer server(LoopbackServer::Reply(Redirect(301, "ftp://127.0.0.1/f.lc")));
  ASSERT_TRUE(AddServer("127.0.0.1", server.port(), "/"));
  WriteFileBytes("f.lc", "old");
  EXPECT_FALSE(HttpFetch("file", "f.lc", "127.0.0.1", 0x0100007Fu, server.port(), "/", 0));
  EXPECT_EQ(ReadFileBytes("f.lc"), "old");
  EXPECT_EQ(panel_.warnings, std::vector<std::string>{"Warning: Bad redirect from 127.0.0.1"});
  // One connection shows that the bad target ends the try at once, with no second request to the
  // same server.
  EXPECT_EQ(server.connections(), 1);
}

}  // namespace
