// Requests through a proxy named by the environment (POSIX): a loopback
// server plays the proxy, and the download host is a name that nothing
// here resolves.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "download/http_fetch.h"
#include "download/server_passes.h"
#include "download/server_table.h"
#include "support/loopback_server.h"
#include "support/test_support.h"

namespace {

// Sets the proxy variables for the life of the object; the others are unset.
class ProxyEnvironment {
 public:
  // Clears all the listed names first, so that a no_proxy or all_proxy set on the machine running
  // the tests cannot change which route a request takes.
  explicit ProxyEnvironment(const std::string& httpProxy, const std::string& noProxy = "") {
    for (const char* name : kNames)
      unsetenv(name);
    setenv("http_proxy", httpProxy.c_str(), 1);
    // An empty list leaves no_proxy unset instead of setting it to an empty value.
    if (!noProxy.empty())
      setenv("no_proxy", noProxy.c_str(), 1);
  }
  // Unsets the names without putting earlier values back, so each test that needs a proxy makes
  // its own object.
  ~ProxyEnvironment() {
    for (const char* name : kNames)
      unsetenv(name);
  }

 private:
  static constexpr const char* kNames[] = {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                           "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
};

// Builds a whole reply whose length is counted from the body: "direct" gives Content-Length: 6.
std::string Ok(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The server table is global, so it is emptied on both sides of each test; otherwise servers added
// by one test would still be there in the next.
class ProxyRequestTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearServers(); }
  void TearDown() override { ClearServers(); }
  static std::string ProxyUrl(const LoopbackServer& proxy, const std::string& userInfo = "") {
    return "http://" + userInfo + "127.0.0.1:" + std::to_string(proxy.port());
  }

  RecordingPanel panel_;
  ScratchDir dir_;
};

TEST_F(ProxyRequestTest, APlainRequestGoesInAbsoluteFormWithTheCredentials) {
  LoopbackServer proxy(LoopbackServer::Reply(Ok("through the proxy")));
  // Set before the server is added, because adding it already depends on the proxy: with one, the
  // host name is kept without being resolved.
  ProxyEnvironment environment(ProxyUrl(proxy, "player:p%40ss@"));
  AddServerSpec("cdn.halvoran.invalid:8080/game");
  ASSERT_EQ(ServerTable.count, 1) << "added without a look-up";
  // Address 0 marks an entry whose name was not resolved.
  EXPECT_EQ(ServerTable.addresses[0], 0u);

  ASSERT_TRUE(DownloadWithRetry("file", "f.lc", 0, 0));
  EXPECT_EQ(ReadFileBytes("f.lc"), "through the proxy");
  EXPECT_TRUE(panel_.warnings.empty());
  for (const std::string& echo : panel_.echoes)
    EXPECT_EQ(echo.find("Lookup up host"), std::string::npos) << echo;
  ASSERT_EQ(proxy.requests().size(), 1u);
  const std::string request = proxy.requests()[0];
  // rfind from position 0 can match only at the start, so this checks the request line itself. The
  // target holds the scheme, host, port 8080 and the /game folder, which the proxy needs to find
  // the server.
  EXPECT_EQ(request.rfind("GET http://cdn.halvoran.invalid:8080/game/f.lc?", 0), 0u) << request;
  EXPECT_NE(request.find("\r\nHost: cdn.halvoran.invalid\r\n"), std::string::npos);
  // "player:p@ss" in Base64.
  EXPECT_NE(request.find("\r\nProxy-Authorization: Basic cGxheWVyOnBAc3M=\r\n"), std::string::npos)
      << request;
}

TEST_F(ProxyRequestTest, A407IsAClearWarning) {
  LoopbackServer proxy(LoopbackServer::Reply(
      "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n"));
  ProxyEnvironment environment(ProxyUrl(proxy));
  AddServerSpec("cdn.halvoran.invalid");
  WriteFileBytes("f.lc", "old");
  EXPECT_FALSE(DownloadWithRetry("file", "f.lc", 0, 1));
  // The failed download must leave the copy already on disk as it was.
  EXPECT_EQ(ReadFileBytes("f.lc"), "old");
  ASSERT_FALSE(panel_.warnings.empty());
  EXPECT_EQ(panel_.warnings[0], "Warning: Proxy 127.0.0.1:" + std::to_string(proxy.port()) +
                                    " asks for a password (407) to reach cdn.halvoran.invalid");
}

TEST_F(ProxyRequestTest, NoProxyHostsAreReachedDirectlyWithTheRequestAsBefore) {
  LoopbackServer proxy(LoopbackServer::Reply(Ok("proxy")));
  LoopbackServer server(LoopbackServer::Reply(Ok("direct")));
  ProxyEnvironment environment(ProxyUrl(proxy), "localhost,127.0.0.1");
  ASSERT_TRUE(AddServer("127.0.0.1", server.port(), "/"));
  ASSERT_TRUE(DownloadWithRetry("file", "f.lc", 0, 0));
  EXPECT_EQ(ReadFileBytes("f.lc"), "direct");
  EXPECT_EQ(proxy.connections(), 0);
  ASSERT_EQ(server.requests().size(), 1u);
  // A direct request names just the path, where a proxied one names the whole URL.
  EXPECT_EQ(server.requests()[0].rfind("GET /f.lc?", 0), 0u);
  EXPECT_EQ(server.requests()[0].find("Proxy-"), std::string::npos);
}

TEST_F(ProxyRequestTest, AProxyThatCannotBeReachedIsNamed) {
  ClosedPort closed;
  ProxyEnvironment environment("127.0.0.1:" + std::to_string(closed.port()));
  AddServerSpec("cdn.halvoran.invalid");
  EXPECT_FALSE(DownloadWithRetry("file", "f.lc", 0, 1));
  ASSERT_FALSE(panel_.warnings.empty());
  EXPECT_EQ(panel_.warnings[0],
            "Warning: Could not connect to proxy 127.0.0.1:" + std::to_string(closed.port()));
}

}  // namespace
