#include "download/url.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace {

struct ParseCase {
  const char* text;
  bool parses;
  bool secure;
  const char* userInfo;
  const char* host;
  int port;
  const char* target;
};

class ParseUrlTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseUrlTest, TakesTheUrlApart) {
  const ParseCase& c = GetParam();
  Url url;
  ASSERT_EQ(ParseUrl(c.text, &url), c.parses);
  if (!c.parses)
    return;
  EXPECT_EQ(url.secure, c.secure);
  EXPECT_EQ(url.userInfo, c.userInfo);
  EXPECT_EQ(url.host, c.host);
  EXPECT_EQ(url.port, c.port);
  EXPECT_EQ(url.target, c.target);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ParseUrlTest,
    ::testing::Values(
        ParseCase{"http://cdn.example/a/b.lc", true, false, "", "cdn.example", 80, "/a/b.lc"},
        ParseCase{"HTTPS://CDN.Example", true, true, "", "cdn.example", 443, "/"},
        ParseCase{"https://cdn.example:8443/x?y=1#part", true, true, "", "cdn.example", 8443,
                  "/x?y=1"},
        ParseCase{"http://user:p%40ss@proxy:3128", true, false, "user:p%40ss", "proxy", 3128, "/"},
        ParseCase{"http://[::1]:8080/v", true, false, "", "[::1]", 8080, "/v"},
        ParseCase{"http://host?q", true, false, "", "host", 80, "/?q"},
        // Not http or https, no host, bad ports, and characters that could end
        // a request line or add a field to it.
        ParseCase{"ftp://host/", false}, ParseCase{"http:///path", false},
        ParseCase{"http://host:0/", false}, ParseCase{"http://host:65536/", false},
        ParseCase{"http://host:8x/", false}, ParseCase{"http://host/a b", false},
        ParseCase{"http://host/a\r\nX-Evil: 1", false}, ParseCase{"/relative", false}),
    [](const ::testing::TestParamInfo<ParseCase>& info) {
      return CaseName(info.index, info.param.text);
    });

struct LocationCase {
  const char* base;
  const char* location;
  const char* result;  // nullptr: no URL
};

class ResolveLocationTest : public ::testing::TestWithParam<LocationCase> {};

TEST_P(ResolveLocationTest, LeadsWhereABrowserGoes) {
  const LocationCase& c = GetParam();
  Url base;
  ASSERT_TRUE(ParseUrl(c.base, &base));
  Url next;
  const bool resolved = ResolveLocation(base, c.location, &next);
  ASSERT_EQ(resolved, c.result != nullptr);
  if (resolved)
    EXPECT_EQ(UrlText(next), c.result);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ResolveLocationTest,
    ::testing::Values(
        LocationCase{"http://a.example/g/f.lc?1", "https://b.example/f.lc",
                     "https://b.example/f.lc"},
        LocationCase{"https://a.example:444/g/f.lc", "//c.example/x", "https://c.example/x"},
        LocationCase{"https://a.example:444/g/f.lc", "/x/y", "https://a.example:444/x/y"},
        LocationCase{"http://a.example/g/f.lc?1", "other.lc", "http://a.example/g/other.lc"},
        LocationCase{"http://a.example/g/f.lc?1", "?2", "http://a.example/g/f.lc?2"},
        LocationCase{"http://a.example:80/f", "http://b.example:80/f", "http://b.example/f"},
        LocationCase{"http://a.example/f", "ftp://a.example/f", nullptr},
        LocationCase{"http://a.example/f", "file:/etc/passwd", nullptr},
        LocationCase{"http://a.example/f", "http://bad host/", nullptr}),
    [](const ::testing::TestParamInfo<LocationCase>& info) {
      return CaseName(info.index, info.param.location);
    });

TEST(UrlTest, UserInfoIsDecodedFromItsEscapes) {
  Url url;
  ASSERT_TRUE(ParseUrl("http://us%65r:p%40ss%3Aword%zz@proxy/", &url));
  EXPECT_EQ(DecodedUserInfo(url), "user:p@ss:word%zz");
  EXPECT_EQ(UrlText(url), "http://proxy/") << "the user info stays out of texts";
}

}  // namespace
