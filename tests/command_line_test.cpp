/*
 * Pins how a command line is split into arguments, then feeds quoted arguments through that
 * splitter and expects them back unchanged, so a fault in the splitter can fail both tests.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process.h"

namespace {

using Args = std::vector<std::string>;

// Backslashes are special only before a quote: two and a quote give one backslash and open a
// quoted part, three give a backslash and a literal quote.
TEST(SplitCommandLineTest, FollowsTheWindowsRules) {
  const struct {
    const char* line;
    Args args;
  } cases[] = {
      {"", {}},
      {"   ", {}},
      {"client.exe", {"client.exe"}},
      {"  client.exe  a   b ", {"client.exe", "a", "b"}},
      {"c\ta\tb", {"c", "a", "b"}},
      {"\"My Game\\zandric.exe\" x", {"My Game\\zandric.exe", "x"}},
      {"c \"a b\" c", {"c", "a b", "c"}},
      {"c a\"b c\"d", {"c", "ab cd"}},
      {"c \"\"", {"c", ""}},
      {"c \\\"a", {"c", "\"a"}},
      {"c \\\\\"a b\"", {"c", "\\a b"}},
      {"c \\\\\\\"a", {"c", "\\\"a"}},
      {"c a\\b\\\\c", {"c", "a\\b\\\\c"}},
      {"c \"a\"\"b\"", {"c", "a\"b"}},
      {"c \"unterminated arg", {"c", "unterminated arg"}},
      {"zandric.exe -launcher=FALLBACK-QV-20150923  -server=1.2.3.4:2100 -ats",
       {"zandric.exe", "-launcher=FALLBACK-QV-20150923", "-server=1.2.3.4:2100", "-ats"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::SplitCommandLine(c.line), c.args) << c.line;
}

TEST(QuoteArgumentTest, RoundTripsThroughTheSplitter) {
  const Args cases = {"plain", "", "a b", "tab\there", "q\"uote", "trail\\", "\\\\\"", "a\\b c\\"};
  for (const std::string& argument : cases) {
    std::string line = "program " + platform::QuoteArgument(argument);
    EXPECT_EQ(platform::SplitCommandLine(line.c_str()), (Args{"program", argument})) << line;
  }
  // The round trip would also pass with needless quotes.
  EXPECT_EQ(platform::QuoteArgument("plain"), "plain");
}

}  // namespace
