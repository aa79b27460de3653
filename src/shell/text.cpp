#include "shell/text.h"

#include <cstdlib>
#include <cstring>

void CopyBounded(char* destination, const char* source, std::size_t n) {
  std::strncpy(destination, source, n);
  destination[n - 1] = '\0';
}

int CompareNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    // ASCII letters only, as the C library does in the "C" locale.
    unsigned char ca = static_cast<unsigned char>(*a);
    unsigned char cb = static_cast<unsigned char>(*b);
    if (ca >= 'A' && ca <= 'Z')
      ca = static_cast<unsigned char>(ca - 'A' + 'a');
    if (cb >= 'A' && cb <= 'Z')
      cb = static_cast<unsigned char>(cb - 'A' + 'a');
    if (ca != cb || ca == '\0')
      return ca - cb;
  }
}

bool IsContainedPath(const char* path) {
  if (path == nullptr || path[0] == '\0')
    return false;
  if (path[0] == '/' || path[0] == '\\')
    return false;
  // A drive anywhere in front ("C:", also "C:x" relative to that drive's
  // directory) leaves the installation folder.
  if (std::strchr(path, ':') != nullptr)
    return false;
  const char* component = path;
  for (const char* p = path;; ++p) {
    if (*p == '/' || *p == '\\' || *p == '\0') {
      if (p - component == 2 && component[0] == '.' && component[1] == '.')
        return false;
      if (*p == '\0')
        return true;
      component = p + 1;
    }
  }
}

char* DuplicateText(const char* text) {
  std::size_t size = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(size));
  if (copy != nullptr)
    std::memcpy(copy, text, size);
  return copy;
}
