// The response header fields that a ranged request depends on: the status
// code, the validators (ETag, Last-Modified) and Content-Range. Read from
// the header block as ReceiveHeaderBlock leaves it (carriage returns
// dropped, lines ended by line feeds). Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>

struct ResponseFields {
  // The status code; 0 when the first line is not "HTTP..." and a number.
  int status = 0;
  // The field values with the white space around them removed; empty when
  // the field is missing. The last of repeated fields counts.
  std::string etag;
  std::string lastModified;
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
