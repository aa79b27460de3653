/*
 * Scans the header block line by line, each later match replacing the earlier one, even with an
 * empty value.
 */
#include "download/field_value.h"

#include <cstring>

#include "base/text.h"

std::string FieldValue(const char* headers, const char* name) {
  std::string value;
  const char* line = std::strchr(headers, '\n');
  while (line != nullptr) {
    ++line;
    const char* end = std::strchr(line, '\n');
    const std::string text(line, end != nullptr ? end : line + std::strlen(line));
    const std::size_t colon = text.find(':');
    if (colon != std::string::npos && CompareNoCase(text.substr(0, colon).c_str(), name) == 0) {
      const std::size_t first = text.find_first_not_of(" \t", colon + 1);
      // The colon itself stops this search, so it always finds something: "Age: 5 " gives first 5,
      // last 5, length 1.
      const std::size_t last = text.find_last_not_of(" \t");
      value = first == std::string::npos ? "" : text.substr(first, last - first + 1);
    }
    line = end;
  }
  return value;
}
