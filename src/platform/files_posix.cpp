#include "platform/files.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace platform {

bool RemoveFile(const char* path) {
  return unlink(NativePath(path).c_str()) == 0;
}

bool ReplaceExistingFile(const char* from, const char* to) {
  return rename(NativePath(from).c_str(), NativePath(to).c_str()) == 0;
}

bool PathExists(const char* path) {
  struct stat status {};
  return stat(NativePath(path).c_str(), &status) == 0;
}

std::string NativePath(const char* path) {
  std::string native(path);
  std::replace(native.begin(), native.end(), '\\', '/');
  return native;
}

std::FILE* OpenNativeFile(const char* path, const char* mode) {
  return std::fopen(NativePath(path).c_str(), mode);
}

std::FILE* CreateNewFile(const char* path) {
  const std::string native = NativePath(path);
  if (unlink(native.c_str()) != 0 && errno != ENOENT)
    return nullptr;
  const int fd = open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0)
    return nullptr;
  std::FILE* file = fdopen(fd, "wb");
  if (file == nullptr) {
    const int error = errno;
    close(fd);
    unlink(native.c_str());
    errno = error;
  }
  return file;
}

}  // namespace platform
