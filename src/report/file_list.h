// FileList: a registry of named log files, opened on demand and kept open.
//
// One global instance, LogFiles; its CloseAll runs at the C library's exit.
// Worker thread only; nothing is locked.
#pragma once

#include <cstdio>

class FileList {
 public:
  static constexpr int kCapacity = 100;

  // The stream registered under `name` (ASCII case ignored), or nullptr.
  std::FILE* Find(const char* name) const;
  // The stream for `name`, opened with mode "w" (or as "/tmp/<name>") and
  // registered on first use. nullptr when neither open succeeded or the list
  // is full ("FileList Class: Cannot open another file!" on standard output).
  std::FILE* Open(const char* name);
  // Frees every name and closes every stream; the list is then empty.
  void CloseAll();
  int count() const { return count_; }

 private:
  char* names_[kCapacity] = {};
  std::FILE* streams_[kCapacity] = {};
  int count_ = 0;
};

extern FileList LogFiles;
