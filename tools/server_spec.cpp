// The form of a server specification.
#include "server_spec.h"

#include "archive/entry_name.h"
#include "base/text.h"

std::string ServerSpecProblem(const std::string& spec) {
  const std::string quoted = "server '" + EscapedName(spec.c_str()) + "': ";
  const std::size_t scheme = spec.find("://");
  if (scheme != std::string::npos) {
    return quoted + "give it without the scheme, as host[:port][/path] (" +
           spec.substr(scheme + 3) + "): the launcher reads '" + spec.substr(0, scheme) +
           "' as the host name";
  }
  if (spec.find('\\') != std::string::npos)
    return quoted + "a path prefix is separated by '/', not '\\'";
  const std::size_t end = spec.find_first_of(":/");
  if (end == 0)
    return quoted + "no host name before '" + spec.substr(0, 1) + "' (host[:port][/path])";
  if (end != std::string::npos && spec[end] == ':') {
    const std::size_t slash = spec.find('/', end);
    const std::string port =
        spec.substr(end + 1, slash == std::string::npos ? std::string::npos : slash - end - 1);
    long value = 0;
    bool digits = !port.empty() && port.size() <= 5;
    for (char c : port) {
      digits = digits && IsAsciiDigit(c);
      value = value * 10 + (c - '0');
    }
    if (!digits || value < 1 || value > 65535)
      return quoted + "the port '" + EscapedName(port.c_str()) +
             "' is not a number from 1 to 65535";
  }
  if (spec.find_first_of("?#") != std::string::npos)
    return quoted + "a query or fragment ('?', '#') would end up inside every archive's path";
  return "";
}
