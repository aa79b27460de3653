#include "download/body_codings.h"

#include <cstring>

#include "base/text.h"

namespace {

constexpr std::size_t kShownValueMax = 100;

bool IsListSpace(char c) {
  return c == ' ' || c == '\t';
}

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
    while (first < last && IsListSpace(value[first]))
      ++first;
    while (last > first && IsListSpace(value[last - 1]))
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

// The value of a header line "Name: value" whose name is `name`, or false.
bool FieldValue(const char* line, std::size_t length, const char* name, std::string* value) {
  const std::size_t nameLength = std::strlen(name);
  if (length <= nameLength || line[nameLength] != ':')
    return false;
  for (std::size_t i = 0; i < nameLength; ++i) {
    if (AsciiLower(line[i]) != AsciiLower(name[i]))
      return false;
  }
  std::size_t first = nameLength + 1;
  std::size_t last = length;
  while (first < last && IsListSpace(line[first]))
    ++first;
  while (last > first && IsListSpace(line[last - 1]))
    --last;
  value->assign(line + first, last - first);
  return true;
}

void Refuse(BodyCodings& codings, const std::string& value) {
  if (codings.unsupported.empty())
    codings.unsupported = value.substr(0, kShownValueMax);
}

}  // namespace

BodyCodings ReadBodyCodings(const char* headers) {
  BodyCodings codings;
  bool contentCodingSeen = false;
  // The status line holds no field.
  const char* line = std::strchr(headers, '\n');
  while (line != nullptr && *line != '\0') {
    ++line;
    const char* end = std::strchr(line, '\n');
    const std::size_t length =
        end != nullptr ? static_cast<std::size_t>(end - line) : std::strlen(line);
    std::string value;
    if (FieldValue(line, length, "Transfer-Encoding", &value)) {
      ForEachToken(value, [&](const std::string& token) {
        if (token == "chunked" && !codings.chunked)
          codings.chunked = true;
        else if (token != "identity")
          Refuse(codings, value);
      });
    } else if (FieldValue(line, length, "Content-Encoding", &value)) {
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
    line = end;
  }
  return codings;
}
