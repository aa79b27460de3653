// The URLs that servers give the launcher: a redirect's Location resolved
// against the URL asked for (ResolveLocation, and ParseUrl below it), and
// proxy URLs with user info (DecodedUserInfo). The input's first line is
// the base, the rest the Location. Every URL that comes out must be one
// that ParseUrl takes again as it is, and hold no character that could end
// a request line.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "download/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  const std::string baseText = input.substr(0, newline);
  const std::string location = newline == std::string::npos ? "" : input.substr(newline + 1);
  Url base;
  if (!ParseUrl(baseText, &base)) {
    base.host = "cdn.example";
    base.port = 80;
    base.target = "/game/halvoran.lc?1";
  }
  DecodedUserInfo(base);
  Url next;
  if (!ResolveLocation(base, location, &next))
    return 0;
  const std::string text = UrlText(next);
  for (const char c : text) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F)
      std::abort();
  }
  Url again;
  if (!ParseUrl(text, &again) || UrlText(again) != text)
    std::abort();
  return 0;
}
