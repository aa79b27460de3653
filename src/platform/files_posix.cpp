/*
 * Carries out file operations with POSIX calls, on paths that may be written with either kind of
 * slash. The functions that take a path pass it through NativePath before the system sees it. New
 * files come from CreateExclusive, which CreateNewFile and CreatePrivateFile call with different
 * modes. SettleFileMode then works on a stream whose file was created with 0777. Failures come
 * back as false, null, -1, an empty string or a PathState, with the reason in errno in many cases.
 * ReadAtFile owns one descriptor and reads at given offsets.
 */
#include "platform/files.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace platform {

bool RemoveFile(const char* path) {
  return unlink(NativePath(path).c_str()) == 0;
}

bool ReplaceExistingFile(const char* from, const char* to) {
  // The swap is one step, so a reader of the target name finds the old file or the new one. Both
  // names must lie on the same file system, or rename fails.
  return rename(NativePath(from).c_str(), NativePath(to).c_str()) == 0;
}

bool PathExists(const char* path) {
  struct stat status {};
  // stat follows links, so a link whose target is gone counts as missing.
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

namespace {

// Creates `native` exclusively, never through a link, as a "wb" stream.
std::FILE* CreateExclusive(const std::string& native, mode_t mode) {
  const int fd = open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0)
    return nullptr;
  std::FILE* file = fdopen(fd, "wb");
  if (file == nullptr) {
    // close and unlink may overwrite errno, and CreateNewFile decides by errno whether to try
    // again.
    const int error = errno;
    close(fd);
    unlink(native.c_str());
    errno = error;
  }
  return file;
}

}  // namespace

std::FILE* CreateNewFile(const char* path) {
  const std::string native = NativePath(path);
  // Usually nothing stands there: the name is removed only when it does,
  // as each removal, like each creation, holds the folder's lock against
  // the other workers writing files in it.
  if (std::FILE* file = CreateExclusive(native, 0777))
    return file;
  // If another process takes the name again after this unlink, the second exclusive creation fails
  // rather than opening that file.
  if (errno != EEXIST || unlink(native.c_str()) != 0)
    return nullptr;
  return CreateExclusive(native, 0777);
}

const bool kFileNamesIgnoreCase = false;

std::int64_t FreeSpaceHere() {
  struct statvfs volume;
  if (statvfs(".", &volume) != 0)
    return -1;
  return static_cast<std::int64_t>(volume.f_bavail) * static_cast<std::int64_t>(volume.f_frsize);
}

std::string CurrentDirectory() {
  std::vector<char> buffer(256);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    // ERANGE means the buffer was too small, so it grows from 256 to 512, 1024 and so on; another
    // error would not go away with more room.
    if (errno != ERANGE)
      return std::string();
    buffer.resize(buffer.size() * 2);
  }
  return std::string(buffer.data());
}

// For "a/b/c" this looks at "a", then "a/b", then "a/b/c", and stops at the first link. Only the
// folders before the last part are ever created.
PathState CheckPathComponents(const char* path, bool createFolders) {
  const std::string native = NativePath(path);
  for (std::size_t start = 0;;) {
    const std::size_t slash = native.find('/', start);
    const bool last = slash == std::string::npos;
    const std::string prefix = last ? native : native.substr(0, slash);
    struct stat status {};
    if (lstat(prefix.c_str(), &status) != 0) {
      if (errno != ENOENT)
        return PathState::kBlocked;
      // Nothing stands there, so nothing behind it can be a link either.
      if (last || !createFolders)
        return PathState::kReady;
      // EEXIST is accepted because another process may have made the folder since the lstat above.
      if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST)
        return PathState::kBlocked;
      // What now stands there is looked at like anything found.
      if (lstat(prefix.c_str(), &status) != 0)
        return PathState::kBlocked;
    }
    if (S_ISLNK(status.st_mode))
      return PathState::kLink;
    if (last)
      return PathState::kReady;
    if (!S_ISDIR(status.st_mode)) {
      // The lstat succeeded, so errno has to be set here to give a reason.
      errno = ENOTDIR;
      return PathState::kBlocked;
    }
    start = slash + 1;
  }
}

