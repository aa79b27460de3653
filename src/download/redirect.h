// The redirects of one try: 301, 302, 303, 307 and 308 with a Location are
// followed, at most kMaxRedirects of them, to http or https URLs, never
// from https to http, and never back to a URL of the same chain. Every
// refusal is a warning naming the server that sent it; the try then fails
// and the next server is asked. Worker thread only.
#pragma once

#include <string>
#include <vector>

#include "download/url.h"

constexpr int kMaxRedirects = 5;

class RedirectChain {
 public:
  enum class Step {
    kNone,     // no redirect: the response is judged as it is
    kFollow,   // ask `next` instead
    kRefused,  // the try fails (warned about)
  };

  // `start`: the URL of the first request.
  explicit RedirectChain(const Url& start);

  // For a response to `current` with `status` and header block `headers`
  // (as ReceiveHeaderBlock leaves it).
  Step Next(const Url& current, int status, const char* headers, Url* next);

 private:
  std::vector<std::string> seen_;  // the URLs asked for, as UrlText gives them
};
