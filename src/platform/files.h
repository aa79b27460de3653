// File facility: the few file operations that the C library lacks.
//
// Paths are 8-bit texts relative to the current directory. On Windows they go
// to the ANSI functions unchanged; on POSIX NativePath turns the backslashes
// of names from command files and archives into slashes first, so that one
// archive or command file names the same tree on both systems.
// Names avoid the Win32 ones (MoveFile, ReplaceFile are macros in <windows.h>).
#pragma once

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
std::FILE* CreateNewFile(const char* path);

}  // namespace platform
