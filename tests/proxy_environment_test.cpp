/*
 * Runs a table of environments through platform::ProxyFromEnvironment and compares the proxy text
 * it returns. Each row carries its own variables, and the test passes a callback that looks names
 * up in that row's map, so rows need no change to the process environment and cannot disturb each
 * other. The rows cover which variable wins for plain and secure requests, the fallback to
 * all_proxy, and the hosts that no_proxy exempts.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/proxy.h"
#include "support/test_support.h"

namespace {

struct EnvironmentCase {
  const char* what;
  std::map<std::string, std::string> variables;
  // Selects the variable to read: "secure lower" sets both proxies and expects s:2, not the p:1 of
  // http_proxy.
  bool secure;
  const char* host;
  const char* proxy;  // "" for a direct connection
};

class ProxyFromEnvironmentTest : public ::testing::TestWithParam<EnvironmentCase> {};

TEST_P(ProxyFromEnvironmentTest, ReadsTheVariablesAsCurlDoes) {
  const EnvironmentCase& c = GetParam();
  const std::string proxy =
      platform::ProxyFromEnvironment(c.secure, c.host, [&c](const char* name) -> const char* {
        // An absent name gives null, as getenv does, but a variable set to nothing gives "". The
        // "empty is unset" row needs that difference: its https_proxy is "", and a:3 from
        // all_proxy is expected.
        const auto found = c.variables.find(name);
        return found == c.variables.end() ? nullptr : found->second.c_str();
      });
  EXPECT_EQ(proxy, c.proxy);
}

using Vars = std::map<std::string, std::string>;

// In no_proxy an entry matches whole labels, whatever the case: "example" and ".Example" both
// exempt cdn.example, while "ample" does not, although the host ends with it.
INSTANTIATE_TEST_SUITE_P(
    Rows, ProxyFromEnvironmentTest,
    ::testing::Values(
        EnvironmentCase{"plain", Vars{{"http_proxy", "p:1"}}, false, "cdn.example", "p:1"},
        // HTTP_PROXY may come from a request's "Proxy:" field in a CGI
        // program: curl, and the launcher, never read it.
        EnvironmentCase{"no upper plain", Vars{{"HTTP_PROXY", "p:1"}}, false, "cdn.example", ""},
        EnvironmentCase{"secure lower", Vars{{"https_proxy", "s:2"}, {"http_proxy", "p:1"}}, true,
                        "cdn.example", "s:2"},
        EnvironmentCase{"secure upper", Vars{{"HTTPS_PROXY", "S:2"}}, true, "cdn.example", "S:2"},
        EnvironmentCase{"lower first", Vars{{"https_proxy", "s:2"}, {"HTTPS_PROXY", "S:2"}}, true,
                        "cdn.example", "s:2"},
        EnvironmentCase{"all", Vars{{"ALL_PROXY", "a:3"}}, true, "cdn.example", "a:3"},
        EnvironmentCase{"empty is unset", Vars{{"https_proxy", ""}, {"all_proxy", "a:3"}}, true,
                        "cdn.example", "a:3"},
        EnvironmentCase{"no_proxy domain",
                        Vars{{"http_proxy", "p:1"}, {"no_proxy", "other.example, example"}}, false,
                        "cdn.example", ""},
        EnvironmentCase{"no_proxy leading dot",
                        Vars{{"http_proxy", "p:1"}, {"NO_PROXY", ".Example"}}, false, "CDN.example",
                        ""},
        EnvironmentCase{"no_proxy no suffix match",
                        Vars{{"http_proxy", "p:1"}, {"no_proxy", "ample"}}, false, "cdn.example",
                        "p:1"},
        EnvironmentCase{"no_proxy address", Vars{{"http_proxy", "p:1"}, {"no_proxy", "127.0.0.1"}},
                        false, "127.0.0.1", ""},
        EnvironmentCase{"no_proxy star", Vars{{"https_proxy", "s:2"}, {"no_proxy", "*"}}, true,
                        "cdn.example", ""},
        EnvironmentCase{"nothing", Vars{}, false, "cdn.example", ""}),
    [](const ::testing::TestParamInfo<EnvironmentCase>& info) {
      return CaseName(info.index, info.param.what);
    });

}  // namespace
