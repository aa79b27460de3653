// The codings of a response body, from its header block: whether it is sent
// chunked ("Transfer-Encoding") and how it is compressed
// ("Content-Encoding"). Field names compare without regard to case; the
// values are comma-separated lists of codings, over one or more lines of the
// same field. Worker thread only; no state.
#pragma once

#include <string>

#include "download/content_decoder.h"

struct BodyCodings {
  bool chunked = false;
  ContentCoding content = ContentCoding::kIdentity;
  // Empty when every coding can be decoded; otherwise the value of the field
  // that cannot (cut to 100 characters), for the warning.
  std::string unsupported;
};

// Reads the codings of the header block (the text ParseResponseHeaders was
// given: carriage returns removed, NUL-terminated). "chunked" must be the
// one transfer coding ("identity" aside); the content coding may be
// "identity", "gzip", "x-gzip" or "deflate", at most one besides identity.
BodyCodings ReadBodyCodings(const char* headers);
