#include "download/server_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "platform/net.h"
#include "platform/ui.h"
#include "support/test_support.h"

namespace {

// An IPv4 address in network byte order, as the table holds it.
std::uint32_t Ipv4(unsigned char a, unsigned char b, unsigned char c, unsigned char d) {
  const unsigned char bytes[4] = {a, b, c, d};
  std::uint32_t address;
  std::memcpy(&address, bytes, sizeof address);
  return address;
}

class ServerTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearServers();
    ServerTable.currentIndex = 0;
  }
  void TearDown() override {
    ClearServers();
    ServerTable.currentIndex = 0;
  }

  bool Echoed(const std::string& text) const {
    for (const auto& echo : panel_.echoes) {
      if (echo == text)
        return true;
    }
    return false;
  }

  RecordingPanel panel_;
};

struct SpecCase {
  const char* specification;
  const char* host;
  std::int32_t port;
  const char* pathPrefix;
};

void PrintTo(const SpecCase& c, std::ostream* os) {
  *os << '"' << c.specification << '"';
}

class AddServerSpecTest : public ServerTableTest, public ::testing::WithParamInterface<SpecCase> {};

TEST_P(AddServerSpecTest, GivesHostPortAndPathPrefix) {
  const SpecCase& c = GetParam();
  AddServerSpec(c.specification);
  ASSERT_EQ(ServerTable.count, 1);
  EXPECT_STREQ(ServerTable.hostNames[0], c.host);
  EXPECT_EQ(ServerTable.ports[0], c.port);
  EXPECT_STREQ(ServerTable.pathPrefixes[0], c.pathPrefix);
  EXPECT_TRUE(panel_.echoes.empty()) << "a dotted address needs no look-up";
}

INSTANTIATE_TEST_SUITE_P(Rows, AddServerSpecTest,
                         ::testing::Values(SpecCase{"127.0.0.1", "127.0.0.1", 80, "/"},
                                           SpecCase{"127.0.0.1/", "127.0.0.1", 80, "/"},
                                           SpecCase{"127.0.0.1/files", "127.0.0.1", 80, "/files/"},
                                           SpecCase{"127.0.0.1/a/b/", "127.0.0.1", 80, "/a/b/"},
                                           SpecCase{"127.0.0.1:8080", "127.0.0.1", 8080, "/"},
                                           SpecCase{"127.0.0.1:8080/files", "127.0.0.1", 8080,
                                                    "/files/"},
                                           SpecCase{"127.0.0.1:", "127.0.0.1", 0, "/"},
                                           SpecCase{"127.0.0.1/x:81", "127.0.0.1", 80, "/x:81/"},
                                           // The port is the number its text begins with, sign
                                           // allowed, with no range test.
                                           SpecCase{"127.0.0.1:81x/p", "127.0.0.1", 81, "/p/"},
                                           SpecCase{"127.0.0.1:x81", "127.0.0.1", 0, "/"},
                                           SpecCase{"127.0.0.1:+81", "127.0.0.1", 81, "/"},
                                           SpecCase{"127.0.0.1:-1", "127.0.0.1", -1, "/"},
                                           SpecCase{"127.0.0.1:99999", "127.0.0.1", 99999, "/"},
                                           SpecCase{"127.0.0.1:4294967377", "127.0.0.1", 81, "/"}),
                         [](const ::testing::TestParamInfo<SpecCase>& info) {
                           return CaseName(info.index, info.param.specification);
                         });

struct SchemeCase {
  const char* specification;
  bool secure;
  std::int32_t port;
  const char* pathPrefix;
};

void PrintTo(const SchemeCase& c, std::ostream* os) {
  *os << '"' << c.specification << '"';
}

class AddServerSchemeTest : public ServerTableTest,
                            public ::testing::WithParamInterface<SchemeCase> {};

