// File facility: the few file operations that the C library lacks.
//
// Paths are 8-bit texts relative to the current directory. On Windows they go
// to the ANSI functions unchanged; on POSIX NativePath turns the backslashes
// of names from command files and archives into slashes first, so that one
// archive or command file names the same tree on both systems.
// Names avoid the Win32 ones (MoveFile, ReplaceFile are macros in <windows.h>).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace platform {

// DeleteFileA / unlink. True when the file was removed.
bool RemoveFile(const char* path);

// Puts `from` in place of `to` in one step, replacing an existing `to`
// (MoveFileExA with MOVEFILE_REPLACE_EXISTING / rename). A reader sees either
// the old or the new file, never none.
bool ReplaceExistingFile(const char* from, const char* to);

// True when a file-status query on the path succeeds (file or directory).
bool PathExists(const char* path);

// The path as the system wants it: backslashes become slashes on POSIX;
// unchanged on Windows.
std::string NativePath(const char* path);

// Opens a file given with backslash separators; see NativePath.
std::FILE* OpenNativeFile(const char* path, const char* mode);

// Creates a new, empty file for writing ("wb") at `path`, exclusively: a
// file or link already standing at the name is removed first (the link
// itself, never what it points to), and the creation fails rather than
// write through a name that appears meanwhile (O_CREAT | O_EXCL | O_NOFOLLOW
// on POSIX, CREATE_NEW on Windows). nullptr on failure, with errno set.
// On POSIX it is made with mode 0777 less the umask, so that SettleFileMode
// can tell the umask from it. Others may open it for reading meanwhile (on
// Windows too: the handle shares reading), so that a download can be
// checked as it is written.
std::FILE* CreateNewFile(const char* path);

// True where the file system ignores the letter case of names (Windows);
// false on POSIX.
extern const bool kFileNamesIgnoreCase;

// The current directory's full path ("" when it cannot be had).
std::string CurrentDirectory();

// The bytes free to this user on the volume of the current directory (the
// game folder): GetDiskFreeSpaceExA's "free bytes available" on Windows,
// statvfs's f_bavail blocks on POSIX. -1 when the system cannot say.
std::int64_t FreeSpaceHere();

// What stands on the path of a file about to be written or deleted.
enum class PathState {
  kReady,    // every folder on it is a real folder; the last component is
             // absent or no link
  kLink,     // a component is a symbolic link (POSIX) or a reparse point,
             // junction or link (Windows)
  kBlocked,  // a folder on it is a file, or could not be created (errno set)
};

// Looks at every component of `path` (both separators), from the first: a
// link anywhere gives kLink, and nothing is created behind it. With
// `createFolders` a missing folder is created (mode 0777 less the umask on
// POSIX). The components are looked at one by one before the file is
// written; what changes on the disk meanwhile is not guarded against (the
// game folder is the player's own; what is guarded against is an archive or
// command file that reaches out of it).
PathState CheckPathComponents(const char* path, bool createFolders);

// Gives the open file the permission bits it will have in place of `target`
// (POSIX): the bits of a `target` that is a plain file (read, write and
// execute, never set-id or sticky), else those of a new file: 0777 for an
// `executable`, else 0666, less the umask. The file must have been made by
// CreateNewFile. Where the file system keeps no such bits (a FAT volume
// mounted on POSIX) nothing changes. Windows: nothing to do.
void SettleFileMode(std::FILE* file, const char* target, bool executable);

// Creates a new file for writing ("wb") that only its owner may read, for a
// private key: fails (errno EEXIST) when anything stands at `path`, which
// is never removed or written through. Mode 0600 on POSIX; on Windows the
// file gets the folder's inherited access rights (CREATE_NEW).
std::FILE* CreatePrivateFile(const char* path);

// True when users other than the owner of the open `file` may read or write
// it (a group or other permission bit on POSIX); false on Windows, where the
// folder's access list decides and is not looked at.
bool OthersMayAccess(std::FILE* file);

// Opens an existing regular file for appending ("ab") and gives its length
// in `size`: never through a link (O_NOFOLLOW on POSIX,
// FILE_FLAG_OPEN_REPARSE_POINT on Windows, a reparse point refused), never
// creating it; others may read it meanwhile, as with CreateNewFile. nullptr
// on failure, with errno set.
std::FILE* OpenForAppend(const char* path, std::int64_t* size);

// The length of the regular file at `path` (64-bit on both systems). False
// when there is none or it is no regular file.
bool RegularFileSize(const char* path, std::int64_t* size);
// What the install state records of a regular file to see that it is the
// one it left: size, last-write time, and what an edit that puts the size
// and time back (touch -r, SetFileTime) or a copy put in the file's place
// cannot keep. POSIX: st_mtim and st_ctim in nanoseconds, the inode.
// Windows: ftLastWriteTime and the change time in 100-nanosecond ticks (the
// change time 0 where the system cannot tell it, before Vista), the file
// index. Only stamps of one system are ever compared.
struct FileStamp {
  std::int64_t size = 0;
  std::int64_t time = 0;
  std::int64_t change = 0;
  std::int64_t id = 0;
  bool operator==(const FileStamp& other) const {
    return size == other.size && time == other.time && change == other.change && id == other.id;
  }
  bool operator!=(const FileStamp& other) const { return !(*this == other); }
};

// The stamp of the file at `path` (backslashes allowed, see NativePath),
// which is looked at itself, not through a link: false when the status
// query fails or the path is no regular file (a symbolic link, a junction
// or other reparse point, a folder).
bool GetFileStamp(const char* path, FileStamp* stamp);

// A text that is the same for two names of one file (names with backslash
// or slash separators). POSIX: NativePath. Windows: ASCII letters made small,
// slashes made backslashes, trailing dots and blanks dropped, as the system
// reads names. Two different keys may still name one file (non-ASCII case,
// links): callers treat equal keys as one file, nothing more.
std::string FileNameKey(const char* name);

// A file read at any offset by several threads at once: each read names its
// offset, so there is no shared file position (pread on POSIX, ReadFile with
// an offset on Windows). The owner opens and closes it; reads may come from
// any thread while it is open. Windows: others may read, write, rename and
// delete the file meanwhile, as with the C library's streams.
class ReadAtFile {
 public:
  ReadAtFile() = default;
  ~ReadAtFile();
  ReadAtFile(const ReadAtFile&) = delete;
  ReadAtFile& operator=(const ReadAtFile&) = delete;

  // Opens the file at `path` (backslashes allowed, see NativePath) for
  // reading. False when it cannot be opened.
  bool Open(const char* path);
  bool IsOpen() const { return handle_ != kClosed; }
  // Reads up to `size` bytes at byte `offset` into `out`: the bytes read,
  // fewer only at the file's end or on an error.
  std::size_t ReadAt(std::int64_t offset, void* out, std::size_t size) const;

 private:
  static constexpr std::intptr_t kClosed = -1;
  std::intptr_t handle_ = kClosed;  // a descriptor, or a HANDLE
};

}  // namespace platform
