// The proxy the user's settings name for a download connection.
//
// POSIX: the environment as curl reads it: "http_proxy" (lower case only,
// as a CGI program's HTTP_PROXY may come from a request's "Proxy:" field)
// for plain HTTP, "https_proxy" or "HTTPS_PROXY" for HTTPS, then
// "all_proxy" or "ALL_PROXY"; "no_proxy" or "NO_PROXY" lists the hosts
// reached directly. Windows: the user's Internet settings
// (WinHttpGetIEProxyConfigForCurrentUser), a PAC script or auto-detection
// through WinHttpGetProxyForUrl included; a host's answer is kept for the
// rest of the run. Any thread.
#pragma once

#include <functional>
#include <string>

namespace platform {

// The proxy for a connection to `host` (a name or a dotted address) at
// `port` by HTTPS (`secure`) or plain HTTP, as the settings write it
// ("[scheme://][user:password@]host[:port]"); "" for a direct connection.
std::string ProxyFor(bool secure, const std::string& host, int port);

// The POSIX rules above, with `variable` giving a variable's value or
// nullptr when it is not set. Portable, so that the rules are tested on
// both systems.
std::string ProxyFromEnvironment(bool secure, const std::string& host,
                                 const std::function<const char*(const char*)>& variable);

// True when `host` matches an entry of a "no_proxy" list: entries are
// separated by commas or spaces, "*" matches every host, and a name matches
// itself and the names below it (a leading "." allowed), in any letter case.
bool MatchesNoProxy(const std::string& list, const std::string& host);

}  // namespace platform
