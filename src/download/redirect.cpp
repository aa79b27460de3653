/*
 * Judges each response of a try and gives the URL to ask next. The chain holds the start URL and
 * grows with each redirect followed, so one object must serve the whole try.
 */
#include "download/redirect.h"

#include "download/field_value.h"
#include "report/report.h"

namespace {

bool IsRedirectStatus(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

RedirectChain::RedirectChain(const Url& start) : seen_{UrlText(start)} {}

RedirectChain::Step RedirectChain::Next(const Url& current, int status, const char* headers,
                                        Url* next) {
  if (!IsRedirectStatus(status))
    return Step::kNone;
  const std::string location = FieldValue(headers, "Location");
  if (location.empty())
    return Step::kNone;
  // `next` must not be `current`: the https check and the warnings still read `current` after
  // `next` is filled in.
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
  // The start URL counts too: after five followed redirects the size is 6, and a sixth is refused.
  if (static_cast<int>(seen_.size()) > kMaxRedirects) {
    ReportWarning("Warning: Too many redirects from %s", from);
    return Step::kRefused;
  }
  seen_.push_back(text);
  return Step::kFollow;
}