void SettleFileMode(std::FILE* file, const char* target, bool executable) {
  const int fd = fileno(file);
  struct stat created {};
  if (fstat(fd, &created) != 0)
    return;
  // CreateNewFile asked for 0777: what the file got is 0777 less the umask.
  mode_t mode = created.st_mode & (executable ? 0777 : 0666);
  // A regular file already at the target passes on its permission bits, so this must run before
  // the new file replaces it.
  struct stat old {};
  if (lstat(NativePath(target).c_str(), &old) == 0 && S_ISREG(old.st_mode))
    mode = old.st_mode & 0777;
  fchmod(fd, mode);
}

std::FILE* CreatePrivateFile(const char* path) {
  return CreateExclusive(NativePath(path), 0600);
}

bool OthersMayAccess(std::FILE* file) {
  struct stat status {};
  return fstat(fileno(file), &status) == 0 && (status.st_mode & 077) != 0;
}

std::FILE* OpenForAppend(const char* path, std::int64_t* size) {
  const int fd = open(NativePath(path).c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return nullptr;
  struct stat status {};
  const bool stated = fstat(fd, &status) == 0;
  if (!stated || !S_ISREG(status.st_mode)) {
    // A successful fstat leaves no error of its own, so a folder or device is reported as EINVAL.
    const int error = stated ? EINVAL : errno;
    close(fd);
    errno = error;
    return nullptr;
  }
  std::FILE* file = fdopen(fd, "ab");
  if (file == nullptr) {
    const int error = errno;
    close(fd);
    errno = error;
    return nullptr;
  }
  *size = static_cast<std::int64_t>(status.st_size);
  return file;
}

bool RegularFileSize(const char* path, std::int64_t* size) {
  struct stat status {};
  if (lstat(NativePath(path).c_str(), &status) != 0 || !S_ISREG(status.st_mode))
    return false;
  *size = static_cast<std::int64_t>(status.st_size);
  return true;
}

bool GetFileStamp(const char* path, FileStamp* stamp) {
  struct stat status {};
  // lstat: a link put where a file was is no longer that file.
  if (lstat(NativePath(path).c_str(), &status) != 0 || !S_ISREG(status.st_mode))
    return false;
  stamp->size = static_cast<std::int64_t>(status.st_size);
  // Seconds and nanoseconds become one count: 2 s and 5 ns give 2000000005.
  stamp->time = static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 +
                static_cast<std::int64_t>(status.st_mtim.tv_nsec);
  // The change time moves with every write and with touch -r itself.
  stamp->change = static_cast<std::int64_t>(status.st_ctim.tv_sec) * 1000000000 +
                  static_cast<std::int64_t>(status.st_ctim.tv_nsec);
  stamp->id = static_cast<std::int64_t>(status.st_ino);
  return true;
}

std::string FileNameKey(const char* name) {
  return NativePath(name);
}

ReadAtFile::~ReadAtFile() {
  if (handle_ != kClosed)
    close(static_cast<int>(handle_));
}

bool ReadAtFile::Open(const char* path) {
  const int fd = open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  // The old descriptor is closed only after the new open succeeded, so a failed Open keeps the
  // earlier file usable.
  if (handle_ != kClosed)
    close(static_cast<int>(handle_));
  handle_ = fd;
  return true;
}

std::size_t ReadAtFile::ReadAt(std::int64_t offset, void* out, std::size_t size) const {
  std::size_t done = 0;
  while (done < size) {
    // pread leaves the descriptor's position alone and may return less than asked: if 60 of 100
    // bytes arrive, the next call asks for 40 at offset + 60.
    const ssize_t got = pread(static_cast<int>(handle_), static_cast<char*>(out) + done,
                              size - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR)
      continue;
    // End of file and a read error both end the loop, so the caller sees either as a short count.
    if (got <= 0)
      break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

}  // namespace platform
