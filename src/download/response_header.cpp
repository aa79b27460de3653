#include "download/response_header.h"

#include <cstring>

#include "base/text.h"

namespace {

constexpr std::size_t kWordBufferSize = 256;
bool IsHeaderSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads the next word at or after `text` into `word` (at most 255 characters;
// the rest of a longer word is passed over). Gives the position after the
// word, or nullptr when only white space is left.
const char* ReadWord(const char* text, char (&word)[kWordBufferSize]) {
  while (IsHeaderSpace(*text))
    ++text;
  if (*text == '\0')
    return nullptr;
  std::size_t length = 0;
  for (; *text != '\0' && !IsHeaderSpace(*text); ++text) {
    if (length + 1 < kWordBufferSize)
      word[length++] = *text;
  }
  word[length] = '\0';
  return text;
}

// The first two words from `text` on, as the line's words; a line with fewer
// takes the missing ones from the lines after it.
bool ReadTwoWords(const char* text, char (&first)[kWordBufferSize],
                  char (&second)[kWordBufferSize]) {
  text = ReadWord(text, first);
  return text != nullptr && ReadWord(text, second) != nullptr;
}

// The decimal number a word begins with, an optional sign allowed; 0 when it
// begins with no digit. Values beyond the 32-bit range stay at its ends.
std::int32_t LeadingNumber(const char* text) {
  bool negative = false;
  if (*text == '+' || *text == '-') {
    negative = *text == '-';
    ++text;
  }
  std::int64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + (*text - '0');
    if (value > 0x80000000LL)
      value = 0x80000000LL;
  }
  if (negative)
    value = -value;
  if (value > 0x7FFFFFFFLL)
    value = 0x7FFFFFFFLL;
  return static_cast<std::int32_t>(value);
}

bool BeginsWithHttp(const char* word) {
  static const char kHttp[] = "HTTP";
  for (int i = 0; i < 4; ++i) {
    if (AsciiLower(word[i]) != AsciiLower(kHttp[i]))
      return false;
  }
  return true;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// Calls `visit` with the name (as written, before the first colon) and the
// value (blanks and tabs around it removed) of every field line; a line
// without a colon is passed over.
template <typename Visit>
void ForEachHeaderField(const char* headers, Visit visit) {
  // The status line holds no field.
  const char* line = std::strchr(headers, '\n');
  while (line != nullptr && *line != '\0') {
    ++line;
    const char* end = std::strchr(line, '\n');
    if (end == nullptr)
      end = line + std::strlen(line);
    if (const char* colon = static_cast<const char*>(std::memchr(line, ':', end - line))) {
      const char* first = colon + 1;
      const char* last = end;
      while (first < last && IsBlank(*first))
        ++first;
      while (last > first && IsBlank(last[-1]))
        --last;
      visit(std::string(line, colon), std::string(first, last));
    }
    line = *end == '\0' ? nullptr : end;
  }
}

// A decimal number of at most 18 digits (so it cannot overflow) at `text`;
// advances past it. False when there is no digit or too many.
bool ReadNumber(const char*& text, std::int64_t* value) {
  const DecimalRun run = ReadDecimalRun(text);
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
  if (!ReadNumber(line, &code) || line > end || code > 999)
    return 0;
  return static_cast<int>(code);
}

constexpr std::size_t kShownValueMax = 100;

// The tokens of a comma-separated value, trimmed and lower-cased; empty
// list elements are left out.
template <typename Visit>
void ForEachToken(const std::string& value, Visit visit) {
  std::size_t begin = 0;
  while (begin <= value.size()) {
    std::size_t end = value.find(',', begin);
    if (end == std::string::npos)
      end = value.size();
    std::size_t first = begin;
    std::size_t last = end;
    while (first < last && IsBlank(value[first]))
      ++first;
    while (last > first && IsBlank(value[last - 1]))
      --last;
    if (last > first) {
      std::string token = value.substr(first, last - first);
      for (char& c : token)
        c = AsciiLower(c);
      visit(token);
    }
    begin = end + 1;
  }
}

void Refuse(BodyCodings& codings, const std::string& value) {
  if (codings.unsupported.empty())
    codings.unsupported = value.substr(0, kShownValueMax);
}

}  // namespace

void ParseResponseHeaders(const char* headers, bool* success, std::int32_t* contentLength) {
  bool lengthStated;
  ParseResponseHeaders(headers, success, contentLength, &lengthStated);
}

void ParseResponseHeaders(const char* headers, bool* success, std::int32_t* contentLength,
                          bool* lengthStated) {
  *success = false;
  *contentLength = kUnknownContentLength;
  *lengthStated = false;

  char first[kWordBufferSize];
  char second[kWordBufferSize];
  if (!ReadTwoWords(headers, first, second))
    return;
  if (!BeginsWithHttp(first) || LeadingNumber(second) != 200)
    return;
  *success = true;

  for (const char* line = headers; *line != '\0';) {
    if (ReadTwoWords(line, first, second) && CompareNoCase(first, "Content-Length:") == 0) {
      *contentLength = LeadingNumber(second);
      *lengthStated = true;
    }
    const char* end = std::strpbrk(line, "\n\r");
    if (end == nullptr)
      break;
    line = end + 1;
  }
}

bool ResponseFields::RangeToTheEndFrom(std::int64_t first) const {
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
    } else if (CompareNoCase(name.c_str(), "Content-Type") == 0) {
      fields.contentType = value;
    } else if (CompareNoCase(name.c_str(), "Content-Range") == 0) {
      fields.hasContentRange = ReadContentRange(value, &fields);
    }
  });
  return fields;
}

BodyCodings ReadBodyCodings(const char* headers) {
  BodyCodings codings;
  bool contentCodingSeen = false;
  ForEachHeaderField(headers, [&](const std::string& name, const std::string& value) {
    if (CompareNoCase(name.c_str(), "Transfer-Encoding") == 0) {
      ForEachToken(value, [&](const std::string& token) {
        if (token == "chunked" && !codings.chunked)
          codings.chunked = true;
        else if (token != "identity")
          Refuse(codings, value);
      });
    } else if (CompareNoCase(name.c_str(), "Content-Encoding") == 0) {
      ForEachToken(value, [&](const std::string& token) {
        if (token == "identity")
          return;
        if (contentCodingSeen) {
          Refuse(codings, value);
          return;
        }
        contentCodingSeen = true;
        if (token == "gzip" || token == "x-gzip")
          codings.content = ContentCoding::kGzip;
        else if (token == "deflate")
          codings.content = ContentCoding::kDeflate;
        else
          Refuse(codings, value);
      });
    }
  });
  return codings;
}
