// Command-line splitting and quoting by the rules of Windows programs, so
// that one "run" value and one set of launcher arguments mean the same on
// both systems. Portable; no system calls.
#include <string>
#include <vector>

#include "platform/process.h"

namespace platform {
namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace

std::vector<std::string> SplitCommandLine(const char* commandLine) {
  std::vector<std::string> arguments;
  const char* p = commandLine;
  while (IsBlank(*p))
    ++p;
  if (*p == '\0')
    return arguments;

  // The program name: a quoted name runs to the next quote, backslashes and
  // all; an unquoted one to the first blank.
  std::string program;
  if (*p == '"') {
    for (++p; *p != '\0' && *p != '"'; ++p)
      program += *p;
    if (*p == '"')
      ++p;
  } else {
    for (; *p != '\0' && !IsBlank(*p); ++p)
      program += *p;
  }
  arguments.push_back(program);

  for (;;) {
    while (IsBlank(*p))
      ++p;
    if (*p == '\0')
      break;
    std::string argument;
    bool quoted = false;
    while (*p != '\0' && (quoted || !IsBlank(*p))) {
      if (*p == '\\') {
        std::size_t backslashes = 0;
        while (*p == '\\') {
          ++backslashes;
          ++p;
        }
        if (*p == '"') {
          argument.append(backslashes / 2, '\\');
          if (backslashes % 2 == 1) {
            argument += '"';
            ++p;
          }
        } else {
          argument.append(backslashes, '\\');
        }
      } else if (*p == '"') {
        if (quoted && p[1] == '"') {
          // "" inside quotes is one literal quote.
          argument += '"';
          p += 2;
        } else {
          quoted = !quoted;
          ++p;
        }
      } else {
        argument += *p++;
      }
    }
    arguments.push_back(argument);
  }
  return arguments;
}

std::string QuoteArgument(const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) {
    return argument;
  }
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      quoted.append(backslashes * 2 + 1, '\\');
    } else {
      quoted.append(backslashes, '\\');
    }
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  quoted += '"';
  return quoted;
}

}  // namespace platform
