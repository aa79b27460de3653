/*
 * Walks the header block once and passes on each field in the order received, repeated names
 * included.
 */
#include "download/header_fields.h"

#include <cstring>

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace

void ForEachHeaderField(
    const char* headers,
    const std::function<void(const std::string& name, const std::string& value)>& visit) {
  // The status line holds no field.
  const char* line = std::strchr(headers, '\n');
  while (line != nullptr && *line != '\0') {
    ++line;
    const char* end = std::strchr(line, '\n');
    if (end == nullptr)
      end = line + std::strlen(line);
    // Bounded by the line's end, so a line without a colon cannot take one from the next line.
    if (const char* colon = static_cast<const char*>(std::memchr(line, ':', end - line))) {
      const char* first = colon + 1;
      const char* last = end;
      while (first < last && IsBlank(*first))
        ++first;
      // An all-blank value has left first at last already, and is visited as an empty string.
      while (last > first && IsBlank(last[-1]))
        --last;
      visit(std::string(line, colon), std::string(first, last));
    }
    line = *end == '\0' ? nullptr : end;
  }
}
