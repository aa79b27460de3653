// The user's Internet settings through WinHTTP: a PAC script or
// auto-detection first, then the named proxy and its bypass list.
#include <windows.h>

#include <winhttp.h>

#include <cctype>
#include <map>
#include <mutex>
#include <string>

#include "platform/proxy.h"

namespace platform {

namespace {

std::string Narrow(const wchar_t* text) {
  if (text == nullptr)
    return "";
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1)
    return "";
  std::string narrow(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, &narrow[0], size, nullptr, nullptr);
  narrow.resize(static_cast<std::size_t>(size - 1));
  return narrow;
}

std::wstring Widen(const std::string& text) {
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  if (size <= 1)
    return L"";
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &wide[0], size);
  wide.resize(static_cast<std::size_t>(size - 1));
  return wide;
}

// The strings WinHTTP hands over, freed with GlobalFree.
struct GlobalText {
  wchar_t* text = nullptr;
  ~GlobalText() {
    if (text != nullptr)
      GlobalFree(text);
  }
};

// A WinHTTP session, closed when done.
struct Session {
  HINTERNET handle;
  ~Session() {
    if (handle != nullptr)
      WinHttpCloseHandle(handle);
  }
};

// A proxy list ("host:port", or "http=host:port;https=host:port", entries
// separated by ";" or white space): the entry for the scheme, else the
// first one without a scheme.
std::string PickFromList(const std::string& list, bool secure) {
  const std::string wanted = secure ? "https=" : "http=";
  std::string plain;
  std::size_t at = 0;
  while (at < list.size()) {
    const std::size_t end = list.find_first_of("; \t", at);
    const std::string entry = list.substr(at, end == std::string::npos ? end : end - at);
    at = end == std::string::npos ? list.size() : end + 1;
    if (entry.compare(0, wanted.size(), wanted) == 0)
      return entry.substr(wanted.size());
    if (plain.empty() && entry.find('=') == std::string::npos)
      plain = entry;
  }
  return plain;
}

// A bypass pattern: "*" matches any run of characters, the rest itself in
// any letter case.
bool Wildcard(const char* pattern, const char* text) {
  if (*pattern == '\0')
    return *text == '\0';
  if (*pattern == '*')
    return Wildcard(pattern + 1, text) || (*text != '\0' && Wildcard(pattern, text + 1));
  return *text != '\0' &&
         std::tolower(static_cast<unsigned char>(*pattern)) ==
             std::tolower(static_cast<unsigned char>(*text)) &&
         Wildcard(pattern + 1, text + 1);
}

// The bypass list: "<local>" stands for the names without a dot.
bool Bypassed(const std::string& list, const std::string& host) {
  std::size_t at = 0;
  while (at < list.size()) {
    const std::size_t end = list.find_first_of("; \t", at);
    const std::string entry = list.substr(at, end == std::string::npos ? end : end - at);
    at = end == std::string::npos ? list.size() : end + 1;
    if (entry == "<local>" && host.find('.') == std::string::npos)
      return true;
    if (!entry.empty() && Wildcard(entry.c_str(), host.c_str()))
      return true;
  }
  return false;
}

std::string Look(bool secure, const std::string& host, int port) {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG settings = {};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&settings))
    return "";
  GlobalText autoConfigUrl{settings.lpszAutoConfigUrl};
  GlobalText proxy{settings.lpszProxy};
  GlobalText bypass{settings.lpszProxyBypass};
  if (settings.fAutoDetect || autoConfigUrl.text != nullptr) {
    Session session{WinHttpOpen(L"Quorvel", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                WINHTTP_NO_PROXY_BYPASS, 0)};
    WINHTTP_AUTOPROXY_OPTIONS options = {};
    if (autoConfigUrl.text != nullptr) {
      options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
      options.lpszAutoConfigUrl = autoConfigUrl.text;
    } else {
      options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
      options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    options.fAutoLogonIfChallenged = TRUE;
    const std::wstring url = Widen(std::string(secure ? "https://" : "http://") + host + ":" +
                                   std::to_string(port) + "/");
    WINHTTP_PROXY_INFO info = {};
    if (session.handle != nullptr &&
        WinHttpGetProxyForUrl(session.handle, url.c_str(), &options, &info)) {
      GlobalText found{info.lpszProxy};
      GlobalText foundBypass{info.lpszProxyBypass};
      if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY)
        return "";
      return PickFromList(Narrow(found.text), secure);
    }
    // A script that cannot be had or run: the named proxy, if any, as
    // browsers do.
  }
  if (proxy.text == nullptr || Bypassed(Narrow(bypass.text), host))
    return "";
  return PickFromList(Narrow(proxy.text), secure);
}

}  // namespace

std::string ProxyFor(bool secure, const std::string& host, int port) {
  // A PAC script or auto-detection may take seconds: each host is asked
  // once per run.
  static std::mutex lock;
  static std::map<std::string, std::string> known;
  const std::string key = std::string(secure ? "s " : "p ") + host + ":" + std::to_string(port);
  {
    std::lock_guard<std::mutex> guard(lock);
    const auto found = known.find(key);
    if (found != known.end())
      return found->second;
  }
  const std::string proxy = Look(secure, host, port);
  std::lock_guard<std::mutex> guard(lock);
  known[key] = proxy;
  return proxy;
}

}  // namespace platform
