// Files on Windows: the ANSI kernel functions, paths unchanged.
#include <windows.h>

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <stdint.h>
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

std::FILE* CreateNewFile(const char* path) {
  if (!DeleteFileA(path) && GetLastError() != ERROR_FILE_NOT_FOUND) {
    errno = EACCES;
    return nullptr;
  }
  HANDLE handle = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = GetLastError() == ERROR_FILE_EXISTS ? EEXIST : EACCES;
    return nullptr;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    DeleteFileA(path);
    errno = EMFILE;
    return nullptr;
  }
  std::FILE* file = _fdopen(fd, "wb");
  if (file == nullptr) {
    _close(fd);
    DeleteFileA(path);
  }
  return file;
}

}  // namespace platform
