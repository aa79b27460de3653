/*
 * Keeps names and their streams in two parallel arrays, where one index below count_ ties a name
 * to its stream. Open searches before it opens, and CloseAll releases both halves of each entry.
 */
#include "report/file_list.h"

#include <cstdlib>
#include <cstring>

#include "base/text.h"

FileList LogFiles;

std::FILE* FileList::Find(const char* name) const {
  for (int i = 0; i < count_; ++i) {
    if (CompareNoCase(names_[i], name) == 0)
      return streams_[i];
  }
  return nullptr;
}

std::FILE* FileList::Open(const char* name) {
  // Mode "w" empties a file, so a name already open must get its existing stream back; this works
  // even when the list is full.
  if (std::FILE* stream = Find(name))
    return stream;
  if (count_ == kCapacity) {
    std::fputs("FileList Class: Cannot open another file!", stdout);
    return nullptr;
  }
  char* copy = DuplicateText(name);
  if (copy == nullptr)
    return nullptr;
  std::FILE* stream = std::fopen(name, "w");
  if (stream == nullptr) {
    char fallback[256];
    // A name too long for the fallback path is not opened there: a cut name
    // would write into some other file.
    int length = std::snprintf(fallback, sizeof fallback, "/tmp/%s", name);
    // snprintf returns the length it needed, so names up to 250 characters fit after "/tmp/".
    if (length > 0 && static_cast<std::size_t>(length) < sizeof fallback) {
      stream = std::fopen(fallback, "w");
    }
  }
  names_[count_] = copy;
  streams_[count_] = stream;
  ++count_;
  return stream;
}

void FileList::CloseAll() {
  for (int i = 0; i < count_; ++i) {
    std::free(names_[i]);
    names_[i] = nullptr;
    if (streams_[i] != nullptr)
      std::fclose(streams_[i]);
    streams_[i] = nullptr;
  }
  count_ = 0;
}
