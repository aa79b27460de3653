// The steps of extracting one entry that ArchiveExtractor and
// ParallelExtractor share (see reader.h for the stream, its fields and the
// safe form): the checks of its name and path, the folders of its path, and
// its temporary file. One code for both, so that the parallel extractor
// gives what the serial one gives.
//
// Functions that look at the disk take the name as the archive gives it
// ("\" or "/" between components) and work relative to the current
// directory. Any thread; no state of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class PendingFile;

// The checks of the name before anything is created for it: the name rule
// as the platform's file system compares names, and the Windows path length
// below a current directory of `folderLength` characters. nullptr, or the
// refusal (kRefusedTooLong, or CheckEntryName's text).
const char* RefuseEntryName(const char* name, std::size_t folderLength);

// Makes the folders missing on the entry's path: nullptr, or kRefusedLink
// when a component is a link or junction. A component that is a file, or a
// folder that cannot be made, is the fatal stop "Fatal: Unable to extract
// file: %s".
const char* MakeEntryFolders(const char* name);

// The folder part of the entry's name (up to its last separator), "" for a
// file of the current directory.
std::string EntryFolder(const char* name);
// True when every component of `folder` is there, is a folder and none is
// a link: the entry's path needs nothing made.
bool FolderIsReady(const std::string& folder);

// Creates the entry's temporary file beside its target
// ("<name>.quorvel-tmp", as the platform names it); false when it cannot.
bool OpenEntryFile(PendingFile& output, const char* name);
// Programs and scripts: content that begins with "#!" or the ELF magic. A
// new file of such content is made executable (POSIX).
bool IsExecutableContent(const unsigned char* data, std::size_t size);

// Writes the whole content of an entry to its open temporary file (made
// executable when it is a program) and closes it; false when a write or the
// close failed (ArchiveReader::kWriteFailed to the caller).
bool WriteEntryFile(PendingFile& output, const unsigned char* data, std::size_t size);
