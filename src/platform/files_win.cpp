// Files on Windows: the ANSI kernel functions, paths unchanged.
#include <windows.h>

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <stdint.h>
#include <sys/stat.h>

#include "platform/files.h"
#include "platform/handle_win.h"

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

namespace {

// Creates `path` exclusively, never through a reparse point, as a "wb"
// stream.
std::FILE* CreateExclusive(const char* path) {
  // Others may read it while it is written (the check that follows a
  // download reads it through a stream of its own).
  HANDLE handle = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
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

}  // namespace

std::FILE* CreateNewFile(const char* path) {
  if (!DeleteFileA(path) && GetLastError() != ERROR_FILE_NOT_FOUND) {
    errno = EACCES;
    return nullptr;
  }
  return CreateExclusive(path);
}

const bool kFileNamesIgnoreCase = true;

std::int64_t FreeSpaceHere() {
  ULARGE_INTEGER available;
  if (!GetDiskFreeSpaceExA(nullptr, &available, nullptr, nullptr))
    return -1;
  return static_cast<std::int64_t>(available.QuadPart);
}

std::string CurrentDirectory() {
  char buffer[MAX_PATH + 1];
  const DWORD length = GetCurrentDirectoryA(sizeof buffer, buffer);
  if (length == 0 || length >= sizeof buffer)
    return std::string();
  return std::string(buffer, length);
}

PathState CheckPathComponents(const char* path, bool createFolders) {
  const std::string whole(path);
  for (std::size_t start = 0;;) {
    const std::size_t separator = whole.find_first_of("\\/", start);
    const bool last = separator == std::string::npos;
    const std::string prefix = last ? whole : whole.substr(0, separator);
    DWORD attributes = GetFileAttributesA(prefix.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const DWORD error = GetLastError();
      if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
        errno = EACCES;
        return PathState::kBlocked;
      }
      // Nothing stands there, so nothing behind it can be a link either.
      if (last || !createFolders)
        return PathState::kReady;
      if (!CreateDirectoryA(prefix.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        errno = EACCES;
        return PathState::kBlocked;
      }
      // What now stands there is looked at like anything found.
      attributes = GetFileAttributesA(prefix.c_str());
      if (attributes == INVALID_FILE_ATTRIBUTES) {
        errno = EACCES;
        return PathState::kBlocked;
      }
    }
    // Junctions, symbolic links and mount points are all reparse points.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
      return PathState::kLink;
    if (last)
      return PathState::kReady;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      errno = ENOTDIR;
      return PathState::kBlocked;
    }
    start = separator + 1;
  }
}

void SettleFileMode(std::FILE*, const char*, bool) {
  // Windows files carry no execute bit; access comes from the folder's list.
}

std::FILE* CreatePrivateFile(const char* path) {
  // The folder's access list decides who may read it.
  return CreateExclusive(path);
}

bool OthersMayAccess(std::FILE*) {
  return false;
}

std::FILE* OpenForAppend(const char* path, std::int64_t* size) {
  HANDLE handle = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = GetLastError() == ERROR_FILE_NOT_FOUND ? ENOENT : EACCES;
    return nullptr;
  }
  BY_HANDLE_FILE_INFORMATION information;
  // Only a plain file on disk: a link, a directory or a device is not a
  // partial download.
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &information) ||
      (information.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) !=
          0) {
    CloseHandle(handle);
    errno = EINVAL;
    return nullptr;
  }
  const int fd =
      _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_APPEND | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    errno = EMFILE;
    return nullptr;
  }
  std::FILE* file = _fdopen(fd, "ab");
  if (file == nullptr) {
    _close(fd);
    return nullptr;
  }
  *size = (static_cast<std::int64_t>(information.nFileSizeHigh) << 32) |
          static_cast<std::int64_t>(information.nFileSizeLow);
  return file;
}

bool RegularFileSize(const char* path, std::int64_t* size) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    return false;
  }
  *size = (static_cast<std::int64_t>(data.nFileSizeHigh) << 32) |
          static_cast<std::int64_t>(data.nFileSizeLow);
  return true;
}

namespace {

// FILE_BASIC_INFO and GetFileInformationByHandleEx (Vista and later), which
// the XP headers this build targets do not declare: looked up at run time.
struct BasicInfo {
  LARGE_INTEGER creationTime;
  LARGE_INTEGER lastAccessTime;
  LARGE_INTEGER lastWriteTime;
  LARGE_INTEGER changeTime;
  DWORD fileAttributes;
};
using GetInformationEx = BOOL(WINAPI*)(HANDLE, int, LPVOID, DWORD);
constexpr int kFileBasicInfo = 0;

GetInformationEx InformationEx() {
  static const GetInformationEx function =
      reinterpret_cast<GetInformationEx>(reinterpret_cast<void*>(
          GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetFileInformationByHandleEx")));
  return function;
}

}  // namespace

bool GetFileStamp(const char* path, FileStamp* stamp) {
  // Opened for no access at all, only to query it: the reparse point itself
  // (a link or junction put in a file's place is no file), never its target.
  Handle file(CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                          nullptr));
  BY_HANDLE_FILE_INFORMATION data;
  if (!file.valid() || !GetFileInformationByHandle(file.get(), &data) ||
      (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    return false;
  }
  stamp->size = static_cast<std::int64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
  stamp->time = static_cast<std::int64_t>(data.ftLastWriteTime.dwHighDateTime) << 32 |
                data.ftLastWriteTime.dwLowDateTime;
  stamp->id = static_cast<std::int64_t>(data.nFileIndexHigh) << 32 | data.nFileIndexLow;
  BasicInfo basic;
  const GetInformationEx query = InformationEx();
  stamp->change = query != nullptr && query(file.get(), kFileBasicInfo, &basic, sizeof basic)
                      ? basic.changeTime.QuadPart
                      : 0;
  return true;
}

std::string FileNameKey(const char* name) {
  std::string key(name);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
    else if (c == '/')
      c = '\\';
  }
  while (!key.empty() && (key.back() == '.' || key.back() == ' '))
    key.pop_back();
  return key;
}

ReadAtFile::~ReadAtFile() {
  if (handle_ != kClosed)
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool ReadAtFile::Open(const char* path) {
  HANDLE handle =
      CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return false;
  if (handle_ != kClosed)
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = reinterpret_cast<std::intptr_t>(handle);
  return true;
}

std::size_t ReadAtFile::ReadAt(std::int64_t offset, void* out, std::size_t size) const {
  std::size_t done = 0;
  while (done < size) {
    // ReadFile takes a 32-bit count; a synchronous handle with an offset
    // in the OVERLAPPED reads there without moving a shared position.
    const DWORD want = size - done > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size - done);
    OVERLAPPED at = {};
    const std::uint64_t position = static_cast<std::uint64_t>(offset) + done;
    at.Offset = static_cast<DWORD>(position & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    DWORD got = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(handle_), static_cast<char*>(out) + done, want, &got,
                  &at) ||
        got == 0) {
      break;
    }
    done += got;
  }
  return done;
}

}  // namespace platform
