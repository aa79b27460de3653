// Absolute http and https URLs as redirects and proxy settings give them:
// taken apart, resolved against the URL they came from, and put together
// again. Pure text work, any thread.
#pragma once

#include <cstdint>
#include <string>

struct Url {
  bool secure = false;     // https
  std::string userInfo;    // as written before "@", still percent-encoded; "" when none
  std::string host;        // lower-cased; an IPv6 literal keeps its brackets
  std::int32_t port = 0;   // 80 or 443 when the URL names none
  bool portGiven = false;  // the URL names its port
  std::string target;      // path and query, beginning with "/"; no fragment
};

// Parses "http://" or "https://" (either letter case), optional user info,
// a host, an optional ":port" (1 to 65535) and the rest. False for anything
// else, an empty host, a bad port or a control character or space anywhere.
bool ParseUrl(const std::string& text, Url* url);

// The URL a "Location:" value leads to from `base`: an absolute URL, one
// that begins with "//" (the base's scheme), an absolute path (the base's
// host) or a path relative to the base's folder. False when the result is
// no URL (ParseUrl's rules), another scheme among them.
bool ResolveLocation(const Url& base, const std::string& location, Url* url);

// "host" when the port is the scheme's default, else "host:port".
std::string HostAndPort(const Url& url);
// "scheme://host[:port]target", without the user info.
std::string UrlText(const Url& url);

// The user info decoded from %XX escapes ("user:password"); "" when none.
std::string DecodedUserInfo(const Url& url);