TEST_P(AddServerSchemeTest, TakesTheSchemeAndItsDefaultPort) {
  const SchemeCase& c = GetParam();
  AddServerSpec(c.specification);
  ASSERT_EQ(ServerTable.count, 1);
  EXPECT_STREQ(ServerTable.hostNames[0], "127.0.0.1");
  EXPECT_EQ(ServerTable.secure[0], c.secure);
  EXPECT_EQ(ServerTable.ports[0], c.port);
  EXPECT_STREQ(ServerTable.pathPrefixes[0], c.pathPrefix);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, AddServerSchemeTest,
    ::testing::Values(SchemeCase{"https://127.0.0.1", true, 443, "/"},
                      SchemeCase{"HTTPS://127.0.0.1:8443/cdn", true, 8443, "/cdn/"},
                      SchemeCase{"http://127.0.0.1/game/", false, 80, "/game/"},
                      SchemeCase{"Http://127.0.0.1:81", false, 81, "/"},
                      SchemeCase{"127.0.0.1:82", false, 82, "/"}));

TEST_F(ServerTableTest, EmptySpecificationIsLookedUpAsAnEmptyName) {
  AddServerSpec("");
  EXPECT_EQ(ServerTable.count, 0);
  ASSERT_EQ(panel_.echoes.size(), 2u);
  EXPECT_EQ(panel_.echoes[0], "Lookup up host: ");
  EXPECT_EQ(panel_.echoes[1], "Warning: Cannot find host: ");
}

TEST_F(ServerTableTest, LongSpecificationsStayInsideTheBuffers) {
  // A path that fits in a 1023-character specification is kept whole, with
  // the closing "/" added.
  const std::string host = "127.0.0.1";
  for (std::size_t pathLength : {2u, 200u, 201u, 255u, 256u, 512u, 1000u, 1013u, 1014u}) {
    SCOPED_TRACE(pathLength);
    ClearServers();
    const std::string path = "/" + std::string(pathLength - 1, 'p');
    AddServerSpec((host + path).c_str());
    ASSERT_EQ(ServerTable.count, 1);
    EXPECT_EQ(ServerTable.pathPrefixes[0], path + "/");
  }
  // A longer specification is cut to 1023 characters; the path prefix still
  // ends with "/" and nothing is written past the working buffers.
  for (std::size_t pathLength : {1015u, 3000u}) {
    SCOPED_TRACE(pathLength);
    ClearServers();
    const std::string path = "/" + std::string(pathLength - 1, 'p');
    AddServerSpec((host + path).c_str());
    ASSERT_EQ(ServerTable.count, 1);
    const std::string prefix = ServerTable.pathPrefixes[0];
    EXPECT_LE(host.size() + prefix.size(), 1024u);
    EXPECT_EQ(prefix.front(), '/');
    EXPECT_EQ(prefix.back(), '/');
    EXPECT_EQ(prefix.substr(0, prefix.size() - 1), path.substr(0, prefix.size() - 1));
  }
  // Without a host the path reaches 1023 characters and its closing "/"
  // takes the place of the last one; the empty name then finds no host.
  ClearServers();
  AddServerSpec(("/" + std::string(1500, 'q')).c_str());
  EXPECT_EQ(ServerTable.count, 0);
}

struct HostCase {
  const char* host;
  bool added;
  std::uint32_t address;  // network byte order
  bool lookedUp;
};

void PrintTo(const HostCase& c, std::ostream* os) {
  *os << '"' << c.host << '"';
}

class AddServerHostTest : public ServerTableTest, public ::testing::WithParamInterface<HostCase> {};

