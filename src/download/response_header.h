// The header block of a response, as the try's reader stores it (carriage
// returns dropped, lines ended by line feeds, NUL-terminated): the status,
// the length, the validators and range of a ranged answer, and the body's
// codings. Pure functions of the text; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "download/content_decoder.h"

// The length taken for a body whose response states none.
constexpr std::int32_t kUnknownContentLength = 100000000;

// Accepts a "HTTP... 200" status line and reads the last "Content-Length:"
// (kUnknownContentLength when there is none). Words longer than 255
// characters are cut.
void ParseResponseHeaders(const char* headers, bool* success, std::int32_t* contentLength);
// As above; `lengthStated` tells whether an accepted response had a
// "Content-Length:" line, so that a body which ends short can be told from
// one whose length was never given.
void ParseResponseHeaders(const char* headers, bool* success, std::int32_t* contentLength,
                          bool* lengthStated);

// The fields that a ranged request depends on: the status code, the
// validators (ETag, Last-Modified) and Content-Range; and the body's
// Content-Type, by which a caller may refuse a page for a file. A field line is
// "Name: value" after the status line; names compare without regard to case.
struct ResponseFields {
  // The status code; 0 when the first line is not "HTTP..." and a number.
  int status = 0;
  // The field values with the white space around them removed; empty when
  // the field is missing. The last of repeated fields counts.
  std::string etag;
  std::string lastModified;
  std::string contentType;
  // "Content-Range: bytes first-last/total", only when well-formed: the
  // numbers decimal, first <= last < total. Anything else (another unit,
  // "*" for the total, a range of no bytes) leaves hasContentRange false.
  bool hasContentRange = false;
  std::int64_t rangeFirst = 0;
  std::int64_t rangeLast = 0;
  std::int64_t rangeTotal = 0;

  // True for a well-formed Content-Range from `first` to the end of the
  // file: what a "Range: bytes=first-" request must be answered with.
  bool RangeToTheEndFrom(std::int64_t first) const;
  // True for a well-formed Content-Range of exactly first..last.
  bool RangeIs(std::int64_t first, std::int64_t last) const;
};

ResponseFields ReadResponseFields(const char* headers);

// The codings of a response body: whether it is sent chunked
// ("Transfer-Encoding") and how it is compressed ("Content-Encoding"). The
// values are comma-separated lists of codings, over one or more lines of the
// same field.
struct BodyCodings {
  bool chunked = false;
  ContentCoding content = ContentCoding::kIdentity;
  // Empty when every coding can be decoded; otherwise the value of the field
  // that cannot (cut to 100 characters), for the warning.
  std::string unsupported;
};

// "chunked" must be the one transfer coding ("identity" aside); the content
// coding may be "identity", "gzip", "x-gzip" or "deflate", at most one
// besides identity.
BodyCodings ReadBodyCodings(const char* headers);
