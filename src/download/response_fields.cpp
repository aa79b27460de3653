/*
 * Turns a header block into the status and the fields that decide whether a ranged answer fits its
 * request. ReadResponseFields takes the status from the first line, then the fields from the lines
 * after it. What does not parse gives status 0 or a false hasContentRange, not an error.
 */
#include "download/response_fields.h"

#include <cstring>

#include "base/text.h"
#include "download/header_fields.h"

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// A decimal number of at most 18 digits (so it cannot overflow) at `text`;
// advances past it. False when there is no digit or too many.
bool ReadNumber(const char*& text, std::int64_t* value) {
  const DecimalRun run = ReadDecimalRun(text);
  // Eighteen nines are below 2^63, so the cast keeps the value; on failure `text` and `*value` are
  // untouched.
  if (run.digits == 0 || run.digits > 18)
    return false;
  text = run.end;
  *value = static_cast<std::int64_t>(run.value);
  return true;
}

// "bytes first-last/total" with nothing after it but blanks.
bool ReadContentRange(const std::string& value, ResponseFields* fields) {
  const char* text = value.c_str();
  static const char kUnit[] = "bytes";
  for (const char* unit = kUnit; *unit != '\0'; ++unit, ++text) {
    // A value shorter than the unit fails here at its NUL, so `text` does not run past the end.
    if (AsciiLower(*text) != *unit)
      return false;
  }
  if (!IsBlank(*text))
    return false;
  while (IsBlank(*text))
    ++text;
  std::int64_t first;
  std::int64_t last;
  std::int64_t total;
  if (!ReadNumber(text, &first) || *text++ != '-' || !ReadNumber(text, &last) || *text++ != '/' ||
      !ReadNumber(text, &total)) {
    return false;
  }
  while (IsBlank(*text))
    ++text;
  if (*text != '\0' || first > last || last >= total)
    return false;
  fields->rangeFirst = first;
  fields->rangeLast = last;
  fields->rangeTotal = total;
  return true;
}

// The status line: "HTTP" (any case) and the version, blanks, the code.
int StatusCode(const char* line, const char* end) {
  if (end - line < 4 || CompareNoCase(std::string(line, 4).c_str(), "HTTP") != 0)
    return 0;
  while (line < end && !IsBlank(*line))
    ++line;
  while (line < end && IsBlank(*line))
    ++line;
  std::int64_t code;
  // "HTTP/1.1 206 Partial Content" gives 206; the text after the digits is not looked at.
  if (!ReadNumber(line, &code) || line > end || code > 999)
    return 0;
  return static_cast<int>(code);
}

}  // namespace

bool ResponseFields::RangeToTheEndFrom(std::int64_t first) const {
  // Positions are inclusive: with a total of 200 the last byte is 199.
  return hasContentRange && rangeFirst == first && rangeLast == rangeTotal - 1;
}

bool ResponseFields::RangeIs(std::int64_t first, std::int64_t last) const {
  return hasContentRange && rangeFirst == first && rangeLast == last;
}

ResponseFields ReadResponseFields(const char* headers) {
  ResponseFields fields;
  const char* statusEnd = std::strchr(headers, '\n');
  fields.status =
      StatusCode(headers, statusEnd != nullptr ? statusEnd : headers + std::strlen(headers));
  ForEachHeaderField(headers, [&](const std::string& name, const std::string& value) {
    if (CompareNoCase(name.c_str(), "ETag") == 0) {
      fields.etag = value;
    } else if (CompareNoCase(name.c_str(), "Last-Modified") == 0) {
      fields.lastModified = value;
    } else if (CompareNoCase(name.c_str(), "Content-Range") == 0) {
      // A malformed repeat clears the flag but leaves the earlier numbers, so they count only
      // while the flag is set.
      fields.hasContentRange = ReadContentRange(value, &fields);
    }
  });
  return fields;
}