TEST_P(AddServerHostTest, ResolvesOrRefuses) {
  const HostCase& c = GetParam();
  EXPECT_EQ(AddServer(c.host, 8080, "/p/"), c.added);
  std::vector<std::string> expected;
  if (c.lookedUp)
    expected.push_back(std::string("Lookup up host: ") + c.host);
  if (!c.added)
    expected.push_back(std::string("Warning: Cannot find host: ") + c.host);
  EXPECT_EQ(panel_.echoes, expected);
  if (c.lookedUp) {
    EXPECT_EQ(panel_.Text(platform::kStatusLine), std::string("Lookup up host: ") + c.host);
  }
  if (c.added) {
    ASSERT_EQ(ServerTable.count, 1);
    EXPECT_STREQ(ServerTable.hostNames[0], c.host);
    EXPECT_EQ(ServerTable.addresses[0], c.address);
    EXPECT_EQ(ServerTable.ports[0], 8080);
    EXPECT_STREQ(ServerTable.pathPrefixes[0], "/p/");
  } else {
    EXPECT_EQ(ServerTable.count, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Hosts, AddServerHostTest,
                         ::testing::Values(HostCase{"127.0.0.1", true, Ipv4(127, 0, 0, 1), false},
                                           HostCase{"127.1.2.3", true, Ipv4(127, 1, 2, 3), false},
                                           HostCase{"0.0.0.0", false, 0, false},
                                           HostCase{"localhost", true, Ipv4(127, 0, 0, 1), true},
                                           HostCase{"no-such-host.invalid", false, 0, true},
                                           HostCase{"", false, 0, true}),
                         [](const ::testing::TestParamInfo<HostCase>& info) {
                           return CaseName(info.index, info.param.host);
                         });

TEST_F(ServerTableTest, TwentyFirstEntryIsRefusedSilently) {
  for (int i = 0; i < kMaxServers; ++i) {
    ASSERT_TRUE(AddServer("127.0.0.1", 1000 + i, "/"));
  }
  panel_.ClearEchoes();
  EXPECT_FALSE(AddServer("127.0.0.2", 2000, "/x/"));
  EXPECT_FALSE(AddServer("no-such-host.invalid", 2000, "/x/")) << "no look-up when full";
  EXPECT_TRUE(panel_.echoes.empty());
  ASSERT_EQ(ServerTable.count, kMaxServers);
  for (int i = 0; i < kMaxServers; ++i) {
    EXPECT_EQ(ServerTable.ports[i], 1000 + i);
  }
}

TEST_F(ServerTableTest, ClearServersThenRefill) {
  ClearServers();  // empty: nothing happens
  EXPECT_EQ(ServerTable.count, 0);

  ASSERT_TRUE(AddServer("127.0.0.1", 81, "/a/"));
  ASSERT_TRUE(AddServer("127.0.0.2", 82, "/b/"));
  ServerTable.currentIndex = 1;
  ClearServers();
  EXPECT_EQ(ServerTable.count, 0);
  EXPECT_EQ(ServerTable.hostNames[0], nullptr);
  EXPECT_EQ(ServerTable.hostNames[1], nullptr);
  EXPECT_EQ(ServerTable.currentIndex, 1) << "the current index is not touched";

  ASSERT_TRUE(AddServer("127.0.0.3", 83, "/c/"));
  EXPECT_EQ(ServerTable.count, 1);
  EXPECT_STREQ(ServerTable.hostNames[0], "127.0.0.3");
  EXPECT_EQ(ServerTable.ports[0], 83);
  EXPECT_STREQ(ServerTable.pathPrefixes[0], "/c/");
}

TEST_F(ServerTableTest, PickRandomServer) {
  ServerTable.currentIndex = 5;
  PickRandomServer();  // empty table: no division, nothing changes
  EXPECT_EQ(ServerTable.currentIndex, 5);

  ASSERT_TRUE(AddServer("127.0.0.1", 80, "/"));
  PickRandomServer();
  EXPECT_EQ(ServerTable.currentIndex, 0);

  ASSERT_TRUE(AddServer("127.0.0.2", 80, "/"));
  ASSERT_TRUE(AddServer("127.0.0.3", 80, "/"));
  std::vector<bool> seen(3, false);
  for (int i = 0; i < 200; ++i) {
    PickRandomServer();
    ASSERT_GE(ServerTable.currentIndex, 0);
    ASSERT_LT(ServerTable.currentIndex, 3);
    seen[static_cast<std::size_t>(ServerTable.currentIndex)] = true;
  }
  EXPECT_EQ(seen, std::vector<bool>(3, true));
}

}  // namespace
