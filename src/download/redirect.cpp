#include "download/redirect.h"

#include <cstring>

#include "base/text.h"
#include "report/report.h"

namespace {

bool IsRedirectStatus(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

std::string LocationField(const char* headers) {
  std::string location;
  // The field lines after the status line: "Name: value", the value's
  // blanks and tabs around it dropped; the last one counts.
  const char* line = std::strchr(headers, '\n');
  while (line != nullptr) {
    ++line;
    const char* end = std::strchr(line, '\n');
    const std::string text(line, end != nullptr ? end : line + std::strlen(line));
    const std::size_t colon = text.find(':');
    if (colon != std::string::npos &&
        CompareNoCase(text.substr(0, colon).c_str(), "Location") == 0) {
      const std::size_t first = text.find_first_not_of(" \t", colon + 1);
      const std::size_t last = text.find_last_not_of(" \t");
      location = first == std::string::npos ? "" : text.substr(first, last - first + 1);
    }
    line = end;
  }
  return location;
}

RedirectChain::RedirectChain(const Url& start) : seen_{UrlText(start)} {}

RedirectChain::Step RedirectChain::Next(const Url& current, int status, const char* headers,
                                        Url* next) {
  if (!IsRedirectStatus(status))
    return Step::kNone;
  const std::string location = LocationField(headers);
  if (location.empty())
    return Step::kNone;
  const char* from = current.host.c_str();
  if (!ResolveLocation(current, location, next)) {
    ReportWarning("Warning: Bad redirect from %s", from);
    return Step::kRefused;
  }
  if (current.secure && !next->secure) {
    ReportWarning("Warning: Redirect from %s to plain HTTP refused", from);
    return Step::kRefused;
  }
  const std::string text = UrlText(*next);
  for (const std::string& seen : seen_) {
    if (seen == text) {
      ReportWarning("Warning: Redirect loop at %s", from);
      return Step::kRefused;
    }
  }
  if (static_cast<int>(seen_.size()) > kMaxRedirects) {
    ReportWarning("Warning: Too many redirects from %s", from);
    return Step::kRefused;
  }
  seen_.push_back(text);
  return Step::kFollow;
}
