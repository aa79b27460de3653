// Files on Windows: the ANSI kernel functions, paths unchanged.
#include <windows.h>

#include <sys/stat.h>

#include "platform/files.h"

namespace platform {

bool RemoveFile(const char* path) {
  return DeleteFileA(path) != 0;
}

bool ReplaceExistingFile(const char* from, const char* to) {
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
}

bool PathExists(const char* path) {
  // The 64-bit form, so that a file above 2 GiB is not reported missing.
  struct _stati64 status {};
  return _stati64(path, &status) == 0;
}

std::string NativePath(const char* path) {
  return std::string(path);
}

std::FILE* OpenNativeFile(const char* path, const char* mode) {
  return std::fopen(path, mode);
}

}  // namespace platform
