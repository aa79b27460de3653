// The form of a server specification.
#include "server_spec.h"

#include "archive/entry_name.h"
#include "base/text.h"

std::string ServerSpecProblem(const std::string& spec) {
  const std::string quoted = "server '" + EscapedName(spec.c_str()) + "': ";
  // HTTPS is the one scheme a server line names: launchers that do not
  // speak it fail only that server. Any other would be read as a host name
  // by every launcher before HTTPS, plain "http://" included.
  static const std::string kHttps = "https://";
  const std::string rest =
      spec.compare(0, kHttps.size(), kHttps) == 0 ? spec.substr(kHttps.size()) : spec;
  const std::size_t scheme = rest.find("://");
  if (scheme != std::string::npos) {
    return quoted + "give it without the scheme, as host[:port][/path] (" +
           rest.substr(scheme + 3) + "), or as https://host[:port][/path]: launchers read '" +
           rest.substr(0, scheme) + "' as the host name";
  }
  if (rest.find('\\') != std::string::npos)
    return quoted + "a path prefix is separated by '/', not '\\'";
  const std::size_t end = rest.find_first_of(":/");
  if (rest.empty())
    return quoted + "no host name (host[:port][/path])";
  if (end == 0)
    return quoted + "no host name before '" + rest.substr(0, 1) + "' (host[:port][/path])";
  if (end != std::string::npos && rest[end] == ':') {
    const std::size_t slash = rest.find('/', end);
    const std::string port =
        rest.substr(end + 1, slash == std::string::npos ? std::string::npos : slash - end - 1);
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
  if (rest.find_first_of("?#") != std::string::npos)
    return quoted + "a query or fragment ('?', '#') would end up inside every archive's path";
  return "";
}
