/*
 * Parsing fills a local Url and copies it out only once every check has passed, so a failed call
 * leaves the caller's object as it was. Resolving a redirect builds an absolute text from the
 * base's parts and hands it to ParseUrl, so both ways in meet the same checks. HostAndPort serves
 * both the text form of a URL and the origin of a relative redirect.
 */
#include "download/url.h"

#include "base/text.h"

namespace {

// `prefix` must be in lower case, since only the text's letters are folded.
bool HasPrefixNoCase(const std::string& text, const char* prefix) {
  std::size_t i = 0;
  for (; prefix[i] != '\0'; ++i) {
    if (i >= text.size() || AsciiLower(text[i]) != prefix[i])
      return false;
  }
  return true;
}

// Control characters and spaces have no place in a URL that goes on a
// request line: they could end the line or add fields to it.
bool HasUnsafeCharacter(const std::string& text) {
  for (const char c : text) {
    // Unsigned, so that bytes from 0x80 up pass as large values; as a signed char they would be
    // negative and refused.
    const unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F)
      return true;
  }
  return false;
}

bool ParsePort(const std::string& text, std::int32_t* port) {
  // Five digits at most keep the value (up to 99999) far from overflow. An empty text is refused
  // too, so "host:" without a number is no URL.
  if (text.empty() || text.size() > 5)
    return false;
  std::int32_t value = 0;
  for (const char c : text) {
    if (!IsAsciiDigit(c))
      return false;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > 65535)
    return false;
  *port = value;
  return true;
}

// The folder part of a target: up to and including its last "/" before any
// query.
std::string TargetFolder(const std::string& target) {
  const std::string path = target.substr(0, target.find('?'));
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "/" : path.substr(0, slash + 1);
}

// True when the text begins with a scheme ("letters:" before any "/").
bool HasScheme(const std::string& text) {
  // A "/" met first ends the search: "a/b:c" is a relative path.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':')
      return i > 0;
    if (!(IsAsciiLetter(c) || (i > 0 && (IsAsciiDigit(c) || c == '+' || c == '-' || c == '.'))))
      return false;
  }
  return false;
}

}  // namespace

bool ParseUrl(const std::string& text, Url* url) {
  if (HasUnsafeCharacter(text))
    return false;
  Url parsed;
  std::size_t at;
  if (HasPrefixNoCase(text, "https://")) {
    parsed.secure = true;
    at = 8;
  } else if (HasPrefixNoCase(text, "http://")) {
    at = 7;
  } else {
    return false;
  }
  // The end is found before the "@" is looked for, so that one in the path or query is not taken
  // for user info.
  const std::size_t authorityEnd = text.find_first_of("/?#", at);
  std::string authority =
      text.substr(at, authorityEnd == std::string::npos ? std::string::npos : authorityEnd - at);
  const std::size_t atSign = authority.rfind('@');
  if (atSign != std::string::npos) {
    parsed.userInfo = authority.substr(0, atSign);
    authority.erase(0, atSign + 1);
  }
  std::string portText;
  std::size_t hostEnd = authority.size();
  // For "[::1]:8080" the bracket closes at 4 and hostEnd is 5, where the port's colon must stand;
  // the colons inside the brackets are never looked at.
  if (!authority.empty() && authority[0] == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string::npos)
      return false;
    hostEnd = close + 1;
    if (hostEnd < authority.size()) {
      if (authority[hostEnd] != ':')
        return false;
      portText = authority.substr(hostEnd + 1);
      if (!ParsePort(portText, &parsed.port))
        return false;
    }
  } else {
    const std::size_t colon = authority.find(':');
    if (colon != std::string::npos) {
      hostEnd = colon;
      if (!ParsePort(authority.substr(colon + 1), &parsed.port))
        return false;
    }
  }
  parsed.host = authority.substr(0, hostEnd);
  if (parsed.host.empty() || parsed.host == "[]")
    return false;
  for (char& c : parsed.host)
    c = AsciiLower(c);
  // Must come before the default is filled in: ParsePort never gives 0, so 0 here means that no
  // port was named.
  parsed.portGiven = parsed.port != 0;
  if (parsed.port == 0)
    parsed.port = parsed.secure ? 443 : 80;
  std::string rest = authorityEnd == std::string::npos ? "" : text.substr(authorityEnd);
  rest = rest.substr(0, rest.find('#'));
  parsed.target = rest.empty() || rest[0] != '/' ? "/" + rest : rest;
  *url = parsed;
  return true;
}

bool ResolveLocation(const Url& base, const std::string& location, Url* url) {
  // Another scheme (ftp:, file:, mailto:) fails as ParseUrl has it.
  if (HasScheme(location))
    return ParseUrl(location, url);
  const std::string scheme = base.secure ? "https:" : "http:";
  if (location.compare(0, 2, "//") == 0)
    return ParseUrl(scheme + location, url);
  // The base's user info is not carried over, as HostAndPort leaves it out.
  const std::string origin = scheme + "//" + HostAndPort(base);
  if (!location.empty() && location[0] == '/')
    return ParseUrl(origin + location, url);
  // A query alone keeps the base's path.
  if (!location.empty() && location[0] == '?')
    return ParseUrl(origin + base.target.substr(0, base.target.find('?')) + location, url);
  // From the base target "/a/b?x=/c", the location "d" gives "/a/d".
  return ParseUrl(origin + TargetFolder(base.target) + location, url);
}

std::string HostAndPort(const Url& url) {
  const std::int32_t standard = url.secure ? 443 : 80;
  return url.port == standard ? url.host : url.host + ":" + std::to_string(url.port);
}

std::string UrlText(const Url& url) {
  return std::string(url.secure ? "https://" : "http://") + HostAndPort(url) + url.target;
}

std::string DecodedUserInfo(const Url& url) {
  std::string decoded;
  const std::string& text = url.userInfo;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An incomplete or non-hex escape stays as written. Decoded bytes are not looked at again:
    // "%2541" gives "%41".
    if (text[i] == '%' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 &&
        HexDigitValue(text[i + 2]) >= 0) {
      decoded += static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}
